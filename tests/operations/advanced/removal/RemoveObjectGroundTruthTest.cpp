// Object removal measured against the truth: holes cut where committed
// photos show plain background, filled as the tool fills a painted area
// (automatic placement, the settings dialog's smooth fill) and by cv::inpaint
// (Telea) and cv::xphoto::inpaint (FSR fast) on the same inputs, compared
// with the photo's true pixels; real objects with hand-drawn masks, whose
// fill must blend with its ring and never come from a region of another
// kind; and the words the tool says when it finds no place to copy from.
// Every case's pictures are saved in the build's artefacts (removal/).
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectPlacement.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/advanced/removal/support/RemovalMeasure.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>

namespace {

QString artefacts_dir()
{
    const QString dir = QString::fromUtf8(inq_build_folder()) + QStringLiteral("/artefacts/removal");
    QDir().mkpath(dir);
    return dir;
}

std::unique_ptr<ZGeneralPixelMap> map_of(const cv::Mat& bgr)
{
    auto map = std::make_unique<ZGeneralPixelMap>(bgr.cols, bgr.rows, bgra8);
    cv::Mat bgra(map->inq_height(), map->inq_width(), CV_8UC4, map->inq_data(), map->inq_row_stride());
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return map;
}

// The photo with the hole's outline, then each fill, side by side.
void save_case(const QString& name, const cv::Mat& photo, const cv::Mat& hole, const std::vector<cv::Mat>& fills)
{
    cv::Mat marked = photo.clone();
    std::vector<std::vector<cv::Point>> outline;
    cv::findContours(hole.clone(), outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::drawContours(marked, outline, -1, cv::Scalar(0, 0, 255), 1);
    std::vector<cv::Mat> row{marked};
    for (const cv::Mat& f : fills)
        row.push_back(f);
    cv::Mat all;
    cv::hconcat(row, all);
    cv::imwrite((artefacts_dir() + QLatin1Char('/') + name + QStringLiteral(".png")).toStdString(), all);
}

cv::Scalar median_of(const cv::Mat& bgr, const cv::Mat& mask)
{
    cv::Scalar out;
    for (int c = 0; c < 3; ++c) {
        std::vector<uchar> values;
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x)
                if (mask.at<uchar>(y, x))
                    values.push_back(bgr.at<cv::Vec3b>(y, x)[c]);
        if (values.empty())
            continue;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        out[c] = values[values.size() / 2];
    }
    return out;
}

class RemoveObjectGroundTruthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
    }

    // With the smooth fill's settings: these holes lie in backgrounds whose
    // true pixels are the measure, which a fill that copies detail at full
    // strength cannot match pixel for pixel.
    cv::Mat removal(const cv::Mat& photo, const cv::Mat& hole, bool* placed, QPoint* offset = nullptr)
    {
        OperationNet net("GroundTruth", 1);
        PixelMapOperation* source = add_map_source(net, map_of(photo).release());
        return fill_by_removal(net, source, hole, placed, offset, &smooth_fill_settings);
    }
};

TEST_F(RemoveObjectGroundTruthTest, HolesInPlainBackgroundComeCloseToTheTruePixels)
{
    const QVector<RemovalCase> cases = ground_truth_cases();
    ASSERT_GE(cases.size(), 24) << "the committed photos are missing";
    double psnr[3] = {0.0, 0.0, 0.0};
    std::printf("%-40s %5s %26s %26s %26s\n", "case (PSNR dB / ring / step)", "own", "removal", "Telea",
                "FSR fast");
    for (const RemovalCase& c : cases) {
        const cv::Mat photo = read_case_photo(c.photo);
        // Every method gets the photo with the hole cut out.
        cv::Mat cut = photo.clone();
        cut.setTo(cv::Scalar(128, 128, 128), c.hole);
        bool placed = false;
        const cv::Mat fills[3] = {removal(cut, c.hole, &placed), fill_by_telea(cut, c.hole),
                                  fill_by_fsr_fast(cut, c.hole)};
        ASSERT_FALSE(fills[0].empty()) << c.name.toStdString();
        EXPECT_TRUE(placed) << c.name.toStdString() << ": plain background all around, and no place was found";
        const double own_ring = score_fill(photo, photo, c.hole).ring_difference;
        RemovalScores s[3];
        for (int k = 0; k < 3; ++k) {
            s[k] = score_fill(photo, fills[k], c.hole);
            psnr[k] += s[k].psnr / cases.size();
        }
        std::printf("%-40s %5.2f %10.2f %6.2f %6.2f   %10.2f %6.2f %6.2f   %10.2f %6.2f %6.2f\n",
                    c.name.toUtf8().constData(), own_ring, s[0].psnr, s[0].ring_difference, s[0].border_step, s[1].psnr, s[1].ring_difference,
                    s[1].border_step, s[2].psnr, s[2].ring_difference, s[2].border_step);
        save_case(c.name, cut, c.hole, {fills[0], fills[1], fills[2]});
        // The fill blends with its surroundings (as well as the true pixels
        // do where the background itself changes across the hole) and shows
        // no seam on plain backgrounds.
        EXPECT_LE(s[0].ring_difference, std::max(4.0, own_ring)) << c.name.toStdString();
        if (c.plain)
            EXPECT_LE(s[0].border_step, 12.0) << c.name.toStdString();
    }
    std::printf("mean PSNR: removal %.2f, Telea %.2f, FSR fast %.2f\n", psnr[0], psnr[1], psnr[2]);
    // Copied texture pays in PSNR for detail that is not the true one; it
    // stays level with Telea's smooth fill.
    EXPECT_GE(psnr[0], psnr[1] - 0.5);
}

TEST_F(RemoveObjectGroundTruthTest, RealObjectsBlendWithTheirRingAndTakeNoOtherKindOfRegion)
{
    const QVector<RemovalCase> cases = object_cases();
    ASSERT_GE(cases.size(), 8) << "the committed masks are missing";
    for (const RemovalCase& c : cases) {
        const cv::Mat photo = read_case_photo(c.photo);
        bool placed = false;
        QPoint offset;
        const cv::Mat filled = removal(photo, c.hole, &placed, &offset);
        ASSERT_FALSE(filled.empty()) << c.name.toStdString();
        const RemovalScores s = score_fill(photo, filled, c.hole);
        // What was copied against the object's surroundings: the place's
        // median colour in the photo and the ring's (a median, so that a
        // ring that reaches a shore still reads as the water it mostly is).
        cv::Mat grown, moved;
        cv::dilate(c.hole, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(21, 21)));
        const cv::Mat ring = grown & ~c.hole;
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, offset.x(), 0, 1, offset.y());
        cv::warpAffine(c.hole, moved, shift, c.hole.size(), cv::INTER_NEAREST);
        const cv::Scalar taken = median_of(photo, moved), around = median_of(photo, ring);
        const double colour_gap =
            std::max({std::abs(taken[0] - around[0]), std::abs(taken[1] - around[1]), std::abs(taken[2] - around[2])});
        std::printf("%-16s placed %d offset %d,%d ring difference %.2f colour gap %.1f\n", c.name.toUtf8().constData(),
                    int(placed), offset.x(), offset.y(), s.ring_difference, colour_gap);
        save_case(QStringLiteral("object_") + c.name, photo, c.hole,
                  {filled, fill_by_telea(photo, c.hole), fill_by_fsr_fast(photo, c.hole)});
        // Every object here, the tall trunk too, has a place to copy from.
        EXPECT_TRUE(placed) << c.name.toStdString();
        // Two masks reach past what blends: the leaf's tip lies outside its
        // ellipse, and the reeds' ring takes in the far shore.
        const double allowed = c.name == QStringLiteral("red_leaf") || c.name == QStringLiteral("reeds") ? 12.0 : 6.0;
        EXPECT_LE(s.ring_difference, allowed) << c.name.toStdString();
        EXPECT_LE(colour_gap, 30.0) << c.name.toStdString() << ": copied from a region of another kind";
    }
}

TEST_F(RemoveObjectGroundTruthTest, WithNoPlaceToCopyFromTheToolSaysSoAndLeavesTheSourceOnTheArea)
{
    // A picture of two halves: whatever lies around the area in the left
    // half appears nowhere else, and the right half is far from it.
    cv::Mat photo(120, 160, CV_8UC3, cv::Scalar(40, 160, 40));
    photo(cv::Rect(80, 0, 80, 120)).setTo(cv::Scalar(230, 120, 20));
    cv::randu(photo(cv::Rect(0, 0, 80, 120)), cv::Scalar(30, 140, 30), cv::Scalar(50, 180, 50));
    cv::Mat hole = cv::Mat::zeros(photo.size(), CV_8U);
    hole(cv::Rect(6, 6, 68, 108)).setTo(255);
    QStringList said;
    const QMetaObject::Connection connection =
        QObject::connect(&imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                         [&](QString text, bool, QObject*) { said << text; });
    bool placed = true;
    const cv::Mat filled = removal(photo, hole, &placed);
    QObject::disconnect(connection);
    EXPECT_FALSE(placed);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.last(), QStringLiteral("No good place to copy from was found; drag the source to a clean area"));
    // And where there is one, the usual hint.
    cv::Mat wide(120, 400, CV_8UC3, cv::Scalar(40, 160, 40));
    cv::Mat small = cv::Mat::zeros(wide.size(), CV_8U);
    cv::circle(small, cv::Point(60, 60), 15, cv::Scalar(255), cv::FILLED);
    said.clear();
    const QMetaObject::Connection again =
        QObject::connect(&imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                         [&](QString text, bool, QObject*) { said << text; });
    removal(wide, small, &placed);
    QObject::disconnect(again);
    EXPECT_TRUE(placed);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said.last().startsWith(QStringLiteral("The red area is copied over the blue area.")));
}

TEST_F(RemoveObjectGroundTruthTest, ThePlacerNeverTakesAPlaceOverAnAreaBeingPaintedOut)
{
    // Stripes of sky above a lake: the area sits in the lake, with the one
    // other stretch of water covered by another area.
    cv::Mat picture(100, 200, CV_8UC4, cv::Scalar(200, 150, 90, 255));
    picture(cv::Rect(0, 50, 200, 50)).setTo(cv::Scalar(120, 80, 20, 255));
    cv::Mat area = cv::Mat::zeros(picture.size(), CV_8U);
    cv::circle(area, cv::Point(40, 75), 8, cv::Scalar(255), cv::FILLED);
    cv::Mat forbidden = area.clone();
    const RemoveObjectPlacement free = RemoveObjectPlacer::search(picture, area, forbidden);
    ASSERT_TRUE(free.found);
    // Water is what it copies: its surroundings are water.
    EXPECT_GE(75 + free.offset.y() - 8, 50);
    // Other areas over the water everywhere but its right end: the placer
    // takes the water there.
    forbidden(cv::Rect(0, 50, 28, 50)).setTo(255);
    forbidden(cv::Rect(55, 50, 95, 50)).setTo(255);
    const RemoveObjectPlacement only = RemoveObjectPlacer::search(picture, area, forbidden);
    ASSERT_TRUE(only.found);
    const cv::Rect taken(40 + only.offset.x() - 8, 75 + only.offset.y() - 8, 17, 17);
    EXPECT_EQ(taken & cv::Rect(150, 50, 50, 50), taken);
    // All of it covered: nothing is found.
    forbidden.setTo(255);
    EXPECT_FALSE(RemoveObjectPlacer::search(picture, area, forbidden).found);
}

} // namespace
