// SceneSegmentationMeasure: the scores leave a band along region borders
// out, and the class and Sky IoU follow the prediction.
#include "tools/vision-data/SceneSegmentationMeasure.h"
#include "tools/vision-data/SceneSegmentationTrainer.h"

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

namespace {

// 120 x 120: sky above row 40, grass below. The prediction calls sky a
// U-shaped part of the grass (arms 16 pixels wide) and a 10-pixel square
// in the U's opening.
struct WrongAreas {
    VArray image;
    std::vector<unsigned char> classes;
    cv::Mat predicted, u_shape, square;

    WrongAreas()
    {
        image.zeros(120, 120, 3);
        classes.assign(120 * 120, LT_GRASS);
        std::fill(classes.begin(), classes.begin() + 40 * 120, (unsigned char)LT_SKY);
        predicted = cv::Mat(120, 120, CV_8U, cv::Scalar(LT_GRASS));
        predicted.rowRange(0, 40).setTo(LT_SKY);
        u_shape = cv::Mat(120, 120, CV_8U, cv::Scalar(0));
        u_shape(cv::Rect(20, 50, 16, 61)).setTo(255);
        u_shape(cv::Rect(20, 95, 81, 16)).setTo(255);
        u_shape(cv::Rect(85, 50, 16, 61)).setTo(255);
        square = cv::Mat(120, 120, CV_8U, cv::Scalar(0));
        square(cv::Rect(55, 60, 10, 10)).setTo(255);
        predicted.setTo(LT_SKY, u_shape | square);
    }
};

double length_of(const std::vector<cv::Point>& path)
{
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i)
        length += cv::norm(path[i] - path[i - 1]);
    return length;
}

}  // namespace

TEST(SceneSegmentationMeasureTest, TheStrokeRunsAlongTheLargestWrongAreaInsideIt)
{
    const WrongAreas scene;
    const SceneSegmentationMeasure measure(scene.image, scene.classes);
    SceneSegmentationMeasure::Input input;
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, {}, SceneSegmentationMeasure::Inputs::strokes, input));
    EXPECT_EQ(input.type, LT_GRASS);
    ASSERT_FALSE(input.path.empty());
    EXPECT_GT(input.radius, 0);
    // The U's centroid lies in its opening: the stroke must bend with it,
    // reach both arms and paint nothing outside the U.
    EXPECT_GE(length_of(input.path), 0.2 * std::hypot(81.0, 61.0));
    EXPECT_EQ(cv::countNonZero(input.stroke & ~scene.u_shape), 0);
    EXPECT_GT(cv::countNonZero(input.stroke.colRange(0, 36)), 0);
    EXPECT_GT(cv::countNonZero(input.stroke.colRange(85, 120)), 0);

    // A class without a label yet gets a label at the area's pole.
    SceneSegmentationMeasure::Input label;
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY}, {}, SceneSegmentationMeasure::Inputs::strokes, label));
    EXPECT_TRUE(label.path.empty());
    EXPECT_TRUE(label.stroke.empty());
    EXPECT_EQ(label.type, LT_GRASS);
    EXPECT_NE(scene.u_shape.at<unsigned char>(label.point), 0);
}

TEST(SceneSegmentationMeasureTest, AStrokeThatChangedNothingIsNotGivenAgain)
{
    const WrongAreas scene;
    const SceneSegmentationMeasure measure(scene.image, scene.classes);
    std::vector<SceneSegmentationMeasure::Input> given(1);
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, {}, SceneSegmentationMeasure::Inputs::strokes, given[0]));
    // The labelling did not change: the next largest wrong area is taken.
    SceneSegmentationMeasure::Input next;
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, given, SceneSegmentationMeasure::Inputs::strokes, next));
    ASSERT_FALSE(next.path.empty());
    EXPECT_EQ(cv::countNonZero(next.stroke & ~scene.square), 0);
    EXPECT_GT(cv::countNonZero(next.stroke), 0);
    given.push_back(next);
    EXPECT_FALSE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, given, SceneSegmentationMeasure::Inputs::strokes, next));
}

TEST(SceneSegmentationMeasureTest, TheConfusionTableCountsEachTrueClassByTheClassGiven)
{
    const WrongAreas scene;
    const SceneSegmentationMeasure measure(scene.image, scene.classes);
    const cv::Mat table = measure.confusion(scene.predicted);
    // Rows 0..36 of sky and 43..119 of grass are scored.
    const double wrong = cv::countNonZero(scene.u_shape | scene.square);
    EXPECT_DOUBLE_EQ(table.at<double>(LT_SKY, LT_SKY), 37.0 * 120.0);
    EXPECT_DOUBLE_EQ(table.at<double>(LT_GRASS, LT_SKY), wrong);
    EXPECT_DOUBLE_EQ(table.at<double>(LT_GRASS, LT_GRASS), 77.0 * 120.0 - wrong);
    EXPECT_DOUBLE_EQ(cv::sum(table)[0], (37.0 + 77.0) * 120.0);
}

TEST(SceneSegmentationMeasureTest, OurUserLabelsALargeWrongAreaAndScribblesASmallOne)
{
    // The U covers about 19 % of the photo, the square under 1 %; both
    // classes have their labels already.
    const WrongAreas scene;
    const SceneSegmentationMeasure measure(scene.image, scene.classes);
    SceneSegmentationMeasure::Input label;
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, {},
                                   SceneSegmentationMeasure::Inputs::labels_for_large_areas, label));
    EXPECT_EQ(label.type, LT_GRASS);
    EXPECT_TRUE(label.path.empty());
    EXPECT_TRUE(label.stroke.empty());
    EXPECT_NE(scene.u_shape.at<unsigned char>(label.point), 0);

    // That label changed nothing: the square comes next, too small for a
    // label, so it is scribbled.
    SceneSegmentationMeasure::Input next;
    ASSERT_TRUE(measure.next_input(scene.predicted, {LT_SKY, LT_GRASS}, {label},
                                   SceneSegmentationMeasure::Inputs::labels_for_large_areas, next));
    EXPECT_EQ(next.type, LT_GRASS);
    ASSERT_FALSE(next.path.empty());
    EXPECT_GT(cv::countNonZero(next.stroke), 0);
    EXPECT_EQ(cv::countNonZero(next.stroke & ~scene.square), 0);

    // An area just under the share is scribbled, one at it labelled.
    const struct {
        const char* name;
        int height;  // of a wrong band across the grass, 120 wide
        bool label;
    } cases[] = {{"under 5 %", 5, false}, {"at 5 %", 6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat predicted(120, 120, CV_8U, cv::Scalar(LT_GRASS));
        predicted.rowRange(0, 40).setTo(LT_SKY);
        predicted.rowRange(60, 60 + c.height).setTo(LT_SKY);
        SceneSegmentationMeasure::Input input;
        ASSERT_TRUE(measure.next_input(predicted, {LT_SKY, LT_GRASS}, {},
                                       SceneSegmentationMeasure::Inputs::labels_for_large_areas, input));
        EXPECT_EQ(input.path.empty(), c.label);
    }
}

TEST(SceneSegmentationMeasureTest, BordersMeetWithinTheToleranceAndVoidIsNeitherRightNorWrong)
{
    // 20 x 20, sky in columns 0..9 and grass in 10..19: the drawn border
    // is columns 9 and 10, 40 pixels.
    cv::Mat truth(20, 20, CV_8U, cv::Scalar(LT_GRASS));
    truth.colRange(0, 10).setTo(LT_SKY);
    const cv::Mat drawn = SceneSegmentationMeasure::class_borders(truth);
    EXPECT_EQ(cv::countNonZero(drawn), 40);
    EXPECT_EQ(cv::countNonZero(drawn.colRange(9, 11)), 40);

    const struct {
        const char* name;
        int sky_until;  // the labelling's sky ends before this column
        double f;
    } cases[] = {
        // Border in columns 11 and 12: each within 2 of 9 or 10 and back.
        {"two columns off", 12, 1.0},
        // Border in 12 and 13: only 10 meets 12 and 12 meets 10.
        {"three columns off", 13, 0.5},
        {"four columns off", 14, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat predicted(20, 20, CV_8U, cv::Scalar(LT_GRASS));
        predicted.colRange(0, c.sky_until).setTo(LT_SKY);
        EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_f_score(predicted, truth, 2), c.f);
    }

    // Borders drawn where the truth has nothing drawn count for nothing:
    // a labelling split inside a void band keeps its full score; the void
    // band's own edges are no class border.
    cv::Mat with_void = truth.clone();
    with_void.colRange(14, 20).setTo(SceneSegmentationTrainer::void_class);
    EXPECT_EQ(cv::countNonZero(SceneSegmentationMeasure::class_borders(with_void)), 40);
    cv::Mat predicted(20, 20, CV_8U, cv::Scalar(LT_GRASS));
    predicted.colRange(0, 10).setTo(LT_SKY);
    predicted.colRange(17, 20).setTo(LT_WATER);
    EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_f_score(predicted, with_void, 2), 1.0);
    // Without any drawn border there is nothing to score.
    EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_f_score(predicted, cv::Mat(20, 20, CV_8U, cv::Scalar(LT_SKY)), 2),
                     -1.0);

    // Superpixel maps are integer segment ids; ids count as classes.
    cv::Mat segments(20, 20, CV_32S, cv::Scalar(0));
    segments.colRange(12, 20).setTo(1);
    const cv::Mat found = SceneSegmentationMeasure::class_borders(segments);
    EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_recall(drawn, found, 2), 1.0);
    EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_recall(drawn, found, 1), 0.5);
    EXPECT_DOUBLE_EQ(SceneSegmentationMeasure::boundary_recall(drawn, cv::Mat(20, 20, CV_8U, cv::Scalar(0)), 2), 0.0);
}
