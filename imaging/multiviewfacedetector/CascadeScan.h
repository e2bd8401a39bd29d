#pragma once
// The face search's own cascade scan: what cv::CascadeClassifier's
// detectMultiScale finds (the same rectangles in the same order), made
// faster for the search's pattern of use. Every cascade run on one picture
// shares that picture's scaled copies and integral images, which OpenCV
// makes again for every run; and neighbouring windows go through the stages
// together, sixteen or eight at once in the lanes of AVX-512 or AVX2
// registers, where the processor has them.
//
// The scan follows OpenCV 4's CPU path step by step: the same list of
// scales, the same resizing and integral images, the same windows (with the
// step of two below scale 2 and the skip after a window that fails the
// first stage), the same float and double arithmetic in the same order, the
// candidates in the order OpenCV's loop meets them when it runs on one
// thread, and the same grouping (cv::groupRectangles with eps 0.2).

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// A cascade's stages, trees and features in flat tables.
class cascadeTables
{
public:
    // Reads a cascade in OpenCV's current format from its text; false, and
    // an empty table, when OpenCV's reader would refuse it too (or it holds
    // HOG features, which OpenCV 4 does not run either).
    bool read(const std::string& text);
    bool empty() const { return stages.empty(); }
    cv::Size window() const { return windowSize; }
    bool is_lbp() const { return lbp; }
    bool has_tilted() const { return tilted; }

    struct stage {
        int first = 0; // first tree
        int trees = 0;
        float threshold = 0;
    };
    struct node {
        int left = 0;
        int right = 0;
        int feature = 0;
        float threshold = 0;
    };
    struct haarFeature {
        cv::Rect rect[3];
        float weight[3] = {0, 0, 0};
        bool tilted = false;
    };

    // Which reading these tables come from (0: none), so that a scanner
    // can tell whether what it worked out from them still holds.
    long long serial = 0;
    cv::Size windowSize;
    bool lbp = false;
    bool tilted = false;
    int categories = 0;
    int maxNodesPerTree = 0;
    std::vector<stage> stages;
    std::vector<int> treeNodes;  // nodes of each tree
    std::vector<node> nodes;     // every tree's nodes, tree after tree
    std::vector<float> leaves;   // every tree's leaves, tree after tree
    std::vector<int> subsets;    // LBP: the category bits of every node
    std::vector<haarFeature> haar;
    std::vector<cv::Rect> lbpRects;
};

// One picture scanned by several cascades: the scaled copies and integral
// images are made once per scale for all of them. A scanner keeps its
// buffers between pictures; one thread uses one scanner at a time.
class cascadeScanner
{
public:
    cascadeScanner();
    ~cascadeScanner();
    cascadeScanner(const cascadeScanner&) = delete;
    cascadeScanner& operator=(const cascadeScanner&) = delete;

    // The scales (as indices of factor 1, scaleFactor, scaleFactor^2, ...)
    // that detectMultiScale(image of size, scaleFactor, minSize) would scan
    // with cascade; empty when it would scan none.
    static std::vector<int> scale_indices(const cascadeTables& cascade, cv::Size size, double scaleFactor,
                                          cv::Size minSize);

    // The raw candidates (before grouping) that each cascade finds on image
    // at the scale indices from firstScale up to, not including, endScale,
    // appended to found[k] for cascades[k] in OpenCV's order. Cascades and
    // found have the same length.
    void scan(const cv::Mat& image, const std::vector<const cascadeTables*>& cascades, double scaleFactor,
              cv::Size minSize, int firstScale, int endScale, std::vector<std::vector<cv::Rect>>& found);

    // The whole of detectMultiScale(image, found, scaleFactor, minNeighbours,
    // 0, minSize) for each cascade.
    void detect(const cv::Mat& image, const std::vector<const cascadeTables*>& cascades, double scaleFactor,
                int minNeighbours, cv::Size minSize, std::vector<std::vector<cv::Rect>>& found);

    // Groups raw candidates as detectMultiScale does before it returns them.
    static void group(std::vector<cv::Rect>& candidates, int minNeighbours);

    // Whether scans run windows eight at a time (AVX2, when the processor
    // has it); off, every window is tried one at a time. All forms give the
    // same rectangles: for tests and measurements.
    static void set_wide_windows(bool on);
    static bool inq_wide_windows();
    // Whether the windows go sixteen at a time (AVX-512, when the processor
    // has it and the eight-window form is on) rather than eight.
    static void set_sixteen_lanes(bool on);
    static bool inq_sixteen_lanes();

private:
    struct buffers;
    std::unique_ptr<buffers> own;
};
