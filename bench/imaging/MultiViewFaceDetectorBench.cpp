// The face-finding engine on messi5.jpg enlarged to a width of 800 (by
// ImageMagick, as the program's users' photos come resized) and on a
// 12-megapixel photo without a face (where every level is searched),
// against the same level images, rotations and OpenCV cascade runs made one
// after another on one thread; one view at one level against one
// detectMultiScale with the same cascade; the whole faceless search with
// its cascades run through OpenCV's detectMultiScale, as the search ran
// them before its own scan (before/after); and the creation of a first and
// of a second detector on the same cascade files.
//
// Threads: with argument 0 both sides run on the program's worker count
// (the engine's workers, and OpenCV's pool set to the same count for both);
// that is the fair comparison. With argument 1 OpenCV's own loops run on
// one thread on both sides, so the engine's line still uses its workers
// and the sequential line one thread: that pair measures what the engine's
// threading gains, it is not a peer comparison. Both sides run once
// untimed first (worker copies, cascade set-up) and allocate their small
// level images every iteration alike, through OpenCV.
#include "bench/support/BenchPeer.h"
#include "imaging/multiviewfacedetector/CascadeScan.h"
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include "foundation/system/ZProcessor.h"

#include "tests/imaging/support/FaceTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

const cv::Mat& enlarged_photo()
{
    static const cv::Mat photo = [] {
        QTemporaryDir folder;
        const QString target = folder.filePath("messi800.png");
        const int status = QProcess::execute(
            "convert", {inq_source_path("") + "/tests/data/photos/messi5.jpg", "-resize", "800x", target});
        return status == 0 ? cv::imread(target.toStdString(), cv::IMREAD_GRAYSCALE) : cv::Mat();
    }();
    return photo;
}

// OpenCV's threads for the benchmark's argument: 1, or the program's count.
int opencv_threads(const benchmark::State& state)
{
    return state.range(0) == 1 ? 1 : bench::same_threads();
}

MultiViewFaceDetector& shared_detector()
{
    static MultiViewFaceDetector detector(facetest::face_folder().c_str(), false);
    return detector;
}

// The levels the engine searches on the photo before it stops.
int last_level_searched()
{
    static const int level = [] {
        const auto faces = shared_detector().detect_faces(enlarged_photo(), 0);
        return faces.empty() ? 3 : faces.front().detectedScaleID;
    }();
    return level;
}

// The engine's work for one photo, level by level up to the level where it
// stops, made one OpenCV call after another: the same smoothing,
// resampling, rotations, mirror copies and cascade runs.
size_t sequential_search(std::vector<cv::CascadeClassifier>& cascades, const MultiViewFaceDetectorParams& p,
                         const cv::Mat& image, int lastLevel)
{
    size_t found = 0;
    for (int level = 0; level <= lastLevel; ++level) {
        const double s = p.scales[level];
        const double pad = p.pads[level];
        const int w1 = static_cast<int>(std::ceil(image.cols / s));
        const int h1 = static_cast<int>(std::ceil(image.rows / s));
        const int W = pad > 1 ? 2 * static_cast<int>(std::ceil(w1 * 0.5 * pad)) : w1;
        const int H = pad > 1 ? 2 * static_cast<int>(std::ceil(h1 * 0.5 * pad)) : h1;
        const int ox = static_cast<int>(std::ceil((W - w1) * 0.5));
        const int oy = static_cast<int>(std::ceil((H - h1) * 0.5));
        cv::Mat resampled = image;
        if (!(s == 1 && pad <= 1)) {
            cv::Mat smoothed;
            cv::GaussianBlur(image, smoothed, cv::Size(0, 0), p.antiAliasAmount * s, p.antiAliasAmount * s,
                             cv::BORDER_REFLECT);
            cv::warpAffine(smoothed, resampled, cv::Matx23d(1 / s, 0, ox, 0, 1 / s, oy), cv::Size(W, H),
                           cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        }
        cv::Mat levelImage;
        cv::GaussianBlur(resampled, levelImage, cv::Size(0, 0), p.antiAliasAmount * 0.5, p.antiAliasAmount * 0.5,
                         cv::BORDER_REFLECT);
        const int angles = s >= 2 ? p.numRotations : p.maxAngleFullScale;
        const cv::Point2f centre(static_cast<float>(levelImage.cols / 2), static_cast<float>(levelImage.rows / 2));
        for (int r = 0; r < angles; ++r) {
            cv::Mat rotated;
            cv::warpAffine(levelImage, rotated, cv::getRotationMatrix2D(centre, p.rotationAngles[r], 1.0),
                           levelImage.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::Mat mirrored;
            cv::flip(rotated, mirrored, 1);
            for (int view = 0; view < p.numViews; ++view) {
                std::vector<cv::Rect> faces;
                const int size = static_cast<int>(p.minFaceSize);
                cascades[p.viewCascade[view]].detectMultiScale(p.viewMirrored[view] ? mirrored : rotated, faces,
                                                               p.scaleFactor, static_cast<int>(p.minNeighbours), 0,
                                                               cv::Size(size, size));
                found += faces.size();
            }
        }
    }
    return found;
}

const char* const not_enlarged = "ImageMagick's convert could not enlarge the photo";
const char* const not_read = "the faceless photo could not be read";

// False, with the line skipped, when its photo could not be made.
bool have_photo(benchmark::State& state, const cv::Mat& photo, const char* missing)
{
    if (photo.empty())
        state.SkipWithError(missing);
    return !photo.empty();
}

// The photo as the search works on it: reduced to fit maxWidth x
// maxHeight when larger, as detect_faces does.
void working_image(const cv::Mat& photo, const MultiViewFaceDetectorParams& params, cv::Mat& out)
{
    const double s0 = std::min({1.0, static_cast<double>(params.maxWidth) / photo.cols,
                                static_cast<double>(params.maxHeight) / photo.rows});
    if (s0 < 1)
        cv::resize(photo, out, cv::Size(), s0, s0, cv::INTER_AREA);
    else
        out = photo;
}

// Our search of photo on the program's workers, OpenCV's pool at the
// benchmark's thread count; levels: the levels searched.
void threaded_search(benchmark::State& state, const cv::Mat& photo, const char* missing, int levels)
{
    const bench::PeerThreads threads(opencv_threads(state));
    if (!have_photo(state, photo, missing))
        return;
    MultiViewFaceDetector& detector = shared_detector();
    size_t faces = 0;
    // The untimed first call makes the worker copies.
    bench::run_timed(state, [&] { faces = detector.detect_faces(photo, 0).size(); });
    state.counters["levels"] = levels;
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["workers"] = inq_worker_count();
}

// The same levels of photo searched one OpenCV call after another.
void sequential_peer(benchmark::State& state, const cv::Mat& photo, const char* missing, int levels)
{
    const bench::PeerThreads threads(opencv_threads(state));
    if (!have_photo(state, photo, missing))
        return;
    const MultiViewFaceDetectorParams params(facetest::face_folder(), 8, 4, 13, 15.0);
    std::vector<cv::CascadeClassifier> cascades;
    for (const std::string& file : params.cascadeFiles)
        cascades.emplace_back(file);
    cv::Mat image;
    bench::run_timed(state, [&] {
        working_image(photo, params, image);
        benchmark::DoNotOptimize(sequential_search(cascades, params, image, levels - 1));
    });
    state.counters["levels"] = levels;
}

void BM_DetectFacesThreaded(benchmark::State& state)
{
    threaded_search(state, enlarged_photo(), not_enlarged, last_level_searched() + 1);
}

void BM_DetectFacesSequentialOpenCV(benchmark::State& state)
{
    sequential_peer(state, enlarged_photo(), not_enlarged, last_level_searched() + 1);
}

// A 12-megapixel photo without a face: the Path wallpaper enlarged to
// 4000 x 3000, grey, as the program hands a photo to the search.
const cv::Mat& faceless_photo()
{
    static const cv::Mat photo = [] {
        const cv::Mat read =
            cv::imread(std::string(inq_source_folder()) + "/tests/data/photos/wall_path.jpg", cv::IMREAD_GRAYSCALE);
        cv::Mat large;
        if (!read.empty())
            cv::resize(read, large, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
        return large;
    }();
    return photo;
}

// The whole search (8 views, 4 levels, 13 rotations) on the faceless
// 12-megapixel photo: every level is searched, the reduction to the
// working size included on both lines.
void BM_FacelessSearch(benchmark::State& state)
{
    threaded_search(state, faceless_photo(), not_read, 4);
}

void BM_FacelessSearchSequentialOpenCV(benchmark::State& state)
{
    sequential_peer(state, faceless_photo(), not_read, 4);
}

// The whole faceless search on the program's workers with the scan's
// window forms: argument 0 one window at a time, 1 eight at a time (AVX2),
// 2 sixteen at a time (AVX-512); a form the processor lacks falls back to
// the next narrower one, as in the search.
void BM_FacelessSearchWindowForms(benchmark::State& state)
{
    const bench::PeerThreads threads(bench::same_threads());
    const cv::Mat& photo = faceless_photo();
    if (!have_photo(state, photo, not_read))
        return;
    const bool wide = cascadeScanner::inq_wide_windows();
    const bool sixteen = cascadeScanner::inq_sixteen_lanes();
    cascadeScanner::set_wide_windows(state.range(0) >= 1);
    cascadeScanner::set_sixteen_lanes(state.range(0) == 2);
    MultiViewFaceDetector& detector = shared_detector();
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(detector.detect_faces(photo, 0)); });
    state.counters["lanes"] = cascadeScanner::inq_sixteen_lanes() ? 16 : cascadeScanner::inq_wide_windows() ? 8 : 1;
    cascadeScanner::set_wide_windows(wide);
    cascadeScanner::set_sixteen_lanes(sixteen);
}

// The same search with its cascades run through OpenCV's detectMultiScale,
// as the search ran them before its own scan (kept as the reference the
// scan is tested against): the before/after pair for the whole search.
void BM_FacelessSearchThroughOpenCV(benchmark::State& state)
{
    const bench::PeerThreads threads(opencv_threads(state));
    const cv::Mat& photo = faceless_photo();
    if (!have_photo(state, photo, not_read))
        return;
    static MultiViewFaceDetector detector(facetest::face_folder().c_str(), false);
    detector.set_opencv_scan(true);
    size_t faces = 0;
    bench::run_timed(state, [&] { faces = detector.detect_faces(photo, 0).size(); });
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["workers"] = inq_worker_count();
}

// One view at one level, like for like: the search cut to the frontal
// cascade, unmirrored, at full scale without rotation, on the faceless
// photo; and detectMultiScale with the same cascade on the same level
// image (the photo reduced and smoothed as the search does), OpenCV's pool
// at the same thread count on both lines.
MultiViewFaceDetectorParams one_view_params()
{
    MultiViewFaceDetectorParams params(facetest::face_folder(), 1, 1, 1, 15.0);
    // The full-scale level's pad, as in the whole search (the record keeps
    // the four levels' pads, whose first is a coarse level's 1.5).
    params.pads = {1.0};
    params.useMirroredViews = false;
    params.viewMirrored.assign(1, false);
    params.numViewFlags = 1;
    return params;
}

void BM_OneViewOneLevel(benchmark::State& state)
{
    const bench::PeerThreads threads(opencv_threads(state));
    const cv::Mat& image = faceless_photo();
    if (!have_photo(state, image, not_read))
        return;
    MultiViewFaceDetector detector(one_view_params(), false);
    bench::run_timed(state, [&] { benchmark::DoNotOptimize(detector.detect_faces(image, 0)); });
}

void BM_OneViewOneLevelOpenCV(benchmark::State& state)
{
    const bench::PeerThreads threads(opencv_threads(state));
    const cv::Mat& photo = faceless_photo();
    if (!have_photo(state, photo, not_read))
        return;
    const MultiViewFaceDetectorParams params = one_view_params();
    // range(1) 0: the cascade file as OpenCV loads it; 1: the cascade as the
    // search holds it (an old-format file converted to the current format).
    cv::CascadeClassifier cascade;
    if (state.range(1) == 0) {
        cascade.load(params.cascadeFiles[0]);
    } else if (auto held = load_shared_cascade(params.cascadeFiles[0])) {
        cv::FileStorage storage(held->inq_contents(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cascade.read(storage.getFirstTopLevelNode());
    }
    if (cascade.empty()) {
        state.SkipWithError("the cascade could not be read");
        return;
    }
    cv::Mat working;
    cv::Mat level;
    std::vector<cv::Rect> faces;
    bench::run_timed(state, [&] {
        working_image(photo, params, working);
        cv::GaussianBlur(working, level, cv::Size(0, 0), params.antiAliasAmount * 0.5, params.antiAliasAmount * 0.5,
                         cv::BORDER_REFLECT);
        const int size = static_cast<int>(params.minFaceSize);
        cascade.detectMultiScale(level, faces, params.scaleFactor, static_cast<int>(params.minNeighbours), 0,
                                 cv::Size(size, size));
        benchmark::DoNotOptimize(faces.data());
    });
}

// A first detector parses its files: every round loads a fresh copy of the
// face folder, so nothing comes from the process's store (no warm-up: the
// cold load is what is measured; no peer).
void BM_CreateFirstDetector(benchmark::State& state)
{
    const std::string source = facetest::face_folder();
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (auto _ : state) {
        state.PauseTiming();
        folders.push_back(std::make_unique<QTemporaryDir>());
        for (const char* name : {"c0.zff", "c2.zff", "c4.zff", "c6.zff"})
            QFile::copy(QString::fromStdString(source + "/" + name), folders.back()->filePath(name));
        const std::string path = folders.back()->path().toStdString();
        state.ResumeTiming();
        MultiViewFaceDetector detector(path.c_str(), false);
        benchmark::DoNotOptimize(detector.is_loaded());
    }
}

void BM_CreateSecondDetector(benchmark::State& state)
{
    const std::string folder = facetest::face_folder();
    MultiViewFaceDetector first(folder.c_str(), false);
    bench::run_timed(state, [&] {
        MultiViewFaceDetector detector(folder.c_str(), false);
        benchmark::DoNotOptimize(detector.is_loaded());
    });
}

} // namespace

BENCHMARK(BM_DetectFacesThreaded)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DetectFacesSequentialOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FacelessSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FacelessSearchSequentialOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FacelessSearchWindowForms)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FacelessSearchThroughOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneViewOneLevel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OneViewOneLevelOpenCV)->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CreateFirstDetector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CreateSecondDetector)->Unit(benchmark::kMicrosecond)->UseRealTime();
