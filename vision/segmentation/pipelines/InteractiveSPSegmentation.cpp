#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"

#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/segmentation/pipelines/VStopwatch.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace TavikVisionLib {

namespace {

const int no_label_ids = 256;

// Saved maps come from files: a map of more elements than this (a quarter
// of the array limit) is taken as damage.
const int64_t max_saved_pixels = int64_t(1) << 27;
// Saved records are read as their bytes arrive, never reserved from a count.
const size_t read_chunk = 4096;
// The source superpixels a saved state may bring: the segmenter makes a few
// hundred on a working image; the pairwise term of this many takes 128 MB.
const int max_source_superpixels = 4096;

int rounded(double v) { return int(std::lround(v)); }

}  // namespace

InteractiveSPSegmentation::InteractiveSPSegmentation(const VString& data_directory)
{
    load_data_files(data_directory);
}

InteractiveSPSegmentation::InteractiveSPSegmentation()
{
    auto slic = std::make_unique<VSegmentSLIC>();
    slic->no_superpixels = 150;
    segmenter = std::move(slic);
}

InteractiveSPSegmentation::~InteractiveSPSegmentation() = default;

void InteractiveSPSegmentation::set_image(const VArray& working_image, double working_scale, bool keep)
{
    if (!keep) {
        semantic_features = VArray();
        similarity_features = VArray();
        std::vector<SpState> states = segmentation.inq_sp_states();
        segmentation = VScribbledSegmentation();
        segmentation.inq_sp_states() = std::move(states);
        label_scores = VArray();
        sp_classification = VArray();
        image = VArray();
        pairwise_term = VArray();
        superpixel_means = VArray();
        superpixel_neighbours.clear();
    }
    image = working_image;
    scale = working_scale;
}

VScribbledSegmentation InteractiveSPSegmentation::fresh_superpixels()
{
    VSegmentation superpixels = segmenter->segment_image(image);
    v_cancel_point();
    // Merged before the states are made, so that there is one per segment.
    if (merge_superpixels_greedly)
        superpixels.merge_similar_segments(image);
    VScribbledSegmentation fresh(std::move(superpixels));
    fresh.compute_bounding_boxes();
    return fresh;
}

void InteractiveSPSegmentation::prepare_source(const VSegmentation& source)
{
    VArray semantic, similarity;
    feature_extraction(image, source, semantic, similarity);
    v_cancel_point();
    VArray pairwise = inq_pairwise_term(image, source);
    v_cancel_point();
    VArray means = source.inq_segment_mean(image);
    std::vector<std::set<int>> neighbours = source.inq_neighbours(1);
    v_cancel_point();
    // Nothing stops from here on: the members change together.
    semantic_features = std::move(semantic);
    similarity_features = std::move(similarity);
    pairwise_term = std::move(pairwise);
    superpixel_means = std::move(means);
    superpixel_neighbours = std::move(neighbours);
    const int n = source.inq_no_segments();
    label_scores = VArray(no_label_ids, n);
    sp_classification = VArray(1, n);
    std::fill(sp_classification.inq_data_ptr(), sp_classification.inq_data_ptr() + n, -1.0);
    sp_labels = VArrayInt(1, n);
    std::fill(sp_labels.inq_data_ptr(), sp_labels.inq_data_ptr() + n, -1);
}

void InteractiveSPSegmentation::pre_process_image()
{
    VScribbledSegmentation fresh = fresh_superpixels();
    prepare_source(fresh);
    segmentation = std::move(fresh);
}

void InteractiveSPSegmentation::pre_process_loaded_image()
{
    if (segmentation.inq_no_rows() != image.inq_no_rows() || segmentation.inq_no_cols() != image.inq_no_cols()) {
        VError("InteractiveSPSegmentation::pre_process_loaded_image -- dimensions of preloaded superpixels disagree "
               "with image");
        pre_process_image();
        return;
    }
    const VScribbledSegmentation source{VSegmentation(segmentation.inq_source_sp_map())};
    // The pairwise term is square in the source superpixels: a state of more
    // than a segmenter ever makes is segmented afresh instead.
    if (source.inq_no_segments() > max_source_superpixels) {
        VError(VString("InteractiveSPSegmentation::pre_process_loaded_image -- the saved state holds %d source "
                       "superpixels, more than %d; the image is segmented afresh\n",
                       source.inq_no_segments(), max_source_superpixels));
        pre_process_image();
        return;
    }
    prepare_source(source);
}

void InteractiveSPSegmentation::update_sp_classification(const SegmentationLabel& label)
{
    if (label_scores.inq_no_rows() != no_label_ids) {
        VError("InteractiveSPSegmentation::update_sp_classification -- no image has been pre-processed\n");
        return;
    }
    const int id = label.id;
    const int n_src = label_scores.inq_no_cols();
    std::fill(label_scores.inq_data_ptr(id, 0), label_scores.inq_data_ptr(id, 0) + n_src, 0.0);
    if (label.type == LT_TREE_SKY || label.type == LT_SILHOUETTE_SKY)
        return;
    if (label.enabled) {
        const int x = int(std::trunc(label.x * scale));
        const int y = int(std::trunc(label.y * scale));
        int src = -1;
        if (label.x >= 0 && label.y >= 0 && y < segmentation.inq_no_rows() && x < segmentation.inq_no_cols())
            src = segmentation.inq_source_sp(segmentation.inq_segment_map().inq(y, x));
        const VArray row =
            label.type == LT_PERSON
                ? inq_human_body_prior(image, segmentation, VPoint2D(x, y))
                : inq_reached_scores(inq_label_scores(semantic_features, similarity_features, label.type, src),
                                     superpixel_means, superpixel_neighbours, src);
        const int n = std::min(n_src, row.inq_count());
        std::copy(row.inq_data_ptr(), row.inq_data_ptr() + n, label_scores.inq_data_ptr(id, 0));
        if (src >= 0 && src < n_src)
            label_scores.set(id, src, 100.0);
    }
    VStopwatch watch;
    sp_classification = classify_from_scores(label_scores, pairwise_term);
    watch.print_elapsed(VString("++MRF"));
}

int InteractiveSPSegmentation::label_of(int i) const
{
    const int own = segmentation.inq_sp_states()[size_t(i)].label;
    if (own != -1)
        return own;
    const int src = segmentation.inq_source_sp(i);
    // Without a positive score there is no classification: such
    // superpixels show the Unlabelled label every picture has.
    if (src < 0 || src >= sp_classification.inq_count())
        return 0;
    return int(sp_classification.inq(src));
}

VArrayInt InteractiveSPSegmentation::compute_sp_labels(VArrayInt& labels, std::set<int>& touched, VRect& box,
                                                       int margin)
{
    const int n_sp = segmentation.inq_no_segments();
    labels = VArrayInt(1, std::max(n_sp, 0));
    box = VRect();
    touched.clear();
    const int reported = sp_labels.inq_no_elements();
    for (int i = 0; i < n_sp; ++i) {
        const int label = label_of(i);
        labels.set(0, i, label);
        const bool is_new = i >= reported;
        if (!is_new && label == sp_labels.inq(0, i))
            continue;
        box.unite(segmentation.inq_bounding_box(i));
        touched.insert(label);
        if (!is_new)
            touched.insert(sp_labels.inq(0, i));
    }
    const std::vector<std::pair<int, int>> pending = segmentation.inq_pending_changes();
    for (const auto& split : pending)
        if (split.first >= 0 && split.first < reported)
            touched.insert(sp_labels.inq(0, split.first));
    sp_labels = labels;
    for (const auto& split : pending)
        if (split.second >= 0 && split.second < n_sp)
            sp_labels.set(0, split.second, -1);
    if (!box.inq_is_empty()) {
        box.set_width(box.width + 2.0 * margin);
        box.set_height(box.height + 2.0 * margin);
        VRect whole;
        whole.set_from_top_left(VPoint2D(0.0, 0.0), segmentation.inq_no_cols(), segmentation.inq_no_rows());
        box = box.inq_intersection(whole);
    }
    return labels;
}

void InteractiveSPSegmentation::add_scribble(const ZGeneralPixelMap& mask, int label, const VRect& box,
                                             VScribbledSegmentationChanges& changes)
{
    changes.no_segments = segmentation.inq_no_segments();
    const int x0 = int(std::trunc(box.inq_min_x())), x1 = int(std::trunc(box.inq_max_x()));
    const int y0 = int(std::trunc(box.inq_min_y())), y1 = int(std::trunc(box.inq_max_y()));
    const int rows = segmentation.inq_no_rows(), cols = segmentation.inq_no_cols();
    const int bpp = mask.inq_bytes_per_pixel();
    const int* ids = segmentation.inq_segment_map().inq_data_ptr();
    std::map<int, int> created;  // cut superpixel -> its scribbled part, ascending
    for (int y = std::max(y0, 0); y < y1 && y < rows && y - y0 < mask.inq_height(); ++y) {
        const uint8_t* mask_row = mask.inq_row(y - y0);
        for (int x = std::max(x0, 0); x < x1 && x < cols && x - x0 < mask.inq_width(); ++x) {
            if (mask_row[size_t(x - x0) * size_t(bpp)] <= 127)
                continue;
            const int t = ids[size_t(y) * size_t(cols) + size_t(x)];
            if (segmentation.inq_sp_states()[size_t(t)].label == label)
                continue;
            auto part = created.find(t);
            if (part == created.end())
                part = created.emplace(t, segmentation.append_segment(SpState(label, segmentation.inq_source_sp(t))))
                           .first;
            segmentation.set_segment_at(y, x, part->second);
            ids = segmentation.inq_segment_map().inq_data_ptr();
        }
    }
    changes.splits.clear();
    for (const auto& split : created) {
        segmentation.update_bounding_boxes_after_split(split.first, split.second);
        changes.splits.push_back(split);
    }
}

void InteractiveSPSegmentation::set_label_at(int col, int row, VScribbledSegmentationChanges& changes, int label)
{
    if (!segmentation.inq_is_inside(row, col)) {
        VError("InteractiveSPSegmentation::set_label_at -- position outside the superpixels\n");
        return;
    }
    segmentation.set_label_at(col, row, changes, label);
    const int id = segmentation.inq_segment_map().inq(row, col);
    if (id < sp_labels.inq_no_elements())
        sp_labels.set(0, id, -1);
}

void InteractiveSPSegmentation::remove_label(uint8_t label, VScribbledSegmentationChanges& changes)
{
    changes.no_segments = segmentation.inq_no_segments();
    std::vector<SpState>& states = segmentation.inq_sp_states();
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].label == int(label)) {
            changes.save_state(int(i), states[i]);
            states[i].label = -1;
            states[i].points.clear();
        }
}

void InteractiveSPSegmentation::undo_changes(const VScribbledSegmentationChanges& changes)
{
    segmentation.undo_changes(changes);
    const int n_sp = segmentation.inq_no_segments();
    if (sp_labels.inq_no_elements() > n_sp)
        sp_labels = n_sp > 0 ? sp_labels.inq_sub_array(0, 0, 0, n_sp - 1) : VArrayInt();
    for (const auto& split : changes.splits)
        if (split.first >= 0 && split.first < sp_labels.inq_no_elements())
            sp_labels.set(0, split.first, -1);
}

int InteractiveSPSegmentation::inq_superpixel_at(int x, int y) const
{
    return segmentation.inq_segment_map().inq(rounded(y * scale), rounded(x * scale));
}

int InteractiveSPSegmentation::inq_label_at(int x, int y) const
{
    const int id = inq_superpixel_at(x, y);
    const std::vector<SpState>& states = segmentation.inq_sp_states();
    if (id >= 0 && id < int(states.size()) && states[size_t(id)].label != -1)
        return states[size_t(id)].label;
    if (id >= 0 && id < sp_classification.inq_count())
        return int(sp_classification.inq(id));
    return 0;
}

const int* InteractiveSPSegmentation::inq_superpixel_ptr(int x, int y) const
{
    return segmentation.inq_segment_map().inq_data_ptr() + size_t(y) * size_t(segmentation.inq_no_cols()) +
           size_t(x);
}

bool InteractiveSPSegmentation::write_state(ZWStream& stream) const
{
    const int rows = segmentation.inq_no_rows(), cols = segmentation.inq_no_cols();
    stream.write_int32(rows);
    stream.write_int32(cols);
    const int* ids = segmentation.inq_segment_map().inq_data_ptr();
    for (int64_t i = 0; i < int64_t(rows) * cols; ++i)
        stream.write_int32(ids[i]);
    const std::vector<SpState>& states = segmentation.inq_sp_states();
    const int n_sp = segmentation.inq_no_segments();
    stream.write_int32(n_sp);
    for (int i = 0; i < n_sp; ++i)
        (size_t(i) < states.size() ? states[size_t(i)] : SpState()).write(stream);
    return true;
}

bool InteractiveSPSegmentation::read_state(ZRStream& stream)
{
    int32_t rows = 0, cols = 0;
    if (!stream.read_int32(rows) || !stream.read_int32(cols) || rows < 0 || cols < 0 || (rows == 0) != (cols == 0) ||
        int64_t(rows) * cols > max_saved_pixels) {
        VError("InteractiveSPSegmentation::read_state -- damaged superpixel map size\n");
        return false;
    }
    const size_t pixels = size_t(rows) * size_t(cols);
    std::vector<int32_t> ids;
    ids.reserve(std::min(pixels, read_chunk));
    for (size_t i = 0; i < pixels; ++i) {
        int32_t id = 0;
        if (!stream.read_int32(id)) {
            VError("InteractiveSPSegmentation::read_state -- the superpixel map ends early\n");
            return false;
        }
        ids.push_back(id);
    }
    int32_t n_sp = 0;
    if (!stream.read_int32(n_sp) || n_sp < 0) {
        VError("InteractiveSPSegmentation::read_state -- damaged superpixel count\n");
        return false;
    }
    std::vector<SpState> states;
    states.reserve(std::min(size_t(n_sp), read_chunk));
    for (int32_t i = 0; i < n_sp; ++i) {
        SpState state;
        if (!state.read(stream) || state.label < -1 || state.label >= no_label_ids || state.source_sp < 0 ||
            state.source_sp >= n_sp) {
            VError("InteractiveSPSegmentation::read_state -- damaged superpixel record\n");
            return false;
        }
        states.push_back(std::move(state));
    }
    for (int32_t id : ids)
        if (id < 0 || id >= n_sp) {
            VError("InteractiveSPSegmentation::read_state -- superpixel id outside the count\n");
            return false;
        }
    VArrayInt map(rows, cols);
    if (pixels > 0)
        std::copy(ids.begin(), ids.end(), map.inq_data_ptr());
    segmentation.restore(std::move(map), std::move(states));
    return true;
}

VArray InteractiveSPSegmentation::inq_bright_superpixels(double level, double fraction) const
{
    const VArray h = segmentation.inq_histogram_color(image, 2);
    const int n = segmentation.inq_no_segments();
    VArray bright(1, std::max(n, 0));
    for (int i = 0; i < n && i < h.inq_no_cols(); ++i) {
        double below = 0.0, total = 0.0;
        for (int r = 0; r < h.inq_no_rows(); ++r) {
            total += h.inq(r, i);
            if (r < level)
                below += h.inq(r, i);
        }
        if (total > 0.0 && (1.0 - fraction) > below / total)
            bright.set(i, 1.0);
    }
    return bright;
}

void InteractiveSPSegmentation::relabel_bright_superpixels(int new_label, const std::vector<int>& label_ids)
{
    const VArray h = segmentation.inq_histogram_color(image, 2);
    const int n = segmentation.inq_no_segments();
    for (int i = 0; i < n && i < h.inq_no_cols(); ++i) {
        const int src = segmentation.inq_source_sp(i);
        if (src < 0 || src >= sp_classification.inq_count())
            continue;
        if (std::find(label_ids.begin(), label_ids.end(), int(sp_classification.inq(src))) == label_ids.end())
            continue;
        double total = 0.0, top = 0.0;
        for (int r = 0; r < h.inq_no_rows(); ++r) {
            total += h.inq(r, i);
            if (r >= 200)
                top += h.inq(r, i);
        }
        if (h.inq_no_rows() >= 201 && total > 0.0 && top / total > 0.05)
            sp_classification.set(src, double(new_label));
    }
}

}  // namespace TavikVisionLib
