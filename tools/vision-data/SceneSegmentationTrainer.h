#pragma once
// SceneSegmentationTrainer: the pipeline that makes the scene segmentation's
// trained data folder from photos with hand-drawn regions. Its components
// are those the segmentation loads, in the same order: the texton
// descriptor, the one-against-all semantic classifier, the SLIC segmenter,
// the colour descriptor and the similarity classifier.
//
// Training learns the texton dictionary from pixels of every photo, gives
// each superpixel of the training photos the class that at least 70 % of
// its labelled pixels agree on, trains one logistic model per class (a
// prior model from synthetic columns for classes with too few superpixels,
// constant models for the background and the companion classes; each on a
// balanced set when the one-against-all classifier is configured so) and a
// same-object model on pairs of superpixels. Saving writes the pipeline
// file, the side files under the names the segmentation reads and the
// body model. Running measures the semantic models on the eval photos.
//
// Configuration keys: "labels_file" (the regions, JSON), "source_directory"
// (the folder the photo paths are relative to), both relative to the
// configuration file's folder unless absolute, "seed", "dictionary_samples"
// "background_probability", "background_candidates", "compare_grabcut", "bootstrap" (learn from
// generated scenes alone: a whole data folder without photos or labels) and
// "augmentation" (the copies of each training photo the models learn from
// besides it: any of "flip", "scale" and "exposure", apart by spaces) and
// "learn_from_eval" (the final models learn from the eval photos too, once
// the options were chosen by cross-validation; RUN's figures are then no
// longer held out), "label_reach_weight" and "label_reach_scale" (how much
// the segmentation's label scores take from each label's colour reach, and
// its scale; written into the trained pipeline file, where the segmentation
// reads them).
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "vision/core/array/VArray.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ZGeneralPixelMap;

namespace TavikVisionLib {

class VClassifyLogReg;
class VClassifyLogRegOAA;
class VSegmentDescriptorColorMULTI;
class VSegmentDescriptorMULTI;
class VSegmentSLIC;
class VSegmentation;

class SceneSegmentationTrainer : public VPipelineBase {
public:
    // Pixels of the class map that belong to no class.
    static constexpr int void_class = 255;  // label_void_class of TrainingLabels.h
    // Superpixels a class needs before its model is learned from them.
    static constexpr int min_positive_superpixels = 30;

    // A photo at its working size with its class map (label types, or
    // void_class), one byte per pixel, rows top-down.
    struct Photo {
        QString name;
        bool for_eval = false;
        VArray image;
        std::vector<unsigned char> classes;
    };

    SceneSegmentationTrainer();
    ~SceneSegmentationTrainer() override;

    VString inq_component_sub_type() const override { return VString("SceneSegmentationTrainer"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool needs_training() override { return true; }
    bool train() override;
    // Every eval photo (held out of the models' training) measured from
    // simulated labels and scribbles with the models as they are (written to
    // a temporary folder), beside grabCut when compare_grabcut; also the share of its
    // superpixels the semantic models alone classify right. The score is
    // the mean pixel accuracy from the labels. With measure_operation the
    // same photos are measured through the segmentation operation's engine
    // too (inq_operation_scores), which RUN writes into the scores file.
    VPipelineResults run() override;
    // The base load; the five components read become this pipeline's own.
    bool load(const VString& file_name, bool with_params) override;
    // The pipeline file, its side files and the body model beside them.
    bool save(const VString& file_name) override;
    bool configure_interactively(const std::vector<VString>& chosen) override;
    void define_options() override {}

    // The photos and their class maps named by the labels file; empty when
    // the file cannot be read.
    std::vector<Photo> read_photos() const;
    // Generated scenes, bands of classes in their prior colours: what a
    // bootstrap configuration learns from, without any photo.
    static std::vector<Photo> inq_prior_photos();
    // The photo file as the editor opens it, at its working size; empty
    // when it cannot be read. scale is working over full-resolution size.
    static VArray inq_working_photo(const QString& file_name, double& scale);
    // The photo file as the editor opens it at full size: bgra8, rows
    // top-down; null when it cannot be read.
    static std::unique_ptr<ZGeneralPixelMap> inq_full_photo(const QString& file_name);
    // Every eval photo measured through the segmentation operation's engine
    // with the data in data_directory (SceneSegmentationMeasure::
    // measure_operation): each photo's figures and their means, the scores
    // file's "operation" entry; grabCut's beside them when compare_grabcut.
    QJsonObject measure_operation(const VString& data_directory) const;
    // Every labelled photo, training and eval photos alike, measured with
    // models learned without it: the photos are split into folds by their
    // place in the labels file (photo k in fold k modulo folds); for each
    // fold the texton dictionary and the models learn from the other folds'
    // photos as TRAIN does, and each photo of the fold is measured from
    // simulated labels, with its superpixels' boundary recall and, with
    // through_operation, through the segmentation operation's engine beside
    // grabCut. Per-photo, per-class and mean figures, the scores file's
    // "cross_validation" entry; empty (and an error told) when folds is not
    // between 2 and the number of photos or a fold cannot be learned.
    QJsonObject cross_validate(int folds, bool through_operation);
    // Every labelled photo cut by the configured segmenter, without any
    // training: per photo the superpixels it made and their boundary
    // recall; the settings, and the mean and lowest recall over the photos
    // with drawn borders (the cheap first look at a segmenter's settings
    // before their cross-validation). Empty without photos or a segmenter.
    // With an overlay folder, each photo's inq_boundary_overlay is written
    // there too, as NAME.png (the folder is made when missing; empty when a
    // picture cannot be written).
    QJsonObject measure_superpixels(const QString& overlay_directory = QString());
    // The share of the drawn class borders of a photo (at its working size)
    // that its superpixels' borders come within
    // SceneSegmentationMeasure::boundary_tolerance of; -1 without borders.
    static double inq_boundary_recall(const Photo& photo, const VSegmentation& superpixels);
    // The working photo, dimmed, with its superpixels' borders in yellow
    // and, on top, its drawn class borders: green where a superpixel
    // border comes within the tolerance (recalled), red where none does.
    // Null when the drawn classes do not fit the photo.
    static QImage inq_boundary_overlay(const Photo& photo, const VSegmentation& superpixels);
    // Writes value under key in the scores file, keeping the rest of the
    // file as it stands; false when the file cannot be read or written.
    bool write_scores_entry(const QString& key, const QJsonObject& value) const;
    // The figures RUN measured through the operation (empty before a run or
    // when measure_operation is off).
    const QJsonObject& inq_operation_scores() const { return operation_scores; }
    // The scores file: scores.json in the folder above the labels file's
    // (data/training beside data/training/labels).
    QString inq_scores_file() const;
    // Writes the operation's figures under "operation" in the scores file,
    // keeping the rest of the file as it stands; false when nothing was
    // measured or the file cannot be read or written.
    bool write_operation_scores() const;
    // A JSON document's text with the value of its top-level key replaced,
    // or the key added last, one blank of indent a level; the rest of the
    // text stays as written. Empty when the text is no JSON object.
    static QByteArray with_scores_entry(const QByteArray& text, const QString& key, const QJsonObject& value);
    // Superpixels, then one semantic and one similarity column each.
    void inq_photo_features(const VArray& image, VSegmentation& superpixels, VArray& semantic,
                            VArray& similarity);
    // The class of every superpixel, -1 where the labelled pixels do not
    // agree enough or none is labelled.
    static std::vector<int> inq_superpixel_classes(const Photo& photo, const VSegmentation& superpixels);
    // The training set of class c's semantic model from the labelled
    // columns and their classes: every column, 1 where it is of class c,
    // with generated columns of the class's prior when it has too few; with
    // balanced training (the one-against-all classifier's setting) the
    // class's columns against at most as many drawn evenly from each other
    // class.
    void inq_member_training_set(const VArray& columns, const std::vector<int>& classes, int c, VArray& data,
                                 VArray& labels) const;
    // The copies of a training photo the models also learn from, for each
    // kind of augmentation asked: "flip" its mirror image, "scale" the photo
    // at 0.75 and 1.25 times its size (classes by their nearest pixel),
    // "exposure" its colours at 0.8 and 1.2 times (clipped at 255).
    static std::vector<Photo> inq_augmented_photos(const Photo& photo, const QStringList& kinds);
    // The background and the companion classes, whose models are constants.
    static bool is_constant_class(int c);
    // The body model: a blurred silhouette whose face lies in the box
    // (105, 30)-(175, 100) of a 280 x 400 image.
    static bool write_body_model(const QString& file_name);

    QString inq_labels_file() const { return labels_file; }
    void set_labels_file(const QString& file_name) { labels_file = file_name; }
    QString inq_source_directory() const { return source_directory; }
    void set_source_directory(const QString& directory) { source_directory = directory; }
    unsigned inq_seed() const { return seed; }
    void set_seed(unsigned value) { seed = value; }
    int inq_dictionary_samples() const { return dictionary_samples; }
    void set_dictionary_samples(int n) { dictionary_samples = n; }
    double inq_background_probability() const { return background_probability; }
    void set_background_probability(double p) { background_probability = p; }
    bool is_compare_grabcut() const { return compare_grabcut; }
    void set_compare_grabcut(bool flag) { compare_grabcut = flag; }
    // Background probabilities TRAIN chooses from on held-out training
    // photos before the final learning; none keeps background_probability.
    const std::vector<double>& inq_background_candidates() const { return background_candidates; }
    void set_background_candidates(const std::vector<double>& candidates) { background_candidates = candidates; }
    bool is_measure_operation() const { return measure_operation_on_run; }
    void set_measure_operation(bool flag) { measure_operation_on_run = flag; }
    const QStringList& inq_augmentation() const { return augmentation; }
    // False, changing nothing, when a kind is not one of those above.
    bool set_augmentation(const QStringList& kinds);
    bool is_learn_from_eval() const { return learn_from_eval; }
    void set_learn_from_eval(bool flag) { learn_from_eval = flag; }
    bool is_bootstrap() const { return bootstrap; }
    void set_bootstrap(bool flag) { bootstrap = flag; }
    double inq_label_reach_weight() const { return label_reach_weight; }
    double inq_label_reach_scale() const { return label_reach_scale; }
    // False, changing nothing, unless the weight lies in [0, 1] and the
    // scale is positive.
    bool set_label_reach(double weight, double scale);

private:
    // One training photo's labelled superpixels and pairs.
    struct PhotoColumns {
        std::vector<std::vector<double>> semantic, pairs;
        std::vector<int> classes, same;
    };
    // Every tuning_stride-th training photo, counted from the last, is held
    // out to tune the background.
    static constexpr int tuning_stride = 4;

    PhotoColumns inq_training_columns(const Photo& photo);
    // A training photo's columns with those of its augmented copies.
    PhotoColumns inq_learned_columns(const Photo& photo);
    // The models learned from the photos marked used.
    bool train_models(const std::vector<PhotoColumns>& columns, const std::vector<bool>& used);
    bool tune_background_probability(const std::vector<Photo>& photos, const std::vector<PhotoColumns>& columns);
    // One photo's pixel accuracy from simulated labels with the data in data_directory.
    static double inq_label_accuracy(const Photo& photo, const VString& data_directory);
    bool learn_dictionary(const std::vector<const Photo*>& photos);
    // One photo through the operation's engine with the data in
    // data_directory, beside grabCut from its own strokes: the figures the
    // scores file keeps for it; empty when it cannot be measured. Throws
    // VDataFileException when the data cannot be read.
    QJsonObject inq_operation_figures(const Photo& photo, const VString& data_directory) const;
    bool train_semantic(const VArray& columns, const std::vector<int>& classes);
    bool train_similarity(const VArray& pairs, const std::vector<int>& same);
    void adopt(std::vector<std::unique_ptr<VPipelineComponentBase>> read);

    QString labels_file;
    QString source_directory;
    unsigned seed = 65;
    int dictionary_samples = 100000;
    double background_probability = 0.05;
    std::vector<double> background_candidates;
    // Rows of the semantic columns the models last learned from.
    int semantic_length = 0;
    bool compare_grabcut = true;
    bool bootstrap = false;
    QStringList augmentation;
    bool learn_from_eval = false;
    double label_reach_weight = 0.0;
    double label_reach_scale = 1.0;
    bool measure_operation_on_run = true;
    QJsonObject operation_scores;

    std::vector<std::unique_ptr<VPipelineComponentBase>> owned;
    VSegmentDescriptorMULTI* texton = nullptr;
    VClassifyLogRegOAA* semantic = nullptr;
    VSegmentSLIC* segmenter = nullptr;
    VSegmentDescriptorColorMULTI* colour = nullptr;
    VClassifyLogReg* similarity = nullptr;
};

}  // namespace TavikVisionLib
