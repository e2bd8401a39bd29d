#pragma once
// SceneSegmentationMeasure: how well the scene segmentation labels one held
// out photo from simulated user input, beside OpenCV's grabCut given the
// same input. Every class of the photo gets a label at the pole of its
// largest region (the point farthest from the region's border); then three
// times a scribble of the true class is drawn along the main axis of the
// largest wrongly labelled area (radius min(6, the area's pole distance -
// 1)), or a label at its pole when its class has none yet. Scores count
// the labelled pixels that lie at least 3 pixels from a region border.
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

    // The scores of one labelling: pixel accuracy, the mean IoU of the
    // photo's classes and the Sky IoU (-1 without sky).
    struct Scores {
        double accuracy = 0.0;
        double class_iou = 0.0;
        double sky_iou = -1.0;
    };
    // The figures of one photo: after the labels and after each scribble,
    // and the mean seconds of one scribble's update.
    struct Figures {
        std::vector<Scores> rounds;
        double update_seconds = 0.0;
    };

    // The operation's figures: the working-size class map's rounds, and
    // the full-size masks' scores after the labels and after each scribble.
    struct OperationFigures {
        Figures working;
        std::vector<Scores> full;
    };

    // The working image (rows x cols x 3, 0..255) and its class map (label
    // types, 255 void), one byte per pixel.
    SceneSegmentationMeasure(const VArray& image, const std::vector<unsigned char>& classes);

    // The interactive segmentation with the data folder's files (a path
    // ending with "/"); records the labels and strokes it was given.
    Figures measure_segmentation(const VString& data_directory);
    // grabCut, one class against the rest, seeded by the recorded labels
    // (discs of radius 4) and strokes; 5 iterations.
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

private:
    // One simulated input: a label (stroke empty) or a scribble.
    struct Input {
        int type = 0;
        cv::Point point;
        cv::Mat stroke;  // CV_8U, 255 on the scribble
    };
    // The next input after a labelling; false when nothing is wrong.
    bool next_input(const cv::Mat& predicted, const std::vector<int>& labelled, Input& input) const;
    cv::Mat grabcut_labelling(const std::vector<Input>& inputs, double* last_seconds) const;
    // The operation's steps: a label, and a scribble dragged along the
    // centre of its stroke; the scribble's seconds.
    void add_operation_label(SimpleSegmentation& engine, const Input& input, std::vector<int>& label_of_type) const;
    double drag_operation_scribble(SimpleSegmentation& engine, const Input& input, int label, int64_t& clock) const;

    VArray working_image;
    cv::Mat image;  // CV_8UC3
    cv::Mat truth;  // CV_8U semantic classes, 255 void
    cv::Mat scored; // CV_8U, 1 where scored
    std::vector<int> present;
    std::vector<Input> recorded;
};

}  // namespace TavikVisionLib
