// The source area record: region edits and the split refusal, the first
// placement, warp pins and their fit (with the quadrilateral checks), label
// painting, copy records, the stream form, and the cached texture: clipped
// translated copies, the warp beside OpenCV and its upright rows.
#include "operations/advanced/removal/RemoveObjectSourceArea.h"

#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectLink.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Stands in for the owner of the source areas. It logs each render request and the last rectangle
// an offset was asked for, and it answers queries from plain fields, so a test sets the answers
// first and reads the log afterwards.
class FakeSourceLink : public RemoveObjectLink {
public:
    void request_render(const QRectF& rect) override { renders.push_back(rect); }
    void find_source_offset(const QRectF& rect, int* dx, int* dy) override
    {
        offset_asked = rect;
        *dx = offset_x;
        *dy = offset_y;
    }
    QRectF inq_image_rect() const override { return image_rect; }
    void push_undo_step() override { ++undo_steps; }
    bool is_full() const override { return false; }
    void invalidate_labels() override {}

    std::vector<QRectF> renders;
    QRectF offset_asked;
    int offset_x = 0;
    int offset_y = 0;
    // The four pin fits are judged against this rectangle, so moving or shrinking it changes which
    // drags the pin tests expect to be refused.
    QRectF image_rect = QRectF(0, 0, 200, 100);
    int undo_steps = 0;
};

QPainterPath source_rect_path(double x, double y, double w, double h)
{
    QPainterPath p;
    p.addRect(x, y, w, h);
    return p;
}

// A component whose level 0 is the map, fully valid.
std::unique_ptr<ZVirtualGeneralPixelMapComponent> component_of(std::unique_ptr<ZGeneralPixelMap> map)
{
    // Once released, the map no longer belongs to the caller's pointer. A test that still needs
    // the original pixels or size has to copy them before it calls this.
    return std::make_unique<ZVirtualGeneralPixelMapComponent>(new PixelMapContainer(map.release(), true), 0);
}

// A label map of one label everywhere (0: no source area covers anything).
std::unique_ptr<ZVirtualGeneralPixelMapComponent> uniform_labels(int w, int h, int label)
{
    // The label goes into all three colour channels, the same grey form that paint_label leaves in
    // an image.
    return component_of(make_filled(w, h, bgra8, label, label, label));
}

// A label map holding label inside r and 0 elsewhere.
std::unique_ptr<ZGeneralPixelMap> make_labels_of_rect(int w, int h, const ZIntRect& r, int label)
{
    auto map = make_filled(w, h, bgra8, 0, 0, 0);
    // The far edges are exclusive: ZIntRect(20, 20, 40, 40) labels the pixels 20 through 39 in
    // both directions.
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            for (int c = 0; c < 3; ++c)
                put(*map, x, y, c, label);
    return map;
}

// A copy of a whole level of a component.
std::unique_ptr<ZGeneralPixelMap> level_copy(ZVirtualGeneralPixelMapComponent& c, int level)
{
    // The level is brought up to date before it is read, otherwise the copy could hold pixels that
    // have not been computed yet.
    c.update_level(level);
    PixelMapContainerWrapper* view = c.inq_area_container(c.inq_rect(), level, 1);
    ZGeneralPixelMap* map = view->lock();
    // The copy is made between lock and unlock, so the returned map does not depend on the view
    // staying locked.
    auto copy = std::make_unique<ZGeneralPixelMap>(*map);
    view->unlock();
    return copy;
}

// ---- Region edits and placement ---------------------------------------------------

TEST(RemoveObjectSourceAreaTest, RegionEditsUniteSubtractAndAbsorbWithRenderRequests)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(10, 10, 20, 20));
    // The two rectangles overlap from x = 25 to 30. Their union runs from 10 to 45, hence the
    // width of 35, and the second request covers the whole union, not just the added part.
    a.add_region(source_rect_path(25, 10, 20, 20));
    EXPECT_EQ(a.inq_bounds(), QRectF(10, 10, 35, 20));
    ASSERT_EQ(link.renders.size(), 2u);
    EXPECT_EQ(link.renders[1], QRectF(10, 10, 35, 20));
    // The strip from x = 30 to 70 cuts off everything right of 30, so 20 of the 35 pixels of width
    // remain.
    a.remove_region(source_rect_path(30, 0, 40, 50));
    EXPECT_EQ(a.inq_bounds(), QRectF(10, 10, 20, 20));
    // The request covers the piece as it was.
    EXPECT_EQ(link.renders.back(), QRectF(10, 10, 35, 20));
    RemoveObjectSourceArea b(&link);
    b.add_region(source_rect_path(50, 50, 5, 5));
    // Absorbing unites the paths: the bounds now run from (10, 10) to (55, 55), which is 45 each
    // way. The absorbed record keeps its own path, so the caller decides what becomes of it.
    a.absorb(&b);
    EXPECT_EQ(a.inq_bounds(), QRectF(10, 10, 45, 45));
    EXPECT_EQ(b.inq_bounds(), QRectF(50, 50, 5, 5));
}

TEST(RemoveObjectSourceAreaTest, SplitRefusesPartsOfNineSquarePixelsOrLess)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(0, 0, 10, 10));
    // The count is taken after the region was added, so the check at the end shows that neither
    // the refused nor the accepted split asks for a render.
    const size_t renders = link.renders.size();
    // The cut keeps everything but a 3 x 3 corner: the remainder is too small.
    QPainterPath cut = source_rect_path(0, 0, 10, 10).subtracted(source_rect_path(7, 7, 3, 3));
    QPainterPath rest;
    // The argument is the part to keep. A refusal still writes the remainder to rest, here 3 x 3 =
    // 9 square pixels, so a caller must go by the return value and not by whether rest is filled.
    EXPECT_FALSE(a.split(cut, &rest));
    EXPECT_EQ(rest.boundingRect(), QRectF(7, 7, 3, 3));
    EXPECT_EQ(a.inq_bounds(), QRectF(0, 0, 10, 10));
    // A 4 x 3 remainder is enough.
    cut = source_rect_path(0, 0, 10, 10).subtracted(source_rect_path(6, 7, 4, 3));
    // The remainder is now 4 x 3 = 12 square pixels, above the limit of 9. The record keeps the
    // cut and rest receives the corner.
    EXPECT_TRUE(a.split(cut, &rest));
    EXPECT_EQ(rest.boundingRect(), QRectF(6, 7, 4, 3));
    EXPECT_TRUE(a.inq_path().contains(QPointF(2, 2)));
    // The point lies in the corner from (6, 7) to (10, 10) that was handed over, so the record
    // must no longer contain it.
    EXPECT_FALSE(a.inq_path().contains(QPointF(8, 8.5)));
    EXPECT_EQ(link.renders.size(), renders);
}

TEST(RemoveObjectSourceAreaTest, AutoPlaceMovesOnlyAnIdentityTransform)
{
    FakeSourceLink link;
    link.offset_x = 12;
    link.offset_y = -8;
    // One transform of each kind: a shift, a scale, a rotation and a perspective term. Each
    // differs from the identity only a little, yet counts as placed already, so automatic
    // placement must not overwrite it.
    for (const QTransform& t : {QTransform::fromTranslate(1, 0), QTransform::fromScale(1.01, 1.0),
                                QTransform().rotate(3), QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1)}) {
        RemoveObjectSourceArea a(&link);
        a.add_region(source_rect_path(10, 10, 20, 20));
        a.set_transform(t);
        const size_t renders = link.renders.size();
        EXPECT_FALSE(a.auto_place());
        EXPECT_EQ(a.inq_transform(), t);
        EXPECT_EQ(link.renders.size(), renders);
    }
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(10, 10, 20, 20));
    EXPECT_TRUE(a.auto_place());
    // The offset is asked for with the bounds of the region itself, and the answer becomes a pure
    // translation.
    EXPECT_EQ(link.offset_asked, QRectF(10, 10, 20, 20));
    EXPECT_EQ(a.inq_transform(), QTransform::fromTranslate(12, -8));
    // The request covers the piece where it lies in the picture, not the place 12 right and 8 up
    // that it now copies from.
    EXPECT_EQ(link.renders.back(), QRectF(10, 10, 20, 20));
}

// ---- Pins ----------------------------------------------------------------------------

TEST(RemoveObjectSourceAreaTest, PinsAreLimitedToFourAndDestinationMovesTouchOnlyThePin)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(10, 10, 20, 20));
    a.set_transform(QTransform::fromTranslate(40, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(a.add_pin(QPointF(10 + i, 12)));
    // The fifth pin is refused without replacing an earlier one, as the count of four shows.
    EXPECT_FALSE(a.add_pin(QPointF(1, 1)));
    EXPECT_EQ(a.inq_n_pins(), 4);

    auto image = component_of(make_pattern(120, 60, bgra8, 1));
    auto labels = uniform_labels(120, 60, 0);
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    // A texture is prepared first so that the checks below can tell whether moving the pin made it
    // stale. A record without a texture would show nothing.
    a.prepare_texture(0, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
    ASSERT_TRUE(a.has_texture());
    const size_t renders = link.renders.size();
    // With false as the last argument only the pin's position on the piece changes. The transform
    // stays as it was, so the texture still fits and no render is needed. Passing true moves the
    // pin's image instead and fits the transform again.
    a.set_pin(2, QPointF(25, 25), false);
    EXPECT_EQ(a.inq_pin(2), QPointF(25, 25));
    EXPECT_EQ(a.inq_transform(), QTransform::fromTranslate(40, 0));
    EXPECT_EQ(a.inq_texture_level(), 0);
    EXPECT_TRUE(a.has_texture());
    EXPECT_EQ(link.renders.size(), renders);
}

TEST(RemoveObjectSourceAreaTest, OnePinGivesATranslationAndTheNextRenderCopies)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(20, 10, 16, 12));
    a.set_transform(QTransform().rotate(2));
    a.add_pin(QPointF(30, 15));
    // A single pin determines only a shift: from (30, 15) to (50, 35) is 20 each way. The rotation
    // set earlier is dropped, not combined with it.
    a.set_pin(0, QPointF(50, 35), true);
    EXPECT_EQ(a.inq_transform().type(), QTransform::TxTranslate);
    EXPECT_NEAR(a.inq_transform().dx(), 20.0, 1e-9);
    EXPECT_NEAR(a.inq_transform().dy(), 20.0, 1e-9);
    // A level of -1 says that no level's texture is current, so the next render has to prepare
    // one.
    EXPECT_EQ(a.inq_texture_level(), -1);
    EXPECT_EQ(link.renders.back(), QRectF(20, 10, 16, 12));

    auto picture = make_pattern(100, 80, bgra8, 4);
    // The copy is taken before the picture moves into the component, because the pointer is empty
    // afterwards.
    const ZGeneralPixelMap original(*picture);
    auto image = component_of(std::move(picture));
    auto labels = uniform_labels(100, 80, 0);
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    a.prepare_texture(0, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
    EXPECT_FALSE(a.was_warped());
    // Texture rectangle (18, 8)-(38, 24), copied from 20 pixels right and down.
    const ZGeneralPixelMap& t = *a.inq_texture_map();
    // The texture rectangle is the 16 x 12 piece with 2 pixels added on each side, which makes 20
    // x 16. Its first pixel (18, 8) plus the shift of 20 reads the picture at (38, 28).
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 20; ++c)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(sample(t, c, r, ch), sample(original, 38 + c, 28 + r, ch)) << c << "," << r;
}

TEST(RemoveObjectSourceAreaTest, FitsWithNonFiniteEntriesAreNeverApplied)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(20, 10, 16, 12));
    // The start is deliberately not the identity, so a fit that is refused can be told from one
    // that resets the transform.
    const QTransform start = QTransform::fromTranslate(5, 5);
    a.set_transform(start);
    a.add_pin(QPointF(30, 15));
    // Both values are tried on the same record, so the second round also shows that the first
    // refusal left the transform intact.
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        a.set_pin(0, QPointF(bad, 15), true);
        EXPECT_EQ(a.inq_transform(), start);
    }
}

TEST(RemoveObjectSourceAreaTest, CoincidingPinsGiveTheIdentity)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(20, 10, 16, 12));
    a.set_transform(QTransform::fromTranslate(5, 5));
    a.add_pin(QPointF(30, 15));
    a.add_pin(QPointF(30, 15));
    // Both pins sit on one point, and no transform can send that point to two places. The fit then
    // yields the identity and not the earlier shift of 5, so this case differs from a refusal,
    // which keeps the old transform.
    a.set_pin(1, QPointF(80, 15), true);
    EXPECT_TRUE(a.inq_transform().isIdentity());
}

TEST(RemoveObjectSourceAreaTest, FourPinFitsAreRefusedPastTheBorderOrWithSidesMeetingInside)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(20, 20, 40, 40));
    // The shift puts the images of the four pins at (120, 20), (160, 20), (160, 60) and (120, 60).
    // The drags below move one of these corners at a time.
    const QTransform start = QTransform::fromTranslate(100, 0);
    a.set_transform(start);
    for (const QPointF& p : {QPointF(20, 20), QPointF(60, 20), QPointF(60, 60), QPointF(20, 60)})
        a.add_pin(p);
    // Past the right border of the 200 x 100 picture.
    a.set_pin(1, QPointF(230, 20), true);
    EXPECT_EQ(a.inq_transform(), start);
    // Pin 2's image pulled inside the other three: the quadrilateral folds.
    a.set_pin(2, QPointF(130, 30), true);
    EXPECT_EQ(a.inq_transform(), start);
    // Both refusals still render the piece again and leave the texture stale.
    EXPECT_EQ(link.renders.back(), QRectF(20, 20, 40, 40));
    EXPECT_EQ(a.inq_texture_level(), -1);
    // A fair drag is taken: the pins' images land where they were put.
    a.set_pin(2, QPointF(165, 65), true);
    const QTransform& t = a.inq_transform();
    EXPECT_NE(t, start);
    EXPECT_NEAR(t.map(QPointF(60, 60)).x(), 165.0, 1e-6);
    EXPECT_NEAR(t.map(QPointF(60, 60)).y(), 65.0, 1e-6);
    // The pins that were not dragged must keep their images, so the other corners are checked as
    // well.
    EXPECT_NEAR(t.map(QPointF(20, 60)).x(), 120.0, 1e-6);
    EXPECT_NEAR(t.map(QPointF(60, 20)).y(), 20.0, 1e-6);
}

TEST(RemoveObjectSourceAreaTest, QuadrilateralsWithoutTwoDistinctExtremesCountAsFolded)
{
    const QPointF same[4] = {QPointF(1, 1), QPointF(1, 1), QPointF(1, 1), QPointF(1, 1)};
    // The rectangle lies far from the points, so the answer cannot come from an intersection that
    // falls inside it. It comes from the degenerate shape alone.
    EXPECT_TRUE(has_vanishing_point_inside(same, QRectF(-1000, -1000, 1, 1)));
    // All three seen at one angle from the first.
    const QPointF line[4] = {QPointF(0, 0), QPointF(1, 0), QPointF(2, 0), QPointF(3, 0)};
    const QVector<int> o = order_quad(line);
    // The neighbours of the first point are those at the smallest and the largest angle. With one
    // angle for all of them, both searches end at the same point, which is how the degenerate case
    // is recognised.
    EXPECT_EQ(o[1], o[3]);
    EXPECT_TRUE(has_vanishing_point_inside(line, QRectF(500, 500, 1, 1)));
    // A plain square: parallel sides meet nowhere.
    const QPointF square[4] = {QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)};
    EXPECT_EQ(order_quad(square), (QVector<int>{0, 1, 2, 3}));
    // The rectangle is huge, so it would hold almost any intersection. The answer is still false
    // because parallel sides have none.
    EXPECT_FALSE(has_vanishing_point_inside(square, QRectF(-1e6, -1e6, 2e6, 2e6)));
}

// The intersection of lines a-b and c-d solved by Eigen; false when the
// lines are parallel.
bool intersect_lines(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d, QPointF* v)
{
    Eigen::Matrix2d m;
    // Solves a + t0 (b - a) = c + t1 (d - c). The columns are the two directions, the second one
    // negated, so t(0) is the position along a-b and is enough to compute the point.
    m << b.x() - a.x(), -(d.x() - c.x()), b.y() - a.y(), -(d.y() - c.y());
    if (std::abs(m.determinant()) < 1e-12)
        return false;
    const Eigen::Vector2d t = m.fullPivLu().solve(Eigen::Vector2d(c.x() - a.x(), c.y() - a.y()));
    *v = QPointF(a.x() + t(0) * (b.x() - a.x()), a.y() + t(0) * (b.y() - a.y()));
    return true;
}

TEST(RemoveObjectSourceAreaTest, VanishingPointsAgreeWithEigenLineIntersections)
{
    // The fixed seed repeats the same quadrilaterals on each run with the same library, so the
    // number in a failure message can be used to find the case again.
    std::mt19937 rng(76);
    std::uniform_real_distribution<double> coord(0.0, 100.0);
    int inside = 0;
    for (int n = 0; n < 10000; ++n) {
        QPointF p[4];
        for (QPointF& q : p)
            q = QPointF(coord(rng), coord(rng));
        const QRectF rect(coord(rng) - 20, coord(rng) - 20, coord(rng), coord(rng));
        // The expected answer uses the order that order_quad returns, so that q0-q1 faces q2-q3
        // and q1-q2 faces q3-q0. This checks the intersections only; a wrong order would go
        // unnoticed here.
        const QVector<int> o = order_quad(p);
        const QPointF q0 = p[o[0]], q1 = p[o[1]], q2 = p[o[2]], q3 = p[o[3]];
        QPointF v;
        bool expected = false;
        if (intersect_lines(q0, q1, q2, q3, &v) && rect.contains(v))
            expected = true;
        if (intersect_lines(q1, q2, q3, q0, &v) && rect.contains(v))
            expected = true;
        ASSERT_EQ(has_vanishing_point_inside(p, rect), expected) << "quadrilateral " << n;
        inside += expected ? 1 : 0;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(inside, 500);
    EXPECT_LT(inside, 9500);
}

// ---- Labels and copy records ---------------------------------------------------------

TEST(RemoveObjectSourceAreaTest, PaintLabelWrapsAfter255AndCountsOn)
{
    // The record has no link here. Regions can still be added and labels painted; there is just
    // nobody to ask for a render.
    RemoveObjectSourceArea a(nullptr);
    a.add_region(source_rect_path(2, 2, 5, 5));
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    int label = 256;
    // The label 256 is painted as 0, since a channel holds only 0 to 255, but the counter goes on
    // to 257. The caller's count stays a running number and does not wrap with the colour.
    a.paint_label(&painter, &label);
    painter.end();
    EXPECT_EQ(label, 257);
    EXPECT_EQ(image.pixel(4, 4), qRgb(0, 0, 0));
    // The piece covers 2 to 7 in both directions, so (8, 8) must keep the white background.
    EXPECT_EQ(image.pixel(8, 8), qRgb(255, 255, 255));
    label = 7;
    QPainter again(&image);
    a.paint_label(&again, &label);
    again.end();
    EXPECT_EQ(image.pixel(4, 4), qRgb(7, 7, 7));
}

TEST(RemoveObjectSourceAreaTest, CopyRecordsTruncateOffsetsAndScaleTheContrast)
{
    RemoveObjectSourceArea a(nullptr);
    a.add_region(source_rect_path(10, 10, 20, 20));
    // The values tell truncation from other rounding: -2.7 becomes -2, where rounding down would
    // give -3, and 3.9 becomes 3, where rounding to nearest would give 4.
    a.set_transform(QTransform::fromTranslate(-2.7, 3.9));
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    k.start_records();
    QList<PixelMapContainer*> containers;
    a.append_copy_record(&k, false, 0, 0, 0, containers, 0.5f);
    // Starting the records takes the first 8 integers and each copy record takes 8 more. This one
    // therefore fills 8 to 15, and the next starts at 16.
    ASSERT_EQ(k.n_record_ints, 16);
    EXPECT_EQ(k.records[8], RemoveObjectInternal::offset_tag);
    EXPECT_EQ(k.records[9], -2);
    EXPECT_EQ(k.records[10], 3);
    // An offset record reads straight from the picture, so it adds no container to the list.
    EXPECT_TRUE(containers.isEmpty());

    auto image = component_of(make_pattern(64, 64, bgra8, 2));
    auto labels = uniform_labels(64, 64, 0);
    a.set_transform(QTransform().rotate(5));
    a.prepare_texture(1, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
    PixelMapContainer other1, other2;
    // Two containers are already in the list, so the texture's own is appended at index 2. The
    // record must name that index, which shows up as r[5] below.
    containers = {&other1, &other2};
    a.append_copy_record(&k, true, 3, 4, 1, containers, 0.6f);
    ASSERT_EQ(k.n_record_ints, 24);
    const int* r = k.records.constData() + 16;
    EXPECT_EQ(r[0], RemoveObjectInternal::texture_tag);
    EXPECT_EQ(r[1], a.inq_texture_rect().x0);
    EXPECT_EQ(r[2], a.inq_texture_rect().y0);
    // The first two values are the position passed in, and the contrast of 0.6 arrives as the
    // scaled whole number at the end.
    EXPECT_EQ((QVector<int>{r[3], r[4], r[5], r[6], r[7]}), (QVector<int>{3, 4, 2, 1, 307}));
    ASSERT_EQ(containers.size(), 3);
    EXPECT_EQ(containers[2], a.inq_texture_container());
}

// ---- Stream form ----------------------------------------------------------------------

QByteArray written(const RemoveObjectSourceArea& a)
{
    QByteArray bytes;
    // Writer and readers both use the stream's default version. The sizes and byte offsets that
    // other tests rely on hold only while the two sides agree.
    QDataStream s(&bytes, QIODevice::WriteOnly);
    a.write(s);
    return bytes;
}

TEST(RemoveObjectSourceAreaTest, StreamRoundTripKeepsCurvesPerspectiveAndPins)
{
    RemoveObjectSourceArea a(nullptr);
    QPainterPath curved;
    curved.addEllipse(QRectF(10, 12, 30, 20));
    curved.moveTo(50, 50);
    curved.cubicTo(60, 40, 70, 70, 80, 50);
    curved.closeSubpath();
    a.add_region(curved);
    // The third column is not 0, 0, 1, so a form that stored only the affine part would lose the
    // perspective and fail here.
    a.set_transform(QTransform(1.1, 0.02, 0.0004, -0.03, 0.95, 0.0002, 14.5, -3.25, 1.0));
    for (const QPointF& p : {QPointF(1.5, 2), QPointF(30, 3), QPointF(31, 40.25), QPointF(2, 41)})
        a.add_pin(p);
    const QByteArray bytes = written(a);

    RemoveObjectSourceArea b(nullptr);
    QDataStream in(bytes);
    ASSERT_TRUE(b.read(in));
    EXPECT_EQ(b.inq_transform(), a.inq_transform());
    EXPECT_EQ(b.inq_path(), a.inq_path());
    ASSERT_EQ(b.inq_n_pins(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.inq_pin(i), a.inq_pin(i));
    // The texture is not part of the stream, so a freshly read record has none and must prepare it
    // before it can be copied.
    EXPECT_EQ(b.inq_texture_level(), -1);
    // Writing the read record again must give the same bytes, which also covers details the single
    // checks above do not name.
    EXPECT_EQ(written(b), bytes);
}

TEST(RemoveObjectSourceAreaTest, ReadRefusesBadPinCountsAndCutStreamsLeavingTheRecord)
{
    RemoveObjectSourceArea a(nullptr);
    a.add_region(source_rect_path(0, 0, 8, 8));
    a.add_pin(QPointF(1, 1));
    const QByteArray good = written(a);

    auto with_count = [&](qint32 n) {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << QTransform::fromTranslate(3, 3) << source_rect_path(1, 1, 2, 2) << n;
        // A count of 5 is followed by five real points, so it is refused for the count itself and
        // not because the data runs out. A negative count writes no points.
        for (int i = 0; i < std::max(0, std::min(n, 8)); ++i)
            s << QPointF(i, i);
        return bytes;
    };
    // Cutting 3 bytes ends the stream inside the last pin, when everything before it has been
    // read. Cutting at 10 bytes ends it inside the transform.
    for (const QByteArray& bad : {with_count(5), with_count(-1), good.left(good.size() - 3), good.left(10),
                                  QByteArray()}) {
        RemoveObjectSourceArea b(nullptr);
        // The record starts with a region of its own. To pass, read has to collect everything
        // first and assign only once the whole stream has proved good.
        b.add_region(source_rect_path(5, 5, 1, 1));
        QDataStream in(bad);
        EXPECT_FALSE(b.read(in));
        EXPECT_TRUE(b.inq_transform().isIdentity());
        EXPECT_EQ(b.inq_bounds(), QRectF(5, 5, 1, 1));
        EXPECT_EQ(b.inq_n_pins(), 0);
    }
    RemoveObjectSourceArea c(nullptr);
    // Four pins is the largest count allowed. It also shows that the hand-built layout is sound,
    // so the refusals above are not caused by a wrong layout.
    QDataStream in(with_count(4));
    EXPECT_TRUE(c.read(in));
    EXPECT_EQ(c.inq_n_pins(), 4);
}

TEST(RemoveObjectSourceAreaTest, StoredPathsWithImpossibleCountsOrElementsAreRefused)
{
    // A stored path: count, then type and x, y per element, then the start
    // of the current subpath and the fill rule.
    auto stored = [](qint32 count, std::vector<qint32> types, qint32 start, qint32 rule) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << count;
        for (size_t i = 0; i < types.size(); ++i)
            out << types[i] << double(10 * i) << double(5 * i);
        // The 77 is not part of the path. It follows it in the stream, so a reader that takes too
        // many or too few bytes finds something else there.
        out << start << rule << qint32(77);
        return bytes;
    };
    // A curve whose first control point is no number.
    QByteArray nan_curve = stored(4, {0, 2, 3, 3}, 0, 1);
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QByteArray bits;
        QDataStream out(&bits, QIODevice::WriteOnly);
        out << nan;
        // Skips the count (4 bytes), the whole first element (4 for its type and 16 for x and y)
        // and the type of the second. The 8 bytes from offset 28 are the x of the first control
        // point.
        nan_curve.replace(4 + 20 + 4, 8, bits);
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        bool sound;
    };
    // The element types are those of QPainterPath: 0 moves, 1 draws a line, 2 starts a curve and 3
    // holds the rest of its points, so a 2 has to be followed by two 3s. Fill rules are 0 and 1. A
    // wrong subpath start is the one fault that is tolerated.
    const Case cases[] = {
        {"a plain polyline", stored(3, {0, 1, 1}, 0, 1), true},
        {"a curve", stored(4, {0, 2, 3, 3}, 0, 0), true},
        {"a curve point that is no number", nan_curve, false},
        {"a count of a billion", stored(1000000000, {0, 1, 1}, 0, 1), false},
        {"a negative count", stored(-2, {0, 1, 1}, 0, 1), false},
        {"a line before any move", stored(2, {1, 1}, 0, 1), false},
        {"an unknown element type", stored(2, {0, 7}, 0, 1), false},
        {"curve data without its curve", stored(3, {0, 3, 3}, 0, 1), false},
        {"an unknown fill rule", stored(2, {0, 1}, 0, 9), false},
        {"a subpath start far past the elements", stored(2, {0, 1}, 100000, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        // The path is filled beforehand so that a refusal can be seen to leave it alone, without
        // half of the stored elements in it.
        QPainterPath path = source_rect_path(1, 1, 1, 1);
        EXPECT_EQ(read_stored_path(in, &path), c.sound);
        if (!c.sound) {
            EXPECT_EQ(path, source_rect_path(1, 1, 1, 1));
            continue;
        }
        // Whatever start was stored, closing goes back to the first point.
        path.closeSubpath();
        // Element 0 is stored at (0, 0), so the closing line has to end there, even in the case
        // that stored a start of 100000.
        const QPainterPath::Element last = path.elementAt(path.elementCount() - 1);
        EXPECT_EQ(QPointF(last.x, last.y), QPointF(0, 0));
        qint32 after = 0;
        in >> after;
        // The read stopped exactly behind the fill rule, so whatever follows a path in a stream
        // can still be read.
        EXPECT_EQ(after, 77);
    }
}

TEST(RemoveObjectSourceAreaTest, ReadIntoARecordWithATextureKeepsIt)
{
    FakeSourceLink link;
    RemoveObjectSourceArea a(&link);
    a.add_region(source_rect_path(8, 8, 10, 10));
    auto image = component_of(make_pattern(40, 40, bgra8, 6));
    auto labels = uniform_labels(40, 40, 1);
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    a.prepare_texture(1, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
    ASSERT_TRUE(a.has_texture());
    const ZGeneralPixelMap* texture = a.inq_texture_map();

    RemoveObjectSourceArea b(nullptr);
    b.add_region(source_rect_path(0, 0, 4, 4));
    b.set_transform(QTransform::fromTranslate(2, 2));
    const size_t renders = link.renders.size();
    QDataStream in(written(b));
    // Reading replaces the path, the transform and the pins but leaves the texture and its level
    // alone and asks for no render. The texture still shows the old state afterwards, so a caller
    // who needs a new one has to see to that.
    ASSERT_TRUE(a.read(in));
    EXPECT_TRUE(a.has_texture());
    EXPECT_EQ(a.inq_texture_map(), texture);
    EXPECT_EQ(a.inq_texture_level(), 1);
    EXPECT_EQ(a.inq_transform(), QTransform::fromTranslate(2, 2));
    EXPECT_EQ(link.renders.size(), renders);
}

// ---- Textures ----------------------------------------------------------------------------

TEST(RemoveObjectSourceAreaTest, TranslatedCopiesKeepEveryPixelInPlaceWhenClipped)
{
    // Piece (10, 10)-(30, 30) of a 64 x 48 picture; the texture copies from
    // the translation, clipped at each edge in turn or wholly outside.
    struct Case {
        double dx, dy;
        int level;
    };
    const Case cases[] = {{-20, -15, 0}, {-20, -15, 1}, {30, 25, 0}, {5, 3, 1}, {-100, 0, 0}, {0, 60, 1},
                          {-13, 7, 2}};
    for (const Case& c : cases) {
        auto image = component_of(make_pattern(64, 48, bgra8, 8));
        auto labels = uniform_labels(64, 48, 0);
        // The reference is copied before the texture is prepared, so it is independent of anything
        // that step does to the component.
        const std::unique_ptr<ZGeneralPixelMap> level = level_copy(*image, c.level);
        RemoveObjectSourceArea a(nullptr);
        a.add_region(source_rect_path(10, 10, 20, 20));
        a.set_transform(QTransform::fromTranslate(c.dx, c.dy));
        RemoveObjectInternalTyped<unsigned char, short, int> k;
        a.prepare_texture(c.level, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
        ASSERT_FALSE(a.was_warped());
        const ZIntRect& tr = a.inq_texture_rect();
        const ZGeneralPixelMap& t = *a.inq_texture_map();
        const int dx = static_cast<int>(c.dx), dy = static_cast<int>(c.dy);
        // Shifting a negative number right rounds down: -5 >> 2 is -2, while -5 / 4 would give -1.
        // A start left of the picture therefore lands on the correct level pixel. At level 0 with
        // an offset of -20, a rectangle starting at 8 begins at -12, and its first 12 columns lie
        // outside.
        const int sx0 = (tr.x0 + dx) >> c.level;
        const int sy0 = (tr.y0 + dy) >> c.level;
        // What the picture holds of the moved rectangle, in level pixels,
        // far edges rounded up.
        const int step = 1 << c.level;
        const int lo_x = std::max(tr.x0 + dx, 0) >> c.level;
        const int lo_y = std::max(tr.y0 + dy, 0) >> c.level;
        // Adding step - 1 keeps a level pixel that is only partly covered: at level 2 a far edge
        // of 29 gives (29 + 3) >> 2 = 8, so pixel 7 still counts.
        const int hi_x = (std::min(tr.x1 + dx, 64) + step - 1) >> c.level;
        const int hi_y = (std::min(tr.y1 + dy, 48) + step - 1) >> c.level;
        for (int r = 0; r < t.inq_height(); ++r)
            for (int col = 0; col < t.inq_width(); ++col) {
                const int x = sx0 + col, y = sy0 + r;
                const bool inside = x >= lo_x && x < hi_x && y >= lo_y && y < hi_y;
                for (int ch = 0; ch < 3; ++ch) {
                    // Pixels outside must be 0. This catches a clipped copy that slides to the
                    // texture's corner as well as old memory showing through.
                    const int want = inside ? sample(*level, x, y, ch) : 0;
                    ASSERT_EQ(sample(t, col, r, ch), want)
                        << "offset " << c.dx << "," << c.dy << " level " << c.level << " at " << col << "," << r;
                }
            }
    }
}

// The texture rectangle's pixel (c, r) at level 0 comes from the picture at
// transform(x0 + c, y0 + r): OpenCV's inverse-mapped warp of the same
// quadrilateral.
cv::Mat opencv_warp(const ZGeneralPixelMap& picture, const QTransform& t, const ZIntRect& tr)
{
    // The matrix only wraps the map's memory with its row stride, so the picture has to outlive
    // it.
    const cv::Mat src(picture.inq_height(), picture.inq_width(), CV_8UC4, picture.inq_data(),
                      picture.inq_row_stride());
    // QTransform multiplies row vectors and OpenCV column vectors, so the entries are transposed.
    // The last column also adds the rectangle's corner: for c = r = 0 it alone gives the transform
    // of (x0, y0).
    const cv::Mat to_source = (cv::Mat_<double>(3, 3) << t.m11(), t.m21(), t.m31() + t.m11() * tr.x0 + t.m21() * tr.y0,
                               t.m12(), t.m22(), t.m32() + t.m12() * tr.x0 + t.m22() * tr.y0, t.m13(), t.m23(),
                               t.m33() + t.m13() * tr.x0 + t.m23() * tr.y0);
    cv::Mat out;
    // WARP_INVERSE_MAP says that the matrix already leads from the result to the source. Without
    // it OpenCV would invert the matrix first and warp the wrong way.
    cv::warpPerspective(src, out, to_source, cv::Size(tr.inq_width(), tr.inq_height()),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

TEST(RemoveObjectSourceAreaTest, WarpedTextureOfAPhotoMatchesOpenCV)
{
    auto photo = load_test_photo(480);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    // The copy and the size are taken here because the photo is moved into the component next.
    const ZGeneralPixelMap picture(*photo);
    const int w = photo->inq_width(), h = photo->inq_height();
    auto image = component_of(std::move(photo));
    // No pixel carries the area's label: the texture is the plain warp.
    auto labels = uniform_labels(w, h, 0);
    QTransform t;
    // Each call is applied before the earlier ones, so a point is scaled first, then rotated and
    // finally shifted.
    t.translate(40, 10);
    t.rotate(9);
    t.scale(0.9, 1.05);
    RemoveObjectSourceArea a(nullptr);
    a.add_region(source_rect_path(120, 60, 180, 110));
    a.set_transform(t);
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    a.prepare_texture(0, labels.get(), image.get(), &k, 1.0f, 0.5f, 1);
    ASSERT_TRUE(a.was_warped());
    const ZIntRect& tr = a.inq_texture_rect();
    const cv::Mat want = opencv_warp(picture, t, tr);
    const ZGeneralPixelMap& got = *a.inq_texture_map();
    std::vector<int> diffs;
    for (int r = 0; r < want.rows; ++r)
        for (int c = 0; c < want.cols; ++c)
            for (int ch = 0; ch < 3; ++ch)
                diffs.push_back(std::abs(sample(got, c, r, ch) - want.at<cv::Vec4b>(r, c)[ch]));
    // The quantiles index straight into the list, so it has to be sorted first.
    std::sort(diffs.begin(), diffs.end());
    double mean = 0.0;
    for (int d : diffs)
        mean += d;
    mean /= static_cast<double>(diffs.size());
    const auto quantile = [&](double q) { return diffs[static_cast<size_t>(q * (diffs.size() - 1))]; };
    // Both sample bilinearly; ours at positions truncated to 1/16 pixel,
    // OpenCV's rounded to 1/32, which moves sharp edges by a few levels.
    EXPECT_LE(quantile(0.5), 1);
    EXPECT_LE(quantile(0.9), 2);
    EXPECT_LT(mean, 1.0);
    // The 99% figure and the maximum are only printed. A few pixels on sharp edges may differ
    // more, so no limit is set for them.
    std::printf("warp beside OpenCV: mean %.3f, 90%% %d, 99%% %d, max %d levels\n", mean, quantile(0.9),
                quantile(0.99), diffs.back());
}

TEST(RemoveObjectSourceAreaTest, WarpedTextureOfARedTopPictureIsRedOnTop)
{
    for (const int type : {bgra8, bgra16}) {
        const int full = type == bgra8 ? 255 : 65535;
        auto picture = std::make_unique<ZGeneralPixelMap>(200, 160, type);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 200; ++x) {
                // Channel 0 is blue and channel 2 is red, so the upper half is red and the lower
                // half blue, each at the full value of its depth.
                put(*picture, x, y, 0, y < 80 ? 0 : full);
                put(*picture, x, y, 1, 0);
                put(*picture, x, y, 2, y < 80 ? full : 0);
                put(*picture, x, y, 3, full);
            }
        auto image = component_of(std::move(picture));
        auto labels = uniform_labels(200, 160, 0);
        QTransform t;
        // Turns the piece by 12 degrees about (100, 80), which is the centre of both the picture
        // and the piece. The top of the texture then still reads from above y = 80, and rows
        // stored upside down would swap the colours.
        t.translate(100, 80);
        t.rotate(12);
        t.translate(-100, -80);
        RemoveObjectSourceArea a(nullptr);
        a.add_region(source_rect_path(60, 40, 80, 80));
        a.set_transform(t);
        RemoveObjectInternalTyped<unsigned char, short, int> k8;
        RemoveObjectInternalTyped<unsigned short, int, int64_t> k16;
        // The two arms have unrelated pointer types, so one is cast to the common base to give the
        // expression a type.
        RemoveObjectInternal* k = type == bgra8 ? static_cast<RemoveObjectInternal*>(&k8) : &k16;
        for (const int level : {0, 1}) {
            a.prepare_texture(level, labels.get(), image.get(), k, 1.0f, 0.5f, 1);
            ASSERT_TRUE(a.was_warped());
            const ZGeneralPixelMap& tex = *a.inq_texture_map();
            // The middle column is used because the turn moves its ends least in height, which
            // keeps both samples well away from the border between the colours.
            const int cx = tex.inq_width() / 2;
            EXPECT_EQ(sample(tex, cx, 2, 2), full) << type << " level " << level;
            EXPECT_EQ(sample(tex, cx, 2, 0), 0);
            EXPECT_EQ(sample(tex, cx, tex.inq_height() - 4, 0), full);
            EXPECT_EQ(sample(tex, cx, tex.inq_height() - 4, 2), 0);
        }
    }
}

TEST(RemoveObjectSourceAreaTest, TextureHoldsDetailAroundMidGreyInsideThePiece)
{
    // A flat picture has no detail: inside and on the edge the texture is
    // mid grey, outside the piece the copy stays.
    auto image = component_of(make_filled(60, 60, bgra8, 30, 90, 150));
    auto labels = component_of(make_labels_of_rect(60, 60, ZIntRect(20, 20, 40, 40), 3));
    RemoveObjectSourceArea a(nullptr);
    a.add_region(source_rect_path(20, 20, 20, 20));
    // The moved rectangle stays within the 60 x 60 picture, so no clipping puts black into the
    // margin and the copy there has the plain picture colour.
    a.set_transform(QTransform::fromTranslate(-6, 4));
    RemoveObjectInternalTyped<unsigned char, short, int> k;
    // The last argument is the label to look for, the same 3 the map holds inside the piece. The
    // tests that want a plain copy pass 1 with a map of zeros.
    a.prepare_texture(0, labels.get(), image.get(), &k, 1.0f, 0.5f, 3);
    const ZGeneralPixelMap& t = *a.inq_texture_map();
    const ZIntRect& tr = a.inq_texture_rect();
    for (int r = 0; r < tr.inq_height(); ++r)
        for (int c = 0; c < tr.inq_width(); ++c) {
            const int x = tr.x0 + c, y = tr.y0 + r;
            const bool piece = x >= 20 && x < 40 && y >= 20 && y < 40;
            // The difference from a flat surrounding is zero, and zero detail is stored as 127 in
            // 8 bits. The margin carries label 0 and keeps the copied 30 and 150.
            ASSERT_EQ(sample(t, c, r, 0), piece ? 127 : 30) << c << "," << r;
            ASSERT_EQ(sample(t, c, r, 2), piece ? 127 : 150);
        }
}

} // namespace
