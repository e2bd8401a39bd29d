// Remove Object as an operation of a net: rendering without areas and with
// offset-only and textured areas on a real photo, the 60 limit, the signals,
// render requests on the label map and the output, the stored form (and
// damaged stored forms refused within bounded memory and time), the
// proposed source offset at a coarse level, the kernel that follows the
// input's depth, each operation's own kernel input flags, renumbered labels
// after an area is removed, and the undo command.
#include "operations/advanced/removal/RemoveObjectOp.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZWideString.h"
#include "operations/advanced/MetaRemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectCommand.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/foundation/support/PeakMemory.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/ProgramErrorCapture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

QPainterPath op_rect_path(double x, double y, double w, double h)
{
    QPainterPath p;
    p.addRect(x, y, w, h);
    return p;
}

// Wraps the map's pixels without copying them, so the result is valid while the map lives, and
// writing to it changes the map. The stride is passed because rows may be padded. Anything but
// bgra16 is read as four 8-bit channels.
cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    return cv::Mat(map.inq_height(), map.inq_width(), map.inq_pixel_type() == bgra16 ? CV_16UC4 : CV_8UC4,
                   map.inq_data(), map.inq_row_stride());
}

// A pattern with full alpha, as the sources give it.
std::unique_ptr<ZGeneralPixelMap> opaque_pattern(int w, int h, int type, int seed)
{
    auto map = make_pattern(w, h, type, seed);
    // Channel 3 is the alpha, whose full value is 65535 at 16 bits and 255 at 8.
    const int full = type == bgra16 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put(*map, x, y, 3, full);
    return map;
}

// The buffer is not opened here because write_areas opens it itself. Tests compare these bytes to
// tell whether two operations, or two moments of one, hold the same areas.
QByteArray areas_bytes(const RemoveObjectOp& op)
{
    QBuffer buffer;
    op.write_areas(&buffer);
    return buffer.data();
}

QByteArray stored_data(RemoveObjectOp& op)
{
    ZData data;
    ZWMemory out(data);
    EXPECT_TRUE(op.write_data(out));
    // The bytes are copied out, since data goes when the function returns.
    return QByteArray(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
}

// Runs the operation's own reader over raw bytes. The result is passed on and not checked, as many
// callers expect a refusal.
bool read_stored(RemoveObjectOp& op, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory in(data);
    return op.read_data(in);
}

class RemoveObjectOpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kinds have to be registered before a test adds an operation or asks for meta().
        register_advanced_test_kinds();
        register_general_test_kinds();
    }

    RemoveObjectOp* add_remove(std::unique_ptr<ZGeneralPixelMap> picture)
    {
        // release() gives the picture away, so a test that needs its pixels or its size afterwards
        // must take them before calling add_remove.
        source = add_map_source(net, picture.release());
        auto* op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
        // EXPECT and not ASSERT, which can't be used in a function that returns a value. On
        // failure the caller gets null.
        EXPECT_NE(op, nullptr);
        if (op)
            op->set_input(source, 0, 0);
        // Building the net may leave undo entries; emptying the stack lets the tests count entries
        // and call net.undo() from a known start.
        net.clear_undo_stack();
        return op;
    }

    // An enabled area over r whose one source copies from offset (dx, dy).
    static RemoveObjectDestArea* add_textured(RemoveObjectOp* op, const QRectF& r, int dx, int dy)
    {
        RemoveObjectDestArea* area = op->add_area(true);
        // The second argument picks the source the path goes to, and index 0 makes the first one,
        // so inq_source(0) exists on the next line.
        area->add_region(op_rect_path(r.x(), r.y(), r.width(), r.height()), 0);
        // The transform leads from the filled place to the place copied from: with (15, 0), pixel
        // (10, 10) is taken from (25, 10).
        area->inq_source(0)->set_transform(QTransform::fromTranslate(dx, dy));
        return area;
    }

    MetaRemoveObjectOp* meta() const
    {
        return static_cast<MetaRemoveObjectOp*>(OpRegistry::instance().find(OpTypeIds::remove_object));
    }

    OperationNet net{"RemoveObject", 1};
    // Points into net, and is replaced each time add_remove runs.
    PixelMapOperation* source = nullptr;
};

// ---- Rendering --------------------------------------------------------------------------------

TEST_F(RemoveObjectOpTest, WithoutAreasTheOutputIsTheInput)
{
    auto picture = opaque_pattern(90, 70, bgra8, 5);
    // Copied before the picture is moved into the net, to have something to compare with that no
    // operation has touched.
    const ZGeneralPixelMap copy(*picture);
    RemoveObjectOp* op = add_remove(std::move(picture));
    for (int level : {0, 1, 2}) {
        auto out = render(net, op, level);
        ASSERT_TRUE(out);
        // At the coarser levels the comparison is with the source rendered at that same level,
        // since the original picture has no such pixels.
        auto in = render(net, source, level);
        EXPECT_TRUE(same_pixels(*out, *in)) << level;
    }
    EXPECT_TRUE(same_pixels(*render(net, op), copy));
    EXPECT_EQ(op->inq_kernel()->n_record_ints, RemoveObjectInternal::record_size);
    EXPECT_FALSE(op->mouse_press(10, 10, 0));
    EXPECT_FALSE(op->mouse_move(10, 10, 0));
    EXPECT_FALSE(op->hover_move(10, 10));
    EXPECT_FALSE(op->finish_line());
}

TEST_F(RemoveObjectOpTest, ASixteenBitInputGivesASixteenBitKernelAndOutput)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(40, 30, bgra8, 1));
    using Kernel8 = RemoveObjectInternalTyped<unsigned char, short, int>;
    using Kernel16 = RemoveObjectInternalTyped<unsigned short, int, int64_t>;
    ASSERT_NE(dynamic_cast<Kernel8*>(op->inq_kernel()), nullptr);
    // The area is added while the input still has 8 bits, so it has to survive the change of
    // kernel and be rendered by the new one.
    add_textured(op, QRectF(10, 10, 10, 10), 15, 0);
    // Replacing the picture changes the input's depth under a connected operation, which must
    // change its kernel without being asked.
    set_map_source(source, opaque_pattern(40, 30, bgra16, 2).release());
    EXPECT_NE(dynamic_cast<Kernel16*>(op->inq_kernel()), nullptr);
    ASSERT_NE(op->inq_output(0), nullptr);
    // The output's depth is checked before any render: it follows the input as soon as that
    // changes. 1 stands for 16 bits here.
    EXPECT_EQ(op->inq_output(0)->inq_depth(), 1);
    auto out = render(net, op);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->inq_pixel_type(), bgra16);
    auto in = render(net, source);
    // Outside the area the 16-bit input passes unchanged.
    EXPECT_EQ(sample(*out, 35, 25, 1), sample(*in, 35, 25, 1));
    EXPECT_EQ(sample(*out, 35, 25, 3), 65535);
}

TEST_F(RemoveObjectOpTest, OnAPhotoOffsetAreasCopyExactlyAndTheRestStaysTheInput)
{
    auto photo = load_test_photo(480);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const ZGeneralPixelMap input(*photo);
    const int w = input.inq_width();
    const int h = input.inq_height();
    RemoveObjectOp* op = add_remove(std::move(photo));

    // The step is recorded before the area is added, so that undoing it returns to no areas.
    op->push_undo_step();
    RemoveObjectDestArea* area = op->add_area(true);
    // A disabled area copies its pixels with no blending, which is what allows an exact comparison
    // below.
    area->set_enabled(false);
    area->add_region(op_rect_path(100, 60, 80, 50), 0);
    area->inq_source(0)->set_transform(QTransform::fromTranslate(-70, 90));
    auto out = render(net, op);
    ASSERT_TRUE(out);
    cv::Mat expected = as_mat(input).clone();
    // The source place is the destination moved by the transform: (100 - 70, 60 + 90) = (30, 150),
    // with the same size.
    as_mat(input)(cv::Rect(30, 150, 80, 50)).copyTo(expected(cv::Rect(100, 60, 80, 50)));
    // The infinity norm is the largest difference in any channel, so 0.0 means that every pixel is
    // equal.
    EXPECT_EQ(cv::norm(as_mat(*out), expected, cv::NORM_INF), 0.0);

    // An enabled area changes its own region and nothing outside it.
    op->push_undo_step();
    add_textured(op, QRectF(w / 2.0, h / 2.0, 60, 40), 0, -60);
    auto filled = render(net, op);
    ASSERT_TRUE(filled);
    const cv::Rect inside(w / 2, h / 2, 60, 40);
    EXPECT_GT(cv::norm(as_mat(*filled)(inside), as_mat(input)(inside), cv::NORM_L1), 0.0);
    cv::Mat outside_expected = expected.clone();
    // Whatever was filled in is copied into the expectation, so the comparison after it judges the
    // pixels outside the region, the earlier offset area among them.
    as_mat(*filled)(inside).copyTo(outside_expected(inside));
    EXPECT_EQ(cv::norm(as_mat(*filled), outside_expected, cv::NORM_INF), 0.0);

    // Through a net file: the same areas and the same pixels.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("removal.net"));
    save_operation_net(net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    RemoveObjectOp* again = nullptr;
    for (PixelMapOperation* o : loaded.main->inq_operations()) {
        if (o->inq_type_id() == OpTypeIds::remove_object)
            again = dynamic_cast<RemoveObjectOp*>(o);
        else if (o->inq_meta()->inq_n_inputs() == 0)
            set_map_source(o, new ZGeneralPixelMap(input));
    }
    ASSERT_NE(again, nullptr);
    // The areas are compared before the pixels, which tells a fault in storing from one in
    // rendering.
    EXPECT_EQ(areas_bytes(*again), areas_bytes(*op));
    auto reloaded = render(*loaded.main, again);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *filled));

    // Undo takes the textured area away, then the offset area.
    net.undo();
    EXPECT_EQ(op->inq_n_areas(), 1);
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_EQ(cv::norm(as_mat(*undone), expected, cv::NORM_INF), 0.0);
    net.undo();
    EXPECT_EQ(op->inq_n_areas(), 0);
    EXPECT_TRUE(same_pixels(*render(net, op), input));
    net.redo();
    net.redo();
    EXPECT_TRUE(same_pixels(*render(net, op), *filled));
}

TEST_F(RemoveObjectOpTest, AreasBeyondTheCacheBudgetRenderOneAtATimeToTheSamePixels)
{
    auto photo = load_test_photo(480);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const int w = photo->inq_width();
    const int h = photo->inq_height();
    RemoveObjectOp* op = add_remove(std::move(photo));
    // Overlapping textured areas, one of two sources, and an offset one.
    add_textured(op, QRectF(40, 40, 120, 80), 150, 10);
    // This area crosses the first one between (120, 90) and (160, 120), so the result depends on
    // the areas being rendered in their order even when they are done singly.
    RemoveObjectDestArea* two = add_textured(op, QRectF(120, 90, 100, 70), -90, 60);
    two->add_region(op_rect_path(180, 100, 30, 40), 1);
    two->inq_source(1)->set_transform(QTransform::fromTranslate(40, 90));
    RemoveObjectDestArea* offset = add_textured(op, QRectF(w - 150, h - 110, 90, 60), -200, -30);
    offset->set_enabled(false);
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        // A budget large enough for the maps gives the reference for the budget of zero below.
        op->set_cache_budget(RemoveObjectOp::default_cache_budget);
        op->request_render(op->inq_image_rect());
        auto together = render(net, op, level);
        ASSERT_TRUE(together);
        op->set_cache_budget(0);
        // Without marking the picture stale again, the second render could return the pixels
        // already made under the other budget.
        op->request_render(op->inq_image_rect());
        auto apart = render(net, op, level);
        ASSERT_TRUE(apart);
        // The budget may change how the work is divided but not a single pixel of the result.
        EXPECT_TRUE(same_pixels(*apart, *together));
        // Each area let go of its maps once rendered.
        for (int i = 0; i < op->inq_n_areas(); ++i)
            EXPECT_FALSE(op->inq_area(i)->has_mask()) << i;
    }
}

// Sixty areas over the whole of a 24-megapixel picture, rendered at the
// level a window fitting the picture shows: each would cache a membrane and
// a texture of the whole picture, so the render keeps its maps within the
// budget. Measured in a process of its own (its peak memory is its own).
TEST_F(RemoveObjectOpTest, SixtyWholePictureAreasOnTwentyFourMegapixelsStayUnderOneGigabyte)
{
    // In this style the test program is started afresh for the child, so memory that earlier tests
    // used doesn't count towards its peak.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    const auto child = [this] {
        const int w = 6000, h = 4000;
        RemoveObjectOp* op = add_remove(opaque_pattern(w, h, bgra8, 7));
        // The offsets differ for every area: i = 0 gives (1, 1), i = 8 gives (2, 2) and i = 59
        // gives (4, 9).
        for (int i = 0; i < RemoveObjectOp::max_source_areas; ++i)
            add_textured(op, QRectF(0, 0, w, h), 1 + i % 7, 1 + i / 7);
        // Each level halves the size, so level 2 of this picture is 1500 by 1000.
        auto out = render(net, op, 2);
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in kilobytes.
        const long peak_mb = usage.ru_maxrss / 1024;
        // EXPECT_EXIT looks for "peak" in the child's error output, so this line is part of the
        // test and also shows the figure on a failure.
        fprintf(stderr, "peak %ld MB\n", peak_mb);
        // The exit status is all that comes back from the child: 0 needs an output, all sixty
        // sources and a peak below 1024 MB. _Exit leaves at once, without any cleaning up.
        std::_Exit(out && op->inq_n_source_areas() == 60 && peak_mb < 1024 ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "peak");
}

TEST_F(RemoveObjectOpTest, RemovingAMiddleAreaRendersAsAFreshOperation)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(160, 120, bgra8, 7));
    add_textured(op, QRectF(10, 10, 30, 30), 40, 0);
    RemoveObjectDestArea* middle = add_textured(op, QRectF(60, 20, 30, 40), 0, 50);
    middle->add_region(op_rect_path(60, 40, 30, 20), 1);
    middle->inq_source(1)->set_transform(QTransform::fromTranslate(40, 40));
    RemoveObjectDestArea* last = add_textured(op, QRectF(110, 60, 30, 30), -50, 0);
    last->add_region(op_rect_path(110, 80, 30, 10), 1);
    last->inq_source(1)->set_transform(QTransform::fromTranslate(-100, -50));
    // Rendering first fills the label map at each level with the numbering of five sources, which
    // removing the middle area then makes out of date.
    for (int level : {0, 1, 2})
        ASSERT_TRUE(render(net, op, level));

    op->remove_area(middle);
    // One source and two remain. Those of the last area were fourth and fifth and are now second
    // and third.
    ASSERT_EQ(op->inq_n_source_areas(), 3);
    // A change of the input spoils the whole output (and every membrane)
    // but not the labels: the label map must not hold the old numbers.
    source->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 1, 1)), -1, -1);

    // The second operation reads the same source and has no earlier labels or maps, so it shows
    // what the remaining areas should look like.
    auto* fresh = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 2, 0, nullptr));
    ASSERT_NE(fresh, nullptr);
    fresh->set_input(source, 0, 0);
    QBuffer buffer;
    op->write_areas(&buffer);
    // write_areas has left the buffer open at its end; it is closed so that read_areas can open it
    // from the start.
    buffer.close();
    ASSERT_TRUE(fresh->read_areas(&buffer));
    for (int level : {0, 1, 2}) {
        auto again = render(net, op, level);
        auto expected = render(net, fresh, level);
        ASSERT_TRUE(again && expected);
        EXPECT_TRUE(same_pixels(*again, *expected)) << level;
    }
}

TEST_F(RemoveObjectOpTest, AChangedInputMakesEveryMembraneAndTextureStale)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(100, 80, bgra8, 6));
    RemoveObjectDestArea* a = add_textured(op, QRectF(10, 10, 20, 20), 40, 0);
    a->add_region(op_rect_path(10, 25, 20, 5), 1);
    RemoveObjectDestArea* b = add_textured(op, QRectF(60, 40, 20, 20), -40, 0);
    ASSERT_TRUE(render(net, op));
    for (RemoveObjectDestArea* area : {a, b}) {
        ASSERT_EQ(area->inq_mask_level(), 0);
        // Level 0 says that the maps held are those of the full size; -1, further down, says that
        // none is held.
        ASSERT_EQ(area->inq_source(0)->inq_texture_level(), 0);
    }
    // A single pixel at (0, 0) changes, outside both areas. Their maps must go all the same, those
    // of the second source included.
    source->invalidate_output(OutputAreaMap(ZIntRect(0, 0, 1, 1)), -1, -1);
    for (RemoveObjectDestArea* area : {a, b}) {
        EXPECT_EQ(area->inq_mask_level(), -1);
        for (int k = 0; k < area->inq_n_sources(); ++k)
            EXPECT_EQ(area->inq_source(k)->inq_texture_level(), -1);
    }
    // Rendering again has to rebuild what was dropped, not go on without it.
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(b->inq_mask_level(), 0);
    EXPECT_EQ(a->inq_source(1)->inq_texture_level(), 0);
}

// ---- The limit, the signals and the render requests ---------------------------------------------

TEST_F(RemoveObjectOpTest, TheOperationIsFullAtSixtySourceAreas)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(200, 100, bgra8, 1));
    RemoveObjectDestArea* a = op->add_area(true);
    // Each new index makes a source of its own, so this loop gives 40 and the next one 19, 59 in
    // all. The limit applies to the sum over the areas, not to one area.
    for (int i = 0; i < 40; ++i)
        a->add_region(op_rect_path(i * 4, 0, 4, 4), i);
    RemoveObjectDestArea* b = op->add_area(false);
    for (int i = 0; i < 19; ++i)
        b->add_region(op_rect_path(i * 4, 50, 4, 4), i);
    EXPECT_EQ(op->inq_n_source_areas(), 59);
    EXPECT_FALSE(op->is_full());
    b->add_source();
    EXPECT_EQ(op->inq_n_source_areas(), 60);
    EXPECT_TRUE(op->is_full());
    // Once full, both ways of getting a new source, add_source and add_region with an unused
    // index, leave the count at 60 without reporting an error.
    b->add_source();
    a->add_region(op_rect_path(0, 90, 4, 4), 40);
    EXPECT_EQ(op->inq_n_source_areas(), 60);
    // Sixty labels fit the label map and the records: a render works.
    EXPECT_TRUE(render(net, op));
}

TEST_F(RemoveObjectOpTest, AddRemoveAndReadEmitStartedChanged)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(40, 40, bgra8, 1));
    int emitted = 0;
    QObject::connect(op, &RemoveObjectOp::started_changed, [&] { ++emitted; });
    RemoveObjectDestArea* a = op->add_area(true);
    EXPECT_EQ(emitted, 1);
    op->add_area(false);
    op->add_area(true);
    EXPECT_EQ(emitted, 3);
    op->remove_area(a);
    EXPECT_EQ(emitted, 4);
    QBuffer buffer;
    op->write_areas(&buffer);
    buffer.close();
    emitted = 0;
    ASSERT_TRUE(op->read_areas(&buffer));
    // Reading two areas back emits twice; the counter was reset just before, so earlier signals
    // don't count.
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(op->inq_n_areas(), 2);
}

// A stroke grows its area piece by piece while the view renders between the
// pieces; pieces end part-way into pixels. What shows afterwards is what the
// same areas give rendered afresh (as after reopening the project).
TEST_F(RemoveObjectOpTest, AnAreaGrownPieceByPieceRendersAsTheSameAreaMadeAtOnce)
{
    auto photo = load_test_photo(480);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const ZGeneralPixelMap input(*photo);
    RemoveObjectOp* grown = add_remove(std::move(photo));
    RemoveObjectDestArea* area = grown->add_area(true);
    const std::vector<int> levels = {2, 1, 0};
    for (int k = 0; k < 6; ++k) {
        // The pieces are 20.7 wide and start 13.55 apart, so each overlaps the one before by 7.15.
        // All go to index 0 and grow one source. The fractions leave pixels that are partly
        // covered by one piece and more fully by the next.
        area->add_region(op_rect_path(100.3 + 13.55 * k, 60.4 + 0.35 * k, 20.7, 30.85), 0);
        for (int level : levels)
            ASSERT_TRUE(render(net, grown, level)) << k;
    }
    area->inq_source(0)->set_transform(QTransform::fromTranslate(0.0, 70.0));
    std::vector<std::unique_ptr<ZGeneralPixelMap>> shown;
    for (int level : levels) {
        shown.push_back(render(net, grown, level));
        ASSERT_TRUE(shown.back());
    }

    // A net of its own shares no rendered pixels with the first, so the comparison is with a
    // render from nothing.
    OperationNet again_net("Again", 1);
    PixelMapOperation* again_source = add_map_source(again_net, new ZGeneralPixelMap(input));
    auto* again = dynamic_cast<RemoveObjectOp*>(again_net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
    ASSERT_NE(again, nullptr);
    again->set_input(again_source, 0, 0);
    ASSERT_TRUE(read_stored(*again, stored_data(*grown)));
    for (size_t i = 0; i < levels.size(); ++i) {
        const auto fresh = render(again_net, again, levels[i]);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(same_pixels(*shown[i], *fresh)) << "level " << levels[i];
    }
}

TEST_F(RemoveObjectOpTest, ARenderRequestMarksEveryPixelItsRectangleTouchesForTheLabelsAndTheOutput)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(60, 60, bgra8, 1));
    ASSERT_TRUE(render(net, op));
    ZVirtualGeneralPixelMapComponent* labels = op->inq_label_map();
    ASSERT_NE(labels, nullptr);
    // The render has made the labels valid everywhere, so what is invalid below comes from the
    // request alone.
    EXPECT_EQ(labels->inq_valid_area(0), ZIntRect(0, 0, 60, 60));
    std::vector<ZIntRect> invalidated;
    QObject::connect(op, &PixelMapOperation::output_invalidated,
                     [&](int, ZIntRect area) { invalidated.push_back(area); });
    // 10.7 .. 16.6 across and 20.2 .. 26.1 down: columns 10 to 16, rows 20 to 26.
    op->request_render(QRectF(10.7, 20.2, 5.9, 5.9));
    // The first and last pixels of the block are touched by 0.3 and 0.6 of a pixel, and are stale
    // all the same.
    EXPECT_FALSE(labels->is_area_valid(0, ZIntRect(10, 20, 11, 21)));
    EXPECT_FALSE(labels->is_area_valid(0, ZIntRect(16, 26, 17, 27)));
    // The next four checks take the strips above, to the right, below and to the left, which shows
    // that the mark does not spread beyond the block.
    EXPECT_TRUE(labels->is_area_valid(0, ZIntRect(0, 0, 60, 20)));
    EXPECT_TRUE(labels->is_area_valid(0, ZIntRect(17, 20, 60, 60)));
    EXPECT_TRUE(labels->is_area_valid(0, ZIntRect(0, 27, 60, 60)));
    EXPECT_TRUE(labels->is_area_valid(0, ZIntRect(0, 0, 10, 60)));
    ASSERT_EQ(invalidated.size(), 1u);
    // The right and bottom edges are exclusive: 10.7 + 5.9 = 16.6 touches column 16, hence 17.
    EXPECT_EQ(invalidated[0], ZIntRect(10, 20, 17, 27));
    // A rectangle on whole pixels marks just those.
    invalidated.clear();
    // The block marked above is made valid again before the next request.
    ASSERT_TRUE(render(net, op));
    op->request_render(QRectF(30.0, 40.0, 5.0, 5.0));
    ASSERT_EQ(invalidated.size(), 1u);
    // The rectangle ends exactly at 35, so column 35 is not touched and must not be marked.
    EXPECT_EQ(invalidated[0], ZIntRect(30, 40, 35, 45));
    EXPECT_TRUE(labels->is_area_valid(0, ZIntRect(35, 40, 60, 60)));

    // Renumbering makes the whole label map stale.
    ASSERT_TRUE(render(net, op));
    op->invalidate_labels();
    EXPECT_FALSE(labels->is_area_valid(0, ZIntRect(50, 50, 51, 51)));
}

TEST_F(RemoveObjectOpTest, BeforeItsOutputsExistTheOperationLeavesTheLabelMapAlone)
{
    // This operation belongs to no net and has no input, so each call below must cope without
    // outputs, labels or a picture.
    RemoveObjectOp op(meta());
    EXPECT_EQ(op.inq_label_map(), nullptr);
    op.request_render(QRectF(0, 0, 10, 10));
    op.invalidate_labels();
    // Areas can still be added, stored and read back in this state.
    RemoveObjectDestArea* a = op.add_area(true);
    a->add_region(op_rect_path(0, 0, 10, 10), 0);
    QBuffer buffer;
    op.write_areas(&buffer);
    buffer.close();
    EXPECT_TRUE(op.read_areas(&buffer));
    EXPECT_EQ(op.inq_n_areas(), 1);
    EXPECT_EQ(op.inq_label_map(), nullptr);
    EXPECT_EQ(op.inq_image_rect(), QRectF());
    int dx = 3, dy = 4;
    op.find_source_offset(QRectF(0, 0, 5, 5), &dx, &dy);
    // The caller's values stay as they were when there is no picture to search.
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 4);
    OutputAreaMap area(ZIntRect(0, 0, 5, 5));
    EXPECT_FALSE(op.compute_area(0, 0, area));
    // Nothing to check afterwards: without a net there is no undo stack, and the call just has to
    // return.
    op.push_undo_step();
}

TEST_F(RemoveObjectOpTest, EachOperationKeepsItsOwnKernelInputFlags)
{
    RemoveObjectOp* one = add_remove(opaque_pattern(80, 60, bgra8, 2));
    add_textured(one, QRectF(10, 10, 20, 20), 30, 0);
    auto* two = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 2, 0, nullptr));
    ASSERT_NE(two, nullptr);
    two->set_input(source, 0, 0);
    RemoveObjectDestArea* a = add_textured(two, QRectF(10, 10, 20, 20), 30, 0);
    a->add_region(op_rect_path(10, 30, 20, 10), 1);
    add_textured(two, QRectF(50, 30, 10, 10), -30, 0);
    // two is rendered before one and both are checked afterwards, so flags shared between
    // operations would show the last one's list for both.
    ASSERT_TRUE(render(net, two));
    ASSERT_TRUE(render(net, one));
    EXPECT_EQ(one->inq_whole_inputs(), QVector<bool>({false, false, true, true}));
    // After two plain inputs there is one whole input for each area and one for each source: 2 + 1
    // + 1 = 4 for the first operation and 2 + 2 + 3 = 7 for this one.
    EXPECT_EQ(two->inq_whole_inputs(), QVector<bool>({false, false, true, true, true, true, true}));
    EXPECT_EQ(two->inq_n_inputs(), 7);
}

// ---- Source offsets -----------------------------------------------------------------------------------

TEST_F(RemoveObjectOpTest, TheSourceOffsetOfATallPictureLiesInsideItAndClearOfTheArea)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(64, 4000, bgra8, 9));
    int dx = 0, dy = 0;
    // The position is fractional and the picture only 64 wide, so an offset rounded carelessly
    // from a coarse level could leave the picture or touch the area.
    const QRectF r(24.5, 1600.2, 16, 400);
    op->find_source_offset(r, &dx, &dy);
    ASSERT_TRUE(op->inq_placement().found);
    const QRectF taken = r.translated(dx, dy);
    EXPECT_TRUE(QRectF(0, 0, 64, 4000).contains(taken));
    EXPECT_FALSE(taken.intersects(r));
    // Searched at level three, settled two levels finer.
    EXPECT_EQ(dx % 2, 0);
    EXPECT_EQ(dy % 2, 0);
    // A rectangle with no place beside it inside the picture keeps the
    // caller's values as they were, not moved to another level.
    dx = 3;
    dy = -5;
    // The rectangle fills the whole picture, so any shift would leave it.
    op->find_source_offset(QRectF(0, 0, 64, 4000), &dx, &dy);
    EXPECT_FALSE(op->inq_placement().found);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, -5);
}

// ---- The stored form ------------------------------------------------------------------------------

TEST_F(RemoveObjectOpTest, StoredDataLeadsWithItsLengthAndReadsBackTheSameAreas)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(100, 100, bgra8, 3));
    RemoveObjectDestArea* a = add_textured(op, QRectF(10, 10, 30, 20), 40, 5);
    a->add_region(op_rect_path(20, 30, 10, 10), 1);
    a->inq_source(1)->add_pin(QPointF(22, 33));
    a->inq_source(1)->add_pin(QPointF(27, 36));
    a->set_contrast(0.7f);
    op->add_area(false)->add_region(op_rect_path(60, 60, 20, 20), 0);
    const QByteArray bytes = stored_data(*op);
    ASSERT_GT(bytes.size(), 4);
    // The length is big-endian and doesn't count its own four bytes.
    EXPECT_EQ(qFromBigEndian<qint32>(bytes.constData()), bytes.size() - 4);
    EXPECT_EQ(bytes.mid(4), areas_bytes(*op));

    RemoveObjectOp back(meta());
    ASSERT_TRUE(read_stored(back, bytes));
    ASSERT_EQ(back.inq_n_areas(), 2);
    EXPECT_EQ(areas_bytes(back), areas_bytes(*op));
    // The settings are stored as doubles, so a float comes back exactly and needs no tolerance.
    EXPECT_EQ(back.inq_area(0)->inq_contrast(), 0.7f);
    EXPECT_EQ(back.inq_area(0)->inq_source(1)->inq_pin(1), QPointF(27, 36));
    EXPECT_EQ(back.inq_area(1)->inq_edges(), 1.0f);
}

// Bytes of a stored form with one thing changed; each is read into a fresh
// operation, which must refuse it or hold what the limits allow.
class DamagedData {
public:
    explicit DamagedData(const QByteArray& good) : good(good) {}

    void check(const char* what, const QByteArray& bytes, MetaRemoveObjectOp* meta)
    {
        SCOPED_TRACE(what);
        RemoveObjectOp op(meta);
        // What a read may cost is bounded by what it may hold: the memory it
        // takes here and the counts below (its time is measured by the
        // benchmarks, apart from any machine's load).
        const test_memory::PeakMemory memory;
        // memory is made after op, so the peak covers the reading and not the setting up.
        const bool read = read_stored(op, bytes);
        EXPECT_LT(memory.peak_above_start_kb(), 64 * 1024);
        if (read) {
            ++n_read;
            // A changed byte may still give a valid form, so a successful read is no failure; it
            // has to stay within the counts.
            EXPECT_LE(op.inq_n_source_areas(), RemoveObjectOp::max_source_areas);
            for (int i = 0; i < op.inq_n_areas(); ++i)
                for (int k = 0; k < op.inq_area(i)->inq_n_sources(); ++k)
                    EXPECT_LE(op.inq_area(i)->inq_source(k)->inq_n_pins(), RemoveObjectSourceArea::max_pins);
        } else {
            ++n_refused;
            // A refusal leaves no half-read areas behind.
            EXPECT_EQ(op.inq_n_areas(), 0);
        }
    }

    QByteArray good;
    // The two counts let the test show at its end that the damage led to both outcomes.
    int n_read = 0;
    int n_refused = 0;
};

TEST_F(RemoveObjectOpTest, DamagedStoredDataIsRefusedOrStaysWithinTheLimits)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(100, 100, bgra8, 3));
    RemoveObjectDestArea* a = add_textured(op, QRectF(10, 10, 30, 20), 40, 5);
    a->add_region(op_rect_path(20, 30, 10, 10), 1);
    a->inq_source(1)->add_pin(QPointF(22, 33));
    op->add_area(false)->add_region(op_rect_path(60, 60, 20, 20), 0);
    const QByteArray good = stored_data(*op);
    DamagedData damaged(good);

    // Every int32 of the blob (at every byte offset) changed to values that
    // matter: counts below zero, beyond every limit, just past the limits.
    for (int at = 4; at + 4 <= good.size(); ++at)
        for (qint32 value : {-1, 0x7fffffff, qint32(0x80000000), 61, 5, 2}) {
            // Each value is tried on a fresh copy, so one change never adds to another. Starting
            // at byte 4 keeps the leading length intact, and going byte by byte reaches the fields
            // after the one-byte flag.
            QByteArray bytes = good;
            qToBigEndian(value, bytes.data() + at);
            damaged.check("an int32 changed", bytes, meta());
        }
    // Cut short at every byte, the length kept or fitted.
    for (int n = 0; n < good.size(); ++n) {
        damaged.check("truncated", good.left(n), meta());
        // At least four bytes are kept so that there is room for the length. Cut at 10 bytes, the
        // length becomes 6: it agrees with what follows, and the cut has to be noticed while
        // reading the areas.
        QByteArray fitted = good.left(std::max(n, 4));
        qToBigEndian(qint32(fitted.size() - 4), fitted.data());
        damaged.check("truncated with its length fitted", fitted, meta());
    }
    // Inflated counts: one area claiming sixty-one sources each holding a
    // path of a billion elements.
    {
        QByteArray blob;
        QDataStream out(&blob, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        // In order: one area, its version, an empty path, the enabled flag, three settings and the
        // number of sources.
        out << qint32(1) << qint32(1) << QPainterPath() << true << 0.5 << 0.5 << 0.5 << qint32(61);
        for (int i = 0; i < 61; ++i)
            out << QTransform() << qint32(1000000000);
        QByteArray bytes(4, 0);
        qToBigEndian(qint32(blob.size()), bytes.data());
        damaged.check("sixty-one sources", bytes + blob, meta());
        QByteArray one = blob;
        // The source count follows the area count, the version, the empty path's element count,
        // the flag and three doubles: 4 + 4 + 4 + 1 + 24 = 37 bytes in. Set to 1 it passes the
        // limit, so the path has to be the reason for refusing.
        qToBigEndian(qint32(1), one.data() + 4 + 4 + 4 + 1 + 24);
        bytes = QByteArray(4, 0);
        qToBigEndian(qint32(one.size()), bytes.data());
        damaged.check("a path of a billion elements", bytes + one, meta());
        damaged.check("a length beyond the bytes", QByteArray::fromHex("7fffffff") + one, meta());
    }
    // Two areas of thirty-one sources each: sixty-two in all.
    {
        QByteArray blob;
        QDataStream out(&blob, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        // Each area alone is within the limit of sixty; their sum is not, so the check has to run
        // across areas.
        out << qint32(2);
        for (int k = 0; k < 2; ++k) {
            out << qint32(1) << QPainterPath() << true << 0.5 << 0.5 << 0.5 << qint32(31);
            for (int i = 0; i < 31; ++i)
                out << QTransform() << QPainterPath() << qint32(0);
        }
        QByteArray bytes(4, 0);
        qToBigEndian(qint32(blob.size()), bytes.data());
        damaged.check("sixty-two sources in two areas", bytes + blob, meta());
    }
    // More areas than there may be source areas, each without one: 255 of
    // them would ask a render for more kernel inputs than a run takes.
    for (int n : {61, 255}) {
        QByteArray blob;
        QDataStream out(&blob, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << qint32(n);
        // With no sources at all these areas would pass any limit on sources, so the number of
        // areas needs one too.
        for (int k = 0; k < n; ++k)
            out << qint32(1) << QPainterPath() << true << 0.5 << 0.5 << 0.5 << qint32(0);
        QBuffer buffer(&blob);
        EXPECT_FALSE(op->read_areas(&buffer)) << n << " areas";
        // This operation already held two areas, and the refused read must leave them in place.
        // The search for its stored bytes further down relies on that.
        EXPECT_EQ(op->inq_n_areas(), 2);
    }
    // If all inputs were refused, or none, the loops above would prove little.
    EXPECT_GT(damaged.n_refused, 0);
    EXPECT_GT(damaged.n_read, 0);

    // The net's reader reports such a record as a damaged file.
    ZData net_bytes;
    {
        ZWMemory out(net_bytes);
        OpNetWriter writer(&net, false);
        writer.set_marks_clean(false);
        writer.write_stream(out);
        out.write_int32(0);
    }
    QByteArray whole(reinterpret_cast<const char*>(net_bytes.inq_data()), net_bytes.inq_size());
    // The operation's record stands in the net's stream byte for byte, so it can be found by
    // searching for it.
    const int at = whole.indexOf(good);
    ASSERT_GE(at, 0);
    // The first area's source count, after the blob's area count, the
    // record's version, its path, the flag and the three settings, is made
    // negative.
    QByteArray blob = good.mid(4);
    QDataStream probe(blob);
    qint32 n_areas = 0, version = 0;
    QPainterPath p;
    bool enabled = false;
    double s0 = 0, s1 = 0, s2 = 0;
    // Reading up to the settings leaves the stream standing at the source count, which saves
    // working out the length of the path by hand.
    probe >> n_areas >> version >> p >> enabled >> s0 >> s1 >> s2;
    // The record's place in the file, its four length bytes, then the position within the areas.
    const int count_at = at + 4 + static_cast<int>(probe.device()->pos());
    // The count is overwritten in place, so the record's length stays right and the negative count
    // is the one thing wrong.
    qToBigEndian(qint32(-3), whole.data() + count_at);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("damaged.net"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(whole);
    file.close();
    try {
        OperationNetSet loaded = load_operation_net(ZFilePath(path));
        ADD_FAILURE() << "a damaged record loaded";
    } catch (const ZFileException& e) {
        // The reader throws a file error with code 3 and returns no net.
        EXPECT_EQ(e.inq_code(), 3);
    }
}

// ---- The undo command -------------------------------------------------------------------------------

TEST_F(RemoveObjectOpTest, UndoAndRedoSwapTheWholeAreas)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(80, 60, bgra8, 4));
    add_textured(op, QRectF(10, 10, 20, 20), 30, 0);
    const QByteArray before = areas_bytes(*op);
    // The step is recorded before the edits below, so it holds the state that undo has to return
    // to.
    op->push_undo_step();
    QUndoStack* stack = net.inq_undo_stack();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_TRUE(stack->text(0).isEmpty());
    op->inq_area(0)->add_region(op_rect_path(40, 10, 10, 10), 1);
    op->inq_area(0)->set_contrast(0.1f);
    const QByteArray after = areas_bytes(*op);
    // Without a difference between the two states the checks after undo and redo would pass
    // whatever happened.
    ASSERT_NE(before, after);

    // Undo puts the recorded areas back and keeps the current ones in their place, so redo can do
    // the same the other way; repeating it shows that neither state is lost.
    net.undo();
    EXPECT_EQ(areas_bytes(*op), before);
    net.redo();
    EXPECT_EQ(areas_bytes(*op), after);
    net.undo();
    EXPECT_EQ(areas_bytes(*op), before);
    // Redone before the pushes below: QUndoStack drops undone entries when a new one is pushed,
    // and the count would come to 2 and not 3.
    net.redo();

    // Two pushes are two entries, even with nothing between them.
    op->push_undo_step();
    op->push_undo_step();
    EXPECT_EQ(stack->count(), 3);
    for (int i = 0; i < stack->count(); ++i)
        EXPECT_TRUE(stack->text(i).isEmpty());
}

TEST_F(RemoveObjectOpTest, APushWithoutAreasUndoesEveryLaterArea)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(80, 60, bgra8, 4));
    const auto unfilled = render(net, op);
    op->push_undo_step();
    auto* command = dynamic_cast<const RemoveObjectCommand*>(net.inq_undo_stack()->command(0));
    ASSERT_NE(command, nullptr);
    // Four zero bytes are an area count of zero: having no areas is a recorded state, not an empty
    // snapshot.
    EXPECT_EQ(command->inq_snapshot(), QByteArray(4, 0));
    // Neither area gets a step of its own, so the one undo must take both away.
    add_textured(op, QRectF(10, 10, 20, 20), 30, 0);
    add_textured(op, QRectF(50, 10, 20, 20), -30, 0);
    ASSERT_FALSE(same_pixels(*render(net, op), *unfilled));
    net.undo();
    EXPECT_EQ(op->inq_n_areas(), 0);
    EXPECT_TRUE(same_pixels(*render(net, op), *unfilled));
}

TEST_F(RemoveObjectOpTest, TheSwapLeavesAMissingOrForeignEntryAlone)
{
    RemoveObjectOp* op = add_remove(opaque_pattern(40, 40, bgra8, 4));
    add_textured(op, QRectF(10, 10, 10, 10), 15, 0);
    // The slot number is noted because the test later puts another operation into the same slot.
    const int index = op->inq_index_in_net();
    RemoveObjectCommand command(op);
    // The command isn't on any stack, so the test makes the first redo itself, as QUndoStack does
    // on a push. Nothing has changed since the command was made, so the snapshot must still equal
    // the areas.
    command.redo();
    EXPECT_EQ(command.inq_snapshot(), areas_bytes(*op));
    net.remove_operation(op);
    ASSERT_EQ(net.inq_operation(index), nullptr);
    // The slot is empty now; both directions must return without doing anything.
    command.undo();
    command.redo();
    PixelMapOperation* other = add_map_source(net, opaque_pattern(10, 10, bgra8, 1).release());
    // The new operation takes the freed slot. It is of another kind, so the command must check
    // what it finds there before swapping areas into it.
    ASSERT_EQ(other->inq_index_in_net(), index);
    command.undo();
    command.redo();
    // The snapshot is still there after the calls that found nothing to swap with.
    EXPECT_FALSE(command.inq_snapshot().isEmpty());

    // Without a net there is no slot to look in, so the command records nothing.
    RemoveObjectOp outside(meta());
    RemoveObjectCommand without_net(&outside);
    without_net.redo();
    EXPECT_TRUE(without_net.inq_snapshot().isEmpty());
}

} // namespace

// The stage renders each level itself rather than reducing a finer one.
// Readers that need another level of their input than the one they draw
// (the colour matches' and selective tone's statistics) find it all the
// same, at every level drawn.
TEST_F(RemoveObjectOpTest, ReadersOfAnotherLevelOfTheStagesOutputRenderAtEveryLevel)
{
    auto photo = load_test_photo(480);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const int w = photo->inq_width();
    const int h = photo->inq_height();
    RemoveObjectOp* stage = add_remove(std::move(photo));
    ASSERT_NE(stage, nullptr);
    add_textured(stage, QRectF(w / 3.0, h / 2.0, 50, 30), 0, -40);
    const struct {
        OpTypeId kind;
        int inputs;
        const char* name;
    } readers[] = {
        {OpTypeIds::rgb_colour_match, 2, "RGB colour match"},
        {OpTypeIds::multi_colour_match, 2, "multi colour match"},
        {OpTypeIds::selective_tone, 1, "selective tone"},
    };
    // Set up before the renders, so that an error reported along the way is caught even if an
    // output still comes back.
    ProgramErrorCapture errors;
    for (const auto& reader : readers) {
        PixelMapOperation* op = net.add_operation(reader.kind, 2, 0, nullptr);
        ASSERT_NE(op, nullptr) << reader.name;
        // A colour match takes two inputs, and both are joined to the same stage.
        for (int i = 0; i < reader.inputs; ++i)
            op->set_input(stage, i, 0);
        // Going from the coarsest level to the finest means that no finer render of this reader
        // has been made when a coarse one asks for another level.
        for (int level = 3; level >= 0; --level) {
            auto out = render(net, op, level);
            EXPECT_TRUE(out) << reader.name << " at level " << level;
        }
        // Taken out again so that each reader is tried alone on the stage.
        net.remove_operation(op);
    }
    EXPECT_TRUE(errors.messages.isEmpty()) << errors.text();
}
