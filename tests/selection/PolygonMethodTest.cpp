// The polygon method: the mask rendered from the display's polygons on the
// right base, the areas it reports, its undo steps, inversion, and the
// rendering itself against OpenCV's polygon fill at 8 and 16 bits.
#include "foundation/math/ZDoublePoint.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/selection/support/PolygonTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int width = 200;
constexpr int height = 150;

QPolygonF polygon_of(std::initializer_list<QPointF> list)
{
    return QPolygonF(QVector<QPointF>(list));
}

// The selection's level-1 value at level-0 pixel (x, y): it follows the
// mask only where a change was reported.
int coarse_at(PolygonNet& n, int x, int y)
{
    auto coarse = render(n.s.net, n.s.op, 1, n.s.op->id_parameter()->inq_value());
    return coarse ? sample(*coarse, x / 2, y / 2) : -1;
}

std::unique_ptr<ZGeneralPixelMap> flat_picture(int type = bgra8)
{
    return type == bgra8 ? make_filled(width, height, bgra8, 90, 90, 90) : make_filled(width, height, type, 23130, 23130, 23130);
}

// Preselects the central half and lets the method's base follow.
void select_centre(PolygonNet& n)
{
    n.s.op->select_centre();
    n.s.op->mask_changed(ZIntRect(0, 0, width, height), true);
}

TEST(PolygonMethodTest, ResetPressClearsTheMaskAsOneStep)
{
    PolygonNet n(flat_picture());
    ASSERT_NE(n.display, nullptr);
    n.display->set_radius(5);
    select_centre(n);
    const QByteArray before = n.s.mask_bytes();
    const int steps = n.s.undo_index();
    ASSERT_EQ(coarse_at(n, 100, 75), 255);

    n.s.op->mouse_press(120, 80, 0);
    n.s.op->mouse_release(120, 80, 0);
    // Nothing happens before the editor thread runs the requests.
    EXPECT_EQ(n.s.mask_bytes(), before);
    n.run_requests();
    EXPECT_EQ(n.s.mask_bytes(), QByteArray(width * height, '\0'));
    EXPECT_EQ(coarse_at(n, 100, 75), 0);
    ASSERT_EQ(n.s.undo_index(), steps + 1);
    EXPECT_EQ(n.s.net.inq_undo_stack()->text(steps), QStringLiteral("Change selection"));

    // The old selection stays gone under the new polygon's box too: a
    // pixel of the former centre inside the box, outside the triangle.
    for (const QPointF& p : {QPointF(140, 40), QPointF(60, 110), QPointF(121, 80)}) {
        n.s.op->mouse_press(p.x(), p.y(), 0);
        n.s.op->mouse_release(p.x(), p.y(), 0);
    }
    n.run_requests();
    ASSERT_EQ(n.display->polygons().size(), 1);
    EXPECT_EQ(n.s.mask_at(106, 76), 255);
    EXPECT_EQ(n.s.mask_at(70, 50), 0);

    n.s.net.undo();
    n.s.net.undo();
    EXPECT_EQ(n.s.mask_bytes(), before);
}

TEST(PolygonMethodTest, ReleaseWhileDrawingChangesNothing)
{
    PolygonNet n(flat_picture());
    n.display->set_radius(5);
    n.s.op->mouse_press(40, 40, 0);
    n.s.op->mouse_release(40, 40, 0);
    n.run_requests();
    const QByteArray after_press = n.s.mask_bytes();
    const int steps = n.s.undo_index();
    for (const QPointF& p : {QPointF(120, 40), QPointF(120, 110)}) {
        n.s.op->mouse_press(p.x(), p.y(), 0);
        n.s.op->mouse_release(p.x(), p.y(), 0);
    }
    EXPECT_TRUE(n.s.op->inq_canvas_link()->requests.empty());
    n.run_requests();
    EXPECT_EQ(n.s.mask_bytes(), after_press);
    EXPECT_EQ(n.s.undo_index(), steps);
    EXPECT_EQ(n.display->state(), polygon_drawing);
}

TEST(PolygonMethodTest, FreshSubtractingPolygonSelectsEverythingOutsideIt)
{
    PolygonNet n(flat_picture());
    n.display->set_radius(5);
    n.display->set_modes(false, false);
    ASSERT_EQ(coarse_at(n, 190, 140), 0);
    n.draw(polygon_of({{50, 40}, {100, 40}, {100, 90}, {50, 90}}));
    ASSERT_EQ(n.display->polygons().size(), 1);
    EXPECT_TRUE(n.method()->is_whole_reported());
    EXPECT_EQ(coarse_at(n, 190, 140), 255);
    EXPECT_EQ(n.s.mask_at(5, 5), 255);
    EXPECT_EQ(n.s.mask_at(195, 145), 255);
    EXPECT_EQ(n.s.mask_at(75, 65), 0);

    // The next one starts from the same full base but reports only its
    // area: a corner of the mask changed behind the method's back stays
    // unreported.
    ZGeneralPixelMap* mask = n.s.op->inq_mask_container()->lock();
    mask->fill_grey(0, ZIntRect(180, 130, 200, 150));
    n.s.op->inq_mask_container()->unlock();
    n.draw(polygon_of({{130, 60}, {170, 60}, {170, 120}, {130, 120}}));
    EXPECT_EQ(coarse_at(n, 190, 140), 255);
    EXPECT_EQ(coarse_at(n, 150, 90), 0);
    EXPECT_EQ(n.s.mask_at(150, 90), 0);
    EXPECT_EQ(n.s.mask_at(75, 65), 0);
    EXPECT_EQ(n.s.mask_at(5, 5), 255);
}

TEST(PolygonMethodTest, KeepExistingSubtractOnlyRemoves)
{
    PolygonNet n(flat_picture(), true);
    n.display->set_radius(5);
    select_centre(n);
    // The centre is x 50 .. 150, y 37 .. 113.
    n.display->set_modes(false, false);
    n.draw(polygon_of({{20, 20}, {100, 20}, {100, 80}, {20, 80}}));
    EXPECT_EQ(n.s.mask_at(80, 60), 0);
    EXPECT_EQ(n.s.mask_at(40, 60), 0);
    EXPECT_EQ(n.s.mask_at(120, 60), 255);
    EXPECT_EQ(n.s.mask_at(80, 100), 255);
    EXPECT_EQ(n.s.mask_at(10, 10), 0);
}

TEST(PolygonMethodTest, LaterPolygonWinsWhereTheyOverlap)
{
    for (bool subtract_last : {true, false}) {
        PolygonNet n(flat_picture(), true);
        n.display->set_radius(5);
        n.display->set_modes(subtract_last, false);
        n.draw(polygon_of({{20, 20}, {110, 20}, {110, 100}, {20, 100}}));
        n.display->set_modes(!subtract_last, false);
        n.draw(polygon_of({{80, 60}, {180, 60}, {180, 130}, {80, 130}}));
        const int later = subtract_last ? 0 : 255;
        EXPECT_EQ(n.s.mask_at(95, 80), later) << subtract_last;
        EXPECT_EQ(n.s.mask_at(40, 40), 255 - later) << subtract_last;
        EXPECT_EQ(n.s.mask_at(150, 110), later) << subtract_last;
    }
}

TEST(PolygonMethodTest, CornerDraggedInwardClearsWhatItLeft)
{
    PolygonNet n(flat_picture());
    n.display->set_radius(5);
    n.draw(polygon_of({{40, 40}, {160, 40}, {160, 120}, {40, 120}}));
    ASSERT_EQ(n.s.mask_at(150, 110), 255);
    const int steps = n.s.undo_index();
    n.s.op->mouse_press(160, 120, 0);
    ASSERT_EQ(n.display->state(), polygon_editing);
    n.s.op->mouse_move(100, 80, 0);
    n.s.op->mouse_release(100, 80, 0);
    n.run_requests();
    EXPECT_EQ(n.s.mask_at(150, 110), 0);
    EXPECT_EQ(n.s.mask_at(60, 60), 255);
    EXPECT_EQ(n.s.undo_index(), steps + 1);
    // Undo gives the mask and, through the event queue, the polygon back.
    n.s.net.undo();
    EXPECT_EQ(n.s.mask_at(150, 110), 255);
    drain_gui_events();
    EXPECT_EQ(n.display->polygons()[0][2], QPointF(160, 120));
    // The method follows the undo too: inverting now inverts the square.
    const QByteArray undone = n.s.mask_bytes();
    n.s.op->inq_segmenter()->invert();
    const QByteArray inverted = n.s.mask_bytes();
    int worst = 0;
    for (int i = 0; i < undone.size(); ++i)
        worst = std::max(worst, std::abs(255 - uint8_t(undone[i]) - uint8_t(inverted[i])));
    EXPECT_LE(worst, 1);
}

TEST(PolygonMethodTest, InvertIsTheExactInverseAndUndoRestoresTheMask)
{
    for (bool subtract_first : {false, true}) {
        PolygonNet n(flat_picture());
        n.display->set_radius(5);
        n.display->set_modes(!subtract_first, false);
        n.draw(polygon_of({{30.5, 20}, {150, 35.25}, {120, 130}, {45, 100}}));
        const QByteArray drawn = n.s.mask_bytes();
        const int steps = n.s.undo_index();
        n.s.op->inq_segmenter()->invert();
        const QByteArray inverted = n.s.mask_bytes();
        EXPECT_EQ(n.s.undo_index(), steps + 1);
        int worst = 0;
        for (int i = 0; i < drawn.size(); ++i)
            worst = std::max(worst, std::abs(255 - uint8_t(drawn[i]) - uint8_t(inverted[i])));
        EXPECT_LE(worst, 1) << subtract_first;
        drain_gui_events();
        EXPECT_EQ(n.display->polygon_modes(), PolygonModes{subtract_first ? polygon_add : polygon_subtract});

        n.s.net.undo();
        EXPECT_EQ(n.s.mask_bytes(), drawn);
        drain_gui_events();
        EXPECT_EQ(n.display->polygon_modes(), PolygonModes{subtract_first ? polygon_subtract : polygon_add});
        n.s.net.redo();
        EXPECT_EQ(n.s.mask_bytes(), inverted);
    }
}

TEST(PolygonMethodTest, WithoutADisplayNothingHappens)
{
    SelectionNet s(flat_picture());
    s.op->set_method(method_polygon);
    PolygonMethod* method = s.op->inq_segmenter()->inq_polygon();
    ASSERT_NE(method, nullptr);
    EXPECT_FALSE(method->has_display());
    s.op->select_centre();
    const QByteArray before = s.mask_bytes();
    const int steps = s.undo_index();
    method->set_parts({polygon_of({{0, 0}, {200, 0}, {200, 150}})}, {lasso_outside});
    ZIntRect area(0, 0, width, height);
    EXPECT_FALSE(method->render(area));
    method->invert();
    method->start_command(0);
    method->reset_mask();
    method->update_mask(area);
    method->erase_last();
    method->set_radius(4);
    EXPECT_EQ(s.mask_bytes(), before);
    EXPECT_EQ(s.undo_index(), steps);
}

// The squared distance from p to the nearest edge of any polygon.
double edge_distance(const QList<QPolygonF>& polygons, const QPointF& p)
{
    double best = 1e30;
    for (const QPolygonF& polygon : polygons)
        for (int i = 0; i < polygon.size(); ++i)
            best = std::min(best, segment_distance_squared(p, polygon[i], polygon[(i + 1) % polygon.size()]));
    return best;
}

TEST(PolygonMethodTest, RenderingMatchesOpenCvPolygonFillAtEightAndSixteenBits)
{
    const QList<QPolygonF> polygons = {
        polygon_of({{12.5, 10}, {170, 18.75}, {150.25, 120}, {60, 140.5}, {20, 90}}),
        polygon_of({{70, 30}, {130, 50}, {100, 100.5}}),
        polygon_of({{90.5, 60}, {190, 70}, {185, 145}, {110, 130}, {140, 100}}),
    };
    const LassoKinds kinds = {lasso_inside, lasso_outside, lasso_inside};

    // OpenCV fills pixel centres at whole coordinates, the mask's pixel
    // centres lie at halves: the vertices move by half a pixel (in 1/16).
    cv::Mat expected = cv::Mat::zeros(height, width, CV_8UC1);
    for (int i = 0; i < polygons.size(); ++i) {
        std::vector<cv::Point> corners;
        for (const QPointF& p : polygons[i])
            corners.emplace_back(cvRound((p.x() - 0.5) * 16), cvRound((p.y() - 0.5) * 16));
        const std::vector<std::vector<cv::Point>> shapes = {corners};
        cv::fillPoly(expected, shapes, cv::Scalar(kinds[i] == lasso_inside ? 255 : 0), cv::LINE_8, 4);
    }

    QByteArray eight;
    for (int type : {bgra8, bgra16}) {
        PolygonNet n(flat_picture(type));
        PolygonMethod* method = n.method();
        ASSERT_NE(method, nullptr);
        method->set_parts(polygons, kinds);
        ZIntRect area(0, 0, width, height);
        EXPECT_FALSE(method->render(area));
        const int full = type == bgra8 ? 255 : 65535;
        int compared = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Pixels more than a pixel from every edge: their centres
                // more than 1.5 pixels away.
                if (edge_distance(polygons, QPointF(x + 0.5, y + 0.5)) <= 1.5 * 1.5)
                    continue;
                ++compared;
                ASSERT_EQ(n.s.mask_at(x, y), expected.at<uint8_t>(y, x) * full / 255) << x << "," << y << " " << type;
            }
        }
        EXPECT_GT(compared, width * height / 2);
        // The 16-bit mask is the 8-bit one times 257 on every pixel, the
        // anti-aliased edges included.
        if (type == bgra8) {
            eight = n.s.mask_bytes();
        } else {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(n.s.mask_at(x, y), uint8_t(eight[y * width + x]) * 257) << x << "," << y;
        }
    }
}

}  // namespace
