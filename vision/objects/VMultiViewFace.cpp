/*
 * Finds faces at several views, scales and in-plane rotations by driving a MultiViewFaceDetector
 * engine. Settings live in the object's fields, are copied into a parameter record by
 * load_cascade_files, and reach the engine through initialise, which the first detection or engine
 * setter triggers if it has not run yet. Detection turns the image grey, runs the engine, filters
 * the faces by pose and width, and keeps them both as raw detections and as rectangles. The
 * initialised flag gates all of this: once a failure clears it, detection returns 0. Engines pass
 * between objects through a small locked pool.
 */
#include "vision/objects/VMultiViewFace.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/objects/VDetectorImages.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <mutex>

namespace TavikVisionLib {

namespace {

// The files' modification times and sizes: an engine is only reused while
// its cascade files are the ones it loaded.
using FileStamps = std::vector<std::pair<qint64, qint64>>;

// Gives one pair of time and size per file, in the order of the list. A missing file gets the time
// -1, so a file that appears or disappears also changes the result.
FileStamps stamps_of(const std::vector<std::string>& files)
{
    FileStamps stamps;
    for (const std::string& file : files) {
        const QFileInfo info(QString::fromStdString(file));
        stamps.emplace_back(info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1, info.size());
    }
    return stamps;
}

// The pool owns the engine for as long as it sits in this entry; the stamps are compared again
// before it is handed out.
struct IdleEngine {
    std::unique_ptr<MultiViewFaceDetector> engine;
    FileStamps stamps;
};

// Engines whose detectors are gone, kept for the next detector on the same
// cascade files: an engine's workers build their own copies of the cascades
// on its first search and keep them, and building them costs more than a
// search. The segmentation creates a face finder for every body prior.
struct EnginePool {
    // Guards the idle list, which detectors on different threads share. The file stamps are
    // gathered before it is taken, so slow disk access does not hold up other threads.
    std::mutex lock;
    std::vector<IdleEngine> idle;
};

// Limits the memory held by unused engines. With two idle, a third pushes out the one that has
// waited longest.
constexpr size_t max_idle_engines = 2;

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together.
EnginePool& engine_pool()
{
    static EnginePool pool;
    return pool;
}

// Hands over an engine only when the file list is the same, in the same order, and the stamps
// still agree. Ownership moves to the caller and the entry is erased, so no two detectors can hold
// the same engine. Null means that the caller must build one.
std::unique_ptr<MultiViewFaceDetector> take_idle_engine(const std::vector<std::string>& cascade_files)
{
    const FileStamps stamps = stamps_of(cascade_files);
    EnginePool& pool = engine_pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it)
        if (it->engine->inq_params().cascadeFiles == cascade_files && it->stamps == stamps) {
            std::unique_ptr<MultiViewFaceDetector> engine = std::move(it->engine);
            pool.idle.erase(it);
            return engine;
        }
    return nullptr;
}

void keep_idle_engine(std::unique_ptr<MultiViewFaceDetector> engine)
{
    // A null engine is accepted, so callers can pass on their pointer without testing it. One that
    // never loaded its cascades is destroyed here, as reusing it would save nothing.
    if (!engine || !engine->is_loaded())
        return;
    FileStamps stamps = stamps_of(engine->inq_params().cascadeFiles);
    EnginePool& pool = engine_pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.idle.size() >= max_idle_engines)
        pool.idle.erase(pool.idle.begin());
    pool.idle.push_back({std::move(engine), std::move(stamps)});
}

constexpr double pi = 3.14159265358979323846;

// Degrees, ordered by growing tilt with the positive side first, so that any leading part is a
// usable set: 5 rotations give 0, 15, -15, 30 and -30. An even count leaves the last tilt
// one-sided; 4 stops at 30 without -30.
const double rotation_table[VMultiViewFace::max_rotations] = {0,  15,  -15, 30,  -30, 45, -45,
                                                              60, -60, 75,  -75, 90,  -90};

// Each row belongs to the text at the same index in inq_scale_texts(), and scale_config is that
// index. The two lists must be changed together; row 2, for example, is named 7_35_175_1.
const std::vector<std::vector<double>>& scale_lists()
{
    static const std::vector<std::vector<double>> lists = {{8, 4, 2, 1}, {6, 3, 2, 1}, {7, 3.5, 1.75, 1},
                                                           {7, 4, 2, 1}, {8, 4, 2},    {1}};
    return lists;
}

// Paired by index with inq_pad_texts() in the same way, with pad_config as the index. The texts
// drop the decimal point, so 125_105_1 stands for 1.25, 1.05 and 1.
const std::vector<std::vector<double>>& pad_lists()
{
    static const std::vector<std::vector<double>> lists = {
        {1.5, 1.5, 1, 1}, {1.2, 1.2, 1, 1}, {1.7, 1.5, 1.1, 1.1}, {1.7, 1.5, 1, 1},
        {1.5, 1.5, 1.1, 1.1}, {1.25, 1.05, 1}, {1}, {1}};
    return lists;
}

// The row of the first count texts equal to text, or -1.
int find_text(const std::vector<VString>& texts, const VString& text, size_t count)
{
    // The limit is capped at the list's size, so a count that is too large cannot read past the
    // end.
    for (size_t i = 0; i < std::min(count, texts.size()); ++i)
        if (texts[i] == text)
            return int(i);
    return -1;
}

VArray column_of(std::initializer_list<double> values)
{
    VArray column(int(values.size()), 1);
    int i = 0;
    for (double v : values)
        column.set(i++, v);
    return column;
}

// The position in this table is the parameter's index in both define_opt_parameters and
// SetOptParameters, so inserting or moving a name shifts the meaning of the entries after it. The
// spellings match the property names used in the XML configuration.
const char* const parameter_names[15] = {
    "equalize",       "anti_alias_amount", "min_neighbours",    "scale_factor",         "min_face_size",
    "max_width",      "max_height",        "prune_ratio",       "outlier_cutoff",       "min_overlap_ratio",
    "min_overlaps_to_keep", "num_rotations", "max_angle_full_scale", "scale_config", "pad_config"};

}  // namespace

// The configuration stores these texts instead of the index, so a reordering of the rows does not
// change what a saved configuration selects, provided that scale_lists() is reordered too.
const std::vector<VString>& VMultiViewFace::inq_scale_texts()
{
    static const std::vector<VString> texts = {VString("8_4_2_1"), VString("6_3_2_1"), VString("7_35_175_1"),
                                               VString("7_4_2_1"), VString("8_4_2"),   VString("1")};
    return texts;
}

const std::vector<VString>& VMultiViewFace::inq_pad_texts()
{
    static const std::vector<VString> texts = {VString("15_15_1_1"),   VString("12_12_1_1"), VString("17_15_11_11"),
                                               VString("17_15_1_1"),   VString("15_15_11_11"),
                                               VString("125_105_1"),   VString("1")};
    return texts;
}

VMultiViewFace::VMultiViewFace() : VMultiViewFace(VString("."))
{
    cascade_directory = VString("./ff");
}

// The argument is the parent of the data folder: "/data" and "/data/" both give "/data/ff".
// Nothing is read from disk here; a missing folder shows up only when the engine is first needed.
VMultiViewFace::VMultiViewFace(const VString& directory)
    : cascade_filenames{VString("c0.zff"), VString("c2.zff"), VString("c4.zff"), VString("c6.zff")},
      cascade_directory(detector_images::add_trailing_separator(directory) + VString("ff"))
{
}

// The engine goes back to the pool, so the next detector on the same files can skip building its
// cascade copies.
VMultiViewFace::~VMultiViewFace()
{
    keep_idle_engine(std::move(detector));
}

VString VMultiViewFace::inq_component_sub_type() const
{
    return VString("VMultiViewFace");
}

// Clears the flag that prepare_engine and detect_objects test, so a failure here stops later
// searches as well. With in_front the new text is put before the earlier status; otherwise it
// replaces it.
void VMultiViewFace::fail(const VString& text, bool in_front)
{
    VError(text);
    initialised = false;
    status_message = in_front ? text + status_message : text;
}

bool VMultiViewFace::accept_scale_factor(double value, const char* where)
{
    // NaN fails this comparison too and is refused. Callers test the result before storing, so a
    // refused value leaves the old factor in force.
    if (value > 1.0)
        return true;
    VError("VMultiViewFace::%s -- scale factor %f refused: it must be above 1\n", where, value);
    return false;
}

// The limit is the length of rotation_table. A request for 20 is reported and becomes 13.
unsigned VMultiViewFace::clamp_rotations(unsigned value, const char* where)
{
    if (value <= max_rotations)
        return value;
    VError("VMultiViewFace::%s -- %u rotations asked, %u used\n", where, value, max_rotations);
    return max_rotations;
}

bool VMultiViewFace::set_num_rotations(unsigned value)
{
    // Takes effect when the parameter record is next rebuilt; an engine that is already set up
    // keeps its angles until initialise() runs. The result is false when the value had to be
    // lowered.
    num_rotations = clamp_rotations(value, "set_num_rotations");
    return num_rotations == value;
}

bool VMultiViewFace::check_cascade_names()
{
    // The names are later appended to the data folder, so a separator or ".." could lead outside
    // it. The test for ".." looks anywhere in the name, which means that "a..b" is refused as
    // well. The first bad name ends the check and clears initialised.
    for (const VString& name : cascade_filenames) {
        const std::string text = name.to_std_string();
        if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
            text.find("..") != std::string::npos) {
            fail(VString("VMultiViewFace -- cascade file names must be plain names in the face data folder: ") +
                     name + VString("\n"),
                 true);
            return false;
        }
    }
    return true;
}

// ---- Configuration ----------------------------------------------------------

VXmlNode VMultiViewFace::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(VString("object_det_config"));
    node.add_property(VString("equalize"), equalize);
    node.add_property(VString("anti_alias_amount"), anti_alias_amount);
    node.add_property(VString("min_neighbours"), min_neighbours);
    node.add_property(VString("scale_factor"), scale_factor);
    node.add_property(VString("min_face_size"), min_face_size);
    node.add_property(VString("max_width"), max_width);
    node.add_property(VString("max_height"), max_height);
    node.add_property(VString("prune_ratio"), prune_ratio);
    node.add_property(VString("outlier_cutoff"), outlier_cutoff);
    node.add_property(VString("min_overlap_ratio"), min_overlap_ratio);
    node.add_property(VString("min_overlaps_to_keep"), min_overlaps_to_keep);
    node.add_property(VString("num_rotations"), num_rotations);
    node.add_property(VString("max_angle_full_scale"), max_angle_full_scale);
    // An index outside the list is left out of the node, so a reader finds no property and keeps
    // its own choice.
    if (scale_config >= 0 && scale_config < int(inq_scale_texts().size()))
        node.add_property(VString("scale_config"), inq_scale_texts()[size_t(scale_config)]);
    if (pad_config >= 0 && pad_config < int(inq_pad_texts().size()))
        node.add_property(VString("pad_config"), inq_pad_texts()[size_t(pad_config)]);
    node.add_property(VString("cascade_directory"), cascade_directory);
    node.add_property(VString("cascade_filenames"), cascade_filenames, destination);
    return node;
}

bool VMultiViewFace::read_config_from_xml(const VXmlNode& node)
{
    // Only the fields are changed here. An engine that already exists goes on with its old
    // settings until initialise() copies the fields into a new parameter record.
    node.inq_prop_val(VString("equalize"), equalize);
    node.inq_prop_val(VString("anti_alias_amount"), anti_alias_amount);
    node.inq_prop_val(VString("min_neighbours"), min_neighbours);
    // Read into a local first, so that a refused factor never reaches the field.
    double factor = scale_factor;
    if (node.inq_prop_val(VString("scale_factor"), factor) && accept_scale_factor(factor, "read_config_from_xml"))
        scale_factor = factor;
    node.inq_prop_val(VString("min_face_size"), min_face_size);
    node.inq_prop_val(VString("max_width"), max_width);
    node.inq_prop_val(VString("max_height"), max_height);
    node.inq_prop_val(VString("prune_ratio"), prune_ratio);
    node.inq_prop_val(VString("outlier_cutoff"), outlier_cutoff);
    node.inq_prop_val(VString("min_overlap_ratio"), min_overlap_ratio);
    node.inq_prop_val(VString("min_overlaps_to_keep"), min_overlaps_to_keep);
    unsigned rotations = num_rotations;
    if (node.inq_prop_val(VString("num_rotations"), rotations))
        num_rotations = clamp_rotations(rotations, "read_config_from_xml");
    node.inq_prop_val(VString("max_angle_full_scale"), max_angle_full_scale);

    VString text;
    if (node.inq_prop_val(VString("scale_config"), text)) {
        // An unknown text gives -1 and leaves the present choice alone.
        const int row = find_text(inq_scale_texts(), text, inq_scale_texts().size());
        if (row >= 0)
            scale_config = row;
    }
    if (node.inq_prop_val(VString("pad_config"), text)) {
        const int row = find_text(inq_pad_texts(), text, inq_pad_texts().size());
        if (row >= 0)
            pad_config = row;
    }
    VString directory;
    if (node.inq_prop_val(VString("cascade_directory"), directory))
        cascade_directory = directory;
    if (node.inq_has_child(VString("cascade_filenames"))) {
        std::vector<VString> names;
        if (node.inq_prop_val(VString("cascade_filenames"), names)) {
            cascade_filenames = names;
            // Checked at once so that a bad name is reported while the configuration is being
            // read; load_cascade_files repeats the check before any path is built.
            check_cascade_names();
        }
    }
    return true;
}

// ---- Optimisation -----------------------------------------------------------

bool VMultiViewFace::define_opt_parameters()
{
    // Starting from an empty list keeps a second call from adding the fifteen parameters twice.
    parameters.clear();
    no_parameters = 0;
    // Only the first four scale lists and the first five pad lists are offered to the optimiser.
    // The shorter lists that follow can still be chosen through the configuration.
    const VString scale_labels[] = {inq_scale_texts()[0], inq_scale_texts()[1], inq_scale_texts()[2],
                                    inq_scale_texts()[3]};
    const VString pad_labels[] = {inq_pad_texts()[0], inq_pad_texts()[1], inq_pad_texts()[2], inq_pad_texts()[3],
                                  inq_pad_texts()[4]};
    // SetOptParameters reads the values back by these same indices, so the order must agree in
    // both places.
    VOptParam p[15];
    p[0].set_range_random_start(VString(parameter_names[0]), 0, 1, 1);
    p[1].set_values_random_start(VString(parameter_names[1]), column_of({0.2, 0.3, 0.35, 0.4, 0.5}));
    p[2].set_range_random_start(VString(parameter_names[2]), 2, 4, 1);
    p[3].set_values_random_start(VString(parameter_names[3]), column_of({1.05, 1.08, 1.1, 1.15, 1.2}));
    p[4].set_range_random_start(VString(parameter_names[4]), 20, 50, 5);
    p[5].set_range_random_start(VString(parameter_names[5]), 500, 1000, 100);
    p[6].set_range_random_start(VString(parameter_names[6]), 500, 1000, 100);
    p[7].set_range_random_start(VString(parameter_names[7]), 0.2, 0.8, 0.1);
    p[8].set_range_random_start(VString(parameter_names[8]), 0.4, 0.6, 0.1);
    p[9].set_range_random_start(VString(parameter_names[9]), 0.3, 0.7, 0.1);
    p[10].set_range_random_start(VString(parameter_names[10]), 2, 6, 1);
    // With 11 rotations the angle table ends at 75 degrees to either side; 13 adds the two at 90.
    p[11].set_range_random_start(VString(parameter_names[11]), 11, 13, 2);
    p[12].set_range_random_start(VString(parameter_names[12]), 5, 9, 2);
    p[13].set_labels_random_start(VString(parameter_names[13]), scale_labels, 4);
    p[14].set_labels_random_start(VString(parameter_names[14]), pad_labels, 5);
    for (const VOptParam& parameter : p)
        add_parameter(parameter);
    return true;
}

bool VMultiViewFace::SetOptParameters()
{
    // The reads below use fixed indices up to 14, so define_opt_parameters has to run first.
    if (parameters.size() < 15) {
        VError("VMultiViewFace::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(equalize);
    parameters[1].inq_value(anti_alias_amount);
    parameters[2].inq_value(min_neighbours);
    double factor = scale_factor;
    if (parameters[3].inq_value(factor) && accept_scale_factor(factor, "SetOptParameters"))
        scale_factor = factor;
    parameters[4].inq_value(min_face_size);
    parameters[5].inq_value(max_width);
    parameters[6].inq_value(max_height);
    parameters[7].inq_value(prune_ratio);
    parameters[8].inq_value(outlier_cutoff);
    parameters[9].inq_value(min_overlap_ratio);
    parameters[10].inq_value(min_overlaps_to_keep);
    unsigned rotations = num_rotations;
    if (parameters[11].inq_value(rotations))
        num_rotations = clamp_rotations(rotations, "SetOptParameters");
    parameters[12].inq_value(max_angle_full_scale);
    VString text;
    if (parameters[13].inq_value(text)) {
        // The search stops after five texts, so the single-scale choice "1" is not found here,
        // although read_config_from_xml accepts it.
        const int row = find_text(inq_scale_texts(), text, 5);
        if (row >= 0)
            scale_config = row;
    }
    if (parameters[14].inq_value(text)) {
        const int row = find_text(inq_pad_texts(), text, 6);
        if (row >= 0)
            pad_config = row;
    }
    // Rebuilds the record and the engine settings from the new fields. The true returned
    // afterwards says that the values were taken over, not that the cascades loaded; initialised
    // tells that.
    initialise();
    return true;
}

// ---- Engine -----------------------------------------------------------------

void VMultiViewFace::initialise()
{
    // Giving the old engine back before asking for one lets the same engine return at once when
    // the files are unchanged, so a change of settings does not cost new cascade copies.
    keep_idle_engine(std::move(detector));
    // load_cascade_files does nothing while a record exists, so the old one must go for the fields
    // to be read again.
    detector_params.reset();
    load_cascade_files();
    if (!initialised)
        return;
    // An idle engine on the same files is this engine with its cascade
    // copies already made.
    detector = take_idle_engine(detector_params->cascadeFiles);
    if (!detector)
        detector = std::make_unique<MultiViewFaceDetector>(cascade_directory.to_std_string().c_str(), false);
    // An engine from the pool may still carry this switch from its previous owner, so it is put
    // back to false, and set_params then replaces the settings of that owner.
    detector->set_return_best_candidate(false);
    const bool accepted = detector->set_params(*detector_params);
    // The engine pointer stays set after this failure, so it is the cleared flag that keeps
    // detect_objects from using it.
    if (!accepted || !detector->is_loaded()) {
        const VString text("VMultiviewFace could not initialise cascades\n");
        VError(text);
        initialised = false;
        status_message = text + status_message;
    }
}

void VMultiViewFace::load_cascade_files()
{
    if (detector_params)
        return;
    if (!check_cascade_names())
        return;
    if (!detector_images::dir_exists(cascade_directory)) {
        fail(VString("Cannot find directory for face detection data: ") + cascade_directory, false);
        return;
    }
    // The record is filled on the side and stored only at the end, so the early returns above
    // leave detector_params null and callers can tell that nothing was prepared.
    auto record = std::make_unique<MultiViewFaceDetectorParams>(cascade_directory.to_std_string(), no_views,
                                                                no_scale_levels, int(num_rotations), rotation_step);
    const std::string folder = detector_images::add_trailing_separator(cascade_directory).to_std_string();
    // The file list comes from cascade_filenames alone; anything the record's constructor put
    // there is dropped.
    record->cascadeFiles.clear();
    for (const VString& name : cascade_filenames)
        record->cascadeFiles.push_back(folder + name.to_std_string());

    record->equalize = equalize;
    record->antiAliasAmount = anti_alias_amount;
    record->minNeighbours = min_neighbours;
    record->scaleFactor = scale_factor;
    record->minFaceSize = min_face_size;
    record->maxWidth = int(max_width);
    record->maxHeight = int(max_height);
    record->pruneRatio = prune_ratio;
    record->outlierCutoff = outlier_cutoff;
    record->minOverlapRatio = min_overlap_ratio;
    record->minOverlapsToKeep = int(min_overlaps_to_keep);
    record->maxAngleFullScale = int(max_angle_full_scale);

    // A second cap, which keeps the copy inside the 13-entry table whatever the field holds.
    const unsigned rotations = std::min(num_rotations, max_rotations);
    record->rotationAngles.assign(rotation_table, rotation_table + rotations);
    record->numRotations = int(rotations);

    // An index outside the table leaves the scales that the record was constructed with; the same
    // holds for the pads below.
    if (scale_config >= 0 && scale_config < int(scale_lists().size()))
        record->scales = scale_lists()[size_t(scale_config)];
    if (pad_config >= 0 && pad_config < int(pad_lists().size()))
        record->pads = pad_lists()[size_t(pad_config)];
    detector_params = std::move(record);
}

bool VMultiViewFace::prepare_engine()
{
    // A recorded failure ends the call here, so setters do not search for the files again each
    // time. Otherwise the first caller builds the engine and record, and true guarantees that both
    // pointers can be used.
    if (!initialised)
        return false;
    if (!detector)
        initialise();
    if (!detector_params)
        load_cascade_files();
    return initialised && detector && detector_params;
}

void VMultiViewFace::set_min_face_size(int size)
{
    if (!prepare_engine())
        return;
    // The change is made in the record, not in the min_face_size field. The next initialise()
    // builds a new record from the fields, so the value lasts until then; the scale factor and pad
    // setters below work the same way.
    detector_params->minFaceSize = size;
    detector->set_params(*detector_params);
}

void VMultiViewFace::set_scale_factor(double factor)
{
    if (!accept_scale_factor(factor, "set_scale_factor") || !prepare_engine())
        return;
    detector_params->scaleFactor = factor;
    detector->set_params(*detector_params);
}

void VMultiViewFace::set_pads(double p0, double p1, double p2, double p3)
{
    if (!prepare_engine())
        return;
    // Replaces whatever list pad_config selected with exactly four values.
    detector_params->pads = {p0, p1, p2, p3};
    detector->set_params(*detector_params);
}

void VMultiViewFace::set_min_overlaps(int count)
{
    // Goes straight to an existing engine and does not create one, so it has no effect before the
    // first search or setter has built it.
    if (detector)
        detector->set_min_overlaps_to_keep(count);
}

void VMultiViewFace::set_return_best_candidate(bool value)
{
    // Call this once the engine exists: without one it does nothing, and initialise() sets the
    // switch back to false.
    if (detector)
        detector->set_return_best_candidate(value);
}

void VMultiViewFace::set_cascade_directory(const VString& directory)
{
    // The engine is rebuilt immediately, so a missing folder is reported from this call and not
    // from the next detection.
    cascade_directory = directory;
    initialise();
}

// ---- Detection --------------------------------------------------------------

bool VMultiViewFace::passes_pose_filter(const FaceDetection& face, double max_abs_yaw, double max_abs_roll,
                                        int min_face_width)
{
    // The pose values and limits are in degrees. A yaw exactly at its limit passes, but a roll
    // exactly at its limit does not, and NaN in either fails.
    const double yaw = face.pose2[2];
    const double roll = face.pose2[1];
    return -max_abs_yaw <= yaw && yaw <= max_abs_yaw && -max_abs_roll < roll && roll < max_abs_roll &&
           face.rect.width >= min_face_width;
}

VFaceDetection VMultiViewFace::to_face_detection(const FaceDetection& face)
{
    VFaceDetection record;
    const double w = face.rect.width;
    const double h = face.rect.height;
    // The engine gives the top-left corner, while this rectangle is built from its centre: x = 10
    // with width 40 gives 30. The roll changes from degrees to radians.
    record.rect = VRect(VPoint2D(face.rect.x + w * 0.5, face.rect.y + h * 0.5), w, h, face.pose2[1] * pi / 180.0);
    record.view_index = face.viewID;
    record.rotation_index = face.rotationID;
    record.scale_index = face.detectedScaleID;
    record.no_merged = face.numMerged;
    record.level_scale = face.levelScale;
    // The yaw changes sign as well as unit, so 90 degrees from the engine becomes -pi/2. This is
    // the engine's own yaw; yaw_filtered below comes from pose2[2], the value that the pose filter
    // tests.
    record.yaw = -face.yaw * pi / 180.0;
    record.face_width = face.pose2[0];
    record.roll = face.pose2[1] * pi / 180.0;
    record.yaw_filtered = -face.pose2[2] * pi / 180.0;
    return record;
}

int VMultiViewFace::detect_objects(const VImage& image, int first_level)
{
    if (!detector && initialised)
        initialise();
    if (!initialised || !detector)
        return 0;
    clear_objects();
    const VImage grey = detector_images::grey_of(image);
    std::vector<FaceDetection> found;
    // An empty grey image skips the search but not the steps below, so results of an earlier image
    // are cleared and the count is 0.
    if (!grey.inq_is_empty())
        found = detector->detect_faces(grey.to_cv_mat_uchar(), first_level);
    detections.clear();
    for (FaceDetection& face : found)
        if (passes_pose_filter(face, max_abs_yaw, max_abs_roll, min_face_width))
            detections.push_back(std::move(face));
    // One rectangle is added for each kept face, in the same order, so an index into objects also
    // fits detections, which inq_detection and the yaw methods rely on.
    for (const FaceDetection& face : detections)
        add_object(new VRect(to_face_detection(face).rect));
    return int(objects.size());
}

int VMultiViewFace::detect_objects(const VArray& image, int level)
{
    // Going through VImage gives arrays the same grey conversion and filter as images.
    return detect_objects(VImage(image), level);
}

int VMultiViewFace::detect_in_image(const VImage& image)
{
    return detect_objects(image, 0);
}

int VMultiViewFace::detect_in_array(const VArray& image)
{
    return detect_objects(VImage(image), 0);
}

std::vector<VFaceDetection> VMultiViewFace::detect_all(const VImage& image, int first_level)
{
    const int count = detect_objects(image, first_level);
    std::vector<VFaceDetection> all;
    // The count is the number of rectangles just added, which equals the number of detections, so
    // each index is valid.
    for (int i = 0; i < count; ++i)
        all.push_back(inq_detection(unsigned(i)));
    return all;
}

VFaceDetection VMultiViewFace::inq_detection(unsigned index) const
{
    // An index past the end gives a default record, whose fields are zero, instead of an error.
    if (index >= detections.size())
        return VFaceDetection();
    return to_face_detection(detections[index]);
}

double VMultiViewFace::inq_yaw(unsigned index) const
{
    if (index >= detections.size())
        return 0.0;
    // The same value as yaw_filtered in the full record, with the engine's sign reversed.
    return -detections[index].pose2[2] * pi / 180.0;
}

void VMultiViewFace::set_yaw(unsigned index, double radians)
{
    // The inverse of inq_yaw: pi/2 is stored as -90 degrees and reads back as pi/2. It changes
    // yaw_filtered in later records but not yaw, and the pose filter is not applied again.
    if (index < detections.size())
        detections[index].pose2[2] = -radians * 180.0 / pi;
}

}  // namespace TavikVisionLib
