// A row of posts in EveningGlow's lake painted out with the brush at its
// starting settings, the source on open water: the fill carries the water's
// ripples and colour from where its source lies, follows the source when it
// is dragged elsewhere, and brings nothing of the dark shore above the posts
// into the water.
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QPainterPath>
#include <QTransform>

#include <memory>

namespace {

// The lake's part of the photo: the posts, the shore above them and open
// water to their left.
const cv::Rect lake(400, 300, 900, 260);
// The painted area over the posts (in the crop), as a brush covers them
// with a little water all round; the shore runs just above its top.
const QRectF posts(585, 92, 190, 50);
// Well inside the area, away from its edge.
const cv::Rect inside(600, 105, 160, 28);

class RemoveObjectWaterFillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_advanced_test_kinds();
        register_general_test_kinds();
        const cv::Mat full = cv::imread(std::string(inq_source_folder()) + "/data/training/photos/EveningGlow.jpg");
        ASSERT_FALSE(full.empty()) << "the committed photo is missing";
        photo = full(lake).clone();
        auto map = std::make_unique<ZGeneralPixelMap>(photo.cols, photo.rows, bgra8);
        cv::Mat bgra(map->inq_height(), map->inq_width(), CV_8UC4, map->inq_data(), map->inq_row_stride());
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
        PixelMapOperation* source = add_map_source(net, map.release());
        op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
        ASSERT_NE(op, nullptr);
        op->set_input(source, 0, 0);
        QPainterPath dab;
        dab.addRoundedRect(posts, 12, 12);
        op->begin_paint_stroke();
        op->paint_dab(dab);
        op->end_paint_stroke();
        ASSERT_EQ(op->inq_n_areas(), 1);
        ASSERT_GE(op->inq_area(0)->inq_n_sources(), 1);
    }

    // The picture with the area's source moved to copy from (dx, dy) away,
    // as a drag of the red outline leaves it; luminance.
    cv::Mat fill_from(int dx, int dy)
    {
        op->inq_area(0)->inq_source(0)->set_transform(QTransform::fromTranslate(dx, dy));
        LockedPixelMap locked = net.render_to_pixel_map(0, op, 0);
        const ZGeneralPixelMap* map = locked.inq_map();
        if (!map)
            return cv::Mat();
        const cv::Mat bgra(map->inq_height(), map->inq_width(), CV_8UC4, const_cast<uint8_t*>(map->inq_data()),
                           map->inq_row_stride());
        cv::Mat grey;
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        return grey;
    }
    cv::Mat photo_grey() const
    {
        cv::Mat grey;
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }

    cv::Mat photo;
    OperationNet net{"Lake", 1};
    RemoveObjectOp* op = nullptr;
};

// The mean step between vertically neighbouring pixels: the ripples.
double ripple(const cv::Mat& grey)
{
    cv::Mat g;
    grey.convertTo(g, CV_32F);
    return cv::mean(cv::abs(g.rowRange(1, g.rows) - g.rowRange(0, g.rows - 1)))[0];
}

TEST_F(RemoveObjectWaterFillTest, TheFillTakesTheWaterWhereItsSourceLiesAndNoneOfTheShore)
{
    const cv::Mat original = photo_grey();
    // Two places of open water left of the posts, both below the shore.
    const cv::Point sources[2] = {{-489, 19}, {-300, 19}};
    cv::Mat fills[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        fills[i] = fill_from(sources[i].x, sources[i].y);
        ASSERT_FALSE(fills[i].empty());
        const cv::Mat fill = fills[i](inside);
        const cv::Mat water = original(inside + sources[i]);
        // The source's ripples come through at their strength.
        EXPECT_GT(ripple(fill), 0.8 * ripple(water));
        // Nothing darker than the darkest of the water copied.
        double darkest = 0.0;
        cv::minMaxLoc(water, &darkest);
        const int dark = cv::countNonZero(fill < darkest - 12.0);
        EXPECT_EQ(dark, 0) << "pixels darker than the water's darkest, " << darkest;
    }
    // Dragging the source elsewhere changes the fill.
    cv::Mat moved;
    cv::absdiff(fills[0](inside), fills[1](inside), moved);
    EXPECT_GT(cv::mean(moved)[0], 3.0);
}

}  // namespace
