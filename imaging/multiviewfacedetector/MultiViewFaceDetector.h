#pragma once
// The face-finding engine: searches an 8-bit grey image for faces of several
// head poses (views: frontal, half-profile and profile cascades, each also run
// on the mirrored picture) at several in-plane rotations, level by level from
// coarse to fine, on long-lived workers, and returns the candidates of the
// first level that gives faces, grouped into faces. The cascades run on the
// search's own scan (CascadeScan.h), which finds what OpenCV's
// detectMultiScale finds: each rotated copy of a level, and its mirror, is
// scanned once by all the cascades of its views, the workers claiming one
// band of scales of one copy at a time.

#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// The detector's parameter record; a plain value, copied whole.
struct MultiViewFaceDetectorParams
{
    MultiViewFaceDetectorParams() = default;
    // Defaults for the cascades of directory ("c0.zff", "c2.zff", ...), with
    // numViews views (at most 10), the last numLevels of the levels 8, 4, 2, 1
    // and up to numRotationAngles rotations of 0, +-step, +-2 step, ... up to
    // 100 degrees.
    MultiViewFaceDetectorParams(const std::string& directory, int numViews, int numLevels,
                                int numRotationAngles, double step);

    std::vector<std::string> cascadeFiles;
    std::vector<bool> viewMirrored;
    std::vector<int> viewCascade;
    int numViews = 0;
    int numRotations = 0;
    bool useMirroredViews = true;
    int numViewFlags = 0;
    std::vector<double> rotationAngles;
    std::vector<double> viewYaw{0, 0, -22, 22, -45, 45, -67, 67, -90, 90};
    std::vector<double> scales{8, 4, 2, 1};
    bool mapToImage = true;
    bool equalize = false;
    bool unusedFlag = true; // kept for the record's layout; detection ignores it
    bool replicateBorder = true;
    std::vector<double> pads{1.5, 1.5, 1, 1};
    double antiAliasAmount = 0.33;
    double minNeighbours = 3;
    double scaleFactor = 1.1;
    double minFaceSize = 30;
    int maxWidth = 800;
    int maxHeight = 800;
    int maxAngleFullScale = 0;
    double pruneRatio = 0.6;
    double outlierCutoff = 0.5;
    double minOverlapRatio = 0.5;
    int minOverlapsToKeep = 4;
};

// One candidate of a level, or one face made of grouped candidates.
struct FaceDetection
{
    cv::Rect rect;
    int candidateIndex = 0;
    int viewID = 0;
    int rotationID = 0;
    int detectedScaleID = 0;
    int viewRun = 0;
    int numMerged = 0;
    double roll = 0;
    double levelScale = 0;
    double yaw = 0;
    cv::Vec3d pose2{0, 0, 0}; // size, roll, yaw
    cv::Vec3d pose3{0, 0, 0}; // size, roll, yaw
    double sizeDeviation = 0;
    bool absorbed = false;
    bool mirrored = false;
    std::vector<FaceDetection> members;
};

class MultiViewFaceDetectorBase
{
public:
    virtual ~MultiViewFaceDetectorBase() = default;
    virtual bool is_loaded() const = 0;
    virtual std::vector<FaceDetection> detect_faces(const cv::Mat& grey, int firstLevel) = 0;
};

class MultiViewFaceDetector : public MultiViewFaceDetectorBase
{
public:
    using cascadeList = std::vector<std::shared_ptr<const loadedCascadeClassifier>>;

    // The cascades of directory with 8 views, 4 levels and 13 rotations of 15 degrees.
    MultiViewFaceDetector(const char* directory, bool keepLevelImage);
    MultiViewFaceDetector(const MultiViewFaceDetectorParams& params, bool keepLevelImage);
    // The given cascade files, each giving two views, with the other defaults.
    MultiViewFaceDetector(const std::vector<std::string>& cascadePaths, bool keepLevelImage);
    ~MultiViewFaceDetector() override;

    MultiViewFaceDetector(const MultiViewFaceDetector&) = delete;
    MultiViewFaceDetector& operator=(const MultiViewFaceDetector&) = delete;

    // Caller owns the result.
    static MultiViewFaceDetector* create(const char* directory);
    static MultiViewFaceDetector* create_from_params(const MultiViewFaceDetectorParams& params);

    bool is_loaded() const override { return loaded; }

    // Takes a new record. A record whose scaleFactor is not above 1, or with
    // more views than the yaw table, is refused: it is reported, the old
    // record stays and false is returned. Cascades are reloaded only when the
    // file list differs from the current one.
    bool set_params(const MultiViewFaceDetectorParams& newParams);
    const MultiViewFaceDetectorParams& inq_params() const { return params; }

    // Searches an 8-bit single-channel image from level firstLevel on; any
    // other image, or a detector without cascades, gives an empty list. One
    // call at a time per detector.
    std::vector<FaceDetection> detect_faces(const cv::Mat& grey, int firstLevel) override;

    // The last level image searched, when the detector keeps it.
    const cv::Mat& inq_last_level_image() const { return lastLevelImage; }
    bool inq_return_best_candidate() const { return returnBestCandidate; }
    // Whether the cascades run through OpenCV's detectMultiScale instead of
    // the search's own scan (which finds the same): kept as the reference
    // the own scan is tested and measured against. Off by default.
    bool inq_opencv_scan() const { return opencvScan; }
    void set_opencv_scan(bool value) { opencvScan = value; }
    void set_return_best_candidate(bool value) { returnBestCandidate = value; }
    void set_min_overlaps_to_keep(int value) { params.minOverlapsToKeep = value; }

    // Merges the candidates of one level into faces (equivalence classes of
    // similar rectangles); classes smaller than minGroupSize are dropped.
    static void group_detections(std::vector<FaceDetection>& detections, int minGroupSize, double eps);

    // Maps a rectangle found on a canvas of canvasSize rotated by angle
    // degrees (and mirrored when asked) back onto the unrotated canvas,
    // scaled by factor.
    static cv::Rect map_back(const cv::Rect& found, double angle, cv::Size canvasSize, bool mirrored,
                             double factor);

    // Candidate refinement: another way to turn the candidates of one level
    // into faces, by absorbing overlapping candidates into the better
    // supported ones. The detector itself does not use it.
    static std::vector<FaceDetection> refine_detections(std::vector<FaceDetection> detections,
                                                        double pruneRatio, double outlierCutoff,
                                                        double minOverlapRatio, int minOverlapsToKeep);
    static double median_width(const std::vector<FaceDetection>& detections);
    static bool lies_within(const FaceDetection& first, const FaceDetection& second, double ratio);
    static void collect_member_values(const std::vector<FaceDetection>& detections, std::vector<double>& yaws,
                                      std::vector<double>& rolls, std::vector<double>& widths,
                                      std::vector<cv::Rect>& rects);

    // What the workers call.
    void rotate_images(const cv::Mat& levelImage, const std::vector<double>& angles,
                       std::vector<cv::Mat>& rotated, std::vector<cv::Mat>& mirrored, bool mirror) const;
    void detect_with_cascade(int workerSlot, const cv::Mat& rotated, const cv::Mat& mirrored, int firstView,
                             int lastView, std::vector<cv::Rect>& found, std::vector<int>& viewPositions,
                             std::vector<bool>& foundMirrored);

private:
    // What one cascade run (a view on one rotated copy) found.
    struct ViewRun {
        std::vector<cv::Rect> rects;
        std::vector<bool> mirrored;
    };

    bool load_cascades();
    // Runs every view on every rotation of the level image, runs[r x views +
    // view] getting what the run of view on rotation r found.
    void run_views(const cv::Mat& levelImage, const std::vector<double>& angles, bool mirror,
                   std::vector<ViewRun>& runs);
    // The same with OpenCV's detectMultiScale, one view per job.
    void run_views_opencv(const cv::Mat& levelImage, const std::vector<double>& angles, bool mirror,
                          std::vector<ViewRun>& runs);
    // The same with the own scan: each rotated copy (and its mirror) is
    // scanned once by all the cascades its views use, in bands of scales.
    void run_views_scanned(const cv::Mat& levelImage, const std::vector<double>& angles, bool mirror,
                           std::vector<ViewRun>& runs);
    void use_params(const MultiViewFaceDetectorParams& newParams);
    void search_levels(const cv::Mat& working, int firstLevel, double s0,
                       std::vector<FaceDetection>& result, std::vector<FaceDetection>& lastCandidates);

    std::unique_ptr<cascadeList> cascades;
    MultiViewFaceDetectorParams params;
    bool loaded = false;
    bool keepLevelImage = false;
    cv::Mat lastLevelImage;
    bool returnBestCandidate = false;
    bool opencvScan = false;

    // Per worker slot, its own copy of every cascade, made on its first
    // search and kept for the detector's life (until the cascades change),
    // so repeated searches do not copy again. Slot k is touched only by the
    // worker that runs slot k of a search.
    std::vector<std::vector<std::unique_ptr<reusableCascadeClassifier>>> workerCascades;
    // Per worker slot, its scanner (buffers kept between searches).
    std::vector<std::unique_ptr<cascadeScanner>> workerScanners;
};

// The median of values: the middle one of an odd count, the mean of the two
// middle ones of an even count; 0 for no values.
double median_of(std::vector<double> values);
