// The de-noiser's floating-point images on a 4000 x 3000 picture (the
// centre of the bench photo) beside OpenCV on the same pixels, all cores:
// both sides run on the same row bands of one band runner, with OpenCV's
// own threads off, so each peer gets the same threads and the same split
// (the program's worker count). Every line runs once untimed, touching its
// output, and then reuses it.
//   conv2 with a 9-entry horizontal kernel   cv::sepFilter2D (same kernel)
//   from_pixel_map / to_pixel_map (8-bit)     cv::Mat::convertTo
//   to_ycbcr                                  cv::cvtColor COLOR_BGR2YCrCb
//   add                                       cv::add
#include "bench/support/BenchPeer.h"
#include "bench/support/BenchPictures.h"
#include "foundation/system/MultiThreadRectApply.h"
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"
#include "operations/advanced/denoise/SparseCpuFloatPixelMapType.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

namespace {

// Ten benchmark functions each pass one kind to run_case, which builds the kernels and outputs and
// hands a Work object to the band runner. The runner calls Work::run for a band of rows, and the
// kind selects the one kernel that runs there. Input pictures are function-local statics shared by
// all the lines and only read after they are built. Outputs live on run_case's stack and Work
// merely points at them, so they must outlast the timed run. The bands write to the same output
// without locking, which relies on their rows not overlapping.
constexpr int width = 4000;
constexpr int height = 3000;
using Image = CpuFloatPixelMapType<float>;

// The centre 4000 x 3000 of the 8-bit photo, as its own map.
const ZGeneralPixelMap& picture8()
{
    static const ZGeneralPixelMap map = [] {
        const ZGeneralPixelMap& photo = bench::photo(bgra8);
        // Halving the surplus centres the cut. The photo must be at least 4000 x 3000, or these
        // offsets turn negative and the rectangle leaves the picture.
        const int x0 = (bench::photo_w - width) / 2, y0 = (bench::photo_h - height) / 2;
        const ZGeneralPixelMap view(photo, ZIntRect(x0, y0, x0 + width, y0 + height));
        return ZGeneralPixelMap(view);
    }();
    return map;
}

const Image& picture()
{
    static const Image image(picture8());
    return image;
}

// A second picture for the two-operand kernels: the first mirrored.
const Image& other_picture()
{
    static const Image image = [] {
        cv::Mat flipped;
        // Flip code 1 mirrors left to right, so rows stay in place and a band reads the same row
        // numbers from both pictures.
        cv::flip(picture().inq_mat(), flipped, 1);
        return Image(flipped);
    }();
    return image;
}

const cv::Mat& picture_mat8()
{
    // picture8() returns a static, so the map behind this matrix lives until the program ends.
    static const cv::Mat m = bench::as_mat(picture8());
    return m;
}

// Every banded body: the band's rows of the work, on the band's thread.
struct Work {
    // The kind travels through the band runner as a plain int. Each of our kernels is followed by
    // its OpenCV counterpart.
    enum Kind {
        ours_conv,
        peer_conv,
        ours_from_map,
        peer_from_map,
        ours_to_map,
        peer_to_map,
        ours_ycbcr,
        peer_ycbcr,
        ours_add,
        peer_add
    };
    // The pointers are borrowed from run_case, and each case reads only those it needs; the
    // kernel, for instance, matters to ours_conv alone.
    const SparseCpuFloatPixelMapType<float>* kernel = nullptr;
    cv::Mat peer_kernel;
    Image* out = nullptr;
    cv::Mat* peer_out = nullptr;
    ZGeneralPixelMap* map_out = nullptr;

    // The parameter list has to match what the Bands alias expects: a rectangle and four ints.
    // Only the first int is used, as the kind.
    void run(ZIntRect& band, int kind, int, int, int)
    {
        const int y0 = band.y0, y1 = band.y1;
        const Image& in = picture();
        // cv::Range excludes its end, as the band does: a band from 0 to 750 covers rows 0 to 749.
        const cv::Range rows(y0, y1);
        switch (kind) {
        case ours_conv:
            kernel->conv2_thread(band, in, *out, 2, false);
            break;
        case peer_conv: {
            // This is a header onto the band's rows, not a copy. OpenCV keeps a destination whose
            // size and type already fit, so results land in peer_out; with another type it would
            // allocate a fresh buffer and peer_out would stay unwritten.
            cv::Mat target = (*peer_out)(rows, cv::Range::all());
            // The 1 x 1 column kernel leaves the vertical direction unchanged, so a band needs no
            // rows from its neighbours and cutting the picture does not alter the result. Pixels
            // beyond the left and right edges count as zero: at x = 0 four of the nine taps fall
            // outside, and a flat area keeps 5/9 of its value.
            cv::sepFilter2D(in.inq_mat()(rows, cv::Range::all()), target, -1, peer_kernel, cv::Mat::ones(1, 1, CV_32F),
                            cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
            break;
        }
        case ours_from_map: {
            // This constructor takes rows first, then columns (y0, y1, 0, width), while ZIntRect
            // below takes x0, y0, x1, y1. Swapping the two orders would still compile.
            Image rows_of(*out, y0, y1, 0, width);
            rows_of.from_pixel_map(ZGeneralPixelMap(picture8(), ZIntRect(0, y0, width, y1)));
            break;
        }
        case peer_from_map: {
            cv::Mat target = (*peer_out)(rows, cv::Range::all());
            // No scale is given, so the floats keep the 8-bit range of 0 to 255.
            picture_mat8()(rows, cv::Range::all()).convertTo(target, CV_32FC4);
            break;
        }
        case ours_to_map: {
            const Image rows_of(in, y0, y1, 0, width);
            ZGeneralPixelMap target(*map_out, ZIntRect(0, y0, width, y1));
            rows_of.to_pixel_map(target, bgra8, 1.0, 0.0);
            break;
        }
        case peer_to_map: {
            cv::Mat target = (*peer_out)(rows, cv::Range::all());
            // convertTo rounds to the nearest integer and clamps to 0..255, so floats outside that
            // range do not wrap.
            in.inq_mat()(rows, cv::Range::all()).convertTo(target, CV_8UC4);
            break;
        }
        case ours_ycbcr:
            in.to_ycbcr(*out, y0, y1);
            break;
        case peer_ycbcr: {
            cv::Mat target = (*peer_out)(rows, cv::Range::all());
            // The conversion accepts four channels but writes three, which is why run_case gives
            // this kind a CV_32FC3 output.
            cv::cvtColor(in.inq_mat()(rows, cv::Range::all()), target, cv::COLOR_BGR2YCrCb);
            break;
        }
        case ours_add:
            in.add(*out, other_picture(), y0, y1);
            break;
        case peer_add: {
            cv::Mat target = (*peer_out)(rows, cv::Range::all());
            cv::add(in.inq_mat()(rows, cv::Range::all()), other_picture().inq_mat()(rows, cv::Range::all()), target);
            break;
        }
        }
    }
};

using Bands = MultiThreadRectApply4Params<Work, int, int, int, int, &Work::run>;

void run_case(benchmark::State& state, int kind)
{
    // The guard must stay in scope through the timed run, since its setting is needed while the
    // bands call OpenCV.
    const bench::PeerThreads one(1);
    // Building both pictures here keeps their construction out of the bands, where the other
    // workers would wait on the static's initialisation.
    picture();
    other_picture();
    Work work;
    SparseCpuFloatPixelMapType<float> kernel(Image(9, 1, ZF_Pixel(1, 1, 1, 0))); // 9 positive entries
    kernel.normalise();
    work.kernel = &kernel;
    // Nine weights of 1/9 sum to 1, so flat areas away from the edges keep their value. The 1.0
    // matters: 1 / 9 in integers would be 0.
    work.peer_kernel = cv::Mat(1, 9, CV_32F, cv::Scalar(1.0 / 9));
    Image out(width, height, ZF_Pixel());
    cv::Mat peer_out;
    ZGeneralPixelMap map_out(width, height, bgra8);
    // Each type equals what OpenCV would choose for that call, so the band headers in Work::run
    // are written in place. Our own kinds leave peer_out empty because they never touch it.
    switch (kind) {
    case Work::peer_conv:
    case Work::peer_from_map:
    case Work::peer_add:
        peer_out.create(height, width, CV_32FC4);
        break;
    case Work::peer_to_map:
        peer_out.create(height, width, CV_8UC4);
        break;
    case Work::peer_ycbcr:
        peer_out.create(height, width, CV_32FC3);
        break;
    default:
        break;
    }
    work.out = &out;
    work.peer_out = &peer_out;
    work.map_out = &map_out;
    const ZIntRect all(0, 0, width, height);
    bench::run_timed(state, [&] { Bands::apply(&work, all, kind, 0, 0, 0); });
    // One pass counts 12,000,000 pixels, whichever kind runs.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(width) * height);
}

void BM_FloatConv2Horizontal9(benchmark::State& s) { run_case(s, Work::ours_conv); }
void BM_FloatConv2Horizontal9_OpenCvSepFilter2D(benchmark::State& s) { run_case(s, Work::peer_conv); }
void BM_FloatFromPixelMap8(benchmark::State& s) { run_case(s, Work::ours_from_map); }
void BM_FloatFromPixelMap8_OpenCvConvertTo(benchmark::State& s) { run_case(s, Work::peer_from_map); }
void BM_FloatToPixelMap8(benchmark::State& s) { run_case(s, Work::ours_to_map); }
void BM_FloatToPixelMap8_OpenCvConvertTo(benchmark::State& s) { run_case(s, Work::peer_to_map); }
void BM_FloatToYCbCr(benchmark::State& s) { run_case(s, Work::ours_ycbcr); }
void BM_FloatToYCbCr_OpenCvCvtColor(benchmark::State& s) { run_case(s, Work::peer_ycbcr); }
void BM_FloatAdd(benchmark::State& s) { run_case(s, Work::ours_add); }
void BM_FloatAdd_OpenCvAdd(benchmark::State& s) { run_case(s, Work::peer_add); }

} // namespace

// Wall-clock time is what counts here, because the CPU time of the calling thread leaves out work
// done on the band runner's other threads.
BENCHMARK(BM_FloatConv2Horizontal9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatConv2Horizontal9_OpenCvSepFilter2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatFromPixelMap8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatFromPixelMap8_OpenCvConvertTo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToPixelMap8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToPixelMap8_OpenCvConvertTo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToYCbCr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatToYCbCr_OpenCvCvtColor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatAdd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloatAdd_OpenCvAdd)->Unit(benchmark::kMillisecond)->UseRealTime();
