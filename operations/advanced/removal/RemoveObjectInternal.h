// RemoveObjectInternal: the pixel kernel of object removal.
//
// Every output pixel is taken from the input, or from the copy record of the
// label under it (label map, red byte): an offset record copies the input at
// a fixed offset; a texture record lays a texture's detail over an
// interpolated colour membrane, A x g / 128 + B - g x M / 256 per channel (A
// the texture, B the membrane, M the largest channel value, g the gain in
// 1/256); any other tag halves the input. The fourth channel of the output
// is never written.
//
// The membranes and textures come from a pull-push interpolation over a mip
// pyramid whose fourth channel carries tags (0 outside the region, 255
// inside, 200 on its edge): mark_source_edges tags level 0 and lists its
// edge pixels, pull_samples carries tags and edge colours one level coarser,
// and push_corrections fills the inside of each finer level from the next
// coarser one, from the coarsest level down. With detail set (a texture's
// level 0) the result is the texture's deviation from its own interpolated
// edge colours, stored around mid grey.
//
// Copy records: 8 ints each, record k for label k, record 0 never read.
//   offset record:  -110, dx, dy
//   texture record: -109, tx, ty, mx, my, texture input, membrane input, g
// Positions are in level-0 pixels until shift_records turns them into
// positions at the pass's level; texture and membrane inputs index the pass
// inputs (kernel inputs from 2 on).
//
// Threads: apply_records runs on the worker threads at once, each on its own
// output band, and only reads the records; everything else runs on the
// thread that renders the net, between runs.
#pragma once

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOInternal.h"

#include <QVector>

#include <cstdint>
#include <memory>
#include <type_traits>

class MipPyramid;
class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

class RemoveObjectInternal : public PMOInternal {
public:
    // skip_tag: the label's pixels keep what the output holds (a pass that
    // renders other areas than the label's).
    enum RecordTag : int { offset_tag = -110, texture_tag = -109, skip_tag = -108 };
    static constexpr int record_size = 8;
    // Tags in the fourth channel of a marked map.
    static constexpr int tag_outside = 0;
    static constexpr int tag_edge = 200;
    static constexpr int tag_inside = 255;

    RemoveObjectInternal();
    ~RemoveObjectInternal() override;

    // Input 0 is the picture, input 1 the label map, inputs from 2 on the
    // pass inputs (n_pass_inputs of them); apply_records on the band.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Writes blue, green and red of the band: input_rect of input (the band),
    // label_rect of labels (same size), output from output_position on;
    // level_position is the band's first pixel in the level. Pass input maps
    // may be null (their records then take the input).
    virtual void apply_records(const ZGeneralPixelMap& input, const ZIntRect& input_rect,
                               const ZGeneralPixelMap& labels, const ZIntRect& label_rect,
                               ZGeneralPixelMap* const* pass_inputs, ZGeneralPixelMap& output,
                               const ZIntPoint& output_position, const ZIntPoint& level_position) const = 0;
    // Tags map (its fourth channel) by labels (blue byte): inside when lo <=
    // label < hi; inside pixels with a neighbour out of range are edges and
    // are appended to samples as x, y pairs, rows first.
    virtual void mark_source_edges(ZGeneralPixelMap& map, const ZGeneralPixelMap& labels, int lo, int hi,
                                   QVector<int>* samples) const = 0;
    // One pull step from fine (level i, samples of n ints) to coarse (level
    // i + 1): tags taken from the even pixels, each edge sample's 2 x 2 block
    // of edge pixels averaged into its coarse pixel, the coarse samples
    // written to coarse_samples (room for n ints) and counted in n_coarse.
    virtual void pull_samples(const int* samples, int n, int* coarse_samples, int* n_coarse,
                              const ZGeneralPixelMap& fine, ZGeneralPixelMap& coarse) const = 0;
    // One push step: the inside pixels of fine from the 3 x 3 coarse pixels
    // around them.
    virtual void push_corrections(const ZGeneralPixelMap& coarse, ZGeneralPixelMap& fine, float unrelight,
                                  float edges, bool detail) const = 0;
    // Of the four diagonal neighbours of r that lie inside map, the one with
    // the least texture energy: its offset in dx, dy (unchanged when none
    // fits).
    virtual void find_offset(const ZGeneralPixelMap& map, const ZIntRect* r, int* dx, int* dy) const = 0;

    // The whole pull-push over a pyramid whose level 0 holds the colours:
    // level 0 is tagged from labels (lo <= label < hi), the edge samples are
    // pulled to the coarsest level and the inside filled back down to level
    // 0 (as detail there when detail is set). Coarser levels are computed
    // from level 0 as they are needed.
    void interpolate(MipPyramid& pyramid, const ZGeneralPixelMap& labels, int lo, int hi, float unrelight,
                     float edges, bool detail) const;

    // Turns the positions of every record in use into positions at level.
    void shift_records(int level);
    // Empties the table for a new pass.
    void start_records();
    void append_offset_record(int dx, int dy);
    void append_skip_record();
    void append_texture_record(int tx, int ty, int mx, int my, int texture_index, int membrane_index, int gain);

    // Record k for label k: 8 ints each, the first n_record_ints in use.
    QVector<int> records;
    int n_record_ints = record_size;
    // Kernel inputs from 2 on; record indices at or past this count take the
    // input.
    int n_pass_inputs = 0;

protected:
    // The record of a label, null when the pass has none for it (label 0
    // included).
    const int* inq_record(int label) const;
};

// T: channel type; S: signed type of a channel difference; A: signed
// accumulator of channel products.
template <class T, class S, class A>
class RemoveObjectInternalTyped : public RemoveObjectInternal {
public:
    using Traits = PMOChannelTraits<T>;
    static constexpr int max_value = static_cast<int>(Traits::max_value);
    static constexpr int mid_value = max_value / 2;

    void apply_records(const ZGeneralPixelMap& input, const ZIntRect& input_rect, const ZGeneralPixelMap& labels,
                       const ZIntRect& label_rect, ZGeneralPixelMap* const* pass_inputs, ZGeneralPixelMap& output,
                       const ZIntPoint& output_position, const ZIntPoint& level_position) const override;
    void mark_source_edges(ZGeneralPixelMap& map, const ZGeneralPixelMap& labels, int lo, int hi,
                           QVector<int>* samples) const override;
    void pull_samples(const int* samples, int n, int* coarse_samples, int* n_coarse, const ZGeneralPixelMap& fine,
                      ZGeneralPixelMap& coarse) const override;
    void push_corrections(const ZGeneralPixelMap& coarse, ZGeneralPixelMap& fine, float unrelight, float edges,
                          bool detail) const override;
    void find_offset(const ZGeneralPixelMap& map, const ZIntRect* r, int* dx, int* dy) const override;

    // One band of rows of push_corrections.
    void push_band(const ZGeneralPixelMap& coarse, ZGeneralPixelMap& fine, int y0, int y1, int divisor,
                   int pull, bool detail) const;
};

extern template class RemoveObjectInternalTyped<unsigned char, short, int>;
extern template class RemoveObjectInternalTyped<unsigned short, int, int64_t>;

// The kernel of a channel type and difference type with the accumulator
// that goes with them: int for 8-bit channels, 64 bits for 16-bit ones.
template <class T, class S>
using RemoveObjectKernelOf =
    RemoveObjectInternalTyped<T, S, std::conditional_t<sizeof(T) == 1, int, int64_t>>;

// The kernel for a depth code (0: 8-bit, 1: 16-bit); null for any other.
std::unique_ptr<RemoveObjectInternal> make_remove_object_kernel(int depth);
