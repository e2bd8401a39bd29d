#pragma once
// InteractiveSPSegmentation: the engine behind label and scribble
// segmentation. It cuts a working-resolution image into superpixels,
// describes them by the trained features and turns the user's labels (a
// point with a type) and scribbles (a painted mask with a label id) into one
// label id per superpixel:
//  - every label gives one row of per-superpixel scores (semantic,
//    self-similarity and colour reach, or a body prior for a person), the
//    superpixel under the label point scoring 100;
//  - the superpixel MRF turns the rows into one label id per source
//    superpixel (the classification);
//  - scribbles and point edits give superpixels explicit labels that win
//    over the classification; a scribble splits every superpixel it crosses
//    into its scribbled and unscribbled parts.
// After each edit compute_sp_labels reports what changed since the last
// report. Edits are recorded in undo records; the superpixels with their
// explicit labels are saved with write_state and restored with read_state.
//
// Source superpixels (those of the segmenter, or of a restored state) index
// the features, scores and classification; superpixels made by scribbles
// keep the source they were cut from.
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/pipelines/SegmentationLabel.h"
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/geometry/rect/VRect.h"

#include <cstdint>
#include <set>
#include <vector>

class ZGeneralPixelMap;
class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class InteractiveSPSegmentation : public MultiClassSPSegmentation {
public:
    // Loads the trained data of the folder (ending with "/"); throws
    // VDataFileException when a file is missing or damaged.
    explicit InteractiveSPSegmentation(const VString& data_directory);
    // Nothing loaded; a SLIC segmenter of 150 superpixels.
    InteractiveSPSegmentation();
    ~InteractiveSPSegmentation() override;

    // Unless keep, forgets everything derived from the previous image (not
    // the superpixel states nor the reported labels). A full-resolution
    // coordinate times scale is a working one.
    void set_image(const VArray& working_image, double working_scale, bool keep);
    // Superpixels, features, pairwise term and empty scores for the image.
    // Both have cancel points (VCancel.h) between and inside their steps;
    // a cancelled call leaves the members as they were.
    void pre_process_image();
    // The same after read_state, keeping the restored superpixels.
    void pre_process_loaded_image();
    // The label's score row and the whole classification anew. A person
    // label may throw VDataFileException (face or body data).
    void update_sp_classification(const SegmentationLabel& label);
    // The label id of every superpixel; touched receives the old and new
    // ids of the superpixels that changed since the last report and box
    // their bounding box, grown by margin on every side and kept inside the
    // map (empty when nothing changed). Returns labels.
    VArrayInt compute_sp_labels(VArrayInt& labels, std::set<int>& touched, VRect& box, int margin);
    // Gives the scribbled pixels (mask values above 127; the mask covers
    // box, working coordinates) the label, splitting each superpixel of
    // another label into a new superpixel for its scribbled part.
    void add_scribble(const ZGeneralPixelMap& mask, int label, const VRect& box,
                      VScribbledSegmentationChanges& changes);
    // The superpixel at (row, col) gets the label (-1 clears it).
    void set_label_at(int col, int row, VScribbledSegmentationChanges& changes, int label);
    // No superpixel keeps the label id as its explicit label.
    void remove_label(uint8_t label, VScribbledSegmentationChanges& changes);
    void undo_changes(const VScribbledSegmentationChanges& changes);
    // The label id shown at a full-resolution point.
    int inq_label_at(int x, int y) const;
    // The label-map row from column x on (working coordinates).
    const int* inq_superpixel_ptr(int x, int y) const;
    bool write_state(ZWStream& stream) const;
    // Restores a saved state; a damaged one (a size or count beyond what
    // follows or out of range, an id or source outside the counts, a label
    // outside -1..255) is refused and changes nothing.
    bool read_state(ZRStream& stream);

    int inq_superpixel_at(int x, int y) const;
    int inq_no_superpixels() const { return segmentation.inq_no_segments(); }
    VRect inq_bounding_box(int i) const { return segmentation.inq_bounding_box(i); }
    std::vector<VPoint2D>* inq_sp_points(int i) { return segmentation.inq_sp_points(i); }
    // 1 x n_sp: 1 where less than the fraction of the superpixel's pixels lies
    // below the level in image layer 2.
    VArray inq_bright_superpixels(double level, double fraction) const;
    // Superpixels classified as one of the ids whose top brightness levels
    // exceed 5 % of their pixels take the new label.
    void relabel_bright_superpixels(int new_label, const std::vector<int>& label_ids);

    const VScribbledSegmentation& inq_segmentation() const { return segmentation; }
    const VArray& inq_score_rows() const { return label_scores; }
    const VArray& inq_sp_classification() const { return sp_classification; }
    const VArray& inq_semantic_features() const { return semantic_features; }
    const VArray& inq_similarity_features() const { return similarity_features; }
    const VArray& inq_pairwise() const { return pairwise_term; }
    const VArrayInt& inq_sp_labels() const { return sp_labels; }
    double inq_scale() const { return scale; }

private:
    // The label of superpixel i: its own, else its source's classification
    // (0, the Unlabelled label, while there is none).
    int label_of(int i) const;
    // Features, pairwise term and empty score arrays for the source
    // segmentation.
    void prepare_source(const VSegmentation& source);
    // The segmenter's superpixels of the image with their boxes.
    VScribbledSegmentation fresh_superpixels();

    VArray semantic_features;
    VArray similarity_features;
    VArray image;
    VScribbledSegmentation segmentation;
    VArray label_scores;
    VArray sp_classification;
    VArrayInt sp_labels;
    VArray pairwise_term;
    // The source superpixels' mean colours and their touching neighbours,
    // for the labels' colour reach.
    VArray superpixel_means;
    std::vector<std::set<int>> superpixel_neighbours;
    double scale = 1.0;
};

}  // namespace TavikVisionLib
