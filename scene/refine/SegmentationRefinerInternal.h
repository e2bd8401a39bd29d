// What the refiner's source files share: the band runner of its row loops,
// the loan of the photo's whole map, the settings of one pixel pass and the
// pyramids of one soft-map build.
#pragma once

#include "scene/refine/SegmentationRefiner.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"

#include <algorithm>
#include <memory>
#include <vector>

// The weight a neighbour of soft value a (129..255) at squared colour
// distance e (0..3 x 255 x 255) gets in the sharp edges' colour vote:
// (a - 127) x 128 / (e / 256 + 1), at least 1. The quotient is taken from a
// table of reciprocals rounded up: the numerator is at most 2^14 and each
// reciprocal is off by less than its divisor (at most 763, under 2^10), so
// the product is off by less than 2^32 / divisor and its top bits are the
// exact quotient. The vote makes this division for every tap of every
// class; the division itself was most of the pass's time.
struct ColourVoteWeights {
    static constexpr int max_distance = 3 * 255 * 255;
    uint64_t reciprocal[max_distance / 256 + 2] = {};

    constexpr ColourVoteWeights()
    {
        for (int d = 1; d < max_distance / 256 + 2; ++d)
            reciprocal[d] = ((uint64_t(1) << 32) + uint64_t(d) - 1) / uint64_t(d);
    }
    int64_t operator()(int a, int64_t e) const
    {
        const uint64_t n = uint64_t(a - 127) * 128;
        return std::max<int64_t>(int64_t((n * reciprocal[(e >> 8) + 1]) >> 32), 1);
    }
};
inline constexpr ColourVoteWeights colour_vote_weight{};

// The runners every refiner's row loops share: the owner calls one refiner
// at a time, and a set takes one call at a time anyway.
BandRunnerSet& refine_band_runners();

template <class F>
void SegmentationRefiner::run_rows(int n, F&& f, int64_t pixels_per_row) const
{
    if (n <= 0)
        return;
    int bands = band_count > 0 ? band_count : inq_worker_count();
    // Small passes (the coarse levels, previews) cost less than waking the
    // helpers: at least min_band_pixels per band.
    const int64_t by_size = std::max<int64_t>(1, int64_t(n) * std::max<int64_t>(pixels_per_row, 1) / min_band_pixels);
    bands = int(std::max<int64_t>(1, std::min<int64_t>({int64_t(bands), int64_t(n), by_size,
                                                          int64_t(BandRunnerSet::max_bands)})));
    if (bands == 1) {
        f(0, n);
        return;
    }
    // Four small bands per thread, claimed one at a time: on a busy machine a
    // thread that loses the processor holds up one small band, not a quarter
    // of the work. The rows do not depend on where the bands are cut.
    const int pieces = std::min(n, bands * 4);
    refine_band_runners().run_claimed_bands(ZIntRect(0, 0, 1, n), pieces, bands,
                                            [&f](const ZIntRect& band, int) { f(band.y0, band.y1); });
}

class SegmentationRefiner::PhotoLoan {
public:
    explicit PhotoLoan(SegmentationRefiner& refiner) : refiner(refiner), before(refiner.image), lends(!refiner.image)
    {
        if (lends)
            refiner.image = refiner.source->lock_whole();
    }
    ~PhotoLoan()
    {
        if (!lends)
            return;
        refiner.source->unlock_whole();
        refiner.image = before;
    }
    PhotoLoan(const PhotoLoan&) = delete;
    PhotoLoan& operator=(const PhotoLoan&) = delete;

private:
    SegmentationRefiner& refiner;
    const ZGeneralPixelMap* before;
    bool lends;
};

// What the pixel pass notes of a working pixel where no class, or more than
// one, passes 128 (see PassSettings).
struct SegmentationRefinerVoters {
    static constexpr uint16_t no_voter = 0xFFFF;
    static constexpr uint16_t several_voters = 0xFFFE;
};

// Everything the pixel pass reads, prepared by refine.
struct SegmentationRefiner::PassSettings {
    // Soft maps and class indices of the participating classes, list order.
    std::vector<const ZGeneralPixelMap*> soft;
    std::vector<int> soft_class;
    int pos_tree_sky = -1;
    int pos_silhouette_sky = -1;
    int sky = -1;
    int water = 0;
    int tree = -1;
    int tree_sky = -1;
    int silhouette_sky = -1;
    // Soft maps of the companion classes when they are active.
    const ZGeneralPixelMap* tree_sky_soft = nullptr;
    const ZGeneralPixelMap* silhouette_sky_soft = nullptr;
    int threshold = 0;
    int m = 255;
    int reach = 2;
    int step = 1;
    bool use_horizon = false;
    double slope = 0.0;
    double intercept = 0.0;
    double softness = 0.5;
    // The horizon's upper and lower lines through two points each.
    double ux1 = 0, uy1 = 0, ux2 = 0, uy2 = 0;
    double lx1 = 0, ly1 = 0, lx2 = 0, ly2 = 0;
    bool falling = false;
    bool sky_only = false;
    // Full-resolution pixels a sky-only pass computes whole all the same.
    ZIntRect whole;
    int n_layers = 2;
    ZIntRect r;
    int sample_level = 0;
    // Soft values sum to at most 255 over the classes, so at most one class
    // passes 128 at a working pixel: only it takes part in the colour vote
    // there, and only it can be full. For every working pixel of voter_rect
    // (those the pass reads), row by row, one word: in its low 16 bits the
    // list position of that class, no_voter where none passes,
    // several_voters where more do (the pass then asks every class); in the
    // next 8 its soft value; in the top 8 one more than the class the pixel
    // lies deep inside (the first full one that is no companion), 0 for none.
    // The array ends with a few spare words: the colour vote reads eight
    // words from a pixel's place.
    static constexpr uint16_t no_voter = SegmentationRefinerVoters::no_voter;
    static constexpr uint16_t several_voters = SegmentationRefinerVoters::several_voters;
    static constexpr size_t spare = 8;
    ZIntRect voter_rect;
    std::vector<uint32_t> voter;
    // Row wy of the words, from voter_rect's left edge.
    const uint32_t* voter_row(int wy) const
    {
        return voter.data() + size_t(wy - voter_rect.y0) * size_t(voter_rect.inq_width());
    }
};

// The pyramids of one soft-map build; every level the loops read is made
// before the loops start. The pyramids only allocate: the build averages
// the parts of the mask and edge levels that its rectangles read.
struct SegmentationRefiner::SoftBuild {
    // Class masks over the build area (filled where the levels read them),
    // the classes in the order of masks and soft.
    std::vector<std::unique_ptr<ZGeneralPixelMap>> mask_maps;
    std::vector<std::unique_ptr<MipPyramid>> masks;
    std::vector<std::unique_ptr<MipPyramid>> soft;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> soft_views;
    std::unique_ptr<ZGeneralPixelMap> edge_view;
    std::unique_ptr<MipPyramid> edge;
    int last_level = 0;
    // Rectangle of each level the build computes (that level's pixels of the
    // build area), finest first; the last is averaged from its masks when
    // top_averaged, else spread without a coarser level.
    std::vector<ZIntRect> rects;
    bool top_averaged = false;
};

// The colour cell of a blue, green, red triple reduced to 4 bits each.
inline int refine_colour_cell(int blue4, int green4, int red4)
{
    return (blue4 << 8) | (green4 << 4) | red4;
}
