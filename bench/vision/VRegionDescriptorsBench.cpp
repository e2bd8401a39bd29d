// Region descriptors of 10,000 64 x 64 regions of a photo: our HOG beside
// cv::HOGDescriptor::compute with the same window, 16-pixel blocks, 8-pixel
// stride and cells and 9 bins; our LBP and four-patch LBP of the same
// regions beside them. Each side describes the regions one after another
// on one thread (the descriptors are serial), into reused outputs.
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/region/VRegionDescriptorFPLBP.h"
#include "vision/descriptors/region/VRegionDescriptorHOG.h"
#include "vision/descriptors/region/VRegionDescriptorLBP.h"
#include "vision/core/array/VArray.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <QImage>
#include <QString>

#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int side = 64;
constexpr int distinct_regions = 500;
constexpr int passes = 20;  // 10,000 regions per iteration

struct Regions {
    std::vector<VArray> ours;
    std::vector<cv::Mat> peer;  // the same grey values as bytes
};

const Regions& regions()
{
    static const Regions r = [] {
        Regions out;
        QImage photo(inq_source_path("/tests/data/photos/building.jpg"));
        photo = photo.convertToFormat(QImage::Format_Grayscale8);
        const int across = photo.width() / side, down = photo.height() / side;
        for (int i = 0; i < distinct_regions; ++i) {
            // Whole regions on the grid, then the grid shifted by half a
            // region, as long as regions last.
            const int k = i % (across * down), shift = (i / (across * down)) % 2 ? side / 2 : 0;
            const int x0 = (k % across) * side + (k % across < across - 1 ? shift : 0);
            const int y0 = (k / across) * side + (k / across < down - 1 ? shift : 0);
            VArray a(side, side);
            cv::Mat m(side, side, CV_8U);
            for (int y = 0; y < side; ++y) {
                const uchar* row = photo.constScanLine(y0 + y);
                for (int x = 0; x < side; ++x) {
                    a.set(y, x, double(row[x0 + x]));
                    m.at<uchar>(y, x) = row[x0 + x];
                }
            }
            out.ours.push_back(a);
            out.peer.push_back(m);
        }
        return out;
    }();
    return r;
}

void describe_all(VRegionDescriptorBase& d, VArray& out)
{
    const Regions& r = regions();
    for (int p = 0; p < passes; ++p)
        for (const VArray& region : r.ours)
            out = d.compute(region);
}

void BM_HOG10kRegions64(benchmark::State& state)
{
    VRegionDescriptorHOG hog;
    hog.set_image_size(side, side, true);
    VArray out;
    bench::run_timed(state, [&] { describe_all(hog, out); });
}
BENCHMARK(BM_HOG10kRegions64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HOG10kRegions64_OpenCV(benchmark::State& state)
{
    bench::PeerThreads threads(1);
    const Regions& r = regions();
    cv::HOGDescriptor hog(cv::Size(side, side), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9);
    std::vector<float> out;
    bench::run_timed(state, [&] {
        for (int p = 0; p < passes; ++p)
            for (const cv::Mat& region : r.peer)
                hog.compute(region, out);
    });
}
BENCHMARK(BM_HOG10kRegions64_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LBP10kRegions64(benchmark::State& state)
{
    VRegionDescriptorLBP lbp;
    lbp.set_descriptor_parameters(1.0, 8, 16, 16, 0.0, 0.0, 0.2);
    lbp.set_image_size(side, side, true);
    VArray out;
    bench::run_timed(state, [&] { describe_all(lbp, out); });
}
BENCHMARK(BM_LBP10kRegions64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FPLBP10kRegions64(benchmark::State& state)
{
    VRegionDescriptorFPLBP fplbp;
    fplbp.set_image_size(side, side, true);
    VArray out;
    bench::run_timed(state, [&] { describe_all(fplbp, out); });
}
BENCHMARK(BM_FPLBP10kRegions64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
