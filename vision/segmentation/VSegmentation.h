#pragma once
// VSegmentation: one partition of an image into segments (superpixels). It
// holds the segment id of every pixel, the number of ids (ids run 0 to
// no_segments - 1; an id may own no pixel) and an optional cache of every
// segment's bounding box, and measures the segments against other arrays:
// sizes, majority labels, colour histograms, means and spreads.
//
// A value type: copies are deep. Misuse is reported through VError and
// answered with a repaired map or an empty result; nothing throws.

#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <set>
#include <vector>

namespace TavikVisionLib {

class VSegmentation {
public:
    VSegmentation() = default;
    VSegmentation(const VSegmentation& other) = default;
    VSegmentation& operator=(const VSegmentation& other) = default;
    // Negative ids become 0 and extra layers are dropped, each with a
    // report; no_segments is the largest id + 1.
    explicit VSegmentation(VArrayInt map);
    // The same repairs; the count is kept as given, with a report when it
    // differs from the largest id + 1.
    VSegmentation(VArrayInt map, int no_segments);
    // Derived labellings are deleted through this class.
    virtual ~VSegmentation() = default;

    // The superpixel a segment id comes from: the id itself here; derived
    // labellings that regroup superpixels answer their own.
    virtual int inq_source_sp(int id) const { return id; }

    int inq_no_segments() const { return no_segments; }
    // The largest id in the map (an empty map is reported and gives 0).
    int inq_largest_id() const;
    int inq_no_cols() const { return segment_map.inq_no_cols(); }
    int inq_no_rows() const { return segment_map.inq_no_rows(); }
    bool inq_is_inside(int r, int c) const;
    // The id at row trunc(p.y), column trunc(p.x), bounds tested.
    int inq_segment_at(const VPoint2D& p) const;
    int inq_segment_at_index(int i) const;
    VArrayInt inq_label_map() const { return segment_map; }
    const VArrayInt& inq_segment_map() const { return segment_map; }
    // no_segments x 1 pixel counts.
    VArrayInt inq_segment_sizes() const;
    // rows x cols: 1 where the pixel's id is in the set, else 0.
    VArray inq_segments_mask(std::set<int> ids) const;
    // 2 x no_segments: smallest column (row 0) and row (row 1), fresh scan.
    VArray inq_top_left() const;
    // 2 x no_segments: box centres in pixels, and as fractions of the size.
    VArray inq_bounding_box_centres() const;
    VArray inq_bounding_box_centres_normalised() const;

    // The box cache.
    void compute_bounding_boxes();
    bool inq_has_bounding_boxes() const { return !box_min.inq_is_empty(); }
    // The tight box of a segment; all zero for an id out of range.
    VRect inq_bounding_box(int id) const;
    // After segment a was split and segment b added (no_segments counts b,
    // the cache is valid): refreshes the boxes of a and b from a's old box.
    void update_bounding_boxes_after_split(int a, int b);
    // Splitting one segment in two from two seed sets (points x, y): the
    // pixels that go with the second set move to a new segment whose id is
    // the old no_segments, which is returned (-1 when nothing was split).
    // The new segment exists even when no pixel moved; its box is then
    // empty (minimum above maximum). Seeds are truncated toward zero.
    // Nearest neighbour on position and colour (0.25 x each of 3 channels);
    // the points are read without a range test.
    int split_segment(const VArray& image, int segment_id, std::vector<VPoint2D> points_a,
                      std::vector<VPoint2D> points_b);
    // Minimum s-t cut on the segment's pixels; a seed in both sets counts
    // for the second.
    int split_segment_gc(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b);
    // Geodesic distances inside the segment.
    int split_segment_geodesic(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b);
    // Random walker over the segment's box.
    int split_segment_rw(const VArray& image, int segment_id, VArray seeds_a, VArray seeds_b);
    // The rows of pixels (N x 2, x then y) that lie in the segment, in order;
    // fewer than two columns give an empty array after a report.
    VArray pixels_in_segment(const VArray& pixels, int segment_id) const;

    // Renumbers the ids in order so that none is empty; true when anything
    // changed. The box cache is left as it is.
    bool remove_empty_segments();

    // 1 x no_segments: the majority class of every segment (the smaller
    // class on a tie, 0 for an empty segment). Labels are whole numbers per
    // pixel; negative ones are skipped. A size mismatch is reported and
    // gives an empty array.
    VArray inq_label_assignment(const VArray& labels) const;
    // (L + 1) x no_segments: every class's share of each segment.
    VArray inq_label_assignment_percentage(const VArray& labels) const;
    // 256 x no_segments counts of one channel's 8-bit levels; values whose
    // level lies outside 0 to 255 are skipped. A channel outside the image's
    // layers is reported and gives an empty array.
    VArray inq_histogram_color(const VArray& image, int channel) const;
    // Adjacency (pixels sharing a side) and merging. The merges and the
    // split work in place, end with ids 0 .. no_segments - 1 and refresh the
    // box cache when it was valid.
    //
    // Every 4-connected piece of one id gets an id of its own, numbered in
    // raster order of each piece's first pixel.
    void make_segments_connected();
    // no_segments x no_segments, symmetric: the mean over the adjacent pixel
    // pairs of ids a and b of their squared colour difference summed over the
    // image's channels; -1 where a and b do not touch (and on the diagonal).
    VArray inq_boundary_difference(const VArray& image) const;
    // Per segment the ids within depth adjacency steps, itself included.
    std::vector<std::set<int>> inq_neighbours(int depth) const;
    // Joins adjacent segments whose boundary difference and squared mean
    // colour distance are both at most 50, until none is left.
    void merge_similar_segments(const VArray& image);
    // Joins segments below the minimum size into their largest neighbour
    // until none is left, or until a pass changes nothing (one segment
    // smaller than the minimum stays as it is).
    void merge_small_segments(int minimum);

    // channels x no_segments: every channel's mean per segment (0 for an
    // empty segment). The image has the map's rows and columns; a one-layer
    // image counts as one channel.
    VArray inq_segment_mean(const VArray& image) const;
    // channels x no_segments: population standard deviation around the given
    // means; a mean of the wrong shape is reported and gives an empty array.
    VArray inq_std_color(const VArray& image, const VArray& mean) const;
    // rows x cols x channels: every pixel replaced by its segment's mean.
    VArray inq_segment_mean_image(const VArray& image) const;
    // rows x cols x 3: every segment in a pseudo-random colour, each channel
    // 255 (0.8 u + 0.2) for a uniform u; the same colours on every call.
    VArray inq_random_color_image() const;

protected:
    void normalise(VArrayInt& map, const char* negative_report, const char* layer_report);
    // Whether the image has the map's rows and columns; reported otherwise.
    bool fits_image(const VArray& image, const char* operation) const;
    // Class counts per segment; false after a report on a size mismatch.
    bool count_labels(const VArray& labels, const char* mismatch_report, VArray& table) const;
    void scan_boxes(VArray& minima, VArray& maxima) const;
    // The range test and box cache shared by the splitters.
    bool begin_split(int segment_id, const char* range_report);
    // Both seed sets kept to the segment, the first without the seeds of
    // the second; false when either ends up empty.
    bool filter_seed_sets(int segment_id, VArray& seeds_a, VArray& seeds_b) const;
    // Moves every pixel of the segment's box whose value (box row-major)
    // exceeds 0.5 to the new segment and finishes the split.
    int finish_split(int segment_id, const VArray& box_values);

    int no_segments = 0;
    VArrayInt segment_map;
    VArrayInt box_min;  // 2 x no_segments: smallest column, smallest row
    VArrayInt box_max;  // 2 x no_segments: largest column, largest row
};

}  // namespace TavikVisionLib
