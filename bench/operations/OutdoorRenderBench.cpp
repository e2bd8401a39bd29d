// Outdoor Render on a 24-megapixel photo beside OpenCV in the same run: the
// relighting kernel (depth mode with and without a cloud-shadow texture,
// light from the upper left, the shading tables built once outside the
// timing) against
// cv::multiply of the photo by a per-channel factor map of the same size
// and type with the kernel's scale (the factor of one is 127, or 32767 at
// 16 bits), the peer cut into the same row bands on OpenCV's pool set to the
// program's worker count. The peer is a floor: it looks nothing up and
// computes no factor. Both sides run once untimed, then reuse their
// outputs. A second line times set_lighting, the per-render table build.
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "operations/advanced/relight/OutdoorRenderInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace {

using bench::as_mat;
using bench::photo_h;
using bench::photo_w;

const ZF_Pixel shadows(0.15, 0.15, 0.25, 1.0);
const ZF_Pixel highlights(0.66, 0.57, 0.48, 1.0);

// A normal map of the photo's size: the lower half facing up (the ground),
// the upper half turning from left to right.
const ZGeneralPixelMap& normal_map(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, type);
        cv::Mat mat = as_mat(*m);
        const double top = type == bgra16 ? 65535.0 : 255.0;
        const double zero = type == bgra16 ? 32767.0 : 127.0;
        for (int y = 0; y < photo_h; ++y)
            for (int x = 0; x < photo_w; ++x) {
                const bool ground = y >= photo_h / 2;
                const double nx = ground ? 0.0 : (2.0 * x / photo_w - 1.0) * 0.8;
                const double v[4] = {zero + zero * nx, ground ? 0.0 : zero, zero, top};
                if (type == bgra16)
                    for (int c = 0; c < 4; ++c)
                        mat.at<cv::Vec<uint16_t, 4>>(y, x)[c] = static_cast<uint16_t>(v[c]);
                else
                    for (int c = 0; c < 4; ++c)
                        mat.at<cv::Vec4b>(y, x)[c] = static_cast<uint8_t>(v[c]);
            }
    }
    return *m;
}

const ZGeneralPixelMap& texture(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = std::make_unique<ZGeneralPixelMap>(1024, 768, type);
        cv::randu(as_mat(*m), 0, type == bgra16 ? 65535 : 255);
    }
    return *m;
}

std::unique_ptr<OutdoorRenderInternal> lit_kernel(int type, bool shadows_on = true)
{
    std::unique_ptr<OutdoorRenderInternal> k;
    if (type == bgra8)
        k = std::make_unique<OutdoorRenderInternalTyped<uint8_t, uint32_t>>();
    else
        k = std::make_unique<OutdoorRenderInternalTyped<uint16_t, uint64_t>>();
    k->set_size(photo_w, photo_h);
    k->set_has_texture(shadows_on);
    k->set_lighting(shadows, highlights, -0.5f, 0.4f, 0.5f, 1.0f);
    return k;
}

void BM_OutdoorRender_Kernel(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const bool shadows_on = state.range(1) != 0;
    std::unique_ptr<OutdoorRenderInternal> k = lit_kernel(type, shadows_on);
    auto& in = const_cast<ZGeneralPixelMap&>(bench::photo(type));
    auto& normals = const_cast<ZGeneralPixelMap&>(normal_map(type));
    auto& depth = const_cast<ZGeneralPixelMap&>(bench::ramp_mask(type));
    auto& clouds = const_cast<ZGeneralPixelMap&>(texture(type));
    ZGeneralPixelMap out(photo_w, photo_h, type);
    bench::run_timed(state, [&] {
        bench::run_banded(*k, {&in, &normals, &depth, shadows_on ? &clouds : nullptr, nullptr}, out);
        benchmark::DoNotOptimize(out.inq_data());
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
// Args: 8 or 16 bits (0, 1); without or with the cloud-shadow texture.
BENCHMARK(BM_OutdoorRender_Kernel)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OutdoorRender_OpenCV_MultiplyFloor(benchmark::State& state)
{
    const int type = state.range(0) == 0 ? bgra8 : bgra16;
    const cv::Mat in = as_mat(bench::photo(type));
    cv::Mat factors(in.size(), in.type());
    cv::randu(factors, 0, type == bgra16 ? 65535 : 255);
    const double scale = type == bgra16 ? 1.0 / 32767.0 : 1.0 / 127.0;
    cv::Mat out(in.size(), in.type());
    bench::run_timed(state, [&] {
        cv::parallel_for_(cv::Range(0, photo_h), [&](const cv::Range& rows) {
            cv::Mat o = out.rowRange(rows);
            cv::multiply(in.rowRange(rows), factors.rowRange(rows), o, scale);
        });
        benchmark::DoNotOptimize(out.data);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(photo_w) * photo_h);
}
BENCHMARK(BM_OutdoorRender_OpenCV_MultiplyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lighting values and the blurred shading table, as every render
// builds them on the editor thread (with the soften tables too for Arg 1).
void BM_OutdoorRender_SetLighting(benchmark::State& state)
{
    std::unique_ptr<OutdoorRenderInternal> k = lit_kernel(bgra8);
    k->set_has_soften(state.range(0) != 0);
    float h = -0.5f;
    bench::run_timed(state, [&] {
        h = h > 0.5f ? -0.5f : h + 0.01f;
        k->set_lighting(shadows, highlights, h, 0.4f, 0.5f, 1.0f);
        benchmark::DoNotOptimize(k->inq_shading_table(0).inq_data());
    });
}
BENCHMARK(BM_OutdoorRender_SetLighting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
