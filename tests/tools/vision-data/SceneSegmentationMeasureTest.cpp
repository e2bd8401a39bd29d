// SceneSegmentationMeasure: the scores leave a band along region borders
// out, and the class and Sky IoU follow the prediction.
#include "tools/vision-data/SceneSegmentationMeasure.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

TEST(SceneSegmentationMeasureTest, ScoresSkipTheBorderBandAndFollowThePrediction)
{
    // 40 x 40: sky in columns 0..19, grass in 20..39; only columns 0..16
    // and 23..39 lie 3 pixels or more from the border.
    VArray image;
    image.zeros(40, 40, 3);
    std::vector<unsigned char> classes(40 * 40);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c)
            classes[size_t(r * 40 + c)] = c < 20 ? LT_SKY : LT_GRASS;
    const SceneSegmentationMeasure measure(image, classes);

    const struct {
        const char* name;
        int sky_until;  // predicted sky in columns below this, grass from it
        double accuracy, class_iou, sky_iou;
    } cases[] = {
        {"right", 20, 1.0, 1.0, 1.0},
        {"wrong only in the band", 23, 1.0, 1.0, 1.0},
        {"all sky", 40, 0.5, 0.25, 0.5},
        {"all grass", 0, 0.5, 0.25, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat predicted(40, 40, CV_8U, cv::Scalar(LT_GRASS));
        predicted.colRange(0, c.sky_until).setTo(LT_SKY);
        const SceneSegmentationMeasure::Scores s = measure.score(predicted);
        EXPECT_DOUBLE_EQ(s.accuracy, c.accuracy);
        EXPECT_DOUBLE_EQ(s.class_iou, c.class_iou);
        EXPECT_DOUBLE_EQ(s.sky_iou, c.sky_iou);
    }
}
