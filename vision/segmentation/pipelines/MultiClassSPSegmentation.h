#pragma once
// MultiClassSPSegmentation: classifies the superpixels of an outdoor photo
// into the scene label types. It owns the trained components (superpixel
// segmenter, texton and colour descriptors, a one-against-all semantic
// classifier over the 13 classes, a logistic self-similarity classifier and
// a superpixel MRF), loads them from the trained data folder and offers the
// building blocks the interactive segmentation combines: feature columns,
// one label's score row (semantic probability mixed with the similarity to
// the superpixel under the label point, then with how near each superpixel
// lies to that one along the photo's colours), a body prior placed on a
// face near a point, and the MRF labelling of a set of score rows.
//
// Loading the data folder and placing a body prior throw
// VDataFileException when a file is missing or damaged; everything else is
// reported and answered with empty or zero results.
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <memory>
#include <set>
#include <vector>

namespace TavikVisionLib {

class VClassifyBase;
class VClassifyOAABase;
class VMrfSuperpixels;
class VSegmentBase;
class VSegmentDescriptorBase;
class VSegmentation;

class MultiClassSPSegmentation : public VPipelineBase {
public:
    // The semantic classes: the label types 0 to 12.
    static constexpr int semantic_classes = 13;
    // The attributes of the trained pipeline file's application element
    // that give the labels' colour reach (see inq_reached_scores).
    static constexpr const char* reach_weight_key = "label_reach_weight";
    static constexpr const char* reach_scale_key = "label_reach_scale";

    MultiClassSPSegmentation();
    // Defaults, then the pipeline file with its parameters.
    explicit MultiClassSPSegmentation(const VString& configuration_file);
    ~MultiClassSPSegmentation() override;

    bool read_config_from_xml(const VXmlNode& node) override;
    bool needs_training() override { return false; }
    VPipelineResults run() override { return VPipelineResults(); }
    // The base load; then elements 1 to 5 become the texton descriptor, the
    // semantic classifier, the segmenter, the colour descriptor and the
    // similarity classifier (a list of other kinds is refused).
    bool load(const VString& file_name, bool with_params) override;
    bool configure_interactively(const std::vector<VString>&) override { return false; }
    void define_options() override {}

    void set_defaults();
    // The trained data of the folder (a path ending with "/"); true, or
    // throws VDataFileException naming the first file that failed. The
    // superpixel settings and the label reach come from the folder's
    // pipeline file when it gives sound ones (no reach otherwise).
    bool load_data_files(const VString& data_directory);
    // The data files of the folder that are missing or fail their loader's
    // own test, in the order of loading: the dictionary, the semantic and
    // the similarity models, the body model, then the face cascades (the
    // "ff" folder when no single cascade fails). Never throws.
    static std::vector<VString> inq_data_file_problems(const VString& data_directory);

    // One column per superpixel of each descriptor.
    void feature_extraction(const VArray& image, const VSegmentation& segmentation, VArray& semantic,
                            VArray& similarity);
    // 1 x n: the same-object probability of every superpixel with src; 0.5
    // everywhere when src is negative.
    VArray self_similarity(const VArray& similarity, int src);
    // The upper triangle (diagonal included), row by row, of d d^T, d = a - b.
    static VArray inq_pair_feature(const VArray& a, const VArray& b);
    // 1 x n: semantic_weight x the class probability + the rest x the
    // similarity to src.
    VArray inq_label_scores(const VArray& semantic, const VArray& similarity, int label_type, int src);
    // 1 x n: how near every superpixel lies to src along the photo's
    // colours: exp(-d / reach_scale), d the least sum of steps between
    // touching superpixels from src, a step the distance of their mean
    // colours over the photo's median non-zero such distance; 0 where src
    // cannot be reached, an empty row when src is out of range.
    static VArray inq_colour_reach(const VArray& means, const std::vector<std::set<int>>& neighbours, int src,
                                   double reach_scale);
    // The label's score row mixed with its colour reach: (1 - reach_weight)
    // x row + reach_weight x reach; the row as it is when reach_weight is 0.
    VArray inq_reached_scores(const VArray& row, const VArray& means, const std::vector<std::set<int>>& neighbours,
                              int src) const;
    // 1 x n: the mean of the body model over the part of every superpixel
    // that the model covers when placed on the face nearest point.
    VArray inq_human_body_prior(const VArray& image, const VSegmentation& segmentation, const VPoint2D& point);
    // The same for a face already found (its angle is ignored): the model
    // scaled so that its face box has the face's width, its box's top-left
    // corner on the face's.
    VArray inq_body_prior_at_face(const VSegmentation& segmentation, VRect face) const;
    // 1 x n: the row (label id) chosen for every superpixel.
    VArray classify_from_scores(const VArray& scores, const VArray& pairwise);
    VArray classify_from_scores(const VArray& scores, const VArray& image, const VSegmentation& segmentation);
    // The MRF over the rows holding any positive score.
    VArray label_active_rows(const VArray& scores, const VArray& pairwise);
    VArray label_active_rows_by_similarity(const VArray& scores, const VArray& similarity,
                                           const VSegmentation& segmentation);
    VArray inq_pairwise_term(const VArray& image, const VSegmentation& segmentation) const;
    // The image's size, every pixel holding its superpixel's value.
    VArray inq_value_image(const VArray& values, const VArray& image, const VSegmentation& segmentation) const;
    // Every superpixel classified from one point per class (class 0 always).
    VArray classify_superpixels(const VArray& image, const VSegmentation& segmentation,
                                const std::vector<VPoint2D>& points);

    VSegmentBase* inq_segmenter() const { return segmenter.get(); }
    VSegmentDescriptorBase* inq_texton_descriptor() const { return texton_descriptor.get(); }
    VSegmentDescriptorBase* inq_colour_descriptor() const { return colour_descriptor.get(); }
    VClassifyOAABase* inq_semantic_classifier() const { return semantic_classifier.get(); }
    VClassifyBase* inq_similarity_classifier() const { return similarity_classifier.get(); }
    VMrfSuperpixels& inq_mrf() const { return *mrf; }
    bool is_merge_superpixels_greedly() const { return merge_superpixels_greedly; }
    void set_merge_superpixels_greedly(bool flag) { merge_superpixels_greedly = flag; }
    double inq_semantic_weight() const { return semantic_weight; }
    double inq_reach_weight() const { return reach_weight; }
    void set_reach_weight(double weight) { reach_weight = weight; }
    double inq_reach_scale() const { return reach_scale; }
    void set_reach_scale(double scale) { reach_scale = scale; }
    void set_semantic_weight(double weight) { semantic_weight = weight; }
    VString inq_human_body_file() const { return human_body_file; }
    VString inq_face_data_directory() const { return face_data_directory; }
    int inq_no_classes() const { return no_classes; }

    // The semantic class of a label type: Plant scores as Tree, Animal as
    // Object; types without a class give no_classes or more.
    static int inq_semantic_class(int label_type);

protected:
    std::unique_ptr<VSegmentBase> segmenter;
    bool merge_superpixels_greedly = false;
    VString human_body_file = "human_body_model.jpg";
    VString face_data_directory = "./";
    std::unique_ptr<VSegmentDescriptorBase> texton_descriptor;
    std::unique_ptr<VClassifyOAABase> semantic_classifier;
    std::unique_ptr<VClassifyBase> similarity_classifier;
    std::unique_ptr<VSegmentDescriptorBase> colour_descriptor;
    std::unique_ptr<VMrfSuperpixels> mrf;
    double semantic_weight = 1.0;
    double reach_weight = 0.0;
    double reach_scale = 1.0;
    int no_classes = semantic_classes;

private:
    // Deletes the owned components in the order the pipeline declares them.
    void delete_components();
    // Components a pipeline file held beyond the five taken over.
    std::vector<std::unique_ptr<VPipelineComponentBase>> other_components;
};

}  // namespace TavikVisionLib
