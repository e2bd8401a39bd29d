// The destination area record: its defaults, region edits and merging with
// the 60 limit, splitting (refusals with their hints, the straight and the
// wide cut region, one undo step taken before any change), the stream form,
// and the membrane cache: the labels a pass counts, and which settings make
// it stale.
#include "operations/advanced/removal/RemoveObjectDestArea.h"

#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectLink.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/notify/ImagingCore.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QMetaObject>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Stands in for the owner of the areas. It records what a record asks for (renders, undo steps,
// label invalidations) and answers with fixed values, so a test can check the calls without a real
// removal operation. Setting full plays the state in which the limit on source areas is reached.
class FakeLink : public RemoveObjectLink {
public:
    void request_render(const QRectF& rect) override { renders.push_back(rect); }
    void find_source_offset(const QRectF&, int* dx, int* dy) override
    {
        *dx = 40;
        *dy = 0;
    }
    QRectF inq_image_rect() const override { return QRectF(0, 0, 200, 200); }
    // The callback runs inside the call, so a test can look at the record exactly as it is when
    // the step is taken, before or after the caller's own changes.
    void push_undo_step() override
    {
        ++undo_steps;
        if (on_undo_step)
            on_undo_step();
    }
    bool is_full() const override { return full; }
    void invalidate_labels() override { ++label_invalidations; }

    std::vector<QRectF> renders;
    int undo_steps = 0;
    int label_invalidations = 0;
    bool full = false;
    std::function<void()> on_undo_step;
};

QPainterPath rect_path(double x, double y, double w, double h)
{
    QPainterPath p;
    p.addRect(x, y, w, h);
    return p;
}

// Builds an open path, as a split stroke is. The first point needs moveTo, because lineTo on an
// empty path would start a line from (0, 0).
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF& q : points) {
        if (first)
            p.moveTo(q);
        else
            p.lineTo(q);
        first = false;
    }
    return p;
}

// The hints shown while it lives.
class HintCatcher {
public:
    HintCatcher()
    {
        // The lambda is called directly when the signal is emitted, so texts is filled by the time
        // the call under test returns. Each hint is also checked for its place along the bottom
        // and for having no caller.
        connection = QObject::connect(&imaging_core,
                                      qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                                      [this](QString text, bool along_bottom, QObject* caller) {
                                          texts.push_back(text);
                                          EXPECT_TRUE(along_bottom);
                                          EXPECT_EQ(caller, nullptr);
                                      });
    }
    // The lambda holds this and has no context object that would end the connection, so it must be
    // cut here; a later hint would otherwise write into a destroyed catcher.
    ~HintCatcher() { QObject::disconnect(connection); }

    std::vector<QString> texts;

private:
    QMetaObject::Connection connection;
};

// A record of 100 x 100 at (50, 50) whose one source area covers it all.
std::unique_ptr<RemoveObjectDestArea> square_area(FakeLink& link)
{
    auto area = std::make_unique<RemoveObjectDestArea>(&link, true);
    // Index 0 equals the count of an empty record, so a source area is appended. This needs a link
    // that is not full, and the link must outlive the record that is returned.
    area->add_region(rect_path(50, 50, 100, 100), 0);
    return area;
}

// ---- Defaults and region edits ----------------------------------------------------

TEST(RemoveObjectDestAreaTest, PaintedAndLineAreasStartWithTheirSettings)
{
    FakeLink link;
    struct Case {
        bool painted;
        float unrelight, contrast, edges;
    };
    // The expected values are the same float literals as the settings, so exact comparison is
    // meant. A fresh record has no mask, which shows as level -1.
    for (const Case& c : {Case{true, 0.6f, 0.5f, 0.2f}, Case{false, 1.0f, 0.0f, 1.0f}}) {
        RemoveObjectDestArea area(&link, c.painted);
        EXPECT_EQ(area.inq_unrelight(), c.unrelight);
        EXPECT_EQ(area.inq_contrast(), c.contrast);
        EXPECT_EQ(area.inq_edges(), c.edges);
        EXPECT_TRUE(area.is_enabled());
        EXPECT_EQ(area.inq_n_sources(), 0);
        EXPECT_EQ(area.inq_mask_level(), -1);
        EXPECT_FALSE(area.has_mask());
    }
}

TEST(RemoveObjectDestAreaTest, AddRegionAtTheCountAppendsASourceAndTakesTheRegionFromTheOthers)
{
    FakeLink link;
    RemoveObjectDestArea area(&link, true);
    area.add_region(rect_path(0, 0, 40, 40), 0);
    ASSERT_EQ(area.inq_n_sources(), 1);
    EXPECT_EQ(link.label_invalidations, 1);
    // The two regions overlap from x = 20 to 40. The new source area keeps its whole 40 pixels,
    // the first one shrinks to 0..20, and the area as a whole covers 0..60.
    area.add_region(rect_path(20, 0, 40, 40), 1);
    ASSERT_EQ(area.inq_n_sources(), 2);
    EXPECT_EQ(link.label_invalidations, 2);
    EXPECT_EQ(area.inq_path().boundingRect(), QRectF(0, 0, 60, 40));
    EXPECT_EQ(area.inq_source(0)->inq_bounds(), QRectF(0, 0, 20, 40));
    EXPECT_EQ(area.inq_source(1)->inq_bounds(), QRectF(20, 0, 40, 40));
    // An index past the end goes to a new last source area as well.
    area.add_region(rect_path(100, 0, 10, 10), 7);
    ASSERT_EQ(area.inq_n_sources(), 3);
    EXPECT_EQ(area.inq_source(2)->inq_bounds(), QRectF(100, 0, 10, 10));
    // The index asked for is not kept: the region given with 7 sits at index 2, and 7 is still out
    // of range.
    EXPECT_EQ(area.inq_source(7), nullptr);
    // Removing cuts the area and every piece.
    area.remove_region(rect_path(0, 0, 30, 40));
    // Cutting 0..30 takes all of the first piece (0..20) and 10 pixels of the second. The emptied
    // source area stays in the list, so the second one keeps its index 1.
    EXPECT_EQ(area.inq_path().boundingRect(), QRectF(30, 0, 80, 40));
    EXPECT_TRUE(area.inq_source(0)->inq_path().isEmpty());
    EXPECT_EQ(area.inq_source(1)->inq_bounds(), QRectF(30, 0, 30, 40));
}

TEST(RemoveObjectDestAreaTest, AtTheLimitNoSourceAreaIsMadeAndAnEmptyRecordTakesNothing)
{
    FakeLink link;
    link.full = true;
    RemoveObjectDestArea empty(&link, true);
    // There is no last source area to fall back on and none may be made, so the region is dropped
    // whole: the path stays empty and the labels are not invalidated.
    empty.add_region(rect_path(0, 0, 40, 40), 0);
    EXPECT_EQ(empty.inq_n_sources(), 0);
    EXPECT_TRUE(empty.inq_path().isEmpty());
    EXPECT_EQ(link.label_invalidations, 0);

    link.full = false;
    RemoveObjectDestArea area(&link, true);
    area.add_region(rect_path(0, 0, 40, 40), 0);
    link.full = true;
    // No new source area: the region goes to the last one there is.
    area.add_region(rect_path(50, 0, 10, 10), 1);
    ASSERT_EQ(area.inq_n_sources(), 1);
    EXPECT_EQ(area.inq_source(0)->inq_bounds(), QRectF(0, 0, 60, 40));
    // Both forms of add_source keep to the limit, and below it append one.
    area.add_source();
    area.add_source(7);
    EXPECT_EQ(area.inq_n_sources(), 1);
    link.full = false;
    // Region edits have already raised the counter, so just the difference made by this one call
    // is compared.
    const int before = link.label_invalidations;
    area.add_source(7);
    ASSERT_EQ(area.inq_n_sources(), 2);
    EXPECT_TRUE(area.inq_source(1)->inq_bounds().isEmpty());
    EXPECT_EQ(link.label_invalidations, before + 1);
}

TEST(RemoveObjectDestAreaTest, FindSourceGivesTheFirstPieceMet)
{
    FakeLink link;
    RemoveObjectDestArea area(&link, true);
    // Starting from -1 shows that the index is written even when nothing is found. It is then the
    // number of source areas: 0 for the empty record here, 2 at the end.
    int index = -1;
    EXPECT_FALSE(area.find_source(rect_path(0, 0, 10, 10), &index));
    EXPECT_EQ(index, 0);
    area.add_region(rect_path(0, 0, 40, 40), 0);
    area.add_region(rect_path(40, 0, 40, 40), 1);
    EXPECT_TRUE(area.find_source(rect_path(45, 5, 2, 2), &index));
    EXPECT_EQ(index, 1);
    // This path runs from x = 30 to 50 and touches both pieces; the lower index wins.
    EXPECT_TRUE(area.find_source(rect_path(30, 5, 20, 2), &index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(area.find_source(rect_path(100, 100, 2, 2), &index));
    EXPECT_EQ(index, 2);
}

TEST(RemoveObjectDestAreaTest, MergeAbsorbsOneSourceAndAddsEmptyOnesForTheRest)
{
    FakeLink link;
    RemoveObjectDestArea own(&link, true);
    own.add_region(rect_path(0, 0, 40, 40), 0);
    RemoveObjectDestArea other(&link, true);
    other.add_region(rect_path(100, 0, 10, 10), 0);
    other.add_region(rect_path(120, 0, 10, 10), 1);
    other.add_region(rect_path(140, 0, 10, 10), 2);
    // Source 1 of the other record (120..130) goes into the own source 0 (0..40), whose bounds
    // become 0..130. The other two regions join the area but no source, and two empty source areas
    // are appended for them: 1 + 2 = 3. The other record itself is left as it was.
    own.merge(&other, 1, 0);
    EXPECT_EQ(own.inq_path().boundingRect(), QRectF(0, 0, 150, 40));
    ASSERT_EQ(own.inq_n_sources(), 3);
    EXPECT_EQ(own.inq_source(0)->inq_bounds(), QRectF(0, 0, 130, 40));
    EXPECT_TRUE(own.inq_source(1)->inq_path().isEmpty());
    EXPECT_TRUE(own.inq_source(2)->inq_path().isEmpty());
    EXPECT_EQ(other.inq_n_sources(), 3);

    // At the limit the region is taken without new source areas.
    RemoveObjectDestArea full(&link, true);
    full.add_region(rect_path(0, 0, 40, 40), 0);
    link.full = true;
    // The area still grows to 150 wide although no source areas are added for the rest, so its
    // path can cover ground that no source has.
    full.merge(&other, 1, 0);
    EXPECT_EQ(full.inq_n_sources(), 1);
    EXPECT_EQ(full.inq_path().boundingRect(), QRectF(0, 0, 150, 40));
    // Indices out of range absorb nothing.
    full.merge(&other, 9, -1);
    EXPECT_EQ(full.inq_n_sources(), 1);
}

// ---- Splitting ---------------------------------------------------------------------------

TEST(RemoveObjectDestAreaTest, SplitStrokesThatMissOrEndInsideAreRefusedWithTheirHints)
{
    FakeLink link;
    auto area = square_area(link);
    struct Case {
        QPainterPath stroke;
        const char* hint;
    };
    // The square spans 50..150 both ways. The first stroke passes above it at y = 10, the second
    // ends at its centre and the third starts there. A refused stroke changes nothing, so one area
    // serves all three cases.
    const Case cases[] = {
        {polyline({{0, 10}, {190, 10}}), "You need to cut through a <b>blue source area</b> to split it."},
        {polyline({{0, 100}, {100, 100}}), "You need to cut all the way through an area to split it."},
        {polyline({{100, 100}, {190, 100}}), "You need to cut all the way through an area to split it."},
    };
    for (const Case& c : cases) {
        // A new catcher for each case, so that the count of one hint belongs to this stroke alone.
        HintCatcher hints;
        area->split(c.stroke);
        ASSERT_EQ(hints.texts.size(), 1u);
        EXPECT_EQ(hints.texts[0], QString::fromUtf8(c.hint));
        EXPECT_EQ(area->inq_n_sources(), 1);
        EXPECT_EQ(link.undo_steps, 0);
    }
}

TEST(RemoveObjectDestAreaTest, AStrokeWithCloseEndsIsClosedStraight)
{
    FakeLink link;
    auto area = square_area(link);
    // In from the left, along, and back out 6 pixels lower: (w + h) / 20 =
    // 10 is more than the 6 between the ends, so the cut is the strip.
    area->split(polyline({{40, 90}, {110, 90}, {110, 96}, {40, 96}}));
    // The strip runs from x = 40 to 110 and is clipped at the area's left edge, which leaves
    // 50..110, or 60 x 6. The cut piece takes index 0 and the rest follows it. The rest keeps its
    // full bounds because the strip is a notch in its side, so a point inside the notch is tested
    // as well.
    ASSERT_EQ(area->inq_n_sources(), 2);
    EXPECT_EQ(area->inq_source(0)->inq_bounds(), QRectF(50, 90, 60, 6));
    EXPECT_EQ(area->inq_source(1)->inq_bounds(), QRectF(50, 50, 100, 100));
    EXPECT_FALSE(area->inq_source(1)->inq_path().contains(QPointF(80, 93)));
}

TEST(RemoveObjectDestAreaTest, SplittingTheOnlySourceTakesOneUndoStepBeforeAnyChange)
{
    FakeLink link;
    auto area = square_area(link);
    // A transform other than the default is set before the split, so that the new piece can be
    // seen to inherit it.
    area->inq_source(0)->set_transform(QTransform::fromTranslate(60, 0));
    int sources_at_step = -1;
    QRectF first_piece_at_step;
    // Undo has to store the state before the split. The values are taken inside the callback,
    // since after split returns the old state is gone.
    link.on_undo_step = [&] {
        sources_at_step = area->inq_n_sources();
        first_piece_at_step = area->inq_source(0)->inq_bounds();
    };
    // Straight down through the middle, ends far apart.
    area->split(polyline({{100, 20}, {100, 180}}));
    EXPECT_EQ(link.undo_steps, 1);
    EXPECT_EQ(sources_at_step, 1);
    EXPECT_EQ(first_piece_at_step, QRectF(50, 50, 100, 100));
    // A painted area starts at 0.6; splitting its only source area sets the value to 1.
    EXPECT_EQ(area->inq_unrelight(), 1.0f);
    ASSERT_EQ(area->inq_n_sources(), 2);
    const QRectF a = area->inq_source(0)->inq_bounds();
    const QRectF b = area->inq_source(1)->inq_bounds();
    // Which half comes first is left open, so the test checks their union and their widths and not
    // their places.
    EXPECT_EQ(a.united(b), QRectF(50, 50, 100, 100));
    EXPECT_NEAR(a.width(), 50.0, 1e-6);
    EXPECT_NEAR(b.width(), 50.0, 1e-6);
    // The new piece copies from where the split one did.
    EXPECT_EQ(area->inq_source(1)->inq_transform(), QTransform::fromTranslate(60, 0));

    // A second split of two pieces: still one step, unrelight stays.
    area->set_unrelight(0.3f);
    // The stroke at y = 100 crosses both halves, and each falls into two pieces: 2 become 4. The
    // step count rises from 1 to 2, one for the stroke and not one for each source area. As there
    // was more than one source area, unrelight keeps its 0.3.
    area->split(polyline({{20, 100}, {180, 100}}));
    EXPECT_EQ(link.undo_steps, 2);
    EXPECT_EQ(area->inq_n_sources(), 4);
    EXPECT_EQ(area->inq_unrelight(), 0.3f);
}

TEST(RemoveObjectDestAreaTest, EndsInOppositeDirectionsFromTheCentreStillCutOneSide)
{
    FakeLink link;
    auto area = square_area(link);
    // F and E straight across the centre (100, 100): the middle point has
    // no direction of its own.
    area->split(polyline({{10, 100}, {190, 100}}));
    ASSERT_EQ(area->inq_n_sources(), 2);
    const QRectF a = area->inq_source(0)->inq_bounds();
    const QRectF b = area->inq_source(1)->inq_bounds();
    EXPECT_NEAR(a.height(), 50.0, 1e-6);
    EXPECT_NEAR(b.height(), 50.0, 1e-6);
    EXPECT_NEAR(a.width(), 100.0, 1e-6);
    // b is shrunk by half a pixel on each side, so that rounding along the shared edge does not
    // count as an overlap.
    EXPECT_FALSE(a.intersects(b.adjusted(0.5, 0.5, -0.5, -0.5)));
}

TEST(RemoveObjectDestAreaTest, ACutThatLeavesNoPieceChangesNothingAndTakesNoStep)
{
    FakeLink link;
    auto area = square_area(link);
    HintCatcher hints;
    // A nick of 2 x 2 pixels at the area's left edge: too small a piece.
    area->split(polyline({{40, 51}, {52, 51}, {52, 53}, {40, 53}}));
    EXPECT_EQ(area->inq_n_sources(), 1);
    EXPECT_EQ(link.undo_steps, 0);
    EXPECT_TRUE(hints.texts.empty());
}

// ---- Stream form ---------------------------------------------------------------------------

TEST(RemoveObjectDestAreaTest, WriteThenReadRestoresTheRecordAndItsSources)
{
    FakeLink link;
    auto area = square_area(link);
    area->add_region(rect_path(150, 50, 20, 20), 1);
    // In this order of arguments the translation is (5, -7); the other values give a scale and a
    // shear, so a stream that kept just the offset would fail the comparison.
    area->inq_source(1)->set_transform(QTransform(1.1, 0.1, 0, -0.1, 0.9, 0, 5, -7, 1));
    area->inq_source(1)->add_pin(QPointF(155, 55));
    area->inq_source(1)->add_pin(QPointF(165, 60));
    area->set_contrast(0.25f);
    area->set_edges(0.75f);
    area->set_unrelight(0.125f);
    area->set_enabled(false);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        area->write(out);
    }
    // Built as a line area, whose defaults of 1, 0 and 1 and enabled state differ from what was
    // written, so matching values must have come from the stream.
    RemoveObjectDestArea back(&link, false);
    QDataStream in(bytes);
    ASSERT_TRUE(back.read(in, 60));
    // Reading has to use up exactly what write produced, or whatever follows a record in a longer
    // stream would be read from the wrong place.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.inq_path(), area->inq_path());
    EXPECT_FALSE(back.is_enabled());
    EXPECT_EQ(back.inq_contrast(), 0.25f);
    EXPECT_EQ(back.inq_edges(), 0.75f);
    EXPECT_EQ(back.inq_unrelight(), 0.125f);
    ASSERT_EQ(back.inq_n_sources(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back.inq_source(i)->inq_path(), area->inq_source(i)->inq_path());
        EXPECT_EQ(back.inq_source(i)->inq_transform(), area->inq_source(i)->inq_transform());
        EXPECT_EQ(back.inq_source(i)->inq_n_pins(), area->inq_source(i)->inq_n_pins());
    }
    EXPECT_EQ(back.inq_source(1)->inq_pin(1), QPointF(165, 60));
    // Each float travels as an 8-byte double.
    QDataStream head(bytes);
    qint32 version = 0;
    QPainterPath path;
    bool enabled = true;
    double contrast_field[2] = {};
    // Reads the head by hand to fix the order of the fields: version, path, enabled, unrelight,
    // contrast. The first element of contrast_field therefore receives unrelight (0.125) and the
    // second the contrast (0.25).
    head >> version >> path >> enabled >> contrast_field[0] >> contrast_field[1];
    EXPECT_EQ(version, 1);
    EXPECT_EQ(contrast_field[0], double(0.125f));
    EXPECT_EQ(contrast_field[1], double(0.25f));

    // More source areas than the caller allows: damaged.
    QDataStream capped(bytes);
    RemoveObjectDestArea refused(&link, true);
    // Two source areas are stored and one is allowed, so read fails and leaves no source area
    // behind.
    EXPECT_FALSE(refused.read(capped, 1));
    EXPECT_EQ(refused.inq_n_sources(), 0);
}

TEST(RemoveObjectDestAreaTest, AnotherVersionReadsNothingMore)
{
    FakeLink link;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << qint32(2) << rect_path(0, 0, 5, 5) << true << 0.1 << 0.2 << 0.3 << qint32(0);
    }
    // A buffer is used so that the position can be checked: after the 4 bytes of the version
    // nothing more is taken.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    RemoveObjectDestArea area(&link, false);
    // An unknown version is no failure: read returns true and the record keeps the defaults of a
    // line area.
    EXPECT_TRUE(area.read(in, 60));
    EXPECT_EQ(buffer.pos(), 4);
    EXPECT_TRUE(area.inq_path().isEmpty());
    EXPECT_EQ(area.inq_unrelight(), 1.0f);
    EXPECT_EQ(area.inq_contrast(), 0.0f);
    EXPECT_EQ(area.inq_edges(), 1.0f);
}

TEST(RemoveObjectDestAreaTest, StoredSettingsThatAreNoNumberAreRefusedAndOthersHeldToTheRange)
{
    FakeLink link;
    struct Case {
        double unrelight;
        bool sound;
        float taken;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 7 and -3 are held to 1 and 0. NaN and infinity make read fail, and unrelight then keeps the
    // 0.6 that a painted area starts with.
    for (const Case& c : {Case{0.25, true, 0.25f}, Case{7.0, true, 1.0f}, Case{-3.0, true, 0.0f},
                          Case{nan, false, 0.6f}, Case{inf, false, 0.6f}}) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The fields follow the order of write: version, path, enabled, unrelight, contrast,
            // edges, and a count of 0 source areas.
            out << qint32(1) << rect_path(0, 0, 5, 5) << true << c.unrelight << 0.5 << 0.5 << qint32(0);
        }
        QDataStream in(bytes);
        RemoveObjectDestArea area(&link, true);
        EXPECT_EQ(area.read(in, 60), c.sound) << c.unrelight;
        EXPECT_EQ(area.inq_unrelight(), c.taken) << c.unrelight;
    }
}

// ---- The membrane cache --------------------------------------------------------------------

class DestAreaMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = std::make_unique<ZVirtualGeneralPixelMapComponent>(
            new PixelMapContainer(make_pattern(200, 200, bgra8, 3).release(), true), 0);
        // Labels 1 and 2 over the two halves of the square at (50, 50).
        auto labels_map = make_filled(200, 200, bgra8, 0, 0, 0);
        for (int y = 50; y < 150; ++y)
            for (int x = 50; x < 150; ++x)
                for (int c = 0; c < 3; ++c)
                    put(*labels_map, x, y, c, x < 100 ? 1 : 2);
        labels = std::make_unique<ZVirtualGeneralPixelMapComponent>(new PixelMapContainer(labels_map.release(), true),
                                                                    0);
        kernel = make_remove_object_kernel(0);
        area = square_area(link);
        // The right half goes to a second source area and is taken from the first, so the two
        // sources cover the same halves as labels 1 and 2 in the map.
        area->add_region(rect_path(100, 50, 50, 100), 1);
    }

    // label goes in as the number of the area's first source and comes back as the next free one.
    // Callers set it to 1 again before each pass.
    void prepare(const ZIntRect& requested, int* label, int level = 0)
    {
        area->prepare_mask(level, labels.get(), image.get(), kernel.get(), label, &requested);
    }

    // Members are destroyed in reverse order, so the area goes first, while the link it was given
    // still exists.
    FakeLink link;
    std::unique_ptr<ZVirtualGeneralPixelMapComponent> image;
    std::unique_ptr<ZVirtualGeneralPixelMapComponent> labels;
    std::unique_ptr<RemoveObjectInternal> kernel;
    std::unique_ptr<RemoveObjectDestArea> area;
};

TEST_F(DestAreaMaskTest, ThePassCountsTheLabelsWhetherOrNotItBuilds)
{
    int label = 1;
    // The requested rectangle lies clear of the area, so no mask is built, yet label moves from 1
    // past both sources to 3. Were it left behind, an area that continued from it would get other
    // numbers depending on what was built.
    prepare(ZIntRect(0, 0, 20, 20), &label);
    EXPECT_EQ(label, 3);
    EXPECT_FALSE(area->has_mask());

    area->set_enabled(false);
    label = 1;
    prepare(ZIntRect(0, 0, 200, 200), &label);
    EXPECT_EQ(label, 3);
    EXPECT_FALSE(area->has_mask());

    area->set_enabled(true);
    label = 1;
    prepare(ZIntRect(0, 0, 200, 200), &label, 1);
    EXPECT_EQ(label, 3);
    ASSERT_TRUE(area->has_mask());
    EXPECT_EQ(area->inq_mask_level(), 1);
    // The bounds grown by 2 << 1 and aligned to the level.
    EXPECT_EQ(area->inq_mask_rect(), ZIntRect(46, 46, 154, 154));
    // Level 1 halves the scale: (154 - 46) / 2 + 1 = 55. Map pixel 27 then stands for 46 + 2 * 27
    // = 100, the centre of the area, and pixel 0 for 46, outside it.
    EXPECT_EQ(area->inq_mask_map()->inq_width(), 55);
    EXPECT_EQ(area->inq_source(0)->inq_texture_level(), 1);
    EXPECT_EQ(area->inq_source(1)->inq_texture_level(), 1);
    // Inside the area the membrane is tagged inside or edge; outside 0.
    EXPECT_EQ(sample(*area->inq_mask_map(), 27, 27, 3), 255);
    EXPECT_EQ(sample(*area->inq_mask_map(), 0, 0, 3), 0);

    QList<PixelMapContainer*> pass_inputs;
    kernel->start_records();
    area->append_copy_records(kernel.get(), pass_inputs);
    // Three pictures and three records are expected for one mask and two source areas. The 46
    // checked below equals the left edge of the mask rectangle above.
    ASSERT_EQ(pass_inputs.size(), 3);
    EXPECT_EQ(kernel->n_record_ints, 3 * RemoveObjectInternal::record_size);
    EXPECT_EQ(kernel->records[8], RemoveObjectInternal::texture_tag);
    EXPECT_EQ(kernel->records[8 + 3], 46);
    EXPECT_EQ(kernel->records[8 + 6], 0);
    EXPECT_EQ(kernel->records[16 + 5], 2);
}

TEST_F(DestAreaMaskTest, ContrastKeepsTheMaskWhileRecolorAndMarginMakeItStale)
{
    int label = 1;
    prepare(ZIntRect(0, 0, 200, 200), &label);
    ASSERT_EQ(area->inq_mask_level(), 0);
    // Earlier calls may have asked for renders; clearing them lets the single request for the
    // area's bounds be put down to set_contrast.
    link.renders.clear();
    area->set_contrast(0.9f);
    EXPECT_EQ(area->inq_mask_level(), 0);
    EXPECT_EQ(area->inq_source(0)->inq_texture_level(), 0);
    ASSERT_EQ(link.renders.size(), 1u);
    EXPECT_EQ(link.renders[0], QRectF(50, 50, 100, 100));

    using Setter = void (RemoveObjectDestArea::*)(float);
    // 0.4 differs from the painted defaults of both settings (0.6 and 0.2), so each call is a real
    // change. The second round also shows that prepare builds again after a mask has gone stale,
    // as its level must be back at 0.
    for (Setter set : {&RemoveObjectDestArea::set_unrelight, &RemoveObjectDestArea::set_edges}) {
        label = 1;
        prepare(ZIntRect(0, 0, 200, 200), &label);
        ASSERT_EQ(area->inq_mask_level(), 0);
        (area.get()->*set)(0.4f);
        EXPECT_EQ(area->inq_mask_level(), -1);
        EXPECT_EQ(area->inq_source(0)->inq_texture_level(), -1);
        EXPECT_EQ(area->inq_source(1)->inq_texture_level(), -1);
    }
    // Region edits drop the maps.
    label = 1;
    prepare(ZIntRect(0, 0, 200, 200), &label);
    // The cut takes a 10 x 10 corner off the area. Here has_mask itself turns false, while the
    // setters above are checked by the level alone.
    area->remove_region(rect_path(140, 140, 20, 20));
    EXPECT_FALSE(area->has_mask());
}

} // namespace
