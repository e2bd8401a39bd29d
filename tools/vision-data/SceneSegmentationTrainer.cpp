/*
 * Trains the models that label outdoor scenes superpixel by superpixel and measures them on photos
 * with drawn classes. A pipeline is set up or loaded first; training then reads the photos, learns
 * a texton dictionary, turns each photo into feature columns for superpixels and for pairs of
 * them, and fits a one-against-rest classifier and a same-class classifier. The simulated-input
 * measurements do not use the models in memory: these are saved to a temporary folder and read
 * back from there. Random draws run from one configured seed, so the order of the steps that draw
 * is part of the result. Figures end up as pipeline results or as JSON entries set into a scores
 * file.
 */
#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "tools/vision-data/SceneSegmentationMeasure.h"
#include "tools/vision-data/TrainingLabels.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "platform/PlatformFiles.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VPictureFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/pipelines/VDataFileException.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPolygonF>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace TavikVisionLib {

namespace {

// Semantic classes index the priors, the count tables and the classifier's members alike, and the
// LT_ constants are used directly as such indices.
const int no_classes = MultiClassSPSegmentation::semantic_classes;
// Share of a superpixel's labelled pixels that must agree on its class.
const double agreement = 0.7;

// The labels file and the working photos kept while the models learn.
const int64_t max_kept_photo_bytes = int64_t(4) << 30;
// Synthetic columns of a class learned from its prior.
const int prior_columns = 60;
// The companion classes never get a row of their own: their models say no.
const double companion_bias = -4.0;

// The colour (0..1) and the centre (fractions of width and height) that a
// class's superpixels typically have in an outdoor photo.
struct ClassPrior {
    // x runs from the left and y from the top, so the sky's 0.15 lies high in the photo and the
    // grass's 0.85 low.
    double red, green, blue, x, y;
};
// Row k belongs to semantic class k and is read with LT_ constants, so a new or moved class needs
// its row at the same place. A list that is too short would still compile and fill up with zeros:
// black, centred at the top left corner.
const ClassPrior class_priors[no_classes] = {
    {0.5, 0.5, 0.5, 0.5, 0.5},     // unlabelled
    {0.55, 0.7, 0.95, 0.5, 0.15},  // sky
    {0.2, 0.35, 0.55, 0.5, 0.8},   // water
    {0.2, 0.35, 0.15, 0.5, 0.35},  // tree
    {0.6, 0.5, 0.45, 0.5, 0.4},    // building
    {0.35, 0.6, 0.2, 0.5, 0.85},   // grass
    {0.45, 0.45, 0.5, 0.5, 0.4},   // mountain
    {0.5, 0.48, 0.45, 0.5, 0.7},   // rock
    {0.85, 0.78, 0.6, 0.5, 0.85},  // sand
    {0.5, 0.4, 0.3, 0.5, 0.85},    // ground
    {0.3, 0.4, 0.3, 0.5, 0.3},     // tree and sky
    {0.6, 0.45, 0.4, 0.5, 0.55},   // person
    {0.5, 0.4, 0.35, 0.5, 0.6},    // object
};

// Undoes the logistic function, so that a model whose weights are all zero answers p: 0.05 gives
// ln(0.05 / 0.95), about -2.94. At 0 and 1 the result is not finite, which is why the
// configuration asks for probabilities strictly between them.
double logit(double p) { return std::log(p / (1.0 - p)); }

// Columns side by side; every piece has the same number of rows.
VArray join_columns(const std::vector<std::vector<double>>& columns, int rows)
{
    // The inner vectors are read up to rows without a check, so callers pass the size of the first
    // piece or the known feature length. Without pieces the result has no columns.
    VArray joined;
    joined.zeros(rows, int(columns.size()));
    for (int c = 0; c < int(columns.size()); ++c)
        for (int r = 0; r < rows; ++r)
            joined.inq_data_ptr(r, c)[0] = columns[size_t(c)][size_t(r)];
    return joined;
}

// A copy in plain doubles. The training columns of a photo outlive the descriptor arrays they were
// taken from, which are local to inq_training_columns.
std::vector<double> column_of(const VArray& data, int c)
{
    std::vector<double> column(size_t(data.inq_no_rows()));
    for (int r = 0; r < data.inq_no_rows(); ++r)
        column[size_t(r)] = data.inq(r, c);
    return column;
}

// One row with a value per column of the data: the form in which the classifiers are given their
// labels.
VArray row_of(const std::vector<int>& values)
{
    VArray row;
    row.zeros(1, int(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        row.inq_data_ptr()[i] = values[i];
    return row;
}

// A constant model: the bias alone decides.
void set_constant(VClassifyBinaryBase* member, double bias, int dimensions)
{
    // With all weights zero the features drop out. Both vectors have an entry per feature row, so
    // dimensions must be the length the other members were trained with. A member that is no
    // VClassifyLogReg stays as it is.
    auto* model = dynamic_cast<VClassifyLogReg*>(member);
    if (model)
        model->set_model(bias, std::vector<double>(size_t(dimensions), 0.0),
                         std::vector<double>(size_t(dimensions), 1.0));
}

// Synthetic columns of a class: no texton words, the prior's colour and
// centre with some spread.
void add_prior_columns(int c, int length, std::vector<std::vector<double>>& columns, std::vector<int>& labels)
{
    // The last five rows of a semantic column are taken as red, green, blue, x and y, and the rows
    // before them as the words. With a length of 105, sky puts about 0.55 in row 100 and about
    // 0.15 in row 104. The length must be at least 5, and a change to the descriptor's layout
    // needs the same change here.
    const ClassPrior& prior = class_priors[c];
    const double values[5] = {prior.red, prior.green, prior.blue, prior.x, prior.y};
    for (int k = 0; k < prior_columns; ++k) {
        std::vector<double> column(size_t(length), 0.0);
        // The clamp keeps the noisy value within the range of the priors: sand's red of 0.85 with
        // a draw of 2.5 would be 1.05 and becomes 1.
        for (int j = 0; j < 5; ++j)
            column[size_t(length - 5 + j)] = std::clamp(values[j] + 0.08 * VRandn(), 0.0, 1.0);
        columns.push_back(std::move(column));
        labels.push_back(1);
    }
}

// A relative path of the configuration is relative to its file's folder.
QString resolved(const VString& configuration_file, const QString& path)
{
    // Without a configuration file a relative path is left as it is, so it counts from the working
    // directory.
    if (configuration_file.inq_is_empty() || QFileInfo(path).isAbsolute())
        return path;
    return QFileInfo(configuration_file.to_q_string()).absoluteDir().filePath(path);
}

// Candidates as the configuration writes them: numbers apart by spaces.
QString candidates_text(const std::vector<double>& candidates)
{
    // QString::number keeps six significant digits, so 0.1234567 comes back from the file as
    // 0.123457. No candidates give an empty text, which read_candidates accepts as an empty list:
    // tuning then stays off.
    QStringList parts;
    for (double p : candidates)
        parts << QString::number(p);
    return parts.join(' ');
}

// Clears the list first and stops at the first bad part, so on false the list holds the parts
// before that one. "0.05 0.1" gives two candidates; "0.05 1" fails, since 1 has no finite logit.
bool read_candidates(const QString& text, std::vector<double>& candidates)
{
    candidates.clear();
    for (const QString& part : text.split(' ', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double p = part.toDouble(&ok);
        if (!ok || p <= 0.0 || p >= 1.0)
            return false;
        candidates.push_back(p);
    }
    return true;
}

// The inputs given after the labels, each as prefix_inputK_class, _radius
// (-1 for a label) and the points of its path (a label's one point),
// prefix_inputK_pointJ_x and _y, for a reader to redraw them.
void add_inputs(VPipelineResults& measured, const VString& prefix,
                const std::vector<SceneSegmentationMeasure::Input>& inputs)
{
    for (size_t k = 0; k < inputs.size(); ++k) {
        const SceneSegmentationMeasure::Input& input = inputs[k];
        // Inputs count from 1 but points from 0: the second input's path starts at
        // prefix_input2_point0_x and _y.
        const VString name = prefix + VString("_input%d", int(k + 1));
        measured.add_value(input.type, name + VString("_class"));
        measured.add_value(input.path.empty() ? -1 : input.radius, name + VString("_radius"));
        const std::vector<cv::Point> points = input.path.empty() ? std::vector<cv::Point>{input.point} : input.path;
        for (size_t j = 0; j < points.size(); ++j) {
            measured.add_value(points[j].x, name + VString("_point%d_x", int(j)));
            measured.add_value(points[j].y, name + VString("_point%d_y", int(j)));
        }
    }
}

// A confusion table as shares of each true class's pixels:
// prefix_TRUE_GIVEN for every share above zero.
void add_confusion(VPipelineResults& measured, const VString& prefix, const cv::Mat& table)
{
    for (int t = 0; t < table.rows; ++t) {
        // A class without pixels has no shares, and its total of zero could not be divided by.
        // Counts of 30 and 10 in a row give 0.75 and 0.25. An empty table, as after a run without
        // eval photos, has no rows and adds nothing.
        const double total = cv::sum(table.row(t))[0];
        if (total <= 0.0)
            continue;
        for (int g = 0; g < table.cols; ++g)
            if (table.at<double>(t, g) > 0.0)
                measured.add_value(table.at<double>(t, g) / total,
                                   prefix + VString("_") + label_type_name(t) + VString("_") + label_type_name(g));
    }
}

}  // namespace

SceneSegmentationTrainer::SceneSegmentationTrainer() = default;

SceneSegmentationTrainer::~SceneSegmentationTrainer() { clear(); }

// The names must match those in read_config_from_xml: a setting added to one of the two methods
// needs the other, or it is lost between saving and loading. The lists are written as text with
// blanks between their parts. measure_operation_on_run is not among the properties and does not
// travel with the file.
VXmlNode SceneSegmentationTrainer::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "Application_config");
    node.add_property("labels_file", VString(labels_file));
    node.add_property("source_directory", VString(source_directory));
    node.add_property("seed", seed);
    node.add_property("dictionary_samples", dictionary_samples);
    node.add_property("background_probability", background_probability);
    node.add_property("background_candidates", VString(candidates_text(background_candidates)));
    node.add_property("compare_grabcut", compare_grabcut);
    node.add_property("bootstrap", bootstrap);
    node.add_property("augmentation", VString(augmentation.join(' ')));
    node.add_property("learn_from_eval", learn_from_eval);
    node.add_property(MultiClassSPSegmentation::reach_weight_key, label_reach_weight);
    node.add_property(MultiClassSPSegmentation::reach_scale_key, label_reach_scale);
    return node;
}

// An absent property leaves its setting as it was, so a short configuration keeps the defaults.
// The first check that fails ends the method, and the settings read before it have already
// changed: after false the trainer can hold a mix of old and new values.
bool SceneSegmentationTrainer::read_config_from_xml(const VXmlNode& node)
{
    VString text;
    if (node.inq_prop_val("labels_file", text))
        labels_file = text.to_q_string();
    if (node.inq_prop_val("source_directory", text))
        source_directory = text.to_q_string();
    int value = int(seed);
    if (node.inq_prop_val("seed", value))
        seed = unsigned(value);
    node.inq_prop_val("dictionary_samples", dictionary_samples);
    node.inq_prop_val("background_probability", background_probability);
    // The outcome is held back until the other settings have been read. An absent property counts
    // as a success, because read_candidates is then not called and the list stays as it was.
    const bool candidates_read =
        !node.inq_prop_val("background_candidates", text) || read_candidates(text.to_q_string(), background_candidates);
    node.inq_prop_val("compare_grabcut", compare_grabcut);
    node.inq_prop_val("bootstrap", bootstrap);
    node.inq_prop_val("learn_from_eval", learn_from_eval);
    if (node.inq_prop_val("augmentation", text) && !set_augmentation(text.to_q_string().split(' ', Qt::SkipEmptyParts))) {
        VError(VString("SceneSegmentationTrainer::read_config_from_xml -- augmentation takes flip, scale and exposure, "
                       "not ") +
               text + VString("\n"));
        return false;
    }
    // Both values pass through set_label_reach together, so a bad scale cannot leave a new weight
    // beside the old scale.
    double weight = label_reach_weight, scale = label_reach_scale;
    node.inq_prop_val(MultiClassSPSegmentation::reach_weight_key, weight);
    node.inq_prop_val(MultiClassSPSegmentation::reach_scale_key, scale);
    if (!set_label_reach(weight, scale)) {
        VError("SceneSegmentationTrainer::read_config_from_xml -- label_reach_weight must lie between 0 and 1 and "
               "label_reach_scale be positive\n");
        return false;
    }
    if (background_probability <= 0.0 || background_probability >= 1.0) {
        VError("SceneSegmentationTrainer::read_config_from_xml -- background_probability must lie between 0 and "
               "1\n");
        // The value out of range was stored when it was read, so it is replaced here by one that
        // logit can take before the failure is reported.
        background_probability = 0.05;
        return false;
    }
    if (!candidates_read) {
        VError("SceneSegmentationTrainer::read_config_from_xml -- background_candidates must be probabilities "
               "between 0 and 1\n");
        background_candidates.clear();
        return false;
    }
    return true;
}

bool SceneSegmentationTrainer::set_label_reach(double weight, double scale)
{
    // The tests are negated because every comparison with a NaN is false: in this form a NaN
    // weight or scale is refused too. Infinity passes as positive and needs its own test. On false
    // both old values stay.
    if (!(weight >= 0.0 && weight <= 1.0) || !(scale > 0.0) || !std::isfinite(scale))
        return false;
    label_reach_weight = weight;
    label_reach_scale = scale;
    return true;
}

// The components must be made in the order in which adopt gives out the roles: texton descriptor,
// semantic classifier, segmenter, colour descriptor, similarity classifier. The arguments are not
// used. Nothing is learned yet; that is left to train.
bool SceneSegmentationTrainer::configure_interactively(const std::vector<VString>&)
{
    std::vector<std::unique_ptr<VPipelineComponentBase>> made;
    made.push_back(std::make_unique<VSegmentDescriptorMULTI>(2));
    made.push_back(std::make_unique<VClassifyLogRegOAA>());
    auto slic = std::make_unique<VSegmentSLIC>();
    slic->compactness = 0.2;
    slic->no_iterations = 5;
    slic->no_superpixels = 350;
    made.push_back(std::move(slic));
    made.push_back(std::make_unique<VSegmentDescriptorColorMULTI>(3));
    made.push_back(std::make_unique<VClassifyLogReg>());
    // The trainer itself stands first in the component list, and load relies on this when it takes
    // over the components from index 1 on. The list is emptied before adopt replaces owned, which
    // destroys the earlier components the list may still point to.
    components.clear();
    components.push_back(this);
    adopt(std::move(made));
    return true;
}

// Takes ownership of the components and gives out the roles by place. A missing place or a
// component of another type leaves that role's pointer null, which load, train and run test for.
// Components after the fifth are owned and join the pipeline but have no role. Replacing owned
// destroys the former components, so pointers to them must not be used afterwards.
void SceneSegmentationTrainer::adopt(std::vector<std::unique_ptr<VPipelineComponentBase>> read)
{
    owned = std::move(read);
    texton = owned.size() > 0 ? dynamic_cast<VSegmentDescriptorMULTI*>(owned[0].get()) : nullptr;
    semantic = owned.size() > 1 ? dynamic_cast<VClassifyLogRegOAA*>(owned[1].get()) : nullptr;
    segmenter = owned.size() > 2 ? dynamic_cast<VSegmentSLIC*>(owned[2].get()) : nullptr;
    colour = owned.size() > 3 ? dynamic_cast<VSegmentDescriptorColorMULTI*>(owned[3].get()) : nullptr;
    similarity = owned.size() > 4 ? dynamic_cast<VClassifyLogReg*>(owned[4].get()) : nullptr;
    for (auto& component : owned)
        add_component(component.get());
}

bool SceneSegmentationTrainer::load(const VString& file_name, bool with_params)
{
    const bool loaded = VPipelineBase::load(file_name, with_params);
    std::vector<std::unique_ptr<VPipelineComponentBase>> read;
    // The base class leaves raw pointers in the list. They pass to unique_ptrs before the outcome
    // of the load is looked at, so that what a failed load has read gets an owner too.
    for (size_t i = 1; i < components.size(); ++i)
        read.emplace_back(components[i]);
    // The list is cut back to the trainer because adopt adds each component again and would
    // otherwise enter it twice. The min keeps an empty list empty, where a plain resize to 1 would
    // add a null pointer.
    components.resize(std::min<size_t>(components.size(), 1));
    adopt(std::move(read));
    if (!loaded)
        return false;
    if (!texton || !semantic || !segmenter || !colour || !similarity) {
        VError(VString("SceneSegmentationTrainer::load -- the pipeline does not hold a texton descriptor, a "
                       "one-against-all logistic classifier, a SLIC segmenter, a colour descriptor and a "
                       "logistic classifier: ") +
               file_name + VString("\n"));
        return false;
    }
    return true;
}

// Null when the photo cannot be read. The reader fills either its own pixel map or a QImage;
// whichever it was, callers get a pixel map with the first line first, in colour, at 8 bits.
// Regions drawn from the labels file fit the picture only in that row order.
std::unique_ptr<ZGeneralPixelMap> SceneSegmentationTrainer::inq_full_photo(const QString& file_name)
{
    // Through the program's readers and their limits; a pipe or a device is
    // refused without waiting.
    std::unique_ptr<ZGeneralPixelMap> read;
    QImage other;
    if (!v_read_picture(VString(file_name), 0, "SceneSegmentationTrainer::inq_working_photo", read, other))
        return nullptr;
    if (!read)
        read = std::make_unique<ZGeneralPixelMap>(other);
    // Both forms store the photo's first line last; the program takes it
    // first, in 8-bit colour.
    read->flip_vertical();
    read->convert_to_colour();
    read->convert_to_8bit();
    return read;
}

// An empty array means that the photo cannot be read. scale takes the working image's scale, which
// read_photos hands to draw_label_regions so that regions given in the photo's own pixels land on
// the right working pixels.
VArray SceneSegmentationTrainer::inq_working_photo(const QString& file_name, double& scale)
{
    scale = 1.0;
    const std::unique_ptr<ZGeneralPixelMap> read = inq_full_photo(file_name);
    if (!read)
        return VArray();
    const VWorkingImage working(*read);
    scale = working.inq_scale();
    return working.inq_array();
}

// A labels file without entries and photos beyond the memory limit both give an empty list, which
// callers treat as nothing to work on; a single unreadable or repeated photo is reported and
// skipped. The order of the file is kept. The folds of cross_validate and the photos held out for
// tuning are picked by that order, so rearranging the file changes their figures.
std::vector<SceneSegmentationTrainer::Photo> SceneSegmentationTrainer::read_photos() const
{
    QString error;
    const std::vector<LabelledPhoto> entries = read_label_file(resolved(configuration_file, labels_file), &error);
    if (entries.empty()) {
        VError(VString("SceneSegmentationTrainer::read_photos -- cannot read the labels file ") +
               VString(labels_file) + VString("\n"));
        return {};
    }
    std::vector<Photo> photos;
    std::set<QString> named;
    int64_t kept_bytes = 0;
    for (const LabelledPhoto& entry : entries) {
        Photo photo;
        photo.name = entry.photo;
        // A photo is learned from once, however often the file names it.
        if (!named.insert(photo.name).second) {
            // A name is entered before its photo is opened, so the second entry of an unreadable
            // photo is skipped as well and not tried again.
            VError(VString("SceneSegmentationTrainer::read_photos -- the labels file names the photo ") +
                   VString(photo.name) + VString(" more than once; its later entries are skipped\n"));
            continue;
        }
        // Every split other than "eval" makes a training photo.
        photo.for_eval = entry.split == "eval";
        double scale = 1.0;
        const QDir source(resolved(configuration_file, source_directory));
        photo.image = inq_working_photo(source.filePath(photo.name), scale);
        if (photo.image.inq_is_empty()) {
            VError(VString("SceneSegmentationTrainer::read_photos -- cannot read the photo ") + VString(photo.name) +
                   VString("\n"));
            continue;
        }
        // The regions in the photo's own pixels, drawn at the working size.
        photo.classes = draw_label_regions(entry, photo.image.inq_no_cols(), photo.image.inq_no_rows(), scale, scale);
        // Every photo is kept while the models learn; more than the budget
        // fails the training rather than the machine.
        kept_bytes += int64_t(photo.image.inq_count()) * int64_t(sizeof(double)) + int64_t(photo.classes.size());
        // Tested before the photo is stored. A photo of 480 x 320 in three layers takes 460800
        // doubles, that is 3686400 bytes, and 153600 bytes of classes; 1118 of them fit into the 4
        // GiB and the next one ends the reading with an empty list.
        if (kept_bytes > max_kept_photo_bytes) {
            VError("SceneSegmentationTrainer::read_photos -- the labelled photos need more memory than the "
                   "training may keep; split the labels file\n");
            return {};
        }
        photos.push_back(std::move(photo));
    }
    return photos;
}

// The three results belong together: column i of both feature arrays describes superpixel i. The
// semantic columns depend on the texton dictionary, so it must be learned or loaded before. The
// components are used without a test for null, which is the callers' part.
void SceneSegmentationTrainer::inq_photo_features(const VArray& image, VSegmentation& superpixels, VArray& semantic_columns,
                                                  VArray& similarity_columns)
{
    superpixels = segmenter->segment_image(image);
    semantic_columns = texton->inq_descriptor_superpixel_map(image, superpixels);
    similarity_columns = colour->inq_descriptor_superpixel_map(image, superpixels);
}

// Gives each superpixel one class, or -1 when it has no drawn pixels or they disagree too much.
// Void pixels do not count at all, so a few drawn pixels can decide a large superpixel. Of 10
// drawn pixels, 8 sky and 2 tree give sky; 6 sky, 1 tree and 3 of a type without a class give -1,
// since 6 is less than 0.7 x 10.
std::vector<int> SceneSegmentationTrainer::inq_superpixel_classes(const Photo& photo, const VSegmentation& superpixels)
{
    const int n = superpixels.inq_no_segments();
    // Pixels of a type without a class of its own count against every class.
    std::vector<std::vector<int>> counts(size_t(std::max(n, 0)), std::vector<int>(no_classes, 0));
    std::vector<int> totals(counts.size(), 0);
    for (size_t i = 0; i < photo.classes.size(); ++i) {
        const int type = photo.classes[i];
        // The same index i runs row by row through the class map and the superpixel map, so both
        // must have the same width and height.
        const int id = superpixels.inq_segment_at_index(int(i));
        if (type == void_class || id < 0 || id >= n)
            continue;
        const int c = MultiClassSPSegmentation::inq_semantic_class(type);
        ++totals[size_t(id)];
        if (c < no_classes)
            ++counts[size_t(id)][size_t(c)];
    }
    std::vector<int> classes(size_t(std::max(n, 0)), -1);
    for (int id = 0; id < n; ++id) {
        const std::vector<int>& own = counts[size_t(id)];
        const int total = totals[size_t(id)];
        // As the share needed is above one half, at most one class can reach it, and it does not
        // matter which of two equal counts max_element picks.
        const int best = int(std::max_element(own.begin(), own.end()) - own.begin());
        if (total > 0 && own[size_t(best)] >= agreement * total)
            classes[size_t(id)] = best;
    }
    return classes;
}

std::vector<SceneSegmentationTrainer::Photo> SceneSegmentationTrainer::inq_prior_photos()
{
    // Bands of classes from the top of a scene down, each in its prior
    // colour with some noise; heights in fortieths of the photo.
    const std::vector<std::vector<std::pair<int, int>>> scenes = {
        {{LT_SKY, 14}, {LT_MOUNTAIN, 6}, {LT_WATER, 12}, {LT_SAND, 8}},
        {{LT_SKY, 12}, {LT_TREE, 10}, {LT_GRASS, 10}, {LT_GROUND, 8}},
        {{LT_SKY, 10}, {LT_BUILDING, 14}, {LT_OBJECT, 6}, {LT_ROCK, 10}},
    };
    // With 320 rows a fortieth is 8 rows, and the heights of each scene add up to 40. The first
    // scene has sky down to row 112, mountain to 160, water to 256 and sand to 320, so no row is
    // left without a band.
    const int width = 480, height = 320;
    std::vector<Photo> photos;
    for (size_t k = 0; k < scenes.size(); ++k) {
        Photo photo;
        photo.name = QString("prior_%1").arg(k);
        photo.image.zeros(height, width, 3);
        photo.classes.resize(size_t(width) * size_t(height));
        int top = 0;
        for (const auto& band : scenes[k]) {
            const ClassPrior& prior = class_priors[band.first];
            const double colour[3] = {prior.red, prior.green, prior.blue};
            const int bottom = std::min(height, top + band.second * height / 40);
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < width; ++x) {
                    // The image holds whole layers one after another: pixel (x, y) of layer l lies
                    // at x + (y + l * height) * width. The noise is drawn in the order of these
                    // loops, so another order would give other pictures from the same seed.
                    for (int l = 0; l < 3; ++l)
                        photo.image.inq_data_ptr()[x + (y + int64_t(l) * height) * width] =
                            std::clamp(255.0 * colour[l] + 12.0 * VRandn(), 0.0, 255.0);
                    photo.classes[size_t(y) * size_t(width) + size_t(x)] = (unsigned char)band.first;
                }
            top = bottom;
        }
        photos.push_back(std::move(photo));
    }
    return photos;
}

// Draws the same number of pixels from each photo and learns the words from their descriptors. The
// division needs at least one photo, which the callers see to. 1000 samples over 30 photos are 33
// from each, 990 in all; with more photos than samples the quota is 0, nothing is drawn and the
// result is false.
bool SceneSegmentationTrainer::learn_dictionary(const std::vector<const Photo*>& photos)
{
    VWordsTexton* words = texton->inq_texton_words();
    const int quota = dictionary_samples / int(photos.size());
    std::vector<std::vector<double>> samples;
    for (const Photo* photo : photos) {
        // Must come before the draws: inq_descriptor takes a position alone and so answers for the
        // photo that was computed last.
        words->compute(photo->image);
        for (int k = 0; k < quota; ++k) {
            const int x = VRandInt(photo->image.inq_no_cols() - 1);
            const int y = VRandInt(photo->image.inq_no_rows() - 1);
            samples.push_back(column_of(words->inq_descriptor(x, y), 0));
        }
    }
    if (samples.empty())
        return false;
    const bool learned = words->learn_dictionary_features(join_columns(samples, int(samples.front().size())));
    // The descriptor's length is brought up to date with the new words before the callers take any
    // features.
    texton->update_descriptor_length();
    return learned;
}

// All or nothing: one unknown kind leaves the former list in place. Order and repeats make no
// difference, because inq_augmented_photos asks just whether a kind is contained. An empty list
// turns the copies off.
bool SceneSegmentationTrainer::set_augmentation(const QStringList& kinds)
{
    for (const QString& kind : kinds)
        if (kind != "flip" && kind != "scale" && kind != "exposure")
            return false;
    augmentation = kinds;
    return true;
}

// Makes changed copies of a photo together with its class map: one mirrored, two resized and two
// of other brightness, so five when all three kinds are asked for. The photo itself is not among
// them, and nothing is drawn at random. A class map that does not fit the image gives no copies.
std::vector<SceneSegmentationTrainer::Photo> SceneSegmentationTrainer::inq_augmented_photos(const Photo& photo,
                                                                                           const QStringList& kinds)
{
    const int rows = photo.image.inq_no_rows(), cols = photo.image.inq_no_cols(), layers = photo.image.inq_no_layers();
    std::vector<Photo> copies;
    if (rows == 0 || cols == 0 || photo.classes.size() != size_t(rows) * size_t(cols))
        return copies;
    // The image's layers one after another, each row by row.
    const double* in = photo.image.inq_data_ptr();
    // A new class map starts out void and not as class 0, so pixels that were never filled in
    // would not count in the training.
    auto copy_of = [&](int new_rows, int new_cols) {
        Photo copy;
        copy.name = photo.name;
        copy.for_eval = photo.for_eval;
        copy.image.zeros(new_rows, new_cols, layers);
        copy.classes.assign(size_t(new_rows) * size_t(new_cols), (unsigned char)void_class);
        return copy;
    };
    if (kinds.contains("flip")) {
        Photo copy = copy_of(rows, cols);
        double* out = copy.image.inq_data_ptr();
        // Image and class map are mirrored by the same rule, or the classes would sit on the wrong
        // side: in 480 columns, column 0 takes column 479.
        for (int l = 0; l < layers; ++l)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x)
                    out[(int64_t(l) * rows + y) * cols + x] = in[(int64_t(l) * rows + y) * cols + (cols - 1 - x)];
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                copy.classes[size_t(y) * size_t(cols) + size_t(x)] =
                    photo.classes[size_t(y) * size_t(cols) + size_t(cols - 1 - x)];
        copies.push_back(std::move(copy));
    }
    if (kinds.contains("scale"))
        for (double factor : {0.75, 1.25}) {
            // A photo of 480 x 320 gives copies of 360 x 240 and 600 x 400. cv::Size takes the
            // width first, while copy_of takes the rows first.
            const cv::Size size(std::max(1, int(std::lround(cols * factor))), std::max(1, int(std::lround(rows * factor))));
            Photo copy = copy_of(size.height, size.width);
            for (int l = 0; l < layers; ++l) {
                const cv::Mat plane(rows, cols, CV_64F, const_cast<double*>(in + int64_t(l) * rows * cols));
                // This matrix is a view of the copy's own memory. resize writes into it because
                // size and type already match; otherwise OpenCV would allocate a new matrix and
                // the copy would stay at zero.
                cv::Mat scaled(size, CV_64F, copy.image.inq_data_ptr() + int64_t(l) * size.area());
                // Averaging over areas when shrinking keeps fine texture from turning into false
                // patterns, which plain interpolation would let through.
                cv::resize(plane, scaled, size, 0.0, 0.0, factor < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
            }
            const cv::Mat classes(rows, cols, CV_8U, const_cast<unsigned char*>(photo.classes.data()));
            cv::Mat scaled(size, CV_8U, copy.classes.data());
            // Class numbers must be taken over whole. A method that averages would invent classes:
            // halfway between sky (1) and tree (3) lies the number of water (2).
            cv::resize(classes, scaled, size, 0.0, 0.0, cv::INTER_NEAREST);
            copies.push_back(std::move(copy));
        }
    if (kinds.contains("exposure"))
        for (double factor : {0.8, 1.2}) {
            Photo copy = copy_of(rows, cols);
            double* out = copy.image.inq_data_ptr();
            // The factors are positive and pixel values are not negative, so just the upper end
            // needs a limit: 230 x 1.2 = 276 becomes 255. The regions do not move, so the class
            // map is taken over unchanged.
            for (int64_t i = 0; i < int64_t(rows) * cols * layers; ++i)
                out[i] = std::min(255.0, in[i] * factor);
            copy.classes = photo.classes;
            copies.push_back(std::move(copy));
        }
    return copies;
}

// The answers of these classes do not come from their superpixels: the background takes its
// constant from background_probability, the two others from companion_bias. A class added here
// also needs its set_constant in train_semantic, or it keeps a model learned from the sky's
// training set.
bool SceneSegmentationTrainer::is_constant_class(int c)
{
    return c == LT_UNLABELLED || c == LT_TREE_SKY || c == LT_PERSON;
}

// Builds the columns and labels from which the member of class c learns to tell it from the rest.
// A class with fewer than min_positive_superpixels gets synthetic columns in addition to its real
// ones. They are added for this member alone; the other members do not see them as
// counterexamples.
void SceneSegmentationTrainer::inq_member_training_set(const VArray& columns, const std::vector<int>& classes, int c,
                                                       VArray& data, VArray& labels) const
{
    const int length = columns.inq_no_rows();
    data = columns;
    std::vector<int> own_classes = classes;
    const int positives = int(std::count(classes.begin(), classes.end(), c));
    if (!is_constant_class(c) && positives < min_positive_superpixels) {
        VPrint(VString("Class %d has %d superpixels: its model learns from its prior\n", c, positives));
        std::vector<std::vector<double>> prior;
        std::vector<int> prior_labels;
        add_prior_columns(c, length, prior, prior_labels);
        data = data.inq_concat_right(join_columns(prior, length));
        // Labels belong to columns by place, so the class list has to grow by as many entries as
        // data has gained columns.
        own_classes.insert(own_classes.end(), prior.size(), c);
    }
    const VArray own_labels = row_of(own_classes);
    // Balanced, the large classes of the photos no longer set every
    // member's threshold: the class's columns stand against as many drawn
    // evenly from the other classes.
    if (semantic->is_balanced_training() && !is_constant_class(c)) {
        // The whole set gets a name of its own because data is also where balanced_set puts its
        // selection.
        const VArray all = data;
        if (!semantic->balanced_set(all, own_labels, own_labels.inq_unique(), c, data, labels))
            VError(VString("SceneSegmentationTrainer::train -- class %d has no other class to learn against\n", c));
        return;
    }
    // Without balancing every column stays in, marked 1 for the class itself and 0 for the rest:
    // classes 1, 3, 1 give 1, 0, 1 when c is 1.
    std::vector<int> binary(own_classes.size());
    std::transform(own_classes.begin(), own_classes.end(), binary.begin(), [c](int k) { return k == c ? 1 : 0; });
    labels = row_of(binary);
}

// Trains a member for each semantic class on a set of its own, then replaces the constant ones.
// The feature length is kept in semantic_length because tune_background_probability sets the
// background's constant again later and needs a weight for each feature row.
bool SceneSegmentationTrainer::train_semantic(const VArray& columns, const std::vector<int>& classes)
{
    const int length = columns.inq_no_rows();
    semantic_length = length;
    std::vector<VArray> data(no_classes), labels(no_classes);
    for (int c = 0; c < no_classes; ++c)
        inq_member_training_set(columns, classes, c, data[size_t(c)], labels[size_t(c)]);
    // The constant classes train like the others (their models are then
    // replaced), so that every member carries the configuration.
    for (int c = 0; c < no_classes; ++c)
        if (is_constant_class(c))
            labels[size_t(c)] = labels[size_t(LT_SKY)], data[size_t(c)] = data[size_t(LT_SKY)];
    if (!semantic->train_classifier(data, labels, no_classes))
        return false;
    // These come after the training, which gives every member a learned model first. The
    // companions' bias of -4 answers about 0.018 whatever the superpixel looks like.
    set_constant(semantic->inq_member(LT_UNLABELLED), logit(background_probability), length);
    set_constant(semantic->inq_member(LT_TREE_SKY), companion_bias, length);
    set_constant(semantic->inq_member(LT_PERSON), companion_bias, length);
    return true;
}

// Learns from the features of pairs whether two superpixels share a class. same holds one entry
// per column of pairs, 1 for the same class and 0 for different ones, hence the two classes.
bool SceneSegmentationTrainer::train_similarity(const VArray& pairs, const std::vector<int>& same)
{
    return similarity->train_classifier(pairs, row_of(same), 2);
}

// The steps build on each other. The dictionary comes first because the semantic columns are made
// with its words; the columns are then taken once and serve both the tuning and the final models.
// All photos read go into the dictionary, and the split decides whose columns the models get.
bool SceneSegmentationTrainer::train()
{
    if (!texton || !semantic || !segmenter || !colour || !similarity) {
        VError("SceneSegmentationTrainer::train -- the pipeline has no components\n");
        return false;
    }
    // Has to stand before the photos are made, since inq_prior_photos already draws its noise from
    // this seed.
    VRandSeed(seed);
    const std::vector<Photo> photos = bootstrap ? inq_prior_photos() : read_photos();
    if (photos.empty()) {
        VError("SceneSegmentationTrainer::train -- no photos to learn from\n");
        return false;
    }
    VPrint(VString("Learning the texton dictionary from %d photos\n", int(photos.size())));
    std::vector<const Photo*> all;
    for (const Photo& photo : photos)
        all.push_back(&photo);
    if (!learn_dictionary(all))
        return false;

    std::vector<PhotoColumns> columns;
    for (const Photo& photo : photos)
        if (!photo.for_eval || learn_from_eval)
            columns.push_back(inq_learned_columns(photo));
    if (!background_candidates.empty() && !tune_background_probability(photos, columns))
        return false;
    // The final models draw the same numbers whether or not a tuning pass
    // ran before them.
    VRandSeed(seed + 1);
    // Learns from all columns, also those held out during the tuning, and with the background
    // probability that the tuning has chosen.
    return train_models(columns, std::vector<bool>(columns.size(), true));
}

// Turns one photo into training data: a column for each superpixel with a clear class, and a
// feature for pairs of such superpixels, marked as same or different. Superpixels of class -1 take
// part in neither. The random pairs use up draws, so the order of the photos affects what later
// ones get.
SceneSegmentationTrainer::PhotoColumns SceneSegmentationTrainer::inq_training_columns(const Photo& photo)
{
    PhotoColumns taken;
    VSegmentation superpixels;
    VArray semantic_features, similarity_features;
    inq_photo_features(photo.image, superpixels, semantic_features, similarity_features);
    const std::vector<int> own = inq_superpixel_classes(photo, superpixels);
    const int n = int(own.size());
    // If the counts differed, features would be matched with the classes of other superpixels, so
    // such a photo gives no training data at all.
    if (semantic_features.inq_no_cols() != n || similarity_features.inq_no_cols() != n)
        return taken;
    std::vector<int> labelled;
    for (int i = 0; i < n; ++i)
        if (own[size_t(i)] >= 0) {
            labelled.push_back(i);
            taken.semantic.push_back(column_of(semantic_features, i));
            taken.classes.push_back(own[size_t(i)]);
        }
    // Neighbouring pairs, then as many random ones.
    int neighbour_pairs = 0;
    // A pair can be named from both of its sides; the test i < j below takes it once.
    const std::vector<std::set<int>> neighbours = superpixels.inq_neighbours(1);
    auto add_pair = [&](int i, int j) {
        const VArray feature = MultiClassSPSegmentation::inq_pair_feature(similarity_features.inq_col(i),
                                                                          similarity_features.inq_col(j));
        taken.pairs.push_back(column_of(feature, 0));
        taken.same.push_back(own[size_t(i)] == own[size_t(j)] ? 1 : 0);
    };
    for (int i = 0; i < n && i < int(neighbours.size()); ++i)
        for (int j : neighbours[size_t(i)])
            if (i < j && j < n && own[size_t(i)] >= 0 && own[size_t(j)] >= 0) {
                add_pair(i, j);
                ++neighbour_pairs;
            }
    if (labelled.size() > 1)
        for (int k = 0; k < neighbour_pairs; ++k) {
            // The limit passed is the last index of labelled. When both draws hit the same
            // superpixel the pair is dropped and not drawn again, so there can be fewer random
            // pairs than neighbouring ones. A random pair may also repeat a neighbouring one.
            const int i = labelled[size_t(VRandInt(int(labelled.size()) - 1))];
            const int j = labelled[size_t(VRandInt(int(labelled.size()) - 1))];
            if (i != j)
                add_pair(i, j);
        }
    return taken;
}

// The copies go into the same PhotoColumns as the photo itself, so holding out a photo's columns
// holds out its mirrored, resized and brightened versions too. Otherwise the models would be tuned
// on near twins of what they learned from.
SceneSegmentationTrainer::PhotoColumns SceneSegmentationTrainer::inq_learned_columns(const Photo& photo)
{
    PhotoColumns taken = inq_training_columns(photo);
    for (const Photo& copy : inq_augmented_photos(photo, augmentation)) {
        PhotoColumns more = inq_training_columns(copy);
        taken.semantic.insert(taken.semantic.end(), more.semantic.begin(), more.semantic.end());
        taken.classes.insert(taken.classes.end(), more.classes.begin(), more.classes.end());
        taken.pairs.insert(taken.pairs.end(), more.pairs.begin(), more.pairs.end());
        taken.same.insert(taken.same.end(), more.same.begin(), more.same.end());
    }
    return taken;
}

// used has one entry per element of columns and switches whole photos on or off. Columns and
// classes grow side by side, as do pairs and same, so that entry i of one belongs to entry i of
// the other. The size of the first column stands for all, as they come from the same descriptor.
bool SceneSegmentationTrainer::train_models(const std::vector<PhotoColumns>& columns, const std::vector<bool>& used)
{
    std::vector<std::vector<double>> semantic_columns, pair_columns;
    std::vector<int> classes, same;
    for (size_t k = 0; k < columns.size(); ++k)
        if (used[k]) {
            const PhotoColumns& taken = columns[k];
            semantic_columns.insert(semantic_columns.end(), taken.semantic.begin(), taken.semantic.end());
            classes.insert(classes.end(), taken.classes.begin(), taken.classes.end());
            pair_columns.insert(pair_columns.end(), taken.pairs.begin(), taken.pairs.end());
            same.insert(same.end(), taken.same.begin(), taken.same.end());
        }
    // Both kinds are needed, as front() is called on each list below. Photos with a single
    // labelled superpixel would give columns but no pairs.
    if (semantic_columns.empty() || pair_columns.empty()) {
        VError("SceneSegmentationTrainer::train -- no labelled superpixels in the training photos\n");
        return false;
    }
    VPrint(VString("Training the semantic models on %d superpixels\n", int(classes.size())));
    if (!train_semantic(join_columns(semantic_columns, int(semantic_columns.front().size())), classes))
        return false;
    VPrint(VString("Training the similarity model on %d pairs\n", int(same.size())));
    return train_similarity(join_columns(pair_columns, int(pair_columns.front().size())), same);
}

// Stores the candidate with the best mean accuracy from labels in background_probability. columns
// must hold exactly the photos that pass the for_eval test, in the order of photos, as train
// builds them. What remains in the classifiers afterwards was learned without the held-out photos
// and carries the last candidate's constant, so train_models has to run again.
bool SceneSegmentationTrainer::tune_background_probability(const std::vector<Photo>& photos,
                                                           const std::vector<PhotoColumns>& columns)
{
    // Every fourth training photo, counted from the last, is held out; the
    // models learn from the others and each candidate is measured on the
    // held-out ones from simulated labels. Only the background's constant changes between
    // candidates, so the models are learned once.
    std::vector<const Photo*> held_out;
    std::vector<bool> used(columns.size(), true);
    for (size_t k = 0, t = 0; k < photos.size(); ++k)
        if (!photos[k].for_eval || learn_from_eval) {
            // t counts the photos that have columns and so keeps in step with used. With 8 columns
            // and a stride of 4, t = 3 and t = 7 are held out. The last one is held out whatever
            // the number, so even a short list has a photo to measure.
            if ((columns.size() - 1 - t) % tuning_stride == 0) {
                used[t] = false;
                held_out.push_back(&photos[k]);
            }
            ++t;
        }
    // Both sides need a photo: a single one would be held out and leave nothing to learn from.
    if (held_out.empty() || held_out.size() == columns.size()) {
        VError("SceneSegmentationTrainer::train -- too few training photos to tune the background probability\n");
        return false;
    }
    if (!train_models(columns, used))
        return false;
    double best_score = -1.0;
    double best = background_probability;
    for (double candidate : background_candidates) {
        // The candidate reaches the measurement through this constant in the saved model.
        // background_probability keeps the configured value until the loop has ended, because the
        // rule for equal scores compares with it.
        set_constant(semantic->inq_member(LT_UNLABELLED), logit(candidate), semantic_length);
        // Each candidate gets a fresh folder, which is deleted at the end of its turn. Saving is
        // needed because the measurement takes its models from files.
        QTemporaryDir written;
        if (!written.isValid() || !save(VString(QDir(written.path()).filePath("settings_trained.xml"))))
            return false;
        double score = 0.0;
        for (const Photo* photo : held_out)
            score += inq_label_accuracy(*photo, VString(written.path() + "/"));
        score /= double(held_out.size());
        VPrint(VString("Background probability %g: held-out accuracy from labels %.4f\n", candidate, score));
        // Among equal scores the value closest to the configured one stays.
        const double configured = background_probability;
        // best_score starts below any accuracy, so the first candidate is taken in any case. With
        // 0.05 configured and equal scores for 0.1 and then 0.04, the second one wins: it is 0.01
        // away and the first 0.05.
        if (score > best_score ||
            (score == best_score && std::abs(candidate - configured) < std::abs(best - configured)))
            best_score = score, best = candidate;
    }
    background_probability = best;
    VPrint(VString("Background probability chosen: %g\n", best));
    return true;
}

// The first round is the labelling from the labels alone, before any further input. A photo that
// gives no rounds counts as 0 in the candidate's mean.
double SceneSegmentationTrainer::inq_label_accuracy(const Photo& photo, const VString& data_directory)
{
    SceneSegmentationMeasure measure(photo.image, photo.classes);
    const SceneSegmentationMeasure::Figures ours = measure.measure_segmentation(data_directory);
    return ours.rounds.empty() ? 0.0 : ours.rounds.front().accuracy;
}

// Measures the present models on the eval photos in two ways: the semantic classifier by itself,
// superpixel by superpixel, and the interactive segmentation from simulated input. The score is
// the mean accuracy after the labels. Photos are read here again, so train need not have run on
// this object. Without components or a usable temporary folder the result comes back unfilled.
VPipelineResults SceneSegmentationTrainer::run()
{
    VPipelineResults measured;
    if (!texton || !semantic || !segmenter || !colour || !similarity)
        return measured;
    // The models as they are now, written where the interactive
    // segmentation reads them: an optimiser's candidate is measured too.
    QTemporaryDir written;
    if (!written.isValid() || !save(VString(QDir(written.path()).filePath("settings_trained.xml"))))
        return measured;
    const VString data_directory(written.path() + "/");
    int right = 0, counted = 0, photos = 0;
    double label_accuracy = 0.0, scribble_accuracy = 0.0, grabcut_label_accuracy = 0.0,
           grabcut_scribble_accuracy = 0.0, label_time_ratio = 0.0, stroke_share = 0.0, grabcut_stroke_share = 0.0;
    cv::Mat confusion, grabcut_confusion;
    for (const Photo& photo : read_photos()) {
        if (!photo.for_eval)
            continue;
        VSegmentation superpixels;
        VArray semantic_features, similarity_features;
        inq_photo_features(photo.image, superpixels, semantic_features, similarity_features);
        const std::vector<int> own = inq_superpixel_classes(photo, superpixels);
        for (int i = 0; i < int(own.size()) && i < semantic_features.inq_no_cols(); ++i) {
            // Leaves out superpixels without a clear class (-1) and those of the background, which
            // the search below does not offer as an answer either.
            if (own[size_t(i)] <= LT_UNLABELLED)
                continue;
            const VArray column = semantic_features.inq_col(i);
            // The class with the highest answer wins; on a tie the lower number stays, because
            // just a greater answer replaces it.
            int best = LT_SKY;
            for (int c = LT_SKY + 1; c < no_classes; ++c)
                if (semantic->classify_one(column, c) > semantic->classify_one(column, best))
                    best = c;
            right += best == own[size_t(i)] ? 1 : 0;
            ++counted;
        }

        // The photo was held out of the models' training: simulated labels
        // and scribbles, ours and (when asked) grabCut's.
        SceneSegmentationMeasure measure(photo.image, photo.classes);
        SceneSegmentationMeasure::Figures ours;
        try {
            ours = measure.measure_segmentation(data_directory);
        } catch (const VDataFileException& problem) {
            VError(VString("SceneSegmentationTrainer::run -- ") + VString(problem.inq_text()) + VString("\n"));
            // All photos are measured with the same folder of models, so the run ends here, with
            // the figures gathered so far and without a score.
            return measured;
        }
        if (ours.rounds.empty())
            continue;
        const VString name(QFileInfo(photo.name).completeBaseName() + "_");
        // The first round is the state after the labels, the last one the state after the final
        // input. Both are taken without a test, so f.rounds must not be empty; both calls come
        // after a check.
        auto add_figures = [&](const SceneSegmentationMeasure::Figures& f, const char* who) {
            const VString prefix = name + VString(who);
            const auto& first = f.rounds.front();
            const auto& last = f.rounds.back();
            measured.add_value(first.accuracy, prefix + VString("_label_accuracy"));
            measured.add_value(last.accuracy, prefix + VString("_scribble_accuracy"));
            measured.add_value(f.stroke_share, prefix + VString("_scribble_stroke_share"));
            measured.add_value(first.class_iou, prefix + VString("_label_class_iou"));
            measured.add_value(last.class_iou, prefix + VString("_scribble_class_iou"));
            measured.add_value(first.sky_iou, prefix + VString("_label_sky_iou"));
            measured.add_value(f.label_seconds, prefix + VString("_label_seconds"));
            measured.add_value(f.update_seconds, prefix + VString("_scribble_seconds"));
            add_inputs(measured, prefix, f.inputs);
            add_confusion(measured, prefix + VString("_label_confusion"), f.confusion);
        };
        add_figures(ours, "ours");
        label_accuracy += ours.rounds.front().accuracy;
        scribble_accuracy += ours.rounds.back().accuracy;
        stroke_share += ours.stroke_share;
        // The first table starts the sum, as nothing can be added to an empty matrix. The tables
        // hold pixel counts, so a photo weighs here by its scored pixels, while in the mean
        // accuracies each photo weighs the same.
        confusion = confusion.empty() ? ours.confusion.clone() : confusion + ours.confusion;
        if (compare_grabcut) {
            const SceneSegmentationMeasure::Figures peer = measure.measure_grabcut();
            if (!peer.rounds.empty()) {
                add_figures(peer, "grabcut");
                grabcut_label_accuracy += peer.rounds.front().accuracy;
                grabcut_scribble_accuracy += peer.rounds.back().accuracy;
                grabcut_stroke_share += peer.stroke_share;
                grabcut_confusion =
                    grabcut_confusion.empty() ? peer.confusion.clone() : grabcut_confusion + peer.confusion;
                label_time_ratio += peer.label_seconds > 0.0 ? ours.label_seconds / peer.label_seconds : 0.0;
            }
        }
        ++photos;
    }
    // Reads the eval photos again and uses the models in the same temporary folder, so this must
    // happen while written still exists. The scores are also kept in the object, from where
    // write_operation_scores puts them into the scores file.
    if (measure_operation_on_run) {
        operation_scores = measure_operation(data_directory);
        measured.add_value(operation_scores.value("mean_label_accuracy").toDouble(), "operation mean label accuracy");
        measured.add_value(operation_scores.value("mean_scribble_accuracy").toDouble(),
                           "operation mean scribble accuracy");
    }
    const double accuracy = counted > 0 ? double(right) / counted : 0.0;
    // At least 1, so that a run without a measured photo gives means of 0 and not a division by
    // zero.
    const double n = std::max(photos, 1);
    measured.set_score(label_accuracy / n);
    measured.add_value(accuracy, "eval superpixel accuracy");
    measured.add_value(counted, "eval superpixels");
    measured.add_value(label_accuracy / n, "mean label accuracy");
    measured.add_value(scribble_accuracy / n, "mean scribble accuracy");
    measured.add_value(stroke_share / n, "mean scribble stroke share");
    add_confusion(measured, "ours_label_confusion", confusion);
    if (compare_grabcut) {
        measured.add_value(grabcut_label_accuracy / n, "mean grabcut label accuracy");
        measured.add_value(grabcut_scribble_accuracy / n, "mean grabcut scribble accuracy");
        measured.add_value(grabcut_stroke_share / n, "mean grabcut scribble stroke share");
        measured.add_value(label_time_ratio / n, "mean label time over grabcut");
        add_confusion(measured, "grabcut_label_confusion", grabcut_confusion);
    }
    return measured;
}

namespace {

// Four decimals: 0.93456 becomes 0.9346. The -1 that marks a missing figure passes unchanged.
double rounded(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

// JSON text indented by one blank a level, as the scores file is written,
// starting at the given depth (the first line unindented).
QByteArray indented_json(const QJsonObject& object, int depth)
{
    // JSON escapes line breaks inside strings, so each line break found here belongs to the layout
    // and the split cannot cut a value.
    const QList<QByteArray> lines = QJsonDocument(object).toJson(QJsonDocument::Indented).trimmed().split('\n');
    QByteArray text;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        int blanks = 0;
        while (blanks < line.size() && line[blanks] == ' ')
            ++blanks;
        // Qt indents by four blanks a level: a line with 8 blanks at depth 1 gets 8 / 4 + 1 = 3.
        // The first line gets none because it follows its key.
        if (i > 0)
            text += '\n' + QByteArray(blanks / 4 + depth, ' ');
        text += line.mid(blanks);
    }
    return text;
}

}  // namespace

// Replaces or adds one top-level entry by cutting the text itself, so the rest of the file keeps
// its order, numbers and layout. Writing a parsed object back would sort the keys and lay out
// everything anew. An empty result means failure, as when text is no JSON object.
QByteArray SceneSegmentationTrainer::with_scores_entry(const QByteArray& text, const QString& key,
                                                      const QJsonObject& value)
{
    QJsonParseError error;
    // The scan below does not check any syntax. It counts on closed strings and paired brackets,
    // which this parse ensures.
    if (!QJsonDocument::fromJson(text, &error).isObject())
        return QByteArray();
    // Putting the key into an array of one lets Qt do the quoting and escaping. The key operation
    // gives ["operation"], and with the outer brackets cut off "operation" remains, quotes
    // included, ready to be compared with the text.
    const QByteArray quoted = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    int depth = 0, value_start = -1, value_end = -1, last_close = -1;
    for (int i = 0; i < text.size() && value_end < 0; ++i) {
        const char ch = text[i];
        if (ch == '"') {
            const int start = i;
            // A string is passed over whole, so brackets and commas inside it do not count. The
            // character after a backslash is skipped too, so an escaped quote does not end the
            // string.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            // Depth 1 is directly inside the outer object: a key of the same name in a nested
            // object is not taken.
            if (depth != 1 || text.mid(start, i + 1 - start) != quoted)
                continue;
            int j = i + 1;
            while (j < text.size() && QChar(text[j]).isSpace())
                ++j;
            // A string value can have the same text as the key, but no colon follows it.
            if (j < text.size() && text[j] == ':') {
                ++j;
                while (j < text.size() && QChar(text[j]).isSpace())
                    ++j;
                // i is still at the end of the key here. Until it has caught up with value_start,
                // the tests i >= value_start below keep a line break between key and value from
                // being taken for the value's end.
                value_start = j;
            }
        } else if (ch == '{' || ch == '[') {
            ++depth;
        } else if (ch == '}' || ch == ']') {
            --depth;
            // The bracket that brings the depth back to 1 closes the value, and the end lies one
            // behind it. Brackets nested deeper leave the depth at 2 or more and pass by.
            if (depth == 1 && value_start >= 0 && i >= value_start)
                value_end = i + 1;
            if (depth == 0)
                last_close = i;
        } else if (depth == 1 && value_start >= 0 && i >= value_start && (ch == ',' || ch == '\n')) {
            // A value that is no object or array ends at the next comma.
            value_end = i;
        }
    }
    const QByteArray written = indented_json(value, 1);
    // Just the value is exchanged; the key before it and the comma or bracket after it stay in the
    // text.
    if (value_start >= 0 && value_end > value_start)
        return text.left(value_start) + written + text.mid(value_end);
    if (last_close < 0)
        return QByteArray();
    // Steps back over the blanks before the closing bracket, so that the comma lands right behind
    // the last entry.
    int end = last_close;
    while (end > 0 && QChar(text[end - 1]).isSpace())
        --end;
    // An object without entries takes no comma. From "{\n}\n" come the opening bracket, a line
    // with the new entry indented by one blank, and the closing bracket.
    const bool empty = end > 0 && text[end - 1] == '{';
    return text.left(end) + (empty ? "\n " : ",\n ") + quoted + ": " + written + "\n" + text.mid(last_close);
}

namespace {

// A photo's drawn class borders and its superpixels' borders at the working
// size; false when the drawn classes do not fit the photo.
bool photo_borders(const SceneSegmentationTrainer::Photo& photo, const VSegmentation& superpixels, cv::Mat& drawn,
                   cv::Mat& cut)
{
    const int rows = photo.image.inq_no_rows(), cols = photo.image.inq_no_cols();
    if (photo.classes.size() != size_t(rows) * size_t(cols))
        return false;
    const cv::Mat classes(rows, cols, CV_8U, const_cast<unsigned char*>(photo.classes.data()));
    // Superpixel numbers can exceed 255 and need 32 bits. An 8-bit map would also treat the number
    // of void_class as undrawn, and the borders of that superpixel would be missing.
    cv::Mat segments(rows, cols, CV_32S);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            segments.at<int>(r, c) = superpixels.inq_segment_at_index(r * cols + c);
    drawn = SceneSegmentationMeasure::class_borders(classes);
    cut = SceneSegmentationMeasure::class_borders(segments);
    return true;
}

}  // namespace

// The -1 stands for a class map that does not fit the photo as well as for a photo without drawn
// borders. The summaries leave both out instead of averaging them in.
double SceneSegmentationTrainer::inq_boundary_recall(const Photo& photo, const VSegmentation& superpixels)
{
    cv::Mat drawn, cut;
    if (!photo_borders(photo, superpixels, drawn, cut))
        return -1.0;
    return SceneSegmentationMeasure::boundary_recall(drawn, cut, SceneSegmentationMeasure::boundary_tolerance);
}

// Paints the borders over the darkened photo: green for drawn pixels that the superpixels follow,
// red for those they miss, yellow for the remaining superpixel borders. Where a drawn border and a
// superpixel border share a pixel, the drawn one decides the colour. A null image means that the
// class map does not fit.
QImage SceneSegmentationTrainer::inq_boundary_overlay(const Photo& photo, const VSegmentation& superpixels)
{
    cv::Mat drawn, cut;
    if (!photo_borders(photo, superpixels, drawn, cut))
        return QImage();
    // Recalled drawn pixels: those within the tolerance of a superpixel
    // border, as the recall counts them.
    cv::Mat distance;
    // distanceTransform gives each pixel its distance to the nearest zero pixel, so the mask is
    // made zero on the superpixel borders. The small addition to the tolerance below keeps a
    // distance of exactly the tolerance inside it despite rounding.
    cv::distanceTransform(cut == 0, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    const cv::Mat near = distance <= double(SceneSegmentationMeasure::boundary_tolerance) + 1e-6;
    const int rows = drawn.rows, cols = drawn.cols;
    QImage overlay(cols, rows, QImage::Format_RGB32);
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(overlay.scanLine(r));
        for (int c = 0; c < cols; ++c) {
            QRgb colour;
            if (drawn.at<unsigned char>(r, c))
                colour = near.at<unsigned char>(r, c) ? qRgb(0, 230, 0) : qRgb(255, 0, 0);
            else if (cut.at<unsigned char>(r, c))
                colour = qRgb(255, 230, 0);
            else {
                // The photo is shown at 60 % brightness, so that the border colours stand out: 200
                // becomes 120. The clamp keeps the result in the range qRgb takes.
                auto dim = [&](int l) { return int(std::clamp(photo.image.inq(r, c, l), 0.0, 255.0) * 0.6); };
                colour = qRgb(dim(0), dim(1), dim(2));
            }
            line[c] = colour;
        }
    }
    return overlay;
}

// Photo holds the working-size image and classes alone, so the picture and its entry in the labels
// file are read again and the regions drawn at full size. An empty object means that one of the
// two is missing or that the rounds cannot be used. A VDataFileException passes through to the
// callers, which catch it.
QJsonObject SceneSegmentationTrainer::inq_operation_figures(const Photo& photo, const VString& data_directory) const
{
    QString error;
    const std::vector<LabelledPhoto> entries = read_label_file(resolved(configuration_file, labels_file), &error);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&photo](const LabelledPhoto& e) { return e.photo == photo.name; });
    const QDir source(resolved(configuration_file, source_directory));
    const std::unique_ptr<ZGeneralPixelMap> full = inq_full_photo(source.filePath(photo.name));
    if (entry == entries.end() || !full)
        return QJsonObject();
    const int width = full->inq_width(), height = full->inq_height();
    const std::vector<unsigned char> full_classes = draw_label_regions(*entry, width, height);
    SceneSegmentationMeasure measure(photo.image, photo.classes);
    const SceneSegmentationMeasure::OperationFigures figures =
        measure.measure_operation(data_directory, *full, full_classes);
    const auto& rounds = figures.working.rounds;
    // The scores at full size and at working size must match round by round, because the first and
    // last of both are reported as the same two steps.
    if (rounds.empty() || figures.full.size() != rounds.size())
        return QJsonObject();
    QJsonArray step_accuracy, inputs;
    for (const SceneSegmentationMeasure::Scores& round : rounds)
        step_accuracy.append(rounded(round.accuracy));
    for (const SceneSegmentationMeasure::Input& input : figures.working.inputs)
        inputs.append(QString(input.path.empty() ? "label " : "scribble ") + label_type_name(input.type).to_q_string());
    // grabCut from its own strokes at the working size (when compared); its
    // final labelling enlarged to the full size for its borders.
    const SceneSegmentationMeasure::Figures peer =
        compare_grabcut ? measure.measure_grabcut() : SceneSegmentationMeasure::Figures();
    cv::Mat full_truth, full_scored;
    std::vector<int> full_present;
    // The value -1 stays when grabCut was not asked for or gave nothing, and add_operation_means
    // then leaves the photo out of grabCut's means.
    double peer_accuracy = -1.0, peer_boundary_f = -1.0;
    if (!peer.rounds.empty() && !peer.last.empty()) {
        SceneSegmentationMeasure::measured_truth(full_classes, height, width, full_truth, full_scored, full_present);
        cv::Mat enlarged;
        // Both labellings must have the same size to be compared. The nearest neighbour keeps
        // class numbers whole. cv::Size takes the width first, unlike measured_truth above, which
        // takes the rows first.
        cv::resize(peer.last, enlarged, cv::Size(width, height), 0.0, 0.0, cv::INTER_NEAREST);
        peer_accuracy = peer.rounds.back().accuracy;
        peer_boundary_f = SceneSegmentationMeasure::boundary_f_score(enlarged, full_truth,
                                                                     SceneSegmentationMeasure::boundary_tolerance);
    }
    // Photo keeps no superpixels, so they are cut once more for the boundary recall.
    VSegmentation superpixels = segmenter->segment_image(photo.image);
    const auto& first = rounds.front();
    const auto& last = rounds.back();
    return QJsonObject{{"label_accuracy", rounded(first.accuracy)},
                       {"scribble_accuracy", rounded(last.accuracy)},
                       {"step_accuracy", step_accuracy},
                       {"inputs", inputs},
                       {"label_class_iou", rounded(first.class_iou)},
                       {"scribble_class_iou", rounded(last.class_iou)},
                       {"label_sky_iou", rounded(first.sky_iou)},
                       {"scribble_sky_iou", rounded(last.sky_iou)},
                       {"full_label_accuracy", rounded(figures.full.front().accuracy)},
                       {"full_scribble_accuracy", rounded(figures.full.back().accuracy)},
                       {"full_scribble_class_iou", rounded(figures.full.back().class_iou)},
                       {"full_scribble_sky_iou", rounded(figures.full.back().sky_iou)},
                       {"full_boundary_f", rounded(figures.full_boundary_f)},
                       {"superpixel_boundary_recall", rounded(inq_boundary_recall(photo, superpixels))},
                       {"grabcut_scribble_accuracy", rounded(peer_accuracy)},
                       {"grabcut_full_boundary_f", rounded(peer_boundary_f)},
                       {"scribble_seconds", rounded(figures.working.update_seconds)}};
}

namespace {

// The means of the operation's figures over photos, the lowest figure
// after the inputs and the share of steps that kept the accuracy.
void add_operation_means(const QJsonObject& photos, QJsonObject& into)
{
    const char* keys[] = {"label_accuracy",   "scribble_accuracy",        "scribble_sky_iou",
                          "full_scribble_accuracy", "full_boundary_f", "superpixel_boundary_recall",
                          "grabcut_scribble_accuracy", "grabcut_full_boundary_f", "scribble_seconds"};
    // No accuracy lies above 1, so any photo can lower this; without photos the 1 remains.
    double lowest = 1.0;
    int steps = 0, steps_kept = 0;
    for (const char* key : keys) {
        double sum = 0.0;
        int n = 0;
        for (const QJsonValue& value : photos) {
            // A missing key gives -1 as well. Each mean therefore runs over the photos that have
            // that figure, and two means can rest on different numbers of photos.
            const double v = value.toObject().value(key).toDouble(-1.0);
            // -1 marks a figure the photo has not (no sky, no border).
            if (v >= 0.0)
                sum += v, ++n;
        }
        into.insert(QString("mean_") + key, rounded(n > 0 ? sum / n : -1.0));
    }
    for (const QJsonValue& value : photos) {
        const QJsonObject photo = value.toObject();
        lowest = std::min(lowest, photo.value("scribble_accuracy").toDouble());
        const QJsonArray step_accuracy = photo.value("step_accuracy").toArray();
        for (int k = 1; k < step_accuracy.size(); ++k) {
            ++steps;
            // A step is compared with the one before it and not with the first. Accuracies of
            // 0.90, 0.895 and 0.87 give one step kept, as 0.895 is at least 0.89, and one lost, as
            // 0.87 is below 0.885: a share of 0.5.
            steps_kept += step_accuracy[k].toDouble() >= step_accuracy[k - 1].toDouble() - 0.01 ? 1 : 0;
        }
    }
    into.insert("min_scribble_accuracy", rounded(lowest));
    into.insert("steps_within_0_01", rounded(steps > 0 ? double(steps_kept) / steps : 1.0));
}

// Goes into the scores file to explain the figures. It begins in mid-sentence because
// measure_operation and cross_validate put words naming the photos before it. It repeats settings
// in words, such as 5 %, 2 pixels and 16 ms, so a change to those constants needs a change here.
const char* const operation_measure =
    "through the segmentation operation's engine: a label per class at the pole of its largest region, then three "
    "inputs, each aimed at the operation's own largest wrong area and never an input given before: a label at "
    "the area's pole when its class has none yet or the area covers at least 5 % of the photo, else a scribble "
    "along its recorded path (a step of 2 working pixels every 16 ms of a replayed clock) so that the scribble "
    "brush grows it, then committed. Accuracy and IoU of the working class map (companion classes count as sky "
    "and tree) as in \"full\"; full_*: the published class masks at full size after a full-quality refine, each "
    "pixel to its highest mask, scored with the same 3-pixel band; full_boundary_f: the boundary F-score of that "
    "full-size labelling after the last input against the drawn class borders, 2-pixel tolerance, precision over "
    "its borders where the drawing is whole within the tolerance; superpixel_boundary_recall: the share of the "
    "drawn class-border pixels at the working size within 2 pixels of a superpixel border; grabcut_*: grabCut "
    "after three strokes aimed at its own mistakes (its only input) at the working size, its borders from its "
    "labelling enlarged to full size; steps_within_0_01: the share of input steps whose accuracy fell by at "
    "most 0.01; scribble_seconds: one scribble's drag, commit and update, loaded machine.";

}  // namespace

// A problem with a data file discards the figures of all photos, and write_operation_scores then
// leaves the scores file alone. A photo that merely gives no figures is left out by itself. The
// models come from data_directory, but the superpixels for the boundary recall come from the
// segmenter in memory.
QJsonObject SceneSegmentationTrainer::measure_operation(const VString& data_directory) const
{
    QJsonObject photos;
    for (const Photo& photo : read_photos()) {
        if (!photo.for_eval)
            continue;
        QJsonObject figures;
        try {
            figures = inq_operation_figures(photo, data_directory);
        } catch (const VDataFileException& problem) {
            VError(VString("SceneSegmentationTrainer::measure_operation -- ") + VString(problem.inq_text()) +
                   VString("\n"));
            return QJsonObject();
        }
        if (!figures.isEmpty())
            photos.insert(QFileInfo(photo.name).completeBaseName(), figures);
    }
    if (photos.isEmpty())
        return QJsonObject();
    QJsonObject scores{
        {"measure", QString("the eval photos ") + operation_measure},
        {"data", QDir(resolved(configuration_file, source_directory)).relativeFilePath(configuration_file.to_q_string())},
        {"photos", photos}};
    add_operation_means(photos, scores);
    return scores;
}

namespace {

// The mean and the lowest superpixel boundary recall over the photos that
// have drawn borders between classes (a recall of -1 has none), with the
// lowest photo's name.
void add_recall_summary(const QJsonObject& photos, QJsonObject& into)
{
    // 2 lies above any recall, so the first photo that has one sets the lowest. Just a smaller
    // value replaces it, so on a tie the name that comes first in the object's key order stays.
    double sum = 0.0, lowest = 2.0;
    int n = 0;
    QString lowest_photo;
    for (auto it = photos.begin(); it != photos.end(); ++it) {
        const double recall = it.value().toObject().value("superpixel_boundary_recall").toDouble(-1.0);
        if (recall < 0.0)
            continue;
        sum += recall;
        ++n;
        if (recall < lowest)
            lowest = recall, lowest_photo = it.key();
    }
    into.insert("mean_superpixel_boundary_recall", rounded(n > 0 ? sum / n : -1.0));
    into.insert("lowest_superpixel_boundary_recall", rounded(n > 0 ? lowest : -1.0));
    into.insert("lowest_superpixel_boundary_recall_photo", lowest_photo);
}

}  // namespace

// Judges the segmenter alone, so no trained model is needed and different SLIC settings can be
// compared before any learning. All labelled photos take part, whatever their split. When a folder
// is given, each photo's overlay is written there, and one that cannot be written ends the
// measurement with an empty object.
QJsonObject SceneSegmentationTrainer::measure_superpixels(const QString& overlay_directory)
{
    if (!segmenter) {
        VError("SceneSegmentationTrainer::measure_superpixels -- the pipeline has no segmenter\n");
        return QJsonObject();
    }
    if (!overlay_directory.isEmpty() && !QDir().mkpath(overlay_directory)) {
        VError(VString("SceneSegmentationTrainer::measure_superpixels -- cannot make the folder ") +
               VString(overlay_directory) + "\n");
        return QJsonObject();
    }
    QJsonObject per_photo;
    for (const Photo& photo : read_photos()) {
        const VSegmentation superpixels = segmenter->segment_image(photo.image);
        if (!overlay_directory.isEmpty()) {
            const QString picture =
                QDir(overlay_directory).filePath(QFileInfo(photo.name).completeBaseName() + ".png");
            if (!inq_boundary_overlay(photo, superpixels).save(picture, "PNG")) {
                VError(VString("SceneSegmentationTrainer::measure_superpixels -- cannot write ") + VString(picture) +
                       "\n");
                return QJsonObject();
            }
        }
        per_photo.insert(QFileInfo(photo.name).completeBaseName(),
                         QJsonObject{{"superpixels", superpixels.inq_no_segments()},
                                     {"superpixel_boundary_recall", rounded(inq_boundary_recall(photo, superpixels))}});
    }
    if (per_photo.isEmpty())
        return QJsonObject();
    QJsonObject scores{{"slic_superpixels", segmenter->no_superpixels},
                       {"slic_compactness", segmenter->compactness},
                       {"slic_iterations", segmenter->no_iterations},
                       {"photos", per_photo}};
    add_recall_summary(per_photo, scores);
    return scores;
}

// Measures each labelled photo with models that did not learn from it; the eval split plays no
// part. The folds train this object's own components, so afterwards these hold the models of the
// last fold and not those from before the call. A failed training or a problem with a data file
// gives an empty object, without the figures of the folds already done.
QJsonObject SceneSegmentationTrainer::cross_validate(int folds, bool through_operation)
{
    if (!texton || !semantic || !segmenter || !colour || !similarity) {
        VError("SceneSegmentationTrainer::cross_validate -- the pipeline has no components\n");
        return QJsonObject();
    }
    const std::vector<Photo> photos = read_photos();
    // With at least two folds, and no more folds than photos, each fold has a photo to measure and
    // leaves one to learn from. learn_dictionary divides by the number of photos it is given and
    // relies on that.
    if (folds < 2 || folds > int(photos.size())) {
        VError(VString("SceneSegmentationTrainer::cross_validate -- %d folds cannot be made of %d labelled photos\n",
                       folds, int(photos.size())));
        return QJsonObject();
    }
    const int n_classes = MultiClassSPSegmentation::semantic_classes;
    cv::Mat confusion(n_classes, n_classes, CV_64F, cv::Scalar(0.0));
    std::vector<int> photos_of_class(size_t(n_classes), 0);
    QJsonObject per_photo;
    double label_sum = 0.0, scribble_sum = 0.0, lowest = 2.0;
    QString lowest_photo;
    for (int fold = 0; fold < folds; ++fold) {
        std::vector<const Photo*> learned;
        std::vector<PhotoColumns> columns;
        // With 7 photos and 3 folds, fold 0 learns from photos 1, 2, 4 and 5 and measures 0, 3 and
        // 6.
        for (size_t k = 0; k < photos.size(); ++k)
            if (int(k % size_t(folds)) != fold)
                learned.push_back(&photos[k]);
        VPrint(VString("Fold %d: learning from %d photos\n", fold + 1, int(learned.size())));
        // The same draws as TRAIN: the dictionary, then the models.
        VRandSeed(seed);
        if (!learn_dictionary(learned))
            return QJsonObject();
        for (const Photo* photo : learned)
            columns.push_back(inq_learned_columns(*photo));
        VRandSeed(seed + 1);
        // Declared outside the loop over the fold's photos because each measurement reads the
        // models from it. The folder is deleted when the fold ends.
        QTemporaryDir written;
        if (!train_models(columns, std::vector<bool>(columns.size(), true)) || !written.isValid() ||
            !save(VString(QDir(written.path()).filePath("settings_trained.xml"))))
            return QJsonObject();
        const VString data_directory(written.path() + "/");
        for (size_t k = size_t(fold); k < photos.size(); k += size_t(folds)) {
            const Photo& photo = photos[k];
            SceneSegmentationMeasure measure(photo.image, photo.classes);
            SceneSegmentationMeasure::Figures ours;
            QJsonObject operation;
            try {
                ours = measure.measure_segmentation(data_directory);
                if (through_operation)
                    operation = inq_operation_figures(photo, data_directory);
            } catch (const VDataFileException& problem) {
                VError(VString("SceneSegmentationTrainer::cross_validate -- ") + VString(problem.inq_text()) +
                       VString("\n"));
                return QJsonObject();
            }
            if (ours.rounds.empty())
                continue;
            const QString name = QFileInfo(photo.name).completeBaseName();
            const double accuracy = ours.rounds.front().accuracy;
            const VSegmentation superpixels = segmenter->segment_image(photo.image);
            const double recall = inq_boundary_recall(photo, superpixels);
            QJsonObject figures{{"fold", fold + 1},
                                {"label_accuracy", rounded(accuracy)},
                                {"scribble_accuracy", rounded(ours.rounds.back().accuracy)},
                                {"superpixels", superpixels.inq_no_segments()},
                                {"superpixel_boundary_recall", rounded(recall)}};
            if (!operation.isEmpty())
                figures.insert("operation", operation);
            per_photo.insert(name, figures);
            VPrint(VString("%s: from labels %.4f, boundary recall %.4f\n", qPrintable(name), accuracy, recall));
            label_sum += accuracy;
            scribble_sum += ours.rounds.back().accuracy;
            if (accuracy < lowest)
                lowest = accuracy, lowest_photo = name;
            confusion += ours.confusion;
            // Counts for each class the photos with scored pixels of it, so that a reader can tell
            // how many photos a class's shares rest on.
            for (int c = 0; c < n_classes; ++c)
                photos_of_class[size_t(c)] += cv::sum(ours.confusion.row(c))[0] > 0.0 ? 1 : 0;
        }
    }
    if (per_photo.isEmpty())
        return QJsonObject();
    QJsonObject classes;
    // Starts at 1, so the background gets no entry of its own. It can still appear inside the
    // other classes' rows, where g starts at 0.
    for (int c = 1; c < n_classes; ++c) {
        const double total = cv::sum(confusion.row(c))[0];
        if (total <= 0.0)
            continue;
        QJsonObject row;
        for (int g = 0; g < n_classes; ++g)
            if (confusion.at<double>(c, g) > 0.0)
                row.insert(label_type_name(g).to_q_string(), rounded(confusion.at<double>(c, g) / total));
        classes.insert(label_type_name(c).to_q_string(),
                       QJsonObject{{"photos", photos_of_class[size_t(c)]},
                                   {"right", rounded(confusion.at<double>(c, c) / total)},
                                   {"confusion", row}});
    }
    const double n = per_photo.size();
    QJsonObject scores{
        {"measure",
         QString("every labelled photo measured with models learned without it: photo k of the labels file in fold k "
                 "modulo %1; for each fold the texton dictionary and the models learn from the other folds' photos "
                 "(seed as TRAIN, the configuration's background probability), then each photo of the fold: "
                 "label_accuracy and scribble_accuracy as in \"full\" (the superpixel path, a label rather than a "
                 "scribble in a wrong area of at least 5 % of the photo), superpixels: the count SLIC made at the "
                 "working size, superpixel_boundary_recall as in \"operation\"; operation: the photo ")
                 .arg(folds) +
             operation_measure +
             " classes: for each true class the photos with its scored pixels, the share of them given it from the "
             "labels (right) and its confusion row, over all photos."},
        {"data", QDir(resolved(configuration_file, source_directory)).relativeFilePath(configuration_file.to_q_string())},
        {"folds", folds},
        {"photos", per_photo},
        {"classes", classes},
        {"mean_label_accuracy", rounded(label_sum / n)},
        {"lowest_label_accuracy", rounded(lowest)},
        {"lowest_label_accuracy_photo", lowest_photo},
        {"mean_scribble_accuracy", rounded(scribble_sum / n)}};
    add_recall_summary(per_photo, scores);
    // The operation's figures are nested one level down in per_photo, while add_operation_means
    // looks for them directly under the photo's name, so they are gathered into an object of that
    // shape first.
    if (through_operation) {
        QJsonObject operation_photos;
        for (auto it = per_photo.begin(); it != per_photo.end(); ++it)
            if (it.value().toObject().contains("operation"))
                operation_photos.insert(it.key(), it.value().toObject().value("operation"));
        QJsonObject means;
        add_operation_means(operation_photos, means);
        scores.insert("operation", means);
    }
    return scores;
}

// The file lies one folder above the labels file: labels in a/b/labels.json have their scores in
// a/scores.json. A relative labels path counts from the configuration's folder, so the result does
// not depend on the working directory once a configuration file is set.
QString SceneSegmentationTrainer::inq_scores_file() const
{
    QDir folder = QFileInfo(resolved(configuration_file, labels_file)).absoluteDir();
    folder.cdUp();
    return folder.filePath("scores.json");
}

// Needs a run with measure_operation_on_run before it, which fills operation_scores. When nothing
// was measured it returns false without touching the file.
bool SceneSegmentationTrainer::write_operation_scores() const
{
    return !operation_scores.isEmpty() && write_scores_entry("operation", operation_scores);
}

bool SceneSegmentationTrainer::write_scores_entry(const QString& key, const QJsonObject& value) const
{
    const QString file_name = inq_scores_file();
    QFile in(file_name);
    // A file that cannot be opened is started as an empty object, so the first entry takes the
    // same path as later ones.
    QByteArray text = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("{\n}\n");
    text = with_scores_entry(text, key, value);
    if (text.isEmpty()) {
        VError(VString("SceneSegmentationTrainer::write_scores_entry -- ") + VString(file_name) +
               VString(" is no JSON object\n"));
        return false;
    }
    // The previous file stays until the new one is whole.
    QSaveFile out(file_name);
    // write returns the number of bytes it took, so a short write counts as a failure too. Without
    // a commit QSaveFile drops its temporary file.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        VError(VString("SceneSegmentationTrainer::write_scores_entry -- cannot write ") + VString(file_name) +
               VString("\n"));
        return false;
    }
    return true;
}

// Draws a standing figure in white on black from simple shapes, so neither photos nor the seed
// have a part in it. All coordinates belong to the canvas of 280 x 400; another size would need
// every one of them changed.
bool SceneSegmentationTrainer::write_body_model(const QString& file_name)
{
    QImage body(280, 400, QImage::Format_RGB32);
    body.fill(Qt::black);
    QPainter paint(&body);
    paint.setRenderHint(QPainter::Antialiasing, true);
    paint.setPen(Qt::NoPen);
    paint.setBrush(Qt::white);
    paint.drawEllipse(QRectF(110, 28, 60, 76));               // head on the face box
    paint.drawRect(QRectF(128, 96, 24, 20));                  // neck
    paint.drawRoundedRect(QRectF(72, 112, 136, 170), 30, 30);  // shoulders and trunk
    paint.drawRoundedRect(QRectF(46, 120, 30, 160), 14, 14);   // arms
    paint.drawRoundedRect(QRectF(204, 120, 30, 160), 14, 14);
    paint.drawRoundedRect(QRectF(86, 270, 50, 130), 18, 18);   // legs
    paint.drawRoundedRect(QRectF(144, 270, 50, 130), 18, 18);
    // The painter must let go of the picture before it is read and scaled.
    paint.end();
    // Blurred by a smooth shrink and enlargement: the prior fades at the
    // silhouette's edge, where people differ most.
    const QImage blurred = body.scaled(35, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(280, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return blurred.save(file_name, "JPEG", 95);
}

// Each save puts the body model beside the pipeline file, so the temporary folders made for
// tuning, run and cross_validate hold it as well. Its name is fixed, so pipelines saved in one
// folder share the picture and each save writes it again. If the pipeline file fails, no picture
// is drawn.
bool SceneSegmentationTrainer::save(const VString& file_name)
{
    if (!VPipelineBase::save(file_name))
        return false;
    const QString folder = QFileInfo(file_name.to_q_string()).absolutePath();
    return write_body_model(QDir(folder).filePath("human_body_model.jpg"));
}

}  // namespace TavikVisionLib
