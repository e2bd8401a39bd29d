/*
 * Checks how a changed area travels through connected operations and how areas and points are
 * converted between input and output. Small nets of test operations are wired up, an area is
 * invalidated at the head, and the tests then read the notification counters, the validity of the
 * image maps and the emitted signals. A walk keeps a record of the areas that reached each input,
 * so that a repeat is not walked again, and a depth that must return to zero afterwards. The last
 * cases cover the transform in both directions and the saving and restoring of pixels.
 */
#include "operations/core/operation/PixelMapOperation.h"

#include "tests/operations/core/support/PixelMapOperationTestKinds.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

namespace {

// Makes an operation that serves as the head of a net: it has no inputs wired and is given a ready
// image as output 0. The kind is held by pointer and must outlive the operation.
std::unique_ptr<TestOp> make_source(TestMetaOp& kind, int width = 64, int height = 48)
{
    auto op = std::make_unique<TestOp>(&kind);
    op->set_output(0, new_test_map(width, height));
    return op;
}

// A -> B -> {C, D} -> E (inputs 0 and 1) -> F; every operation rebuilds its
// own image.
struct Diamond {
    // The order of the members matters: the kinds come first because the operations are built from
    // them, and they are destroyed last.
    TestMetaOp source_kind{9001, 0, 1};
    TestMetaOp kind{9003, 2, 1};
    std::unique_ptr<TestOp> a = make_source(source_kind);
    // The last one, g, is not wired by the constructor; a test connects it when it needs a second
    // reader of A.
    TestOp b{&kind}, c{&kind}, d{&kind}, e{&kind}, f{&kind}, g{&kind};

    Diamond()
    {
        b.set_input(a.get(), 0, 0);
        c.set_input(&b, 0, 0);
        d.set_input(&b, 0, 0);
        e.set_input(&c, 0, 0);
        e.set_input(&d, 1, 0);
        f.set_input(&e, 0, 0);
    }
};

} // namespace

TEST(PixelMapOperationAreasTest, RepeatedArrivalsAreWalkedOncePerInput)
{
    Diamond net;
    ASSERT_NE(net.f.inq_output(0), nullptr);
    net.a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 10, 10)), -1, 0);
    EXPECT_EQ(net.b.n_input_invalidated, 1);
    // The area comes through C on input 0 and through D on input 1. These are separate inputs, so
    // both arrivals count, but both leave E for the same input of F, where the second adds nothing
    // new.
    EXPECT_EQ(net.e.n_input_invalidated, 2); // two different inputs
    EXPECT_EQ(net.f.n_input_invalidated, 1); // the second arrival is contained
    EXPECT_EQ(PixelMapOperation::inq_notify_depth(), 0);

    // From B itself C and D are direct readers, each starting a fresh
    // record, so F hears of the area once per path.
    net.e.n_input_invalidated = net.f.n_input_invalidated = 0;
    net.b.invalidate_output(OutputAreaMap(ZIntRect(0, 0, 10, 10)), -1, 0);
    EXPECT_EQ(net.f.n_input_invalidated, 2);
}

// A dirty area at the head of a chain of three reaches the last operation's
// image: each one marks its own pixels stale, none outside the area.
TEST(PixelMapOperationAreasTest, DirtyAreaPropagatesDownAChainOfThree)
{
    Diamond net;
    std::vector<ZVirtualGeneralPixelMap*> maps{net.b.inq_output(0), net.c.inq_output(0),
                                               net.e.inq_output(0)};
    ZIntRect missing[5], covered;
    for (ZVirtualGeneralPixelMap* map : maps) {
        ASSERT_NE(map, nullptr);
        // Requesting the whole image makes it valid at level 0. Without this the later checks for
        // stale pixels would pass even if nothing had been propagated.
        map->request_area(map->inq_rect(), 0, map->inq_rect(), missing, covered);
        ASSERT_TRUE(map->is_area_valid(0, OutputAreaMap(map->inq_rect())));
    }

    net.a->invalidate_output(OutputAreaMap(ZIntRect(8, 8, 16, 16)), -1, 0);

    for (ZVirtualGeneralPixelMap* map : maps) {
        EXPECT_FALSE(map->is_area_valid(0, OutputAreaMap(ZIntRect(8, 8, 16, 16))));
        // Lies wholly outside the changed square, so it must have stayed valid in all three
        // images.
        EXPECT_TRUE(map->is_area_valid(0, OutputAreaMap(ZIntRect(32, 32, 48, 40))));
    }
    EXPECT_EQ(PixelMapOperation::inq_notify_depth(), 0);
}

TEST(PixelMapOperationAreasTest, EachDirectReaderStartsAFreshRecord)
{
    Diamond net;
    net.g.set_input(net.a.get(), 0, 0); // a second direct reader of A
    net.f.set_input(&net.g, 1, 0);      // which also feeds F, on another input
    // Cleared after the wiring, so that only the notification below is counted.
    net.f.n_input_invalidated = 0;
    net.a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 10, 10)), -1, 0);
    EXPECT_EQ(net.g.n_input_invalidated, 1);
    // One arrival comes by B and E on input 0, where the path through D repeats the one through C,
    // and one comes by G on input 1.
    EXPECT_EQ(net.f.n_input_invalidated, 2);

    // Within G's walk F's input 1 is new; a repeat of the whole notification
    // reaches F the same way again, since every top-level walk starts over.
    net.f.n_input_invalidated = 0;
    net.a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 10, 10)), -1, 0);
    EXPECT_EQ(net.f.n_input_invalidated, 2);
}

TEST(PixelMapOperationAreasTest, InvalidationMarksTheOwnMapsAndSignals)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto a = make_source(source_kind);
    ZVirtualGeneralPixelMap* map = a->inq_output(0);
    ZIntRect missing[5], covered;
    map->request_area(map->inq_rect(), 0, map->inq_rect(), missing, covered);
    ASSERT_TRUE(map->is_area_valid(0, OutputAreaMap(map->inq_rect())));

    std::vector<std::pair<int, ZIntRect>> emitted;
    QObject::connect(a.get(), &PixelMapOperation::output_invalidated,
                     [&](int idx, ZIntRect r) { emitted.emplace_back(idx, r); });

    a->invalidate_output(OutputAreaMap(), -1, 0);
    EXPECT_TRUE(emitted.empty()); // an empty area is ignored

    // Passes the news on and emits the signal, but leaves the operation's own pixels valid.
    a->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 8, 8)), -1, 0);
    EXPECT_TRUE(map->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 8, 8))));

    // Called for level 0, this leaves level 0 itself valid.
    a->invalidate_derived_levels(OutputAreaMap(ZIntRect(0, 0, 8, 8)), 0);
    EXPECT_TRUE(map->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 8, 8))));

    // An output index of -1 still marks the map of output 0, and the signal carries the -1
    // unchanged.
    a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 8, 8)), -1, -1);
    EXPECT_FALSE(map->is_area_valid(0, OutputAreaMap(ZIntRect(0, 0, 8, 8))));
    EXPECT_TRUE(map->is_area_valid(0, OutputAreaMap(ZIntRect(16, 16, 32, 32))));

    // Only a selection rectangle: not empty, so it goes on, with empty bounds.
    OutputAreaMap selection_only;
    selection_only.unite(3, ZIntRect(0, 0, 4, 4));
    a->invalidate_output(selection_only, -1, 0);

    // The four are the forwarding, the derived levels, the full invalidation and the
    // selection-only area; the empty area gave none. The check has to stop the test here because
    // the lines below index into the list.
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted[0].first, 0);
    EXPECT_EQ(emitted[2].first, -1);
    EXPECT_EQ(emitted[2].second, ZIntRect(0, 0, 8, 8));
    EXPECT_TRUE(emitted[3].second.is_empty());
}

TEST(PixelMapOperationAreasTest, PassThroughReadersForwardWithoutMarking)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto a = make_source(source_kind);
    TestMetaOp pass_kind;
    // A parameter that checks for neutral and stands at 0 gives the operation no effect, so it
    // hands on its input's image.
    pass_kind.add_float(true, 0.0f);
    TestMetaOp kind(9003, 1, 1);
    TestOp pass(&pass_kind), reader(&kind);
    pass.set_input(a.get(), 0, 0);
    reader.set_input(&pass, 0, 0);
    ASSERT_TRUE(pass.is_pass_through(0));

    int pass_signals = 0;
    QObject::connect(&pass, &PixelMapOperation::output_invalidated, [&](int, ZIntRect) { ++pass_signals; });
    a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 4, 4)), -1, 0);
    EXPECT_EQ(pass.n_input_invalidated, 0);
    // No input invalidation is counted, yet the signal is emitted and the reader behind it is
    // told, so a change is not lost on the way.
    EXPECT_EQ(pass_signals, 1);
    EXPECT_EQ(reader.n_input_invalidated, 1);

    // With an effect the operation owns its image and is invalidated as usual.
    pass.param<ParameterTyped<float>>(0)->set_value(1.0f);
    a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 4, 4)), -1, 0);
    EXPECT_EQ(pass.n_input_invalidated, 1);
}

TEST(PixelMapOperationAreasTest, AFailingReaderLeavesTheDepthAtZero)
{
    Diamond net;
    net.e.throw_on_invalidate = true;
    // E throws while the calls for A, B and C are still nested, so the depth has to be taken back
    // as the exception unwinds.
    EXPECT_THROW(net.a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 4, 4)), -1, 0), std::runtime_error);
    EXPECT_EQ(PixelMapOperation::inq_notify_depth(), 0);

    net.e.throw_on_invalidate = false;
    net.f.n_input_invalidated = 0;
    net.a->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 4, 4)), -1, 0);
    // The same area goes through again. If the broken walk had left its record behind, E would
    // treat the area as already seen and F would hear nothing.
    EXPECT_EQ(net.f.n_input_invalidated, 1);
}

TEST(PixelMapOperationAreasTest, ReadersWithoutMapsIgnoreNotifications)
{
    TestMetaOp kind(9003, 1, 1);
    TestOp lonely(&kind);
    // With no input and no image there is nothing to mark, so the call returns without counting.
    lonely.notify_input_invalidated(0, -1, OutputAreaMap(ZIntRect(0, 0, 4, 4)));
    EXPECT_EQ(lonely.n_input_invalidated, 0);
}

TEST(PixelMapOperationAreasTest, AreasAndPointsAcrossTheTransform)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto a = make_source(source_kind, 64, 48);
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);

    ZIntRect r(0, 0, 10, 10);
    op.request_input_area(r, 0, 0, 0);
    // The conversion adds one pixel at the right and bottom, even where the area itself does not
    // move.
    EXPECT_EQ(r, ZIntRect(0, 0, 11, 11));

    op.set_input(a.get(), 0, 0);
    op.transform = QTransform::fromTranslate(5, -2);
    // The translation by (5, -2) takes (1, 3) to (6, 1), and the line below has to undo it
    // exactly.
    EXPECT_EQ(op.map_point_to_output(ZIntPoint(1, 3), 0, 0), ZIntPoint(6, 1));
    EXPECT_EQ(op.map_point_to_input(ZIntPoint(6, 1), 0, 0), ZIntPoint(1, 3));

    r = ZIntRect(10, 10, 20, 20);
    // Going back to the input subtracts the translation: (10, 10, 20, 20) becomes (5, 12, 15, 22),
    // and the extra pixel makes that (5, 12, 16, 23). Level 2 then rounds outwards to multiples of
    // 4.
    op.request_input_area(r, 0, 0, 2);
    EXPECT_EQ(r, ZIntRect(4, 12, 16, 24)); // (5, 12, 16, 23) widened to the 4-pixel grid

    r = ZIntRect(10, 10, 20, 20);
    // The other direction adds the translation, giving (15, 8, 25, 18), and again one pixel at the
    // right and bottom.
    op.map_rect_to_output(r, 0, 0, 0);
    EXPECT_EQ(r, ZIntRect(15, 8, 26, 19));

    // A singular transform keeps points in place.
    op.transform = QTransform(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(op.map_point_to_input(ZIntPoint(7, 9), 0, 0), ZIntPoint(7, 9));
}

TEST(PixelMapOperationAreasTest, MapInputAreaDefault)
{
    TestMetaOp kind(9003, 1, 1);
    TestOp op(&kind);
    OutputAreaMap area(ZIntRect(0, 0, 8, 8));
    area.unite(2, ZIntRect(0, 0, 3, 3));
    int level = 2;
    // With nothing connected to the input the bounds are emptied, while selection rectangles and
    // the level are left as they were.
    op.map_input_area(0, level, area);
    EXPECT_TRUE(area.bounds.is_empty());
    EXPECT_TRUE(area.has_selection(2));
    EXPECT_EQ(level, 2);

    TestMetaOp source_kind(9001, 0, 1);
    auto a = make_source(source_kind);
    op.set_input(a.get(), 0, 0);
    OutputAreaMap kept(ZIntRect(0, 0, 8, 8));
    op.map_input_area(0, level, kept);
    // Once a source is connected, the same call passes the bounds through unchanged.
    EXPECT_EQ(kept.bounds, ZIntRect(0, 0, 8, 8));
}

TEST(PixelMapOperationAreasTest, SavedLevelsComeBack)
{
    TestMetaOp source_kind(9001, 0, 1);
    auto a = make_source(source_kind, 16, 8);
    TestMetaOp kind(9003, 1, 1);
    TestOp reader(&kind);
    reader.set_input(a.get(), 0, 0);

    ZVirtualGeneralPixelMap* map = a->inq_output(0);
    ZIntRect missing[5], covered;
    PixelMapContainerBase* view = map->request_area(map->inq_rect(), 0, map->inq_rect(), missing, covered);
    ZGeneralPixelMap* pixels = view->lock();
    ASSERT_NE(pixels, nullptr);
    // Marks the first byte of pixel 5 in row 3, at four bytes a pixel, so that the same spot can
    // be recognised after saving and restoring.
    pixels->inq_row(3)[5 * 4] = 200;
    view->unlock();

    reader.n_input_invalidated = 0;
    QList<ZGeneralPixelMap*> saved = a->save_output_levels();
    // Saving alone already notifies the reader, and restoring does so a second time, so the count
    // goes from 1 to 2.
    EXPECT_EQ(reader.n_input_invalidated, 1);
    ASSERT_FALSE(saved.isEmpty());
    ASSERT_NE(saved[0], nullptr);
    EXPECT_EQ(saved[0]->inq_row(3)[5 * 4], 200);

    a->restore_output_levels(saved);
    EXPECT_EQ(reader.n_input_invalidated, 2);
    // The container is asked for again after the restore instead of reusing the earlier view, so
    // the check reads what the map holds now.
    view = map->inq_area_container(map->inq_rect(), 0, 0);
    pixels = view->lock();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->inq_row(3)[5 * 4], 200);
    view->unlock();
}
