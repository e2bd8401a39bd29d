// The make-selection operation: its mask and output, its component, its
// data in net files and its pointer events.
#include "selection/MakeSelectionOp.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/PixelMapStream.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "selection/SelectionCanvasSide.h"
#include "selection/ZGeneralPixelMapSegmenter.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"

#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QTemporaryDir>

namespace {

// The op's data as written into a net file.
ZData data_of(MakeSelectionOp* op)
{
    ZData data;
    ZWMemory out(data);
    EXPECT_TRUE(op->write_data(out));
    return data;
}

MakeSelectionOp* new_op()
{
    // Registration comes first because the kind found is used at once. The caller owns the new
    // operation until a net takes it over.
    register_selection_test_kinds();
    return static_cast<MakeSelectionOp*>(OpRegistry::instance().find(OpTypeId(500))->create_operation());
}

// Counts a signal's emissions.
struct Counter {
    template <class Sender, class Signal>
    Counter(Sender* sender, Signal signal)
    {
        // Without a receiver object the connection is direct: the count is up to date as soon as
        // the emitting call returns.
        QObject::connect(sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

// A mask map of one value with a marked corner pixel.
ZGeneralPixelMap* stored_mask(int w, int h, int type, int value, int corner)
{
    auto* map = new ZGeneralPixelMap(w, h, type);
    // The fill must come before the corner, or it would overwrite the mark. The odd pixel shows
    // that the stored map itself came back and not just a uniform fill.
    map->fill_grey_all(value);
    put(*map, 0, 0, 0, corner);
    return map;
}

// A new operation that read a stored mask record of `stored` (taken over);
// null when the read failed.
MakeSelectionOp* op_with_stored_mask(ZGeneralPixelMap* stored)
{
    // Taking the map over here frees it on both the failing and the successful return.
    std::unique_ptr<ZGeneralPixelMap> map(stored);
    MakeSelectionOp* op = new_op();
    ZData data;
    ZWMemory out(data);
    // The record goes through the same pixel map format that the operation reads, so the mask
    // arrives as it would from a net file, before any input is connected.
    write_pixel_map(map.get(), out);
    ZRMemory in(data);
    if (!op->read_data(in)) {
        delete op;
        return nullptr;
    }
    return op;
}

// Puts `op` in place of the net's own operation and connects it.
void swap_in(SelectionNet& s, MakeSelectionOp* op)
{
    // The old operation is disconnected before it is deleted. The helper's pointer is then set to
    // the new one, so that its mask functions look at the operation under test.
    s.op->set_input(nullptr, 0, 0);
    delete s.op;
    s.op = op;
    // The operation joins the net before it gets its input, so it already has its net when it
    // meets the picture whose size decides the fate of the stored mask.
    op->set_net(&s.net, -1);
    op->set_input(s.source, 0, 0);
}

TEST(MakeSelectionOpTest, KindCreatesTheOperation)
{
    MakeSelectionOp* op = new_op();
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->makes_selection());
    EXPECT_EQ(op->inq_parameter(0), op->name_parameter());
    EXPECT_EQ(op->inq_parameter(1), op->id_parameter());
    // Null marks the end of the parameters: only indices 0 and 1 are filled.
    EXPECT_EQ(op->inq_parameter(2), nullptr);
    op->name_parameter()->set_value(QStringLiteral("Sky"));
    EXPECT_EQ(op->inq_name(), QStringLiteral("Select Sky"));
    // No segmenter: choosing none does nothing.
    op->set_method(method_none);
    EXPECT_EQ(op->inq_segmenter(), nullptr);
    // This operation never joins a net, so the test has to delete it.
    delete op;
}

TEST(MakeSelectionOpTest, OutputCarriesARegisteredEmptyMaskOfTheInputsDepth)
{
    for (int type : {bgra8, bgra16}) {
        SelectionNet s(make_filled(30, 20, type, 1, 2, 3));
        const int id = s.op->id_parameter()->inq_value();
        // Id 0 stands for no component; looking up an unknown name also gives 0.
        ASSERT_NE(id, 0);
        EXPECT_TRUE(s.net.inq_component_names().contains(id));
        ZVirtualGeneralPixelMap* out = s.op->inq_output(0);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out->inq_selection(id), nullptr);
        PixelMapContainer* mask = s.op->inq_mask_container();
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->inq_pixel_type(), type == bgra8 ? grey8 : grey16);
        // One byte a pixel for grey8 and two for grey16: 600 or 1200 zero bytes.
        EXPECT_EQ(s.mask_bytes(), QByteArray(30 * 20 * (type == bgra8 ? 1 : 2), '\0'));
    }
}

TEST(MakeSelectionOpTest, StoredMaskResumesOnlyOnAnInputOfItsSize)
{
    // Same size: resumed, and edited from then on (keep-existing).
    {
        // The mask is read while the operation has no input, so its size can only be judged once
        // the source is connected.
        MakeSelectionOp* op = op_with_stored_mask(stored_mask(30, 20, grey8, 77, 5));
        ASSERT_NE(op, nullptr);
        SelectionNet s(make_filled(30, 20, bgra8, 1, 2, 3));
        swap_in(s, op);
        EXPECT_EQ(s.mask_at(0, 0), 5);
        EXPECT_EQ(s.mask_at(29, 19), 77);
        EXPECT_TRUE(op->is_keep_existing());
        // Once resumed, the stored map is no longer held as the kept mask; the mask container has
        // its content.
        EXPECT_EQ(op->inq_kept_mask(), nullptr);
    }
    // Another size: an empty mask, or the input's selection of the same id
    // centred.
    for (bool with_selection : {false, true}) {
        MakeSelectionOp* op = op_with_stored_mask(stored_mask(30, 20, grey8, 77, 5));
        ASSERT_NE(op, nullptr);
        // The id must be 7 before the source is connected, since the input's selection is looked
        // up under the operation's own id.
        op->id_parameter()->set_value(7);
        std::map<int, ZGeneralPixelMap*> selections;
        if (with_selection)
            selections[7] = make_grey(10, 6, grey8, [](int x, int y) { return 1 + x + 10 * y; }).release();
        // At 40 x 30 the input differs from the stored 30 x 20 in both directions, so the stored
        // values 77 and 5 must not show up.
        SelectionNet s(make_filled(40, 30, bgra8, 1, 2, 3), selections);
        swap_in(s, op);
        SCOPED_TRACE(with_selection);
        EXPECT_FALSE(op->is_keep_existing());
        // (40 - 10) / 2 = 15, (30 - 6) / 2 = 12.
        EXPECT_EQ(s.mask_at(15, 12), with_selection ? 1 : 0);
        // Mask pixel (24, 17) is the selection's last pixel, (24 - 15, 17 - 12) = (9, 5), with the
        // value 1 + 9 + 50 = 60. The selection's values run from 1 to 60, so none can be taken for
        // an empty mask.
        EXPECT_EQ(s.mask_at(24, 17), with_selection ? 1 + 9 + 50 : 0);
        // One column left of the centred selection the mask stays empty.
        EXPECT_EQ(s.mask_at(14, 12), 0);
        EXPECT_EQ(s.mask_at(0, 0), 0);
    }
}

TEST(MakeSelectionOpTest, RebuildOnAPictureOfTheSameSizeKeepsTheDrawnMask)
{
    SelectionNet s(make_filled(16, 12, bgra8, 1, 2, 3));
    // Drawing straight into the container's map leaves the selection methods out: only the
    // rebuilding is under test. The map is unlocked before its bytes are read.
    ZGeneralPixelMap* mask = s.op->inq_mask_container()->lock();
    mask->fill_grey(255, ZIntRect(2, 2, 9, 7));
    s.op->inq_mask_container()->unlock();
    const QByteArray drawn = s.mask_bytes();
    // A new picture upstream of the same size rebuilds the output.
    set_map_source(s.source, make_filled(16, 12, bgra8, 9, 8, 7).release());
    // Only the colours differ, so the output is rebuilt but the size still matches and the drawn
    // mask stays.
    EXPECT_EQ(s.mask_bytes(), drawn);
    // Another size starts afresh.
    set_map_source(s.source, make_filled(20, 12, bgra8, 9, 8, 7).release());
    EXPECT_EQ(s.mask_bytes(), QByteArray(20 * 12, '\0'));
}

TEST(MakeSelectionOpTest, EightBitMaskOnSixteenBitInputBecomesSixteenBit)
{
    MakeSelectionOp* op = op_with_stored_mask(stored_mask(12, 8, grey8, 200, 1));
    ASSERT_NE(op, nullptr);
    SelectionNet s(make_filled(12, 8, bgra16, 1, 2, 3));
    swap_in(s, op);
    ASSERT_EQ(op->inq_mask_container()->inq_pixel_type(), grey16);
    // Widening multiplies by 257, which takes 255 to exactly 65535: 1 becomes 257 and 200 becomes
    // 51400.
    EXPECT_EQ(s.mask_at(0, 0), 257);
    EXPECT_EQ(s.mask_at(11, 7), 200 * 257);
}

TEST(MakeSelectionOpTest, DataIsTheMaskOrTheEmptyFormAndDamageIsRefused)
{
    MakeSelectionOp* op = new_op();
    // An operation without an input has no mask, so this is the empty form: a record that reads
    // successfully and yields a null map. Success with null is thus different from a failed read.
    ZData empty = data_of(op);
    {
        ZRMemory in(empty);
        std::unique_ptr<ZGeneralPixelMap> map;
        ASSERT_TRUE(read_pixel_map(in, map));
        EXPECT_EQ(map, nullptr);
    }
    // A second reader starts again at the beginning of the same data, as the first has already
    // moved past the record.
    ZRMemory in(empty);
    EXPECT_TRUE(op->read_data(in));
    EXPECT_EQ(op->inq_kept_mask(), nullptr);
    // A colour map is no mask.
    ZData colour;
    ZWMemory out(colour);
    write_pixel_map(make_filled(2, 2, bgra8, 1, 2, 3).get(), out);
    ZRMemory colour_in(colour);
    // A refused record must leave no kept mask behind, so a failed read cannot affect a later
    // connection.
    EXPECT_FALSE(op->read_data(colour_in));
    EXPECT_EQ(op->inq_kept_mask(), nullptr);
    delete op;
}

TEST(MakeSelectionOpTest, MaskSurvivesANetFileRoundTripByteForByte)
{
    SelectionNet s(make_pattern(37, 23, bgra8, 4));
    s.op->name_parameter()->set_value(QStringLiteral("Field"));
    PixelMapContainer* mask = s.op->inq_mask_container();
    ZGeneralPixelMap* map = mask->lock();
    // The value depends on x and y with different factors, so swapped axes or shifted rows would
    // show. The last pixel, (36, 22), gets (252 + 286) % 256 = 26.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            map->inq_row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    mask->unlock();
    const QByteArray written = s.mask_bytes();

    // The directory and the file in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("selection.onet"));
    save_operation_net(s.net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    MakeSelectionOp* copy = nullptr;
    PixelMapOperation* source = nullptr;
    // The order of the loaded operations is not relied on: the mask's maker is recognised by its
    // type, and the other operation is taken as the source.
    for (int i = 0; i < loaded.main->inq_n_operations(); ++i) {
        PixelMapOperation* op = loaded.main->inq_operation(i);
        if (auto* maker = dynamic_cast<MakeSelectionOp*>(op))
            copy = maker;
        else
            source = op;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(source, nullptr);
    // The test source keeps no picture in the file: give it the same one.
    set_map_source(source, make_pattern(37, 23, bgra8, 4).release());
    // The container is asked for only after the source has its picture again, because the stored
    // mask needs an input of its size to resume on.
    ASSERT_NE(copy->inq_mask_container(), nullptr);
    PixelMapContainer* loaded_mask = copy->inq_mask_container();
    ZGeneralPixelMap* loaded_map = loaded_mask->lock();
    EXPECT_EQ(grey_bytes(*loaded_map), written);
    loaded_mask->unlock();
}

TEST(MakeSelectionOpTest, RenamingToATakenNameStoresTheNetsNumberedName)
{
    SelectionNet s(make_filled(10, 10, bgra8, 1, 2, 3));
    // The name is taken under another id first, so that the renaming has something to collide
    // with.
    s.net.add_component(QStringLiteral("Sky"), 55, false);
    // The change goes through the net, which knows the taken names. The parameter must end up with
    // the numbered name and not with the text passed in, so that it agrees with the component
    // table.
    s.net.set_parameter(s.op->name_parameter(), QStringLiteral("Sky"));
    EXPECT_EQ(s.op->name_parameter()->inq_value(), QStringLiteral("Sky 2"));
    EXPECT_EQ(s.net.inq_component_name(s.op->id_parameter()->inq_value()), QStringLiteral("Sky 2"));
}

TEST(MakeSelectionOpTest, AreaChangedInvalidatesTheSelectionAndSetsStarted)
{
    SelectionNet s(make_filled(20, 20, bgra8, 1, 2, 3));
    Counter invalidated(s.op, &PixelMapOperation::output_invalidated);
    Counter started(s.op, &MakeSelectionOp::selection_started_changed);
    // An empty rectangle stops everything, even though the started flag is passed as true: neither
    // signal is emitted.
    s.op->area_changed(ZIntRect(), true, true);
    EXPECT_EQ(invalidated.count(), 0);
    EXPECT_EQ(started.count(), 0);
    // Clipped to the picture.
    s.op->area_changed(ZIntRect(15, 15, 40, 40), false, true);
    ASSERT_EQ(invalidated.count(), 1);
    // The area was reported with started false, which is the current state, so only the
    // invalidation is emitted.
    EXPECT_EQ(started.count(), 0);
    s.op->area_changed(ZIntRect(1, 1, 2, 2), true, true);
    ASSERT_EQ(started.count(), 1);
    EXPECT_TRUE(s.op->is_started());
    s.op->area_changed(ZIntRect(1, 1, 2, 2), true, true);
    // The signal reports a change of the flag, not each call: a second true emits nothing.
    EXPECT_EQ(started.count(), 1);
}

// A canvas side that reports a fixed rectangle and a fixed started flag.
class ProbeSide : public SelectionCanvasSide {
public:
    using SelectionCanvasSide::SelectionCanvasSide;
    // The probe draws nothing and takes no room; only the pointer calls matter.
    QRectF boundingRect() const override { return {}; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
    // Stores the point it was given and answers with whatever the test has put into the report
    // fields, so each call's outcome is chosen beforehand.
    void drag(const QPointF& p, ZIntRect& changed, bool& started) override
    {
        last = p;
        changed = report;
        started = report_started;
    }
    void press(const QPointF& p, ZIntRect& changed) override
    {
        last = p;
        changed = report;
    }
    QPointF last;
    ZIntRect report;
    bool report_started = true;
};

TEST(MakeSelectionOpTest, PointerEventsReachTheCanvasSideAndReportItsRectangle)
{
    SelectionNet s(make_filled(20, 20, bgra8, 1, 2, 3));
    QGraphicsRectItem parent(0, 0, 20, 20);
    s.op->create_canvas_items(&parent);
    // Constructing the side with the link is what attaches it to the operation; no other line here
    // hands it over.
    auto* side = new ProbeSide(s.op->inq_canvas_link());
    side->setParentItem(&parent);
    Counter invalidated(s.op, &PixelMapOperation::output_invalidated);
    Counter started(s.op, &MakeSelectionOp::selection_started_changed);

    // Nothing changed: nothing is emitted.
    EXPECT_TRUE(s.op->mouse_press(3.7f, 4.2f, 0));
    // Positions reach the side as whole pixels with the fraction dropped: 3.7 becomes 3, where
    // rounding would give 4.
    EXPECT_EQ(side->last, QPointF(3, 4));
    // The side's report is still the default rectangle, which counts as no change. The press is
    // taken all the same and returns true.
    EXPECT_EQ(invalidated.count(), 0);
    EXPECT_FALSE(s.op->mouse_double_click(1, 1, 0));

    // The method cleared started: the flag is left alone.
    side->report = ZIntRect(2, 2, 6, 6);
    side->report_started = false;
    EXPECT_TRUE(s.op->mouse_move(5, 5, 0));
    EXPECT_EQ(invalidated.count(), 1);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(s.op->is_started());

    side->report_started = true;
    EXPECT_TRUE(s.op->mouse_move(6, 6, 0));
    // Now the flag really goes from false to true, so it is signalled once.
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(s.op->is_started());

    // A null parent takes the canvas items away again, and the link must not keep pointing at the
    // side.
    s.op->create_canvas_items(nullptr);
    EXPECT_EQ(s.op->inq_canvas_link()->side, nullptr);
}

TEST(MakeSelectionOpTest, SecondParentLeavesOneLassoDisplayUnderIt)
{
    SelectionNet s(make_filled(20, 20, bgra8, 1, 2, 3));
    QGraphicsRectItem first(0, 0, 20, 20);
    QGraphicsRectItem second(0, 0, 20, 20);
    s.op->create_canvas_items(&first);
    // The display appears with the method: choosing the lasso puts exactly one child under the
    // current parent.
    s.op->set_method(method_lasso);
    EXPECT_EQ(first.childItems().size(), 1);
    // The chosen method stays in force when the parent changes, so the display must turn up under
    // the new parent without being asked for again, and none may stay under the old one.
    s.op->create_canvas_items(&second);
    EXPECT_EQ(first.childItems().size(), 0);
    EXPECT_EQ(second.childItems().size(), 1);
    s.op->set_method(method_none);
    EXPECT_EQ(second.childItems().size(), 0);
}

TEST(MakeSelectionOpTest, SelectCentreFillsTheCentralHalf)
{
    SelectionNet s(make_filled(8, 4, bgra8, 1, 2, 3));
    s.op->select_centre();
    // A quarter is left out on each side: 8 / 4 = 2 and 4 / 4 = 1, so columns 2 to 5 and rows 1 to
    // 2 are filled. The first two checks are opposite corners of that area, the other four lie
    // just outside its edges.
    EXPECT_EQ(s.mask_at(2, 1), 255);
    EXPECT_EQ(s.mask_at(5, 2), 255);
    EXPECT_EQ(s.mask_at(1, 1), 0);
    EXPECT_EQ(s.mask_at(6, 1), 0);
    EXPECT_EQ(s.mask_at(3, 0), 0);
    EXPECT_EQ(s.mask_at(3, 3), 0);
}

TEST(MakeSelectionOpTest, ClearingTheNetPushesNothingOntoItsHistory)
{
    auto s = std::make_unique<SelectionNet>(make_filled(8, 8, bgra8, 1, 2, 3));
    const int id = s->op->id_parameter()->inq_value();
    ASSERT_NE(id, 0);
    int pushed = 0;
    // A push moves the index up; emptying the history sets it to 0.
    QObject::connect(s->net.inq_undo_stack(), &QUndoStack::indexChanged, [&pushed](int index) {
        if (index > 0)
            ++pushed;
    });
    // Clearing takes the operation away, but its component must not be removed as an undoable step
    // on the way.
    s->net.clear();
    EXPECT_EQ(pushed, 0);
    // The component table stays with the net, as clearing promises.
    EXPECT_TRUE(s->net.inq_component_names().contains(id));
}

TEST(MakeSelectionOpTest, DeletingTheOperationInANetRemovesItsComponent)
{
    SelectionNet s(make_filled(8, 8, bgra8, 1, 2, 3));
    // The id has to be read first, as the operation is gone when the table is checked.
    const int id = s.op->id_parameter()->inq_value();
    // Deleted directly and not through the net's own removal, so the operation's end alone has to
    // take its entry out of the table.
    delete s.op;
    EXPECT_FALSE(s.net.inq_component_names().contains(id));
}

// The selection the net renders under id through op, as bytes.
QByteArray rendered_selection(OperationNet& net, PixelMapOperation* op, int id)
{
    // A missing selection gives an empty array, so a comparison with a real mask fails cleanly
    // instead of reading through null.
    std::unique_ptr<ZGeneralPixelMap> map = render(net, op, 0, id);
    return map ? grey_bytes(*map) : QByteArray();
}

// A copy makes a selection of its own: a new id, the name numbered on, the
// same mask. Undoing the copy, removing it and undoing that leave the
// original's entry alone, every selection is found by its name and shows
// its mask, and the history takes no stray step on the way.
TEST(MakeSelectionOpTest, ACopyMakesItsOwnSelectionAndLeavesTheOriginalsAlone)
{
    SelectionNet s(make_filled(40, 30, bgra8, 1, 2, 3));
    s.net.set_parameter(s.op->name_parameter(), QStringLiteral("Sky"));
    s.op->select_centre();
    const int id = s.op->id_parameter()->inq_value();
    const QByteArray mask = s.mask_bytes();
    // At 40 x 30 the margins are 10 and, in whole pixels, 30 / 4 = 7, which leaves 20 columns and
    // 30 - 14 = 16 rows.
    ASSERT_EQ(mask.count(char(255)), 20 * 16);
    ASSERT_EQ(rendered_selection(s.net, s.op, id), mask);

    // Counted after the renaming and the selecting, so that only the steps from the copying onward
    // are measured.
    const int steps = s.net.inq_undo_stack()->count();
    auto* copy = static_cast<MakeSelectionOp*>(s.net.copy_operation(s.op));
    ASSERT_NE(copy, nullptr);
    const int copy_id = copy->id_parameter()->inq_value();
    // Run after each step of the history. It reads the operation pointer when called, so that
    // pointer has to be current each time; the copy's id is fixed, so the copy must come back
    // under the same id.
    auto expect_found = [&](const char* when, bool with_copy) {
        SCOPED_TRACE(when);
        EXPECT_EQ(s.net.inq_component_id(QStringLiteral("Sky")), id);
        EXPECT_EQ(s.net.inq_component_name(id), QStringLiteral("Sky"));
        EXPECT_EQ(s.net.inq_selection_maker(id), s.op);
        EXPECT_EQ(rendered_selection(s.net, s.op, id), mask);
        EXPECT_EQ(s.net.inq_component_id(QStringLiteral("Sky 2")), with_copy ? copy_id : 0);
        EXPECT_EQ(s.net.inq_component_names().contains(copy_id), with_copy);
    };
    EXPECT_NE(copy_id, 0);
    EXPECT_NE(copy_id, id);
    EXPECT_EQ(copy->name_parameter()->inq_value(), QStringLiteral("Sky 2"));
    EXPECT_EQ(s.net.inq_selection_maker(copy_id), copy);
    expect_found("copied", true);
    EXPECT_EQ(rendered_selection(s.net, copy, copy_id), mask);
    // The new id, the numbered name and the copied mask all belong to one step, so a single undo
    // takes the whole copy back.
    EXPECT_EQ(s.net.inq_undo_stack()->count(), steps + 1);

    s.net.undo();
    expect_found("copy undone", false);
    // Undo only moves the position in the history. The undone step stays in the count, ready for
    // the redo.
    EXPECT_EQ(s.net.inq_undo_stack()->count(), steps + 1) << "undo pushed a step";
    s.net.redo();
    // The copy is looked up by its id again, since the pointer from before the undo need not be
    // the object that redo puts into the net.
    copy = static_cast<MakeSelectionOp*>(s.net.inq_selection_maker(copy_id));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name_parameter()->inq_value(), QStringLiteral("Sky 2"));
    expect_found("copy redone", true);
    EXPECT_EQ(rendered_selection(s.net, copy, copy_id), mask);

    s.net.remove_operation(copy);
    expect_found("copy removed", false);
    s.net.undo();
    // The same holds after a removal is undone: the pointer is fetched anew before it is used.
    copy = static_cast<MakeSelectionOp*>(s.net.inq_selection_maker(copy_id));
    ASSERT_NE(copy, nullptr);
    expect_found("removal undone", true);
    EXPECT_EQ(rendered_selection(s.net, copy, copy_id), mask);

    // The original goes; the copy keeps its entry.
    s.net.remove_operation(s.op);
    EXPECT_EQ(s.net.inq_component_id(QStringLiteral("Sky 2")), copy_id);
    // 0 means the name is no longer known: the original's entry went with it, while the copy's
    // entry, checked above, did not.
    EXPECT_EQ(s.net.inq_component_id(QStringLiteral("Sky")), 0);
    s.net.undo();
    // The helper's pointer is renewed as well, because the last check compares it with the net's
    // maker and renders through it.
    s.op = static_cast<MakeSelectionOp*>(s.net.inq_selection_maker(id));
    ASSERT_NE(s.op, nullptr);
    expect_found("original back", true);
}

}  // namespace
