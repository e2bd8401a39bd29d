#pragma once
// SceneSegmentationMeasure: how well the scene segmentation labels one held
// out photo from simulated user input, beside OpenCV's grabCut. Every class
// of the photo gets a label at the pole of its largest region (the point
// farthest from the region's border); then, three times, each method is
// given input aimed at its own mistakes: a label at the pole of the largest
// wrongly labelled area when that area's class has none yet, else a
// scribble of the true class along the area's longest inside path. A user
// of our segmentation who sees a whole region wrong places a label in it
// rather than scribble: for ours a label also goes to an area that covers
// at least large_area_share of the photo; grabCut keeps its strokes, the
// only input it takes. An input that was given before is never given
// again: the next largest wrong area is taken instead. Scores count the
// labelled pixels that lie at least 3 pixels from a region border.
//
// Edges: the share of the drawn class borders that superpixel borders come
// near (boundary recall), and the boundary F-score of a labelling against
// the drawn borders, each within a tolerance in pixels.
//
// The superpixel path's scribble paints the pixels under the stroke and
// relabels nothing else, so its figure after scribbles is reported with
// the share of the scored pixels the strokes cover.
//
// The same protocol runs through the segmentation operation's engine
// (measure_operation): labels placed as the editor places them, and each
// scribble dragged along its stroke so that the scribble brush grows it,
// then committed to the superpixels; the class masks the engine renders at
// full size are scored beside the working-size class map.
#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class SimpleSegmentation;
class ZGeneralPixelMap;

namespace TavikVisionLib {

class SceneSegmentationMeasure {
public:
    static constexpr int no_scribbles = 3;
    // The share of the photo a wrong area covers from which our user
    // labels it rather than scribbles.
    static constexpr double large_area_share = 0.05;
    // Pixels a border may lie from a drawn border and still meet it.
    static constexpr int boundary_tolerance = 2;

    // The scores of one labelling: pixel accuracy, the mean IoU of the
    // photo's classes and the Sky IoU (-1 without sky).
    struct Scores {
        double accuracy = 0.0;
        double class_iou = 0.0;
        double sky_iou = -1.0;
    };
    // One simulated input: a label at point (path empty) or a scribble
    // along path (its first point the start, its last the end) with that
    // radius, stroke the pixels it paints (CV_8U, 255 on the scribble).
    struct Input {
        int type = 0;
        cv::Point point;
        cv::Mat stroke;
        std::vector<cv::Point> path;
        int radius = 0;
    };
    // The figures of one method on one photo: scores after the labels and
    // after each further input, the inputs given after the labels, the
    // share of the scored pixels their strokes cover, the seconds from the
    // labels to a labelling, the mean seconds of one scribble's update, and
    // the confusion table from the labels (pixel counts, a row per true
    // class and a column per class given, CV_64F).
    struct Figures {
        std::vector<Scores> rounds;
        std::vector<Input> inputs;
        double stroke_share = 0.0;
        double label_seconds = 0.0;
        double update_seconds = 0.0;
        cv::Mat confusion;
        // The labelling after the last input (CV_8U semantic classes).
        cv::Mat last;
    };

    // The operation's figures: the working-size class map's rounds, and
    // the full-size masks' scores after the labels and after each scribble.
    struct OperationFigures {
        Figures working;
        std::vector<Scores> full;
        // The boundary F-score of the full-size labelling after the last
        // input (-1 when the photo has no drawn border between classes).
        double full_boundary_f = -1.0;
    };

    // The working image (rows x cols x 3, 0..255) and its class map (label
    // types, 255 void), one byte per pixel.
    SceneSegmentationMeasure(const VArray& image, const std::vector<unsigned char>& classes);

    // The interactive segmentation with the data folder's files (a path
    // ending with "/"); records the labels and inputs it was given.
    Figures measure_segmentation(const VString& data_directory);
    // grabCut, one class against the rest, seeded by the same labels
    // (discs of radius 4) and then by inputs aimed at its own mistakes;
    // 5 iterations.
    Figures measure_grabcut() const;
    // The operation's engine over the full-size picture (bgra8, rows
    // top-down, whose working copy is this measure's image) with its class
    // map at full size; the inputs are those measure_segmentation makes.
    OperationFigures measure_operation(const VString& data_directory, const ZGeneralPixelMap& picture,
                                       const std::vector<unsigned char>& full_classes) const;
    // A replayed drag: milliseconds between two brush steps, and the
    // working pixels between the points of a stroke.
    static constexpr int drag_step_milliseconds = 16;
    static constexpr int drag_step_pixels = 2;

    Scores score(const cv::Mat& predicted) const;
    // The measured classes of a class map (semantic classes, void_class
    // where not measured), the pixels scored and the classes present.
    static void measured_truth(const std::vector<unsigned char>& classes, int rows, int cols, cv::Mat& truth,
                               cv::Mat& scored, std::vector<int>& present);
    static Scores score(const cv::Mat& predicted, const cv::Mat& truth, const cv::Mat& scored,
                        const std::vector<int>& present);
    // Scored pixels per true class (rows) and class given (columns).
    cv::Mat confusion(const cv::Mat& predicted) const;

    // How a method is given input: strokes only (grabCut), or labels for
    // large wrong areas too (ours).
    enum class Inputs { strokes, labels_for_large_areas };
    // The next input after a labelling, never an input of given; false when
    // nothing is wrong or every wrong area's input was given. The first
    // form avoids the inputs recorded by measure_segmentation.
    bool next_input(const cv::Mat& predicted, const std::vector<int>& labelled, Input& input) const;
    bool next_input(const cv::Mat& predicted, const std::vector<int>& labelled, const std::vector<Input>& given,
                    Inputs kind, Input& input) const;

    // The pixels of a class map (CV_8U or CV_32S) that border a pixel of
    // another class across a side, neither of them ignored (void_class in
    // a CV_8U map; a CV_32S map ignores nothing): CV_8U, 255 on a border.
    static cv::Mat class_borders(const cv::Mat& classes);
    // The share of wanted's border pixels that lie within tolerance pixels
    // of one of found's; -1 when wanted has none.
    static double boundary_recall(const cv::Mat& wanted, const cv::Mat& found, int tolerance);
    // The boundary F-score of a labelling against the true classes (CV_8U,
    // void_class where nothing was drawn): precision over the labelling's
    // borders that lie where the truth is drawn all around (within the
    // tolerance), recall over the truth's borders; -1 when the truth has
    // no border.
    static double boundary_f_score(const cv::Mat& predicted, const cv::Mat& truth, int tolerance);

private:
    cv::Mat grabcut_labelling(const std::vector<Input>& inputs, double* last_seconds) const;
    // The operation's steps: a label, and a scribble dragged along the
    // centre of its stroke; the scribble's seconds.
    void add_operation_label(SimpleSegmentation& engine, const Input& input, std::vector<int>& label_of_type) const;
    double drag_operation_scribble(SimpleSegmentation& engine, const Input& input, int label, int64_t& clock) const;
    // One label per class at the pole of its largest region.
    std::vector<Input> label_inputs() const;
    double stroke_share(const std::vector<Input>& inputs) const;

    VArray working_image;
    cv::Mat image;  // CV_8UC3
    cv::Mat truth;  // CV_8U semantic classes, 255 void
    cv::Mat scored; // CV_8U, 1 where scored
    std::vector<int> present;
    std::vector<Input> recorded;
};

}  // namespace TavikVisionLib
