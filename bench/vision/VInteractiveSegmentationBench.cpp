// The interactive superpixel segmentation on a 12-megapixel photo (the
// wallpaper DarkestHour enlarged to 4000 x 3000 with ImageMagick; it gives
// about 300 superpixels where the smooth Path gives 50) at its working
// size of 1000 x 750, each step beside the floor that its parts'
// benchmarks set, OpenCV on the same thread count as ours:
// - pre-processing (SLIC, the texton and colour descriptions, the pairwise
//   term) against cv::ximgproc's SLIC plus the texton description's OpenCV
//   floor (filter bank and brute-force word search);
// - one label change with 8 labels active (its score row and the MRF)
//   against libmaxflow cutting the expansion graphs of the same labelling;
// - one scribble across the picture with its report against a plain
//   relabelling loop over the same mask and segment map: every crossed
//   pixel takes its superpixel's new part (made on first meeting), then one
//   label per segment (the undo that restores the scene is not timed on
//   either side); the nearest-neighbour matching that splitting the crossed
//   superpixels would need is reported beside;
// - cv::grabCut, 5 iterations, seeded with discs of radius 4 at the same
//   label points (the changed label against the other seven), beside.
// The trained data are the tests' folder (a dictionary learned from three
// test photos, hand-set weights): the cost of a step does not depend on the
// weights' values.
#include "bench/support/BenchPeer.h"
#include "bench/vision/SegmentationFloors.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr unsigned run_seed = 64;
constexpr int full_width = 4000, full_height = 3000;

struct Scene {
    bool ok = false;
    VArray image;  // working size
    cv::Mat rgb;
    std::unique_ptr<InteractiveSPSegmentation> engine;
    std::vector<SegmentationLabel> labels;  // ids 1 to 8
};

std::unique_ptr<ZGeneralPixelMap> twelve_megapixels()
{
    const QString wallpaper = QStringLiteral("/usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg");
    const QString convert = QStandardPaths::findExecutable("convert");
    static QTemporaryDir dir;
    const QString enlarged = dir.filePath("photo.jpg");
    if (convert.isEmpty() || !QFile::exists(wallpaper))
        return nullptr;
    QProcess process;
    process.start(convert, {wallpaper, "-resize", QString("%1x%2!").arg(full_width).arg(full_height), "-quality",
                            "92", enlarged});
    process.waitForFinished(300000);
    const QImage photo(enlarged);
    if (photo.width() != full_width || photo.height() != full_height)
        return nullptr;
    // The pixel map of a QImage holds its last row first; a net image holds
    // the top row first.
    return std::make_unique<ZGeneralPixelMap>(photo.mirrored());
}

Scene& scene()
{
    static Scene* s = [] {
        auto* out = new Scene;
        const std::unique_ptr<ZGeneralPixelMap> photo = twelve_megapixels();
        if (!photo || seg_data::folder().isEmpty())
            return out;
        const VWorkingImage working(*photo);
        out->image = working.inq_array();
        out->rgb = cv::Mat(out->image.inq_no_rows(), out->image.inq_no_cols(), CV_8UC3);
        for (int r = 0; r < out->rgb.rows; ++r)
            for (int c = 0; c < out->rgb.cols; ++c)
                for (int l = 0; l < 3; ++l)
                    out->rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(out->image.inq(r, c, l));
        out->engine = std::make_unique<InteractiveSPSegmentation>(VString(seg_data::folder()));
        out->engine->set_image(out->image, working.inq_scale(), false);
        out->engine->pre_process_image();
        const LabelType types[8] = {LT_SKY,   LT_WATER,    LT_TREE, LT_BUILDING,
                                    LT_GRASS, LT_MOUNTAIN, LT_ROCK, LT_GROUND};
        for (int k = 0; k < 8; ++k) {
            SegmentationLabel label;
            label.type = types[k];
            label.x = (k % 4) * 1000 + 500;
            label.y = (k / 4) * 1500 + 750;
            label.id = uint8_t(k + 1);
            label.enabled = true;
            out->labels.push_back(label);
            out->engine->update_sp_classification(label);
        }
        out->ok = true;
        return out;
    }();
    return *s;
}

bool ready(benchmark::State& state)
{
    if (scene().ok)
        return true;
    state.SkipWithError("no 12-megapixel photo (plasma-workspace-wallpapers, imagemagick) or no data folder");
    return false;
}

void BM_PreProcess_Ours(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    // A second engine, so that the scene's keeps its labels.
    InteractiveSPSegmentation engine{VString(seg_data::folder())};
    bench::run_timed(state, [&] {
        engine.set_image(s.image, 0.25, false);
        engine.pre_process_image();
    });
    state.counters["superpixels"] = double(engine.inq_no_superpixels());
}

void BM_PreProcess_SlicTextonFloor(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    const auto* texton = dynamic_cast<const VSegmentDescriptorMULTI*>(s.engine->inq_texton_descriptor());
    VArray whitened;
    cv::Mat queries, centres, lab, labels;
    segmentation_floors::texton_search_rows(*texton->inq_texton_words(), s.image, whitened, queries, centres);
    segmentation_floors::OpenCvFilterBank bank;
    for (cv::Mat& m : bank.out)
        m.create(s.rgb.rows, s.rgb.cols, CV_64F);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<cv::DMatch> matches;
    bench::run_timed(state, [&] {
        segmentation_floors::opencv_slic(s.rgb, 350, lab, labels);
        bank.run(s.rgb);
        matcher.match(queries, centres, matches);
        benchmark::DoNotOptimize(matches.data());
    });
}

void BM_LabelChange_Ours(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    bench::run_timed(state, [&] {
        VRandSeed(run_seed);
        s.engine->update_sp_classification(s.labels.back());
    });
    state.counters["superpixels"] = double(s.engine->inq_score_rows().inq_no_cols());
}

void BM_LabelChange_MaxflowFloor(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    VRandSeed(run_seed);
    s.engine->update_sp_classification(s.labels.back());
    // The MRF's own terms: one cost row per active label, positions in
    // label-id order.
    const VArray& scores = s.engine->inq_score_rows();
    const int n = scores.inq_no_cols();
    VArray unary(8, n), positions(1, n);
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < n; ++i)
            unary.set(k, i, 1.0 - scores.inq(k + 1, i));
    for (int i = 0; i < n; ++i)
        positions.set(i, s.engine->inq_sp_classification().inq(i) - 1.0);
    const std::vector<segmentation_floors::CutGraph> graphs =
        segmentation_floors::record_expansions(unary, s.engine->inq_pairwise(), positions, run_seed);
    std::vector<double> sides;
    bench::run_timed(state, [&] { segmentation_floors::cut_all(graphs, sides); });
    state.counters["graphs"] = double(graphs.size());
    benchmark::DoNotOptimize(sides.data());
}

// A stroke 10 pixels high across the middle of the working picture.
struct Stroke {
    ZGeneralPixelMap mask{1000, 750, grey8};
    VRect box;
    std::vector<VPoint2D> centre_line;
    Stroke()
    {
        for (int y = 0; y < 750; ++y)
            std::memset(mask.inq_row(y), 0, 1000);
        for (int y = 370; y < 380; ++y)
            std::memset(mask.inq_row(y) + 100, 255, 800);
        box.set_from_top_left(VPoint2D(0.0, 0.0), 1000.0, 750.0);
        for (int x = 100; x < 900; x += 4)
            centre_line.emplace_back(x, 375);
    }
};

void BM_Scribble_Ours(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    const Stroke stroke;
    VArrayInt labels;
    std::set<int> touched;
    VRect changed;
    s.engine->compute_sp_labels(labels, touched, changed, 10);
    auto scribble_and_undo = [&](benchmark::State* timing) {
        VScribbledSegmentationChanges changes;
        s.engine->add_scribble(stroke.mask, 9, stroke.box, changes);
        s.engine->compute_sp_labels(labels, touched, changed, 10);
        if (timing)
            timing->PauseTiming();
        s.engine->undo_changes(changes);
        s.engine->compute_sp_labels(labels, touched, changed, 10);
        if (timing)
            timing->ResumeTiming();
    };
    scribble_and_undo(nullptr);
    for (auto _ : state)
        scribble_and_undo(&state);
    state.counters["superpixels"] = double(s.engine->inq_no_superpixels());
}

void BM_Scribble_RelabelFloor(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    const Stroke stroke;
    const VArrayInt& map = s.engine->inq_segmentation().inq_segment_map();
    const int rows = map.inq_no_rows(), cols = map.inq_no_cols();
    const int n_sp = s.engine->inq_no_superpixels();
    std::vector<int> ids(map.inq_data_ptr(), map.inq_data_ptr() + size_t(rows) * size_t(cols));
    const std::vector<int> unscribbled = ids;
    // The label of every superpixel before the scribble, as the report has
    // them.
    VArrayInt reported;
    std::set<int> touched;
    VRect changed;
    s.engine->compute_sp_labels(reported, touched, changed, 10);
    std::vector<int> part(size_t(n_sp), -1);
    std::vector<int> labels;
    auto scribble_and_undo = [&](benchmark::State* timing) {
        int next = n_sp;
        for (int y = 0; y < rows && y < stroke.mask.inq_height(); ++y) {
            const uint8_t* mask_row = stroke.mask.inq_row(y);
            int* id_row = ids.data() + size_t(y) * size_t(cols);
            for (int x = 0; x < cols && x < stroke.mask.inq_width(); ++x) {
                if (mask_row[x] <= 127)
                    continue;
                int& p = part[size_t(id_row[x])];
                if (p < 0)
                    p = next++;
                id_row[x] = p;
            }
        }
        labels.resize(size_t(next));
        for (int i = 0; i < n_sp; ++i)
            labels[size_t(i)] = reported.inq(0, i);
        for (int i = n_sp; i < next; ++i)
            labels[size_t(i)] = 9;
        benchmark::DoNotOptimize(labels.data());
        if (timing)
            timing->PauseTiming();
        ids = unscribbled;
        std::fill(part.begin(), part.end(), -1);
        if (timing)
            timing->ResumeTiming();
    };
    scribble_and_undo(nullptr);
    for (auto _ : state)
        scribble_and_undo(&state);
    state.counters["superpixels"] = double(n_sp);
}

void BM_Scribble_SplitFloor(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    const Stroke stroke;
    std::set<int> crossed;
    for (int y = 370; y < 380; ++y)
        for (int x = 100; x < 900; ++x)
            crossed.insert(*s.engine->inq_superpixel_ptr(x, y));
    const segmentation_floors::SplitFloor floor(s.image, s.engine->inq_segmentation(), crossed, stroke.centre_line);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> matches(floor.queries.size());
    bench::run_timed(state, [&] {
        floor.match(matcher, matches);
        benchmark::DoNotOptimize(matches.data());
    });
    state.counters["crossed"] = double(crossed.size());
}

void BM_GrabCutFiveIterations(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = scene();
    cv::Mat seeds(s.rgb.rows, s.rgb.cols, CV_8U, cv::Scalar(cv::GC_PR_BGD));
    for (const SegmentationLabel& label : s.labels) {
        const cv::Point at(label.x / 4, label.y / 4);
        cv::circle(seeds, at, 4, cv::Scalar(label.id == s.labels.back().id ? cv::GC_FGD : cv::GC_BGD), cv::FILLED);
    }
    cv::Mat mask, background, foreground;
    bench::run_timed(state, [&] {
        seeds.copyTo(mask);
        cv::grabCut(s.rgb, mask, cv::Rect(), background, foreground, 5, cv::GC_INIT_WITH_MASK);
        benchmark::DoNotOptimize(mask.data);
    });
}

}  // namespace

BENCHMARK(BM_PreProcess_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreProcess_SlicTextonFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LabelChange_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LabelChange_MaxflowFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scribble_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scribble_RelabelFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scribble_SplitFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabCutFiveIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
