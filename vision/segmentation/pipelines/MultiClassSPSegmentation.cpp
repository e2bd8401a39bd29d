/*
 * Scores superpixels against clicked labels and picks one label for each. The components come
 * either from a pipeline file or from a folder of trained data. Texton features feed the per-class
 * semantic classifier, pairs of colour features feed the similarity classifier, and their weighted
 * sum, blended with a colour reach when that is switched on, makes one score row per label. A
 * person label instead takes its row from a body picture placed around the detected face. The
 * stacked rows then go to the superpixel MRF, or to a plain maximum per column when its weights
 * sum to zero. Components must be loaded before features are extracted, and features extracted
 * before labels are scored.
 */
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"

#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VDir.h"
#include "vision/core/image/VImage.h"
#include "vision/core/image/VPictureFile.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"
#include "vision/objects/VCascadeOpenCV.h"
#include "vision/objects/VMultiViewFaceFromClick.h"
#include "vision/segmentation/VMrfSuperpixels.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/VDataFileException.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <set>

namespace TavikVisionLib {

namespace {

const char* const dictionary_text = "Multiclass segmentation: failed to load data file (BoW dictionary)";
const char* const semantic_text = "Multiclass segmentation: failed to load data file (semantic classifier)";
const char* const similarity_text = "Multiclass segmentation: failed to load data file (self-similarity classifier)";
const char* const face_text = "Multiclass segmentation: failed to load data file (face detector)";
const char* const body_text = "Multiclass segmentation: failed to load data file (human body model)";

// The face box of the body model image.
const double model_face_left = 105.0;
const double model_face_top = 30.0;
const double model_face_side = 70.0;

// The body model is a small picture (280 x 400); a larger one is refused
// before its pixels are allocated.
constexpr int64_t max_body_model_pixels = int64_t(1) << 22;

// The body model through the vision library's picture reading, held to
// max_body_model_pixels.
// The settings the data was trained with, from the folder's pipeline file
// when it is there: the SLIC element's superpixel settings and the label
// reach of the trainer's element, each taken when its values are sound.
// Otherwise the settings stay as they are.
void read_trained_settings(const VString& data_directory, VSegmentSLIC& slic, double& reach_weight,
                           double& reach_scale)
{
    const VString file_name = data_directory + VString("settings_trained.xml");
    if (!QFileInfo(file_name.to_q_string()).isFile())
        return;
    VXmlDoc document(file_name);
    if (!document.is_loaded())
        return;
    // The wanted elements are looked for exactly two levels below the root: the outer loop walks
    // the root's children and the inner one their children. If an element occurs more than once,
    // the last sound one wins.
    for (VXmlNode component = document.inq_root().inq_first_child(); !component.inq_is_empty();
         component = component.inq_next_sibling())
        for (VXmlNode node = component.inq_first_child(); !node.inq_is_empty(); node = node.inq_next_sibling()) {
            if (node.inq_name() == VString("VSegmentSLIC")) {
                // The values go into a scratch segmenter first, so one value out of range rejects
                // the whole set instead of leaving slic half changed.
                VSegmentSLIC read;
                read.read_config_from_xml(node);
                if (read.no_superpixels >= 1 && read.no_superpixels <= 100000 && std::isfinite(read.compactness) &&
                    read.compactness > 0.0 && read.compactness <= 100.0 && read.no_iterations >= 1 &&
                    read.no_iterations <= 100) {
                    slic.no_superpixels = read.no_superpixels;
                    slic.compactness = read.compactness;
                    slic.no_iterations = read.no_iterations;
                }
            } else if (node.inq_name() == VString("Application_config")) {
                // Weight and scale are taken as a pair: a missing key, a weight outside 0..1 or a
                // scale that is not positive and finite keeps both earlier values.
                double weight = -1.0, scale = -1.0;
                if (node.inq_prop_val(MultiClassSPSegmentation::reach_weight_key, weight) &&
                    node.inq_prop_val(MultiClassSPSegmentation::reach_scale_key, scale) && weight >= 0.0 &&
                    weight <= 1.0 && std::isfinite(scale) && scale > 0.0) {
                    reach_weight = weight;
                    reach_scale = scale;
                }
            }
        }
}

// The reader hands back either a pixel map or a QImage, and the map is used when there is one. An
// unreadable picture and one without pixels both give false, so callers need a single test.
bool body_model_loads(VArray& model, const VString& file)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    QImage image;
    if (!v_read_picture(file, max_body_model_pixels, "MultiClassSPSegmentation -- body model", map, image))
        return false;
    // The program's readers store the file's first line last.
    const bool read = map ? model.from_z_general_pixel_map(*map, true) : model.from_q_image(image);
    return read && !model.inq_is_empty();
}

// A logistic model of the given length; anything else read from a data
// file would be applied to the wrong features.
bool has_dimensions(const VClassifyLogReg& model, int length)
{
    return model.inq_no_dimensions() == length;
}

// The data files, in the order they are loaded.
VString dictionary_file(const VString& directory)
{
    return directory + VString("settings_trained_dict_VWordsTexton.bin");
}

VString semantic_file(const VString& directory, int c) { return directory + VString("settings_trained_%d.bin", c); }

VString similarity_file(const VString& directory) { return directory + VString("settings_trained.bin"); }

VString body_file(const VString& directory) { return directory + VString("human_body_model.jpg"); }

bool dictionary_loads(VSegmentDescriptorBase& texton, const VString& file)
{
    return texton.train({VString(""), file}, true);
}

// The pair features of the colour descriptor's columns.
int similarity_length(const VSegmentDescriptorBase& colour)
{
    // Counts the products inq_pair_feature forms from n values, one for each pair i <= j: n = 3
    // gives 3 * 4 / 2 = 6. The two must change together, or no similarity model would pass its
    // length test.
    const int n = colour.inq_descriptor_length();
    return n * (n + 1) / 2;
}

bool model_loads(VClassifyLogReg& model, const VString& file, int length)
{
    return model.load_binary(file) && has_dimensions(model, length);
}

// Takes over a pointer that the caller has already released. The kind has to be checked
// beforehand, as load does with kinds_fit, because a failed cast returns null.
template <typename Target>
std::unique_ptr<Target> take_as(VPipelineComponentBase* component)
{
    Target* typed = dynamic_cast<Target*>(component);
    return std::unique_ptr<Target>(typed);
}

}  // namespace

// Creates just the MRF and the default settings. The descriptors, classifiers and segmenter come
// from load or load_data_files, one of which must succeed before features or scores are computed.
MultiClassSPSegmentation::MultiClassSPSegmentation() { set_defaults(); }

MultiClassSPSegmentation::MultiClassSPSegmentation(const VString& configuration_file)
{
    // The defaults come before the file because read_config_from_xml dereferences mrf and leaves
    // settings without a key as they are.
    set_defaults();
    load(configuration_file, true);
}

MultiClassSPSegmentation::~MultiClassSPSegmentation() { delete_components(); }

// Drops the MRF as well, which the scoring methods dereference without a test, so load takes it
// aside first. The raw pointers in components are not touched here; load shortens that list before
// calling.
void MultiClassSPSegmentation::delete_components()
{
    texton_descriptor.reset();
    semantic_classifier.reset();
    segmenter.reset();
    mrf.reset();
    colour_descriptor.reset();
    similarity_classifier.reset();
    other_components.clear();
}

void MultiClassSPSegmentation::set_defaults()
{
    merge_superpixels_greedly = false;
    human_body_file = VString("human_body_model.jpg");
    face_data_directory = VString("./");
    // At 1.0 the similarity share in inq_label_scores is multiplied by 0, so self-similarity has
    // no effect until a pipeline or load_data_files lowers the weight.
    semantic_weight = 1.0;
    // Classes 0 to 12, from Unlabelled to Object. Types above that have no classifier of their
    // own; inq_semantic_class lends one to Plant and Animal.
    no_classes = 13;
    mrf = std::make_unique<VMrfSuperpixels>();
}

bool MultiClassSPSegmentation::read_config_from_xml(const VXmlNode& node)
{
    // A key the element lacks keeps its setting: an empty results folder
    // or body file would send the optimiser's files to the root folder and
    // make every body prior fail.
    auto read_text = [&node](const char* key, VString& value) {
        if (node.inq_has_prop(VString(key)))
            node.inq_prop_val(VString(key), value);
    };
    read_text("results_directory", results_directory);
    node.inq_prop_val("merge_superpixels_greedly", merge_superpixels_greedly);
    node.inq_prop_val("semantic_weight", semantic_weight);
    read_text("human_body_file", human_body_file);
    read_text("face_data_directory", face_data_directory);
    // The MRF reads its settings from the element's first child, and its answer alone decides the
    // result; absent pipeline keys do not count as a failure.
    return mrf->read_config_from_xml(node.inq_first_child());
}

// The base class fills components with raw pointers, the pipeline's own entry first. The others
// move at once into owning pointers, so every early return frees them. The members of an earlier
// load are replaced only after the kinds of the first five elements have been checked, so a file
// refused by that check leaves them in place.
bool MultiClassSPSegmentation::load(const VString& file_name, bool with_params)
{
    const bool loaded = VPipelineBase::load(file_name, with_params);
    // Every element after the pipeline's own was created for this object.
    std::vector<std::unique_ptr<VPipelineComponentBase>> read;
    for (size_t i = 1; i < components.size(); ++i)
        read.emplace_back(components[i]);
    // The list must not go on pointing at elements that read now owns, because the returns below
    // destroy them.
    components.resize(std::min<size_t>(components.size(), 1));
    if (!loaded)
        return false;
    // The positions are fixed: texton descriptor, semantic classifier, segmenter, colour
    // descriptor, similarity classifier. Further elements may follow and are kept, but no method
    // here uses them.
    const bool kinds_fit = read.size() >= 5 && dynamic_cast<VSegmentDescriptorBase*>(read[0].get()) &&
                           dynamic_cast<VClassifyOAABase*>(read[1].get()) &&
                           dynamic_cast<VSegmentBase*>(read[2].get()) &&
                           dynamic_cast<VSegmentDescriptorBase*>(read[3].get()) &&
                           dynamic_cast<VClassifyBase*>(read[4].get());
    if (!kinds_fit) {
        VError(VString("MultiClassSPSegmentation::load -- the pipeline does not hold a texton descriptor, a "
                       "semantic classifier, a segmenter, a colour descriptor and a similarity classifier: ") +
               file_name + VString("\n"));
        return false;
    }
    // No element of the list replaces the MRF, and delete_components would destroy it together
    // with its settings, so it is set aside and put back.
    std::unique_ptr<VMrfSuperpixels> kept_mrf = std::move(mrf);
    delete_components();
    mrf = std::move(kept_mrf);
    texton_descriptor = take_as<VSegmentDescriptorBase>(read[0].release());
    semantic_classifier = take_as<VClassifyOAABase>(read[1].release());
    segmenter = take_as<VSegmentBase>(read[2].release());
    colour_descriptor = take_as<VSegmentDescriptorBase>(read[3].release());
    similarity_classifier = take_as<VClassifyBase>(read[4].release());
    // The five releases above left null entries in read, so this loop picks up just the extra
    // elements. other_components owns them, while components holds plain pointers.
    for (auto& component : read)
        if (component) {
            components.push_back(component.get());
            other_components.push_back(std::move(component));
        }
    // Puts the five back between the pipeline's own entry and the extras, which restores the order
    // of the file.
    components.insert(components.begin() + 1,
                      {texton_descriptor.get(), semantic_classifier.get(), segmenter.get(), colour_descriptor.get(),
                       similarity_classifier.get()});
    return true;
}

// Sets the fixed settings, then loads dictionary, semantic models and similarity model, throwing
// at the first that fails and otherwise returning true. The dictionary has to come first because
// the semantic models are checked against the descriptor's length. After an exception the parts
// loaded so far stay in the members, so the object must not score until a later load succeeds. The
// body picture and face data are not tried here; a person label reads them when it is scored.
bool MultiClassSPSegmentation::load_data_files(const VString& data_directory)
{
    merge_superpixels_greedly = false;
    semantic_weight = 0.75;
    human_body_file = body_file(data_directory);
    face_data_directory = data_directory;
    // Contrast and Potts weights sum to 0.11, and any sum other than 0 makes classify_from_scores
    // use the MRF instead of the plain maximum.
    mrf->weight_contrast = 0.1;
    mrf->weight_beta = 0.0025;
    mrf->weight_potts = 0.01;

    const VString dictionary = dictionary_file(data_directory);
    texton_descriptor = std::make_unique<VSegmentDescriptorMULTI>(2);
    if (!dictionary_loads(*texton_descriptor, dictionary))
        throw VDataFileException(dictionary_text, dictionary);

    auto slic = std::make_unique<VSegmentSLIC>();
    slic->compactness = 0.01;
    slic->no_iterations = 5;
    slic->no_superpixels = 350;
    // Set back before read_trained_settings, which leaves alone whatever the folder does not
    // define; otherwise values from a previously loaded folder would survive. A weight of 0
    // switches the colour reach off.
    reach_weight = 0.0;
    reach_scale = 1.0;
    read_trained_settings(data_directory, *slic, reach_weight, reach_scale);
    segmenter = std::move(slic);

    colour_descriptor = std::make_unique<VSegmentDescriptorColorMULTI>(3);

    std::vector<VString> names;
    for (int c = 0; c < no_classes; ++c)
        names.push_back(semantic_file(data_directory, c));
    auto oaa = std::make_unique<VClassifyLogRegOAA>();
    oaa->load_classifiers(no_classes, names);
    const int semantic_length = texton_descriptor->inq_descriptor_length();
    // A member that failed to load has no dimensions, so one test finds
    // missing, damaged and foreign files alike.
    for (int c = 0; c < no_classes; ++c)
        if (!has_dimensions(static_cast<VClassifyLogReg&>(*oaa->inq_member(c)), semantic_length)) {
            semantic_classifier = std::move(oaa);
            throw VDataFileException(semantic_text, names[size_t(c)]);
        }
    semantic_classifier = std::move(oaa);

    const VString similarity = similarity_file(data_directory);
    auto logistic = std::make_unique<VClassifyLogReg>();
    const bool similarity_ok = model_loads(*logistic, similarity, similarity_length(*colour_descriptor));
    similarity_classifier = std::move(logistic);
    if (!similarity_ok)
        throw VDataFileException(similarity_text, similarity);
    return true;
}

// Tries the data files with temporary objects, so the loaded components are not disturbed. Unlike
// load_data_files it goes on after a failure and lists each file that does not load; an empty list
// means that everything did.
std::vector<VString> MultiClassSPSegmentation::inq_data_file_problems(const VString& data_directory)
{
    std::vector<VString> problems;
    VSegmentDescriptorMULTI texton(2);
    if (!dictionary_loads(texton, dictionary_file(data_directory)))
        problems.push_back(dictionary_file(data_directory));
    for (int c = 0; c < semantic_classes; ++c) {
        VClassifyLogReg model;
        if (!model_loads(model, semantic_file(data_directory, c), texton.inq_descriptor_length()))
            problems.push_back(semantic_file(data_directory, c));
    }
    VClassifyLogReg similarity;
    if (!model_loads(similarity, similarity_file(data_directory),
                     similarity_length(VSegmentDescriptorColorMULTI(3))))
        problems.push_back(similarity_file(data_directory));
    VArray body;
    if (!body_model_loads(body, body_file(data_directory)))
        problems.push_back(body_file(data_directory));
    const TavikFaceLib::VMultiViewFaceFromClick finder(data_directory, true);
    if (!finder.is_initialised()) {
        // The finder reports one overall state, so each cascade is loaded by itself to find the
        // ones at fault. If they all load singly, the folder is named instead, so an unusable
        // finder does not go unreported.
        const VString folder = add_trailing_separator(data_directory) + VString("ff");
        const size_t before = problems.size();
        for (const VString& name : finder.inq_cascade_filenames())
            if (!VCascadeOpenCV(add_trailing_separator(folder) + name).inq_is_loaded())
                problems.push_back(add_trailing_separator(folder) + name);
        if (problems.size() == before)
            problems.push_back(folder);
    }
    return problems;
}

// Both results hold one column per superpixel, which the scoring methods read with inq_col.
// semantic is already overwritten when the cancel point is reached, so a caller that must keep its
// old features on cancellation has to pass temporaries.
void MultiClassSPSegmentation::feature_extraction(const VArray& image, const VSegmentation& segmentation,
                                                  VArray& semantic, VArray& similarity)
{
    semantic = texton_descriptor->inq_descriptor_superpixel_map(image, segmentation);
    v_cancel_point();
    similarity = colour_descriptor->inq_descriptor_superpixel_map(image, segmentation);
    if (semantic.inq_is_empty())
        VError("MultiClassSPSegmentation::feature_extraction -- feature vector is empty\n");
}

// Multiplies the differences of the two columns with each other, for every pair i <= j. With a =
// (3, 1) and b = (1, 2) the differences are (2, -1) and the result is (4, -2, 1). Swapping a and b
// flips both signs in each product, so the order of the two superpixels does not matter. The order
// of the products is part of the trained model's input and must stay. Columns of unequal length
// are cut to the shorter one.
VArray MultiClassSPSegmentation::inq_pair_feature(const VArray& a, const VArray& b)
{
    const int m = std::min(a.inq_count(), b.inq_count());
    std::vector<double> d(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
        d[size_t(i)] = a.inq(i) - b.inq(i);
    VArray out(m * (m + 1) / 2, 1);
    double* o = out.inq_data_ptr();
    for (int i = 0; i < m; ++i)
        for (int j = i; j < m; ++j)
            *o++ = d[size_t(i)] * d[size_t(j)];
    return out;
}

// Compares the column of src with every column, its own included, and keeps the classifier's
// second value as the similarity. A negative src means there is no reference superpixel and gives
// a neutral 0.5 everywhere. An index past the end gives an empty row, which inq_label_scores
// counts as 0.
VArray MultiClassSPSegmentation::self_similarity(const VArray& similarity, int src)
{
    const int n = similarity.inq_no_cols();
    if (src >= n) {
        VError("MultiClassSPSegmentation::self_similarity -- selected superpixel outside of range\n");
        return VArray();
    }
    VArray row(1, n);
    if (src < 0) {
        for (int i = 0; i < n; ++i)
            row.set(i, 0.5);
        return row;
    }
    const VArray reference = similarity.inq_col(src);
    for (int i = 0; i < n; ++i) {
        const VArray p = similarity_classifier->classify_one(inq_pair_feature(reference, similarity.inq_col(i)));
        row.set(i, p.inq_count() > 1 ? p.inq(1) : 0.0);
    }
    return row;
}

// The result indexes the semantic classifiers. A type without a mapping here and at or above
// no_classes, such as Metal (15), passes through unchanged, and inq_label_scores then asks no
// semantic classifier for it.
int MultiClassSPSegmentation::inq_semantic_class(int label_type)
{
    if (label_type == LT_PLANT)
        return LT_TREE;
    if (label_type == LT_ANIMAL)
        return LT_OBJECT;
    return label_type;
}

VArray MultiClassSPSegmentation::inq_label_scores(const VArray& semantic, const VArray& similarity, int label_type,
                                                  int src)
{
    const VArray sim = self_similarity(similarity, src);
    const int n = semantic.inq_no_cols();
    VArray sem(1, n);
    const int c = inq_semantic_class(label_type);
    if (c >= 0 && c < no_classes)
        for (int i = 0; i < n; ++i)
            sem.set(i, semantic_classifier->classify_one(semantic.inq_col(i), c));
    VArray row(1, n);
    // With a semantic weight of 0.75, a semantic score of 0.8 and a similarity of 0.4 give 0.6 +
    // 0.1 = 0.7.
    for (int i = 0; i < n; ++i)
        row.set(i, semantic_weight * sem.inq(i) + (1.0 - semantic_weight) * (i < sim.inq_count() ? sim.inq(i) : 0.0));
    return row;
}

// Finds, by Dijkstra's algorithm, the cheapest path from src to each superpixel over touching
// neighbours, where a step costs the colour distance in units of the photo's median step. A path
// cost d becomes exp(-d / reach_scale), so src itself gets 1 and gradual colour changes carry
// further than hard edges. With a unit of 10 and a scale of 1, steps of 10 and 20 cost 1 + 2 = 3
// and leave about 0.05. Unusable arguments give an empty array, which inq_reached_scores takes as
// no reach.
VArray MultiClassSPSegmentation::inq_colour_reach(const VArray& means, const std::vector<std::set<int>>& neighbours,
                                                  int src, double reach_scale)
{
    const int n = means.inq_no_cols(), channels = means.inq_no_rows();
    // Written as a negated comparison so that a scale that is not a number is refused too.
    if (src < 0 || src >= n || size_t(n) > neighbours.size() || !(reach_scale > 0.0))
        return VArray();
    auto distance = [&](int i, int j) {
        double d2 = 0.0;
        for (int c = 0; c < channels; ++c) {
            const double d = means.inq(c, i) - means.inq(c, j);
            d2 += d * d;
        }
        return std::sqrt(d2);
    };
    // The unit: the median of the steps between touching superpixels of
    // differing colours (1 on a photo of one flat colour).
    std::vector<double> steps;
    // The test j > i counts each border once. Steps of zero are left out so that large flat areas
    // cannot pull the median down to 0, by which the path costs are divided.
    for (int i = 0; i < n; ++i)
        for (int j : neighbours[size_t(i)])
            if (j > i && j < n && distance(i, j) > 0.0)
                steps.push_back(distance(i, j));
    double unit = 1.0;
    if (!steps.empty()) {
        // A partial sort is enough for one middle element. With an even count it is the upper one:
        // steps 2, 4, 6, 8 give index 2, so 6.
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        unit = steps[steps.size() / 2];
    }
    std::vector<double> reach(size_t(n), std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    reach[size_t(src)] = 0.0;
    open.emplace(0.0, src);
    while (!open.empty()) {
        const auto [d, i] = open.top();
        open.pop();
        // The queue cannot change an entry, so a shorter path is pushed as a new one. The outdated
        // longer entry surfaces later and is skipped here.
        if (d > reach[size_t(i)])
            continue;
        for (int j : neighbours[size_t(i)]) {
            if (j == i || j < 0 || j >= n)
                continue;
            const double via = d + distance(i, j) / unit;
            if (via < reach[size_t(j)]) {
                reach[size_t(j)] = via;
                open.emplace(via, j);
            }
        }
    }
    VArray row(1, n);
    // Superpixels that no chain of neighbours links to src still hold infinity and get 0.
    for (int i = 0; i < n; ++i)
        row.set(i, std::isfinite(reach[size_t(i)]) ? std::exp(-reach[size_t(i)] / reach_scale) : 0.0);
    return row;
}

// Blends the label's row with the colour reach: at a reach weight of 0.2, a score of 0.7 and a
// reach of 0.5 give 0.56 + 0.1 = 0.66. The row comes back unchanged when the weight is 0.
VArray MultiClassSPSegmentation::inq_reached_scores(const VArray& row, const VArray& means,
                                                    const std::vector<std::set<int>>& neighbours, int src) const
{
    if (reach_weight <= 0.0)
        return row;
    const VArray reach = inq_colour_reach(means, neighbours, src, reach_scale);
    // Covers the empty reach of a label without a point (src is -1), as well as means that do not
    // match the row's superpixels.
    if (reach.inq_count() != row.inq_count())
        return row;
    VArray mixed(1, row.inq_count());
    for (int i = 0; i < row.inq_count(); ++i)
        mixed.set(i, (1.0 - reach_weight) * row.inq(i) + reach_weight * reach.inq(i));
    return mixed;
}

// Looks for a face near the clicked point and hands its box to inq_body_prior_at_face. The finder
// is built anew on each call from face_data_directory, so missing face data shows up here as an
// exception.
VArray MultiClassSPSegmentation::inq_human_body_prior(const VArray& image, const VSegmentation& segmentation,
                                                      const VPoint2D& point)
{
    TavikFaceLib::VMultiViewFaceFromClick finder(face_data_directory, true);
    if (!finder.is_initialised())
        throw VDataFileException(face_text, add_trailing_separator(face_data_directory) + VString("ff"));
    finder.set_max_search_size(1000);
    finder.set_return_best_candidate(true);
    VRect face = finder.find_face(VImage(image), point, -1).rect;
    // Without a detected face a box of 100 x 100 at the point stands in, so the person label still
    // gets a prior.
    if (face.inq_is_empty())
        face = VRect(point, 100.0, 100.0);

    return inq_body_prior_at_face(segmentation, face);
}

// Scales the body picture until its face box is as wide as the given face, lays it over the
// superpixel map with the two boxes aligned, and averages the picture's brightness for each
// superpixel. The picture is read from disk on each call.
VArray MultiClassSPSegmentation::inq_body_prior_at_face(const VSegmentation& segmentation, VRect face) const
{
    // The body is laid on upright however the face is tilted, so the corner used below must be
    // that of the unrotated box. face is a copy, so the caller's box keeps its angle.
    face.angle = 0.0;
    VArray model;
    if (!body_model_loads(model, human_body_file))
        throw VDataFileException(body_text, human_body_file);
    const double s = face.width / model_face_side;
    VArray body = model.inq_layer(0);
    if (s != 1.0)
        body = body.inq_resize(s);
    const VPoint2D top_left = face.inq_top_left();
    // Moves the picture so that its scaled face corner falls on the detected one. A face 140 wide
    // with its corner at x = 300, y = 200 has s = 2, so dx = 300 - 210 = 90 and dy = 200 - 60 =
    // 140. Either offset turns negative when the body reaches past the left or top edge; the loops
    // below skip the parts outside the map.
    const int dx = int(top_left.x - model_face_left * s);
    const int dy = int(top_left.y - model_face_top * s);

    const int n = segmentation.inq_no_segments();
    std::vector<double> sums(static_cast<size_t>(std::max(n, 0)), 0.0);
    std::vector<int> counts(sums.size(), 0);
    const VArrayInt& map = segmentation.inq_segment_map();
    const int rows = map.inq_no_rows();
    const int cols = map.inq_no_cols();
    for (int i = 0; i < body.inq_no_rows(); ++i) {
        const int r = i + dy;
        if (r < 0 || r >= rows)
            continue;
        const int* ids = map.inq_data_ptr() + size_t(r) * size_t(cols);
        for (int j = 0; j < body.inq_no_cols(); ++j) {
            const int c = j + dx;
            if (c < 0 || c >= cols)
                continue;
            // Scores are kept per source superpixel, while the map may hold pieces cut from one,
            // so each pixel is counted for its source.
            const int k = segmentation.inq_source_sp(ids[c]);
            if (k < 0 || k >= n)
                continue;
            sums[size_t(k)] += body.inq(i, j) / 255.0;
            counts[size_t(k)] += 1;
        }
    }
    VArray row(1, std::max(n, 0));
    // The mean runs over covered pixels alone: a superpixel of 100 pixels with 10 under a fully
    // white part of the picture gets 1, not 0.1. The test also avoids dividing by 0 where the
    // picture covers nothing.
    for (int k = 0; k < n; ++k)
        if (counts[size_t(k)] > 0)
            row.set(k, sums[size_t(k)] / counts[size_t(k)]);
    return row;
}

// Returns one row index per superpixel, so the rows must be ordered by label id for the result to
// be label ids. With contrast and Potts weights summing to 0 the neighbours are ignored, pairwise
// is not read, and the highest score in each column wins. On a tie the lower row stays: scores
// 0.2, 0.7, 0.7 give 1.
VArray MultiClassSPSegmentation::classify_from_scores(const VArray& scores, const VArray& pairwise)
{
    if (mrf->weight_potts + mrf->weight_contrast != 0.0)
        return label_active_rows(scores, pairwise);
    const int k = scores.inq_no_rows();
    const int n = scores.inq_no_cols();
    VArray labels(1, n);
    for (int i = 0; i < n; ++i) {
        int best = 0;
        for (int r = 1; r < k; ++r)
            if (scores.inq(r, i) > scores.inq(best, i))
                best = r;
        labels.set(i, double(best));
    }
    return labels;
}

VArray MultiClassSPSegmentation::classify_from_scores(const VArray& scores, const VArray& image,
                                                      const VSegmentation& segmentation)
{
    if (mrf->weight_potts + mrf->weight_contrast != 0.0)
        return label_active_rows(scores, inq_pairwise_term(image, segmentation));
    // The pairwise term is costly and would go unread, so an empty one is passed; the other
    // overload makes the same test of the weights and takes the maximum.
    return classify_from_scores(scores, VArray());
}

// Hands the MRF only the rows that contain scores, so a label nobody has set cannot be chosen, and
// translates its answer back. If rows 0, 3 and 11 are in use, the MRF sees rows 0, 1 and 2, and
// its position 2 becomes label 11.
VArray MultiClassSPSegmentation::label_active_rows(const VArray& scores, const VArray& pairwise)
{
    const int n = scores.inq_no_cols();
    std::vector<int> active;
    for (int r = 0; r < scores.inq_no_rows(); ++r) {
        double sum = 0.0;
        const double* row = scores.inq_data_ptr(r, 0);
        for (int i = 0; i < n; ++i)
            sum += row[i];
        if (sum > 0.0)
            active.push_back(r);
    }
    VArray unary(int(active.size()), n);
    for (size_t a = 0; a < active.size(); ++a) {
        const double* in = scores.inq_data_ptr(active[a], 0);
        double* out = unary.inq_data_ptr(int(a), 0);
        // The MRF looks for low costs, so scores are turned round: 0.7 costs 0.3, and the 100
        // given to a superpixel under a label point costs -99, which strongly holds that
        // superpixel to its label.
        for (int i = 0; i < n; ++i)
            out[i] = 1.0 - in[i];
    }
    const VArray positions = mrf->label_by_costs(unary, pairwise);
    // An empty answer is passed on as an empty array, so callers have to check the count before
    // indexing.
    if (positions.inq_is_empty())
        return VArray();
    VArray labels(1, positions.inq_count());
    for (int i = 0; i < positions.inq_count(); ++i)
        labels.set(i, double(active[size_t(positions.inq(i))]));
    return labels;
}

// A variant of the pairwise term that takes its weights from the similarity classifier instead of
// the image. The matrix is dense, so it grows with the square of the superpixel count: 350
// superpixels need 122,500 entries.
VArray MultiClassSPSegmentation::label_active_rows_by_similarity(const VArray& scores, const VArray& similarity,
                                                                 const VSegmentation& segmentation)
{
    const int n = segmentation.inq_no_segments();
    VArray pairwise(n, n);
    const std::vector<std::set<int>> neighbours = segmentation.inq_neighbours(1);
    for (int i = 0; i < n && size_t(i) < neighbours.size(); ++i)
        for (int j : neighbours[size_t(i)]) {
            // Each touching pair is classified once, from its lower index, and written to both
            // halves of the matrix to keep it symmetric. Superpixels without a similarity column
            // are passed over.
            if (j <= i || j >= similarity.inq_no_cols() || i >= similarity.inq_no_cols())
                continue;
            const VArray p =
                similarity_classifier->classify_one(inq_pair_feature(similarity.inq_col(i), similarity.inq_col(j)));
            const double same = p.inq_count() > 1 ? p.inq(1) : 0.0;
            const double w = (1.0 - same) * mrf->weight_contrast + mrf->weight_potts;
            pairwise.set(i, j, w);
            pairwise.set(j, i, w);
        }
    return label_active_rows(scores, pairwise);
}

VArray MultiClassSPSegmentation::inq_pairwise_term(const VArray& image, const VSegmentation& segmentation) const
{
    return mrf->compute_pairwise_term(image, segmentation);
}

// Paints each pixel with its superpixel's value. The value is looked up by the map's own id, not
// by its source, so values must be indexed like the map; ids without a value give 0. When the map
// and the image differ in size the result has the image's size but is left unpainted.
VArray MultiClassSPSegmentation::inq_value_image(const VArray& values, const VArray& image,
                                                 const VSegmentation& segmentation) const
{
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    VArray out(rows, cols);
    const VArrayInt& map = segmentation.inq_segment_map();
    if (map.inq_no_rows() != rows || map.inq_no_cols() != cols) {
        VError("MultiClassSPSegmentation::inq_value_image -- the superpixel map and the image differ in size\n");
        return out;
    }
    const int* ids = map.inq_data_ptr();
    for (int r = 0; r < rows; ++r) {
        double* o = out.inq_data_ptr(r, 0);
        for (int c = 0; c < cols; ++c) {
            const int id = ids[size_t(r) * size_t(cols) + size_t(c)];
            o[c] = id >= 0 && id < values.inq_count() ? values.inq(id) : 0.0;
        }
    }
    return out;
}

// Runs the whole chain for one image: features, one score row per class, then the labelling.
// points is indexed by class id, and a class counts as labelled when its point is set.
VArray MultiClassSPSegmentation::classify_superpixels(const VArray& image, const VSegmentation& segmentation,
                                                      const std::vector<VPoint2D>& points)
{
    VPrint("Extracting features for all superpixels\n");
    VArray semantic, similarity;
    feature_extraction(image, segmentation, semantic, similarity);
    VPrint("Classifying each superpixel individually\n");
    const int n = segmentation.inq_no_segments();
    VArray scores(no_classes, n);
    for (int c = 0; c < no_classes; ++c) {
        const bool valid = size_t(c) < points.size() && points[size_t(c)].inq_set_flag();
        // Class 0, Unlabelled, is scored even without a point so that superpixels can fall back to
        // it. Other classes without a point keep an unfilled row, which label_active_rows leaves
        // out.
        if (c != 0 && !valid)
            continue;
        VArray row;
        if (c == LT_PERSON) {
            row = inq_human_body_prior(image, segmentation, points[size_t(c)]);
        } else {
            // Class 0 without a point gets -1, which makes its self-similarity a flat 0.5 and its
            // colour reach empty.
            const int src = valid ? segmentation.inq_segment_at(points[size_t(c)]) : -1;
            row = inq_label_scores(semantic, similarity, c, src);
            // Testing the weight here as well saves computing the mean colours and neighbours for
            // a call that would return the row unchanged.
            if (reach_weight > 0.0)
                row = inq_reached_scores(row, segmentation.inq_segment_mean(image), segmentation.inq_neighbours(1), src);
        }
        for (int i = 0; i < n && i < row.inq_count(); ++i)
            scores.set(c, i, row.inq(i));
    }
    return classify_from_scores(scores, image, segmentation);
}

}  // namespace TavikVisionLib
