/*
 * Finds faces in an 8-bit grey picture by running cascades over scaled levels of it, each turned
 * through several angles and mirrored where a view asks for it. detect_faces fits the parameters
 * together and prepares the picture; search_levels then takes the levels in their listed order and
 * stops at the first whose hits group into a face. run_views hands each level to the shared scan
 * or to OpenCV; both spread jobs over common workers but store results by rotation and view, so
 * thread timing does not change their order. Parameters, classifier copies and scanners are
 * changed without a lock, so one detector runs one search at a time.
 */
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <mutex>

namespace {

// The tables below serve two neighbouring views with each cascade: views 4 and 5 both run entry 2,
// view 4 on the mirrored picture and view 5 on the plain one.
const char* const cascade_names[] = {"c0.zff", "c2.zff", "c4.zff", "c6.zff", "c9.zff"};
const bool view_mirrored_pattern[] = {true, false, true, false, true, false, true, false, true, false};
const int view_cascade_pattern[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
// A record with fewer levels takes the end of this list, so the level of scale 1 is the last to be
// dropped.
const double level_scales[] = {8, 4, 2, 1};

// The long-lived workers of face searches; searches take turns on them.
BandRunnerSet& face_search_runners()
{
    // Made at the first search and then shared by every detector in the process.
    static BandRunnerSet set;
    return set;
}

// Candidates closer than this (relative to their size) group into one face.
constexpr double group_eps = 0.2;

// The integer nearest to v, ties to even.
int nearest(double v)
{
    // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<int>(std::nearbyint(v));
}

void smooth(const cv::Mat& source, cv::Mat& target, double sigma)
{
    // The empty size makes OpenCV work out the kernel size from sigma.
    cv::GaussianBlur(source, target, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
}

// The views a record runs, once its view tables are cut to two views per
// cascade.
size_t view_count(const MultiViewFaceDetectorParams& record)
{
    // Three cascades and ten view entries give six views. detect_faces makes the same cut on the
    // tables themselves.
    return std::min(record.viewCascade.size(), 2 * record.cascadeFiles.size());
}

// Why a record cannot be used, or null.
const char* record_fault(const MultiViewFaceDetectorParams& record)
{
    // Written as a negation so that NaN is refused too. With a factor of 1 or less the search
    // window would never outgrow the picture and the list of scales would have no end.
    if (!(record.scaleFactor > 1))
        return "the scale factor must be above 1";
    // search_levels reads viewYaw by view number, so each view needs an entry. The max keeps a
    // negative count from turning into a huge unsigned one.
    if (view_count(record) > record.viewYaw.size() || static_cast<size_t>(std::max(record.numViews, 0)) > record.viewYaw.size())
        return "it has more views than yaw angles";
    return nullptr;
}

} // namespace

// Builds a record from a few counts. Counts outside the tables are clamped rather than refused, so
// a negative number of views gives a record with none.
MultiViewFaceDetectorParams::MultiViewFaceDetectorParams(const std::string& directory, int numViews_, int numLevels,
                                                         int numRotationAngles, double step)
{
    // Ten is the length of the view patterns; a larger count would read past their ends.
    const int views = std::clamp(numViews_, 0, 10);
    // An odd count rounds up, because the last view still needs its cascade: seven views take four
    // files.
    for (int i = 0; i < (views + 1) / 2; ++i)
        cascadeFiles.push_back(directory + "/" + cascade_names[i]);
    viewMirrored.assign(view_mirrored_pattern, view_mirrored_pattern + views);
    viewCascade.assign(view_cascade_pattern, view_cascade_pattern + views);
    numViews = numViewFlags = views;

    const int levels = std::clamp(numLevels, 0, 4);
    // Copies the last entries of the table: two levels give 2 and 1, four give 8, 4, 2 and 1.
    scales.assign(level_scales + 4 - levels, level_scales + 4);

    rotationAngles = {0.0};
    int planned = 1;
    // Angles are added in pairs of opposite sign, so small turns come first and an even request
    // gets one more: asking for 4 gives 0, 1, -1, 2 and -2 steps. With 13 angles of 15 degrees the
    // loop ends at 90 and -90; no angle above 100 degrees is added.
    for (int k = 1; planned < numRotationAngles && k * step <= 100; ++k, planned += 2) {
        rotationAngles.push_back(k * step);
        rotationAngles.push_back(-k * step);
    }
    numRotations = static_cast<int>(rotationAngles.size());
    // Levels of scale below 2 use only this many angles from the front of the list, which with
    // steps of 15 are 0, 15, -15, 30 and -30.
    maxAngleFullScale = std::min(numRotations, 5);
}

// The defaults are eight views, four levels and thirteen angles 15 degrees apart, which need the
// first four cascade files. A null directory becomes an empty string, since a std::string must not
// be built from null.
MultiViewFaceDetector::MultiViewFaceDetector(const char* directory, bool keepLevelImage_)
    : MultiViewFaceDetector(MultiViewFaceDetectorParams(directory ? directory : "", 8, 4, 13, 15.0), keepLevelImage_)
{
}

MultiViewFaceDetector::MultiViewFaceDetector(const MultiViewFaceDetectorParams& params_, bool keepLevelImage_)
    : params(params_)
    , keepLevelImage(keepLevelImage_)
{
    // A failed load does not throw; the object exists all the same, and detect_faces returns
    // nothing while loaded is false.
    loaded = load_cascades();
}

MultiViewFaceDetector::MultiViewFaceDetector(const std::vector<std::string>& cascadePaths, bool keepLevelImage_)
    : keepLevelImage(keepLevelImage_)
{
    // The default record supplies views, levels and angles, and its file list is then replaced.
    // With two paths detect_faces later cuts the eight views to four; paths after the fourth are
    // loaded but no default view names them.
    params = MultiViewFaceDetectorParams("", 8, 4, 13, 15.0);
    params.cascadeFiles = cascadePaths;
    loaded = load_cascades();
}

MultiViewFaceDetector::~MultiViewFaceDetector() = default;

MultiViewFaceDetector* MultiViewFaceDetector::create(const char* directory)
{
    // The caller owns the returned object. It is returned even when the cascades could not be
    // loaded.
    return new MultiViewFaceDetector(directory, false);
}

MultiViewFaceDetector* MultiViewFaceDetector::create_from_params(const MultiViewFaceDetectorParams& record)
{
    return new MultiViewFaceDetector(record, false);
}

bool MultiViewFaceDetector::load_cascades()
{
    // The workers' copies are found by cascade position, so they must go together with the list
    // they were copied from; otherwise a new cascade would be run with an old copy.
    cascades.reset();
    workerCascades.clear();
    workerScanners.clear();
    auto list = std::make_unique<cascadeList>();
    for (const std::string& path : params.cascadeFiles) {
        // An empty path names no file: it fails like a missing one.
        auto cascade = load_shared_cascade(path);
        // One failed file fails the whole load. The list is still local here, so cascades stays
        // null instead of holding only some of the files.
        if (!cascade)
            return false;
        list->push_back(std::move(cascade));
    }
    cascades = std::move(list);
    return true;
}

bool MultiViewFaceDetector::set_params(const MultiViewFaceDetectorParams& newParams)
{
    // Checked before anything is assigned, so a refused record leaves the detector as it was.
    if (const char* fault = record_fault(newParams)) {
        qWarning("Face detector: parameters refused, %s; the previous ones stay.", fault);
        return false;
    }
    // The comparison must come before params is overwritten. With an unchanged file list nothing
    // is read again: loaded keeps its value and the workers keep their copies.
    const bool sameFiles = newParams.cascadeFiles == params.cascadeFiles;
    params = newParams;
    if (!sameFiles)
        loaded = load_cascades();
    return true;
}

// Takes a rectangle found on a turned, perhaps mirrored canvas back to the unturned one, then
// multiplies by factor. Only the centre is rotated; the box stays upright with its width and
// height. On a 100 by 100 canvas turned by 90 degrees, a 20 by 20 box at (10, 40) has its centre
// 30 left of the middle, which goes to 30 above it, so the box returns to (40, 10). Padding is
// still included and is taken off by search_levels.
cv::Rect MultiViewFaceDetector::map_back(const cv::Rect& found, double angle, cv::Size canvasSize, bool mirrored,
                                         double factor)
{
    const double W = canvasSize.width;
    const double H = canvasSize.height;
    double x = found.x;
    const double y = found.y;
    const double w = found.width;
    const double h = found.height;
    // The flip was made after the turn, so it is undone first. On a canvas 100 wide, a box 20 wide
    // at x 10 goes to x 70.
    if (mirrored)
        x = W - x - w;
    const double theta = -angle * CV_PI / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double dx = x + w / 2 - W / 2;
    const double dy = y + h / 2 - H / 2;
    return cv::Rect(nearest((dx * c + dy * s + W / 2 - w / 2) * factor),
                    nearest((H / 2 - dx * s + dy * c - h / 2) * factor), nearest(w * factor), nearest(h * factor));
}

// Appends one turned copy and one mirror entry per angle. A copy keeps the level's size, so turned
// corners can fall outside it, and the uncovered parts are filled with repeated edge pixels or
// with black.
void MultiViewFaceDetector::rotate_images(const cv::Mat& levelImage, const std::vector<double>& angles,
                                          std::vector<cv::Mat>& rotated, std::vector<cv::Mat>& mirrored,
                                          bool mirror) const
{
    const cv::Point2f centre(static_cast<float>(levelImage.cols / 2), static_cast<float>(levelImage.rows / 2));
    for (double angle : angles) {
        cv::Mat turned;
        if (angle == 0) {
            // No resampling is needed at angle 0; the clone gives the copy pixels of its own.
            turned = levelImage.clone();
        } else {
            const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
            cv::warpAffine(levelImage, turned, rotation, levelImage.size(), cv::INTER_LINEAR,
                           params.replicateBorder ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, cv::Scalar(0));
        }
        cv::Mat flipped;
        // Without mirroring an empty matrix is still appended, which keeps both lists in step;
        // detect_with_cascade skips empty images.
        if (mirror)
            cv::flip(turned, flipped, 1);
        rotated.push_back(turned);
        mirrored.push_back(flipped);
    }
}

// Runs a range of views on one rotation through OpenCV and appends to three lists that stay in
// step, entry for entry. Only the worker that holds workerSlot may call it with that slot, because
// it fills and uses the slot's classifier copies without a lock.
void MultiViewFaceDetector::detect_with_cascade(int workerSlot, const cv::Mat& rotated, const cv::Mat& mirrored,
                                                int firstView, int lastView, std::vector<cv::Rect>& found,
                                                std::vector<int>& viewPositions, std::vector<bool>& foundMirrored)
{
    assert(cascades && workerSlot >= 0 && workerSlot < static_cast<int>(workerCascades.size()));
    auto& copies = workerCascades[workerSlot];
    const int cascadeCount = static_cast<int>(cascades->size());
    const int minSize = static_cast<int>(params.minFaceSize);
    int previous = -1;
    reusableCascadeClassifier* classifier = nullptr;
    for (int view = firstView; view <= lastView; ++view) {
        // An index outside the list falls back to cascade 0. run_views_scanned has the same rule,
        // and the two must agree for both ways to search the same views.
        int c = params.viewCascade[view];
        if (c < 0 || c >= cascadeCount)
            c = 0;
        if (c != previous) {
            // This worker's own copy, made the first time it runs the cascade
            // and kept while the cascades stay.
            if (!copies[c]) {
                copies[c] = std::make_unique<reusableCascadeClassifier>();
                copies[c]->copy_from(*(*cascades)[c]);
            }
            classifier = copies[c].get();
            previous = c;
        }
        // A classifier with nothing loaded counts as finding nothing, and the other views still
        // run.
        if (classifier->empty())
            continue;
        // A view past the end of viewMirrored counts as plain.
        const bool mirror = params.numViewFlags != 0 && view < static_cast<int>(params.viewMirrored.size())
                            && params.viewMirrored[view];
        const cv::Mat& image = mirror ? mirrored : rotated;
        if (image.empty())
            continue; // a mirrored view when no mirrored copies are made
        std::vector<cv::Rect> rects;
        classifier->detectMultiScale(image, rects, params.scaleFactor, static_cast<int>(params.minNeighbours), 0,
                                     cv::Size(minSize, minSize), cv::Size());
        for (const cv::Rect& rect : rects) {
            found.push_back(rect);
            // The position counts from firstView, so it is 0 for each hit when a single view is
            // run.
            viewPositions.push_back(view - firstView);
            foundMirrored.push_back(mirror);
        }
    }
}

// Returns the faces in the coordinates of the given picture, or nothing when the detector or the
// picture cannot be used. The record is checked here because the constructors store theirs
// unchecked. The adjustments made to params below stay after the call.
std::vector<FaceDetection> MultiViewFaceDetector::detect_faces(const cv::Mat& grey, int firstLevel)
{
    if (!loaded || !cascades || grey.empty() || grey.type() != CV_8UC1 || record_fault(params))
        return {};

    // Two views (plain and mirrored) per cascade at most.
    const size_t viewLimit = 2 * cascades->size();
    if (params.viewCascade.size() > viewLimit)
        params.viewCascade.resize(viewLimit);
    if (params.viewMirrored.size() > viewLimit)
        params.viewMirrored.resize(viewLimit);
    // The counts are taken from the lists themselves, whatever the record said, so loops up to
    // numViews or numRotations stay inside them. The check above has already made sure that
    // viewYaw is long enough.
    params.numViews = static_cast<int>(params.viewCascade.size());
    params.numViewFlags = static_cast<int>(params.viewMirrored.size());
    if (params.rotationAngles.empty())
        params.rotationAngles = {0.0};
    if (params.scales.empty())
        params.scales = {1.0};
    params.numRotations = static_cast<int>(params.rotationAngles.size());
    // search_levels copies this many angles from the front of the list, so a larger value would
    // read past its end.
    params.maxAngleFullScale = std::clamp(params.maxAngleFullScale, 0, params.numRotations);
    // A pad of 1 adds no border.
    if (params.pads.size() < params.scales.size())
        params.pads.resize(params.scales.size(), 1.0);

    // One factor serves both directions, so the proportions stay, and it never enlarges. With
    // limits of 1000 by 800, a 2000 by 2000 picture gets 0.5 from its width and then 0.4 from its
    // height, and is searched at 800 by 800.
    double s0 = 1;
    if (grey.cols > params.maxWidth)
        s0 = static_cast<double>(params.maxWidth) / grey.cols;
    if (grey.rows > params.maxHeight)
        s0 = std::min(s0, static_cast<double>(params.maxHeight) / grey.rows);
    cv::Mat working = grey;
    if (s0 < 1)
        cv::resize(grey, working, cv::Size(), s0, s0, cv::INTER_AREA);
    if (params.equalize) {
        // working may still share the caller's pixels, so the equalised picture goes into a matrix
        // of its own.
        cv::Mat equalised;
        cv::equalizeHist(working, equalised);
        working = equalised;
    }

    std::vector<FaceDetection> result;
    std::vector<FaceDetection> lastCandidates;
    search_levels(working, std::max(firstLevel, 0), s0, result, lastCandidates);

    // No level made a face, but one had hits too few to pass minOverlapsToKeep. They are grouped
    // again with a minimum of one, so no group is dropped, and the group with the most members is
    // returned. The stable sort leaves the earlier group in front on a tie.
    if (result.empty() && returnBestCandidate && !lastCandidates.empty()) {
        group_detections(lastCandidates, 1, group_eps);
        std::stable_sort(lastCandidates.begin(), lastCandidates.end(),
                         [](const FaceDetection& a, const FaceDetection& b) { return a.numMerged > b.numMerged; });
        result.push_back(lastCandidates.front());
    }
    return result;
}

// The inner loop moves on to the next level with any candidates; the outer loop ends the search if
// they group into a face and otherwise continues after that level. lastCandidates ends as the
// ungrouped hits of the last level that had some. A firstLevel past the end searches nothing.
void MultiViewFaceDetector::search_levels(const cv::Mat& working, int firstLevel, double s0,
                                          std::vector<FaceDetection>& result,
                                          std::vector<FaceDetection>& lastCandidates)
{
    const int w = working.cols;
    const int h = working.rows;
    const int levelCount = static_cast<int>(params.scales.size());
    const int views = params.numViews;
    cv::Mat levelImage;

    int level = firstLevel;
    while (level < levelCount) {
        std::vector<FaceDetection> candidates;
        for (; level < levelCount && candidates.empty(); ++level) {
            const double s = params.scales[level];
            const double p = params.pads[level];
            const int w1 = static_cast<int>(std::ceil(w / s));
            const int h1 = static_cast<int>(std::ceil(h / s));
            int W = w1;
            int H = h1;
            if (p > 1) {
                // Padded sizes are rounded up to an even number. A level 101 wide with a pad of
                // 1.2 gives 60.6, then 61, then 122, and the picture starts at ox = 11.
                W = 2 * static_cast<int>(std::ceil(w1 * 0.5 * p));
                H = 2 * static_cast<int>(std::ceil(h1 * 0.5 * p));
            }
            const int ox = static_cast<int>(std::ceil((W - w1) * 0.5));
            const int oy = static_cast<int>(std::ceil((H - h1) * 0.5));

            cv::Mat resampled;
            if (s == 1 && p <= 1) {
                resampled = working;
            } else {
                // A fresh matrix: blurring into a header of the working image
                // would blur the caller's picture in place.
                cv::Mat smoothed;
                // The blur grows with the reduction, so that detail too fine for the smaller level
                // does not alias into it.
                if (params.antiAliasAmount > 0)
                    smooth(working, smoothed, params.antiAliasAmount * s);
                else
                    smoothed = working;
                // Maps working coordinates to the level: divide by s, then add the border.
                // warpAffine inverts the matrix itself, and the border is filled with repeated
                // edge pixels.
                const cv::Matx23d toLevel(1 / s, 0, ox, 0, 1 / s, oy);
                cv::warpAffine(smoothed, resampled, toLevel, cv::Size(W, H), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
            }
            // Levels reduced by 2 or more try each angle; larger ones try only the first
            // maxAngleFullScale. The default record thus runs 13 angles at scales 8, 4 and 2, and
            // 5 at scale 1.
            const int angleCount = s >= 2 ? params.numRotations : params.maxAngleFullScale;
            const std::vector<double> angles(params.rotationAngles.begin(),
                                             params.rotationAngles.begin() + angleCount);
            if (params.antiAliasAmount > 0)
                smooth(resampled, levelImage, params.antiAliasAmount * 0.5);
            else
                levelImage = resampled;

            const bool mirror = params.useMirroredViews && params.numViewFlags != 0;
            // One entry per rotation and view, at r * views + view. Both forms of run_views fill
            // this layout, and the loops below read it.
            std::vector<ViewRun> runs(static_cast<size_t>(angleCount) * views);
            run_views(levelImage, angles, mirror, runs);

            // The candidates in the order of rotations, then views, then as
            // each run found them.
            int previousView = 0;
            int run = 1;
            for (int r = 0; r < angleCount; ++r) {
                for (int view = 0; view < views; ++view) {
                    const ViewRun& found = runs[static_cast<size_t>(r) * views + view];
                    for (size_t i = 0; i < found.rects.size(); ++i) {
                        const bool wasMirrored = found.mirrored[i];
                        const cv::Rect onLevel =
                            map_back(found.rects[i], params.rotationAngles[r], cv::Size(W, H), wasMirrored, s);
                        FaceDetection candidate;
                        // onLevel is already multiplied by s, so the border is taken off as ox *
                        // s, and dividing by s0 undoes the first reduction. With x 120, ox 10, s 2
                        // and s0 0.5 the result is (120 - 20) / 0.5 = 200. The casts drop the
                        // fraction.
                        candidate.rect = cv::Rect(static_cast<int>((onLevel.x - ox * s) / s0),
                                                  static_cast<int>((onLevel.y - oy * s) / s0),
                                                  static_cast<int>(onLevel.width / s0),
                                                  static_cast<int>(onLevel.height / s0));
                        candidate.candidateIndex = static_cast<int>(candidates.size());
                        candidate.viewID = view;
                        candidate.rotationID = r;
                        candidate.detectedScaleID = level;
                        // Counts neighbouring candidates of the same view: views 1, 1, 3 give 1,
                        // 2, 1. The count is not restarted at a new rotation.
                        if (view == previousView) {
                            ++run;
                        } else {
                            run = 1;
                            previousView = view;
                        }
                        candidate.viewRun = run;
                        candidate.roll = params.rotationAngles[r];
                        candidate.levelScale = s;
                        candidate.yaw = params.viewYaw[view];
                        candidate.mirrored = wasMirrored;
                        candidates.push_back(candidate);
                    }
                }
            }
            // Leaving by break keeps level at the one just searched. Ending through the loop's
            // condition would add 1 first, and the ++level further down would then skip a level.
            if (!candidates.empty())
                break;
        }
        // The remaining levels gave nothing; lastCandidates still holds the hits of an earlier
        // level, if there were any.
        if (candidates.empty())
            break;
        // The level that gave candidates ends the search if they make a face;
        // otherwise the search goes on with the next level.
        lastCandidates = candidates;
        // Grouping replaces the list, so the ungrouped copy has to be taken before it.
        group_detections(candidates, params.minOverlapsToKeep, group_eps);
        if (!candidates.empty()) {
            result = std::move(candidates);
            break;
        }
        ++level;
    }
    // Keeps the last level searched. The matrix is shared, not copied, so at scale 1 without
    // padding or blurring it can refer to the caller's own pixels.
    if (keepLevelImage)
        lastLevelImage = levelImage;
}

void MultiViewFaceDetector::run_views(const cv::Mat& levelImage, const std::vector<double>& angles, bool mirror,
                                      std::vector<ViewRun>& runs)
{
    // One cascade without tables sends the whole level to OpenCV, since the shared scan takes its
    // cascades together.
    bool scannable = !opencvScan;
    for (const auto& cascade : *cascades)
        scannable = scannable && !cascade->inq_tables().empty();
    if (scannable)
        run_views_scanned(levelImage, angles, mirror, runs);
    else
        run_views_opencv(levelImage, angles, mirror, runs);
}

namespace {

// Rotation r of a level and its mirror, made by the first worker that needs
// them; the others wait on the flag and then share them.
void make_rotation_once(MultiViewFaceDetector& d, std::once_flag& made, const cv::Mat& levelImage, double angle,
                        bool mirror, cv::Mat& rotated, cv::Mat& mirrored)
{
    // call_once also makes the finished matrices visible to the threads that waited, so they can
    // read them without a lock. If making them throws, the flag stays unset and a later caller
    // tries again.
    std::call_once(made, [&] {
        std::vector<cv::Mat> turned;
        std::vector<cv::Mat> flipped;
        d.rotate_images(levelImage, {angle}, turned, flipped, mirror);
        rotated = turned.front();
        mirrored = flipped.front();
    });
}

} // namespace

// Scans a level with jobs of one rotation, one side (plain or mirrored) and one band of scales.
// Each job runs all cascades of its side together, and the results are then handed out to the
// views.
void MultiViewFaceDetector::run_views_scanned(const cv::Mat& levelImage, const std::vector<double>& angles,
                                              bool mirror, std::vector<ViewRun>& runs)
{
    const int angleCount = static_cast<int>(angles.size());
    const int views = params.numViews;
    const int cascadeCount = static_cast<int>(cascades->size());
    if (angleCount <= 0 || views <= 0)
        return;

    // Which picture (plain 0, mirrored 1) and which cascade each view runs,
    // and the cascades each picture is scanned with, each once.
    std::vector<int> viewSide(static_cast<size_t>(views), 0);
    // A view left at -1 is not run, and its entry in runs stays empty.
    std::vector<int> viewSlot(static_cast<size_t>(views), -1);
    std::vector<const cascadeTables*> sideCascades[2];
    std::vector<int> sideCascadeIndex[2];
    for (int view = 0; view < views; ++view) {
        int c = params.viewCascade[view];
        if (c < 0 || c >= cascadeCount)
            c = 0;
        const bool mirrored = params.numViewFlags != 0 && view < static_cast<int>(params.viewMirrored.size())
                              && params.viewMirrored[view];
        if (mirrored && !mirror)
            continue; // a mirrored view when no mirrored copies are made
        const int side = mirrored ? 1 : 0;
        viewSide[view] = side;
        auto& indices = sideCascadeIndex[side];
        const auto at = std::find(indices.begin(), indices.end(), c);
        // When the cascade is new on this side, the distance to the end is the position it is
        // about to get. It must be worked out before push_back, which may invalidate the iterator.
        viewSlot[view] = static_cast<int>(at - indices.begin());
        if (at == indices.end()) {
            indices.push_back(c);
            sideCascades[side].push_back(&(*cascades)[c]->inq_tables());
        }
    }

    // The scales the cascades scan on a picture of the level's size, cut
    // into bands of about equal work, so that the jobs of a level outnumber
    // the workers.
    const int minSize = static_cast<int>(params.minFaceSize);
    const cv::Size minimum(minSize, minSize);
    std::vector<int> scales;
    for (int side = 0; side < 2; ++side)
        for (const cascadeTables* tables : sideCascades[side])
            for (int index : cascadeScanner::scale_indices(*tables, levelImage.size(), params.scaleFactor, minimum))
                scales.push_back(index);
    std::sort(scales.begin(), scales.end());
    scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
    if (scales.empty())
        return;
    std::vector<double> work;
    double total = 0;
    for (int index : scales) {
        const double f = std::pow(params.scaleFactor, index);
        // Below scale 2 the scan moves two pixels at a time, so it tries a quarter of the windows.
        // A 400 by 400 level costs about 40000 windows at factor 1, and as many at factor 2, where
        // 200 by 200 are tried one by one.
        const double step = f >= 2 ? 1 : 2;
        work.push_back(levelImage.cols / f * (levelImage.rows / f) / (step * step));
        total += work.back();
    }
    const int bandCount = std::min<int>(4, static_cast<int>(scales.size()));
    std::vector<int> bandStart{scales.front()};
    double done = 0;
    // A new band starts once the work so far reaches the next equal share. For work of 50, 30 and
    // 20 the shares end at 33.3 and 66.7, so each scale becomes a band. When the heavy scale comes
    // last, as in 10, 10 and 80, no share is reached in time and one band holds them all.
    for (size_t i = 0; i < scales.size() && static_cast<int>(bandStart.size()) < bandCount; ++i) {
        done += work[i];
        if (done >= total * static_cast<double>(bandStart.size()) / bandCount && i + 1 < scales.size())
            bandStart.push_back(scales[i + 1]);
    }
    const int bands = static_cast<int>(bandStart.size());
    // A band ends where the next begins; this end mark lets the last band take in the remaining
    // scales.
    bandStart.push_back(INT32_MAX);

    const int sides = mirror ? 2 : 1;
    const int tasks = angleCount * sides * bands;
    const int n_slots = std::clamp(std::min(inq_worker_count(), tasks), 1, static_cast<int>(BandRunnerSet::max_bands));
    // Grown before the workers start, because each then uses its own entry without a lock and a
    // resize would move the entries. It never shrinks here, so scanners keep their buffers for
    // later searches.
    if (static_cast<int>(workerScanners.size()) < n_slots)
        workerScanners.resize(n_slots);

    // Job j scans rotation j % angleCount (so that the first jobs turn
    // different copies), one side, one band; what it finds is kept per job
    // and joined below in a fixed order.
    std::vector<cv::Mat> rotated(static_cast<size_t>(angleCount));
    std::vector<cv::Mat> mirrored(static_cast<size_t>(angleCount));
    std::unique_ptr<std::once_flag[]> made(new std::once_flag[static_cast<size_t>(angleCount)]);
    std::vector<std::vector<std::vector<cv::Rect>>> found(static_cast<size_t>(tasks));
    std::atomic<int> next{0};
    struct Context {
        MultiViewFaceDetector* detector;
        const cv::Mat* levelImage;
        const std::vector<double>* angles;
        bool mirror;
        int angleCount;
        int sides;
        int tasks;
        const std::vector<int>* bandStart;
        const std::vector<const cascadeTables*>* sideCascades;
        cv::Size minimum;
        std::vector<cv::Mat>* rotated;
        std::vector<cv::Mat>* mirrored;
        std::once_flag* made;
        std::atomic<int>* next;
        std::vector<std::vector<std::vector<cv::Rect>>>* found;
    } context{this,  &levelImage, &angles,   mirror,   angleCount, sides, tasks, &bandStart, sideCascades,
              minimum, &rotated, &mirrored, made.get(), &next,      &found};
    // The context and all it points to live in this stack frame, and found is read straight after
    // the call, so the code relies on run returning only when the workers are done.
    face_search_runners().run(n_slots, n_slots, [](void* c, int slot) {
        Context& x = *static_cast<Context*>(c);
        MultiViewFaceDetector& d = *x.detector;
        auto& scanner = d.workerScanners[slot];
        if (!scanner)
            scanner = std::make_unique<cascadeScanner>();
        // The shared counter gives each job number to exactly one worker, and a worker that
        // finishes early simply takes the next.
        for (int j = x.next->fetch_add(1); j < x.tasks; j = x.next->fetch_add(1)) {
            // With 3 angles and 2 sides, job 10 is rotation 1, side 1, band 1. The join below
            // reverses this: (1 * 2 + 1) * 3 + 1 = 10. The two formulas must change together.
            const int r = j % x.angleCount;
            const int side = (j / x.angleCount) % x.sides;
            const int band = j / (x.angleCount * x.sides);
            make_rotation_once(d, x.made[r], *x.levelImage, (*x.angles)[r], x.mirror, (*x.rotated)[r],
                               (*x.mirrored)[r]);
            const std::vector<const cascadeTables*>& list = x.sideCascades[side];
            auto& out = (*x.found)[static_cast<size_t>(j)];
            // scan needs one result list per cascade, in the same order.
            out.assign(list.size(), {});
            if (list.empty())
                continue;
            const cv::Mat& image = side == 1 ? (*x.mirrored)[r] : (*x.rotated)[r];
            scanner->scan(image, list, d.params.scaleFactor, x.minimum, (*x.bandStart)[band],
                          (*x.bandStart)[band + 1], out);
        }
    }, &context);

    // Each view's run: its cascade's candidates band after band, grouped as
    // detectMultiScale groups them.
    const int neighbours = static_cast<int>(params.minNeighbours);
    for (int r = 0; r < angleCount; ++r)
        for (int view = 0; view < views; ++view) {
            if (viewSlot[view] < 0)
                continue;
            const int side = viewSide[view];
            ViewRun& out = runs[static_cast<size_t>(r) * views + view];
            // Bands are joined from the lowest scale up, which gives the order of one unbroken
            // scan. Grouping has to wait for this, since hits on one face can lie in different
            // bands.
            for (int band = 0; band < bands; ++band) {
                const int j = (band * sides + side) * angleCount + r;
                const auto& part = found[static_cast<size_t>(j)][static_cast<size_t>(viewSlot[view])];
                out.rects.insert(out.rects.end(), part.begin(), part.end());
            }
            cascadeScanner::group(out.rects, neighbours);
            // A run belongs to one side, so its rectangles all get the same flag.
            out.mirrored.assign(out.rects.size(), side == 1);
        }
}

// Does the work of run_views_scanned through OpenCV's classifier, with one job per rotation and
// view. Detection and grouping both happen inside the classifier, so nothing is joined afterwards.
void MultiViewFaceDetector::run_views_opencv(const cv::Mat& levelImage, const std::vector<double>& angles,
                                             bool mirror, std::vector<ViewRun>& runs)
{
    const int angleCount = static_cast<int>(angles.size());
    const int views = params.numViews;
    const int tasks = angleCount * views;
    if (tasks <= 0)
        return;
    const int n_slots = std::clamp(std::min(inq_worker_count(), tasks), 1, static_cast<int>(BandRunnerSet::max_bands));
    if (static_cast<int>(workerCascades.size()) < n_slots)
        workerCascades.resize(n_slots);
    // Each slot gets room for each cascade before the workers start; copies made in earlier
    // searches stay in place.
    for (auto& slot : workerCascades)
        slot.resize(cascades->size());

    // Each rotated copy (and its mirror) is made by the first worker that
    // needs it; the runs of one level are claimed one at a time by whichever
    // worker is free, so no worker waits for a batch to finish.
    std::vector<cv::Mat> rotated(static_cast<size_t>(angleCount));
    std::vector<cv::Mat> mirrored(static_cast<size_t>(angleCount));
    std::unique_ptr<std::once_flag[]> made(new std::once_flag[static_cast<size_t>(angleCount)]);
    std::atomic<int> next{0};
    struct Context {
        MultiViewFaceDetector* detector;
        const cv::Mat* levelImage;
        const std::vector<double>* angles;
        bool mirror;
        int views;
        int tasks;
        std::vector<cv::Mat>* rotated;
        std::vector<cv::Mat>* mirrored;
        std::once_flag* made;
        std::atomic<int>* next;
        std::vector<ViewRun>* runs;
    } context{this, &levelImage, &angles, mirror, views, tasks, &rotated, &mirrored, made.get(), &next, &runs};
    face_search_runners().run(n_slots, n_slots, [](void* c, int slot) {
        Context& x = *static_cast<Context*>(c);
        MultiViewFaceDetector& d = *x.detector;
        // Every slot holds its copy of every cascade from its first search
        // on, whichever runs it happens to claim.
        auto& copies = d.workerCascades[slot];
        for (size_t k = 0; k < copies.size(); ++k)
            if (!copies[k]) {
                copies[k] = std::make_unique<reusableCascadeClassifier>();
                copies[k]->copy_from(*(*d.cascades)[k]);
            }
        for (int j = x.next->fetch_add(1); j < x.tasks; j = x.next->fetch_add(1)) {
            // Jobs are numbered like the entries of runs: with 8 views, job 19 is rotation 2, view
            // 3. Each worker can therefore write its result straight to entry j without a lock.
            const int r = j / x.views;
            const int view = j % x.views;
            make_rotation_once(d, x.made[r], *x.levelImage, (*x.angles)[r], x.mirror, (*x.rotated)[r],
                               (*x.mirrored)[r]);
            ViewRun& out = (*x.runs)[static_cast<size_t>(j)];
            std::vector<int> positions;
            // The range is a single view, so the positions are all 0 and are not used.
            d.detect_with_cascade(slot, (*x.rotated)[r], (*x.mirrored)[r], view, view, out.rects, positions,
                                  out.mirrored);
        }
    }, &context);
}

// Replaces the detections of one level by one averaged face per group of similar rectangles.
// Groups smaller than minGroupSize are dropped, so the list may come back empty, which
// search_levels takes as a sign to go on.
void MultiViewFaceDetector::group_detections(std::vector<FaceDetection>& detections, int minGroupSize, double eps)
{
    if (detections.empty())
        return;
    // With no tolerance left, only identical rectangles share a group.
    if (minGroupSize < 1)
        eps = 0;
    const int level = detections.front().detectedScaleID;
    std::vector<cv::Rect> rects;
    rects.reserve(detections.size());
    for (const FaceDetection& d : detections) {
        assert(d.detectedScaleID == level && "f_it->detectedScaleID == detection_scale_ind");
        rects.push_back(d.rect);
    }
    std::vector<int> labels;
    // Two rectangles match when all four edges lie within delta: for squares of 100 and 110 with
    // eps 0.2 that is 0.2 * (100 + 100) * 0.5 = 20 pixels. partition joins chains, so two
    // rectangles that do not match can still share a group through a third.
    const int classCount = cv::partition(rects, labels, [eps](const cv::Rect& a, const cv::Rect& b) {
        const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
        return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta
               && std::abs(a.x + a.width - b.x - b.width) <= delta
               && std::abs(a.y + a.height - b.y - b.height) <= delta;
    });

    struct sums
    {
        double x = 0, y = 0, width = 0, height = 0, roll = 0, yaw = 0;
        int count = 0;
    };
    std::vector<sums> classes(classCount);
    for (size_t i = 0; i < detections.size(); ++i) {
        sums& c = classes[labels[i]];
        c.x += rects[i].x;
        c.y += rects[i].y;
        c.width += rects[i].width;
        c.height += rects[i].height;
        c.roll += detections[i].roll;
        c.yaw += detections[i].yaw;
        ++c.count;
    }
    std::vector<FaceDetection> faces;
    for (const sums& c : classes) {
        // partition gives each group at least one member, so the divisions below never meet a zero
        // count.
        if (c.count < minGroupSize)
            continue;
        // The face starts fresh: fields that belong to a single hit, such as viewID, rotationID
        // and mirrored, are not carried over.
        FaceDetection face;
        // round takes halves away from zero, unlike nearest: x values 10 and 13 average 11.5 and
        // give 12.
        face.rect = cv::Rect(static_cast<int>(std::round(c.x / c.count)), static_cast<int>(std::round(c.y / c.count)),
                             static_cast<int>(std::round(c.width / c.count)),
                             static_cast<int>(std::round(c.height / c.count)));
        face.numMerged = c.count;
        face.detectedScaleID = level;
        face.roll = c.roll / c.count;
        face.yaw = c.yaw / c.count;
        face.pose2 = face.pose3 = cv::Vec3d(face.rect.width, face.roll, face.yaw);
        faces.push_back(face);
    }
    detections = std::move(faces);
}
