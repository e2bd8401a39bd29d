// A Person label on a 12-megapixel photo (messi5.jpg enlarged by ImageMagick
// to 4384 x 2736): the segmentation works on a copy of at most 1000 pixels
// on its longer side, creates the face finder on the face folder, sets its
// search size to 1000 and asks for the face at the label. Ours times that
// whole step, construction included, with the cascades already parsed in
// the process; the peers time one detectMultiScale of a frontal cascade
// (OpenCV's Haar "alt" cascade, the face folder's c0.zff, and the LBP
// cascade the finder searches with first) over the same 1000-pixel image,
// at OpenCV's defaults (1.1, 3). The first construction in a process, when
// the cascade files are parsed, is measured apart on fresh copies of the
// face folder. Both sides run on the program's thread count (OpenCV's pool
// set to it), each once untimed first.
#include "bench/support/BenchPeer.h"
#include "vision/core/image/VImage.h"
#include "vision/objects/VDetectorImages.h"
#include "vision/objects/VMultiViewFaceFromClick.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/objects/FaceDataFolder.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace TavikVisionLib;
using TavikFaceLib::VMultiViewFaceFromClick;

namespace {

// The enlarged photo reduced to 1000 pixels on its longer side, in colour,
// as the segmentation hands it to the finder.
const VImage& segmentation_copy()
{
    static const VImage copy = [] {
        QTemporaryDir folder;
        const QString target = folder.filePath("messi12mp.jpg");
        const int status = QProcess::execute(
            "convert", {inq_source_path("") + "/tests/data/photos/messi5.jpg", "-resize", "800%", "-quality",
                        "95", target});
        if (status != 0)
            return VImage();
        const VImage large{VString(target.toStdString())};
        if (large.inq_is_empty())
            return VImage();
        const double factor = 1000.0 / large.inq_length();
        cv::Mat reduced;
        cv::resize(large.to_cv_mat_uchar(), reduced, cv::Size(), factor, factor, cv::INTER_AREA);
        return VImage(reduced);
    }();
    return copy;
}

// The label on the face: messi5.jpg's face centre (246, 111) at 1000 / 548.
VPoint2D label_point()
{
    return VPoint2D(246.0 * 1000.0 / 548.0, 111.0 * 1000.0 / 548.0);
}

void BM_FaceFromClickAtLabel(benchmark::State& state)
{
    const VImage& image = segmentation_copy();
    const std::string folder = face_data::folder();
    if (image.inq_is_empty() || folder.empty()) {
        state.SkipWithError("no photo or face folder (ImageMagick's convert and opencv-data are needed)");
        return;
    }
    int merged = 0;
    bench::run_timed(state, [&] {
        VMultiViewFaceFromClick finder(VString(folder), true);
        finder.set_max_search_size(1000);
        finder.set_return_best_candidate(true);
        merged = finder.find_face(image, label_point(), -1).no_merged;
        benchmark::DoNotOptimize(merged);
    });
    state.counters["no_merged"] = merged;
}

void detect_multi_scale_peer(benchmark::State& state, const std::string& cascade)
{
    const VImage& image = segmentation_copy();
    if (image.inq_is_empty()) {
        state.SkipWithError("no photo (ImageMagick's convert is needed)");
        return;
    }
    const cv::Mat grey = detector_images::grey_of(image).to_cv_mat_uchar();
    cv::CascadeClassifier classifier(cascade);
    std::vector<cv::Rect> found;
    bench::run_timed(state, [&] { classifier.detectMultiScale(grey, found, 1.1, 3); });
    state.counters["faces"] = double(found.size());
}

void BM_DetectMultiScaleHaarFrontal(benchmark::State& state)
{
    detect_multi_scale_peer(state, facetest::frontal_cascade());
}

void BM_DetectMultiScaleLbpFrontal(benchmark::State& state)
{
    detect_multi_scale_peer(state, facetest::opencv_cascades + "lbpcascades/lbpcascade_frontalface.xml");
}

// The first construction in a process: every round builds a fresh copy of
// the face folder, so each cascade file is parsed again (no warm-up).
void BM_FaceFromClickFirstConstruction(benchmark::State& state)
{
    const std::string source = face_data::folder();
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (auto _ : state) {
        state.PauseTiming();
        folders.push_back(std::make_unique<QTemporaryDir>());
        QDir(folders.back()->path()).mkdir("ff");
        for (const char* name : {"c0.zff", "c2.zff", "c4.zff", "c6.zff", "lbpcascade_frontalface.xml"})
            QFile::copy(QString::fromStdString(source + "/ff/" + name), folders.back()->filePath(QString("ff/") + name));
        const std::string path = folders.back()->path().toStdString();
        state.ResumeTiming();
        VMultiViewFaceFromClick finder(VString(path), true);
        benchmark::DoNotOptimize(finder.is_initialised());
    }
}

}  // namespace

BENCHMARK(BM_FaceFromClickAtLabel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DetectMultiScaleHaarFrontal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DetectMultiScaleLbpFrontal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FaceFromClickFirstConstruction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
