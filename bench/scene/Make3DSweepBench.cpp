// The Make 3D kernel's normal sweeps on the 24-megapixel photo (6000 x 4000,
// working level 4, six objects and a sky), as the operation runs them after
// the first estimate: the coarsening sweep from level 5 up to level 10 and
// the refining sweep from level 9 down to level 0 (diffusion while a level
// has fewer than 512 rows, upsampling below, texture relief on every level
// but 0), beside a cv::pyrDown chain over the same levels up and a
// cv::pyrUp chain down on the photo (goal: within 3x). The level-0 pass
// alone is measured beside the last pyrUp step.
// Both sides run on the program's worker count (same_threads).
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "scene/make3d/Make3DInternal.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int W = bench::photo_w;
constexpr int H = bench::photo_h;
constexpr int working = 4;

int at_level(int n, int l)
{
    return (n + (1 << l) - 1) >> l;
}

struct Sweep {
    std::unique_ptr<Make3DInternal> kernel = Make3DInternal::create(0);
    std::vector<ZGeneralPixelMap> masks4;
    ZGeneralPixelMap labels4{at_level(W, working), at_level(H, working), grey8};
    std::unique_ptr<MipPyramid> labels;
    std::unique_ptr<MipPyramid> images;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> normals;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> depths;
    int n_levels = 0;

    Sweep()
    {
        const ZGeneralPixelMap& photo = bench::photo(bgra8);
        images = std::make_unique<MipPyramid>(const_cast<ZGeneralPixelMap*>(&photo), true, false);
        n_levels = images->inq_n_levels();
        const int w4 = at_level(W, working), h4 = at_level(H, working);
        // Six objects standing on the ground below a sky, at level 4.
        for (int i = 0; i < 6; ++i) {
            ZGeneralPixelMap m(w4, h4, grey8);
            for (int y = 0; y < h4; ++y)
                for (int x = 0; x < w4; ++x) {
                    const int cx = 30 + i * 60, top = 90 + (i % 3) * 15 + int(6 * std::sin(x * 0.2));
                    m.inq_row(y)[x] = std::abs(x - cx) < 24 && y >= top && y < 200 + (i % 2) * 30 ? 255 : 0;
                }
            masks4.push_back(std::move(m));
        }
        ZGeneralPixelMap sky(w4, h4, grey8);
        for (int y = 0; y < h4; ++y)
            std::fill_n(sky.inq_row(y), w4, uint8_t(y < 80 ? 255 : 0));
        masks4.push_back(std::move(sky));
        std::vector<const ZGeneralPixelMap*> list;
        for (const ZGeneralPixelMap& m : masks4)
            list.push_back(&m);

        kernel->set_requested_level(0);
        kernel->set_up(list, working, 80 << working, true, H);
        for (int i = 0; i < 6; ++i) {
            const int cx = (30 + i * 60) << working;
            const ZIntRect r0(cx - (24 << working), (90 + (i % 3) * 15 - 6) << working, cx + (24 << working),
                              (200 + (i % 2) * 30) << working);
            const ZIntRect rl(r0.x0 >> working, r0.y0 >> working, r0.x1 >> working, r0.y1 >> working);
            kernel->analyse_object(i, list, r0, rl, working, 0.3, i == 2, 300.0 + 100 * i, i == 4);
        }
        labels4.clear();
        kernel->make_label_map(list, labels4);
        labels = std::make_unique<MipPyramid>(&labels4, true, false);
        for (int l = 0; l < n_levels; ++l) {
            normals.push_back(std::make_unique<ZGeneralPixelMap>(at_level(W, l), at_level(H, l), bgra8));
            normals.back()->clear();
            auto d = std::make_unique<ZGeneralPixelMap>(at_level(W, l), at_level(H, l), grey8);
            for (int y = 0; y < d->inq_height(); ++y)
                std::fill_n(d->inq_row(y), d->inq_width(), uint8_t(255 - (int64_t(y) << l) * 255 / H));
            depths.push_back(std::move(d));
        }
        kernel->estimate_normals(labels4, list, working, *normals[working]);
    }

    ZGeneralPixelMap& image(int l) { return *images->inq_level(l); }
    ZGeneralPixelMap& label(int l) { return *labels->inq_level(l - working); }

    // Returns the level the coarsening sweep stopped at.
    int up()
    {
        int l = working + 1;
        for (; l < n_levels - 2; ++l) {
            normals[size_t(l)]->clear();
            kernel->restrict_normals(label(l), label(l - 1), *normals[size_t(l)], *normals[size_t(l - 1)], image(l),
                                     image(l - 1));
        }
        return l;
    }

    void down_level(int l, bool first)
    {
        ZGeneralPixelMap& n = *normals[size_t(l)];
        ZGeneralPixelMap& coarse = *normals[size_t(l + 1)];
        if (image(l).inq_height() < 512 && l >= working)
            kernel->diffuse_normals(label(l), label(l + 1), n, coarse, image(l), image(l + 1), 7, !first);
        else
            kernel->upsample_normals(labels4, working - l, n, coarse, image(l), image(l + 1), *depths[size_t(l)],
                                     *depths[size_t(l + 1)], l < working, 3, 3, l == 0);
        if (l != 0)
            kernel->add_texture(labels4, working - l, n, image(l), *depths[size_t(l)], l);
    }

    void down(int top)
    {
        bool first = true;
        for (int l = top - 2; l >= 0; --l) {
            down_level(l, first);
            first = false;
        }
    }
};

Sweep& sweep()
{
    static Sweep s;
    return s;
}

void BM_Make3DNormalSweeps(benchmark::State& state)
{
    Sweep& s = sweep();
    bench::run_timed(state, [&] { s.down(s.up()); });
    state.counters["levels"] = s.n_levels;
}

void BM_PyrDownUpChain(benchmark::State& state)
{
    Sweep& s = sweep();
    std::vector<cv::Mat> level(size_t(s.n_levels));
    for (int l = 0; l < s.n_levels; ++l)
        level[size_t(l)] = bench::as_mat(s.image(l)).clone();
    bench::run_timed(state, [&] {
        for (int l = working + 1; l < s.n_levels - 2; ++l)
            cv::pyrDown(level[size_t(l - 1)], level[size_t(l)], level[size_t(l)].size());
        for (int l = s.n_levels - 5; l >= 0; --l)
            cv::pyrUp(level[size_t(l + 1)], level[size_t(l)], level[size_t(l)].size());
    });
}

void BM_Make3DNormalsLevel0(benchmark::State& state)
{
    Sweep& s = sweep();
    s.down(s.up());
    bench::run_timed(state, [&] { s.down_level(0, false); });
}

// The fill of the pixels the sweep left without a normal at level 0 (a
// border around the picture), into a copy of the swept map made in the
// timed step, beside the copy alone. Argument 1: by the record the
// upsampling made of them, as the operation fills; 0: found by reading the
// whole map.
void BM_Make3DFillMissingLevel0(benchmark::State& state)
{
    Sweep& s = sweep();
    s.down(s.up());
    Make3DMissingNormals record;
    if (state.range(0) == 1)
        s.kernel->upsample_normals(s.labels4, working, *s.normals[0], *s.normals[1], s.image(0), s.image(1),
                                   *s.depths[0], *s.depths[1], true, 3, 3, true, &record);
    const cv::Mat swept = bench::as_mat(*s.normals[0]).clone();
    ZGeneralPixelMap work(W, H, bgra8);
    cv::Mat into = bench::as_mat(work);
    int missing = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            missing += (swept.ptr<uint8_t>(y)[4 * x] | swept.ptr<uint8_t>(y)[4 * x + 1]) == 0;
    bench::run_timed(state, [&] {
        swept.copyTo(into);
        s.kernel->fill_missing_normals(s.labels4, working, work, state.range(0) == 1 ? &record : nullptr);
    });
    state.counters["missing"] = missing;
}

void BM_CopyNormalsLevel0(benchmark::State& state)
{
    Sweep& s = sweep();
    const cv::Mat swept = bench::as_mat(*s.normals[0]).clone();
    ZGeneralPixelMap work(W, H, bgra8);
    cv::Mat into = bench::as_mat(work);
    bench::run_timed(state, [&] { swept.copyTo(into); });
}

void BM_PyrUpToLevel0(benchmark::State& state)
{
    Sweep& s = sweep();
    const cv::Mat one = bench::as_mat(s.image(1)).clone();
    cv::Mat zero = bench::as_mat(s.image(0)).clone();
    bench::run_timed(state, [&] { cv::pyrUp(one, zero, zero.size()); });
}

}  // namespace

BENCHMARK(BM_Make3DNormalSweeps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyrDownUpChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Make3DNormalsLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyrUpToLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Make3DFillMissingLevel0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyNormalsLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();
