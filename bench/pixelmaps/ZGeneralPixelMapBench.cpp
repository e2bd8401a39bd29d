// Copy and conversion speed of ZGeneralPixelMap on a 6000 x 4000 picture
// (24 megapixels, a normal camera frame), beside OpenCV's cv::Mat::copyTo and
// cv::Mat::convertTo on the same pixels. Bytes per second count the bytes
// read plus the bytes written.
//
// The conversions are not bit-for-bit the same: convertTo rounds
// (scale 1/256 when narrowing) where the pixel maps keep the high byte; the
// widening x 257 is exact in both.
#include "bench/support/BenchPeer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// Times whole-picture copies, depth conversions and colour-to-grey on pixel maps, most of them
// paired with an OpenCV call on the same noise. Each benchmark builds and fills its maps first,
// then hands one repeated step to bench::run_timed, and afterwards turns the iteration count into
// bytes per second. The OpenCV side works through cv::Mat headers laid over pixel maps, so both
// sides use the same memory layout. The in-place conversion runs its own loop, because it needs a
// new map for every pass.
constexpr int width = 6000;
constexpr int height = 4000;

void fill_noise(ZGeneralPixelMap& m)
{
    // The fixed seed gives the same noise in every run, so paired benchmarks read identical
    // pixels.
    std::mt19937 gen(7);
    const size_t row_bytes = static_cast<size_t>(m.inq_width()) * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y) {
        uint8_t* row = m.inq_row(y);
        // There is no tail handling: row_bytes must be a multiple of 4, or the last memcpy would
        // write past the row's pixels. A bgra8 row is 6000 x 4 = 24000 bytes, which takes 6000
        // draws.
        for (size_t i = 0; i < row_bytes; i += 4) {
            const uint32_t v = gen();
            std::memcpy(row + i, &v, 4);
        }
    }
}

// A cv::Mat over the map's pixels (no copy).
cv::Mat mat_of(ZGeneralPixelMap& m, int cv_type)
{
    // The stride is passed on so that OpenCV steps over any row padding. The Mat doesn't own the
    // pixels, so the map must outlive it.
    return cv::Mat(m.inq_height(), m.inq_width(), cv_type, m.inq_data(), static_cast<size_t>(m.inq_row_stride()));
}

int64_t map_bytes(int type)
{
    return int64_t(width) * height * ZGeneralPixelMap::inq_bytes_per_pixel(type);
}

void set_bytes(benchmark::State& state, int source_type, int destination_type)
{
    // Call this after the timed loop, when state.iterations() holds the final count. For bgra8 to
    // bgra16 one iteration counts 96,000,000 + 192,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * (map_bytes(source_type) + map_bytes(destination_type)));
}

// ---- Same-type copies -------------------------------------------------------------

void BM_PixelMap_Copy(benchmark::State& state, int type)
{
    ZGeneralPixelMap source(width, height, type);
    ZGeneralPixelMap destination(width, height, type);
    fill_noise(source);
    // Touching the destination here keeps the cost of its first writes out of the timing.
    destination.clear();
    bench::run_timed(state, [&] {
        destination.copy_from(source);
        // Makes the compiler assume that memory is read here, so it can't drop the stores of the
        // copy.
        benchmark::ClobberMemory();
    });
    set_bytes(state, type, type);
}

void BM_OpenCV_CopyTo(benchmark::State& state, int type, int cv_type)
{
    ZGeneralPixelMap source(width, height, type);
    ZGeneralPixelMap destination(width, height, type);
    fill_noise(source);
    destination.clear();
    const cv::Mat s = mat_of(source, cv_type);
    // The size and type already match the source, so copyTo writes into this map's block instead
    // of allocating another.
    cv::Mat d = mat_of(destination, cv_type);
    bench::run_timed(state, [&] {
        s.copyTo(d);
        benchmark::ClobberMemory();
    });
    set_bytes(state, type, type);
}

// A view: rows are not contiguous, so the copy goes row by row.
void BM_PixelMap_CopyView(benchmark::State& state, int type)
{
    ZGeneralPixelMap source(width, height, type);
    ZGeneralPixelMap destination(width, height, type);
    fill_noise(source);
    destination.clear();
    const ZIntRect inner(8, 8, width - 8, height - 8);
    const ZGeneralPixelMap view(source, inner);
    bench::run_timed(state, [&] {
        destination.copy_area(view, view.inq_rect(), ZIntPoint(8, 8));
        benchmark::ClobberMemory();
    });
    // set_bytes would count the border too, so the sum is made here from the inner rectangle. For
    // bgra8 that is 5984 x 3984 x 4 bytes, doubled for read and write: 190,722,048.
    state.SetBytesProcessed(state.iterations() * 2 * int64_t(inner.inq_width()) * inner.inq_height() *
                            ZGeneralPixelMap::inq_bytes_per_pixel(type));
}

// ---- Depth conversions ----------------------------------------------------------------

void BM_PixelMap_Convert(benchmark::State& state, int source_type, int destination_type)
{
    ZGeneralPixelMap source(width, height, source_type);
    ZGeneralPixelMap destination(width, height, destination_type);
    fill_noise(source);
    destination.clear();
    bench::run_timed(state, [&] {
        // The same call as in the plain copy; the differing map types make it convert.
        destination.copy_from(source);
        benchmark::ClobberMemory();
    });
    set_bytes(state, source_type, destination_type);
}

void BM_OpenCV_ConvertTo(benchmark::State& state, int source_type, int destination_type)
{
    ZGeneralPixelMap source(width, height, source_type);
    ZGeneralPixelMap destination(width, height, destination_type);
    fill_noise(source);
    destination.clear();
    // Any source type other than bgra8 is taken as 16-bit, so the arguments must be bgra8 and
    // bgra16, in either order.
    const bool widen = source_type == bgra8;
    const cv::Mat s = mat_of(source, widen ? CV_8UC4 : CV_16UC4);
    cv::Mat d = mat_of(destination, widen ? CV_16UC4 : CV_8UC4);
    bench::run_timed(state, [&] {
        // Widening maps 255 to 255 x 257 = 65535. Narrowing 384 gives 1.5, which rounds to 2,
        // where the high byte is 1; 65535 gives just under 256 and saturates to 255.
        s.convertTo(d, widen ? CV_16U : CV_8U, widen ? 257.0 : 1.0 / 256.0);
        benchmark::ClobberMemory();
    });
    set_bytes(state, source_type, destination_type);
}

// In place, with the allocation of the new block.
void BM_PixelMap_ConvertInPlace(benchmark::State& state, int source_type)
{
    ZGeneralPixelMap source(width, height, source_type);
    fill_noise(source);
    for (auto _ : state) {
        state.PauseTiming();
        // The conversion changes the map's type, so each pass starts from a new one, built while
        // the clock is stopped. Its destruction at the end of the pass is timed.
        ZGeneralPixelMap m(source);
        state.ResumeTiming();
        if (source_type == bgra8)
            m.convert_to_16bit();
        else
            m.convert_to_8bit();
        benchmark::DoNotOptimize(m.inq_data());
    }
    set_bytes(state, source_type, source_type == bgra8 ? bgra16 : bgra8);
}

// ---- Colour to grey -----------------------------------------------------------------------

void BM_PixelMap_ColourToGrey(benchmark::State& state)
{
    ZGeneralPixelMap source(width, height, bgra8);
    ZGeneralPixelMap destination(width, height, grey8);
    fill_noise(source);
    destination.clear();
    bench::run_timed(state, [&] {
        // The grey8 destination selects the conversion.
        destination.copy_from(source);
        benchmark::ClobberMemory();
    });
    set_bytes(state, bgra8, grey8);
}

void BM_OpenCV_CvtColorToGrey(benchmark::State& state)
{
    ZGeneralPixelMap source(width, height, bgra8);
    ZGeneralPixelMap destination(width, height, grey8);
    fill_noise(source);
    destination.clear();
    const cv::Mat s = mat_of(source, CV_8UC4);
    // Must stay single-channel and of the source's size, or cvtColor would allocate its own output
    // and leave this map unused.
    cv::Mat d = mat_of(destination, CV_8UC1);
    bench::run_timed(state, [&] {
        cv::cvtColor(s, d, cv::COLOR_BGRA2GRAY);
        benchmark::ClobberMemory();
    });
    set_bytes(state, bgra8, grey8);
}

} // namespace

// The first bgra8 is only the label in the benchmark's name; the arguments after it are passed to
// the function.
BENCHMARK_CAPTURE(BM_PixelMap_Copy, bgra8, bgra8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_CopyTo, bgra8, bgra8, CV_8UC4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_Copy, bgra16, bgra16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_CopyTo, bgra16, bgra16, CV_16UC4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_CopyView, bgra8, bgra8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_CopyView, bgra16, bgra16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_Convert, bgra8_to_bgra16, bgra8, bgra16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_ConvertTo, bgra8_to_bgra16, bgra8, bgra16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_Convert, bgra16_to_bgra8, bgra16, bgra8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCV_ConvertTo, bgra16_to_bgra8, bgra16, bgra8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_ConvertInPlace, bgra8_to_bgra16, bgra8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PixelMap_ConvertInPlace, bgra16_to_bgra8, bgra16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelMap_ColourToGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_CvtColorToGrey)->Unit(benchmark::kMillisecond);
