#pragma once
// SceneSegmentationMeasure: how well the scene segmentation labels one held
// out photo from simulated user input, beside OpenCV's grabCut given the
// same input. Every class of the photo gets a label at the pole of its
// largest region (the point farthest from the region's border); then three
// times a scribble of the true class is drawn along the main axis of the
// largest wrongly labelled area (radius min(6, the area's pole distance -
// 1)), or a label at its pole when its class has none yet. Scores count
// the labelled pixels that lie at least 3 pixels from a region border.
#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <opencv2/core.hpp>

#include <vector>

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

    // The working image (rows x cols x 3, 0..255) and its class map (label
    // types, 255 void), one byte per pixel.
    SceneSegmentationMeasure(const VArray& image, const std::vector<unsigned char>& classes);

    // The interactive segmentation with the data folder's files (a path
    // ending with "/"); records the labels and strokes it was given.
    Figures measure_segmentation(const VString& data_directory);
    // grabCut, one class against the rest, seeded by the recorded labels
    // (discs of radius 4) and strokes; 5 iterations.
    Figures measure_grabcut() const;

    Scores score(const cv::Mat& predicted) const;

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

    VArray working_image;
    cv::Mat image;  // CV_8UC3
    cv::Mat truth;  // CV_8U semantic classes, 255 void
    cv::Mat scored; // CV_8U, 1 where scored
    std::vector<int> present;
    std::vector<Input> recorded;
};

}  // namespace TavikVisionLib
