// The editor thread's loop, driven one cycle at a time on the test thread:
// requests before renders, the render step's levels, the error handling, and
// requests of a closed editor.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/source/LoadImageOp.h"
#include "operations/colour/BrightenOp.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "platform/PlatformHeap.h"
#include "tests/support/ProgramErrorCapture.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/selections/SelectionVisualiserAllOp.h"
#include "registration/AllOpsRegistration.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/foundation/support/PeakMemory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QUndoStack>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Thrower : public QObject {
    Q_OBJECT

public:
    int calls = 0;

public slots:
    void boom()
    {
        ++calls;
        throw std::bad_alloc();
    }
    void hit() { ++calls; }
};

class EditorThreadLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        photo = example_photo();
        if (!QFile::exists(photo))
            GTEST_SKIP() << "the example photo is missing";
        QObject::connect(&item, &QmlVistelItem::error, [this](QString text) { errors << text; });
    }

    VistelEditor* editor() const { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }

    void load(const QString& path)
    {
        item.load_image(path);
        ASSERT_TRUE(item.run_editor_cycle());
        ASSERT_NE(editor(), nullptr);
    }
    // The whole picture at scale s in a window as large as the contents.
    void show_all(double s)
    {
        const QSize size = item.inq_source_size();
        item.viewrect_changed(0, 0, size.width() * s, size.height() * s, size.width() * s, size.height() * s);
    }

    QmlVistelItem item;
    QString photo;
    QStringList errors;
};

// A copy of a view map's pixels, with its size, for comparisons.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Pixels& o) const { return width == o.width && height == o.height && bytes == o.bytes; }
};

Pixels pixels_of(const ZGeneralPixelMap* map)
{
    Pixels p;
    if (!map)
        return p;
    p.width = map->inq_width();
    p.height = map->inq_height();
    const size_t row = static_cast<size_t>(p.width) * map->inq_bytes_per_pixel();
    p.bytes.resize(row * p.height);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(p.bytes.data() + row * y, map->inq_row(y), row);
    return p;
}

// The photo with a Tone operation between the picture and the end of the
// edits, shown whole at scale 0.3 (mip level 1); frames records the levels
// of the delivered frames and whether each was coarse.
class DragTest : public EditorThreadLoopTest {
protected:
    void SetUp() override
    {
        EditorThreadLoopTest::SetUp();
        if (IsSkipped())
            return;
        QObject::connect(&item, &QmlVistelItem::frame_delivered, &item,
                         [this](int level, bool coarse) { frames.emplace_back(level, coarse); },
                         Qt::DirectConnection);
        ASSERT_NO_FATAL_FAILURE(load(photo));
        tone = add_tone(editor());
        ASSERT_NE(tone, nullptr);
        show_all(0.3);
        item.show_result();
        ASSERT_TRUE(item.run_editor_cycle());
        ASSERT_EQ(item.inq_last_level(), 1);
        frames.clear();
    }

    static ParameterTyped<float>* add_tone(VistelEditor* ed)
    {
        OperationNet* net = ed->inq_main_net();
        PixelMapOperation* end = ed->inq_main_chain_end();
        PixelMapOperation* picture = end->inq_input_source(0);
        PixelMapOperation* op = net->add_operation(OpTypeIds::brighten, 0, 0, nullptr);
        if (!op)
            return nullptr;
        net->set_input(op, picture, 0, 0);
        net->set_input(end, op, 0, 0);
        return dynamic_cast<ParameterTyped<float>*>(op->inq_parameter(1));
    }

    using Frame = std::pair<int, bool>;
    std::vector<Frame> frames;
    ParameterTyped<float>* tone = nullptr;
};

TEST_F(EditorThreadLoopTest, LoadShowsTheOriginalUntilTheResultIsAsked)
{
    load(photo);
    EXPECT_EQ(item.inq_source_size(), QSize(1600, 1000));
    EXPECT_TRUE(item.is_showing_original());

    show_all(0.5);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_render_passes(), 0);

    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_render_passes(), 1);
    EXPECT_FALSE(item.is_showing_original());
    ASSERT_NE(item.inq_view_map(), nullptr);
    EXPECT_EQ(item.inq_view_map()->inq_width(), 1600);
    EXPECT_EQ(item.inq_view_map()->inq_height(), 1000);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// A JPEG photo's full size waits in its page file while the whole picture
// is shown: only a view at full size brings it into memory.
TEST_F(EditorThreadLoopTest, FitViewLeavesTheFullSizePagedOut)
{
    load(photo);
    ASSERT_NE(item.inq_source_level(), nullptr);
    show_all(0.3);
    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(item.inq_last_level(), 1);
    EXPECT_TRUE(item.inq_source_level()->is_paged_out());

    show_all(1.0);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(item.inq_last_level(), 0);
    EXPECT_FALSE(item.inq_source_level()->is_paged_out());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EditorThreadLoopTest, TenParameterChangesThenOneRenderPass)
{
    load(photo);
    show_all(0.3);
    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_last_level(), 1);
    const int passes = item.inq_render_passes();

    OperationNet* net = editor()->inq_main_net();
    PixelMapOperation* scale = net->add_operation(OpTypeId(60), 0, 0, nullptr);
    ASSERT_NE(scale, nullptr);
    auto* width = dynamic_cast<ParameterTyped<float>*>(scale->inq_parameter(0));
    ASSERT_NE(width, nullptr);
    const int undo_steps = net->inq_undo_stack()->count();

    // A slider drag: one undo group around the changes.
    item.begin_undo_group_named(QStringLiteral("Drag"));
    for (int i = 0; i < 10; ++i)
        item.set_float_parameter(width, 50.0f + i);
    item.end_undo_group_named();
    EXPECT_EQ(item.inq_queue_length(), 12);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_queue_length(), 0);
    EXPECT_EQ(item.inq_render_passes(), passes + 1);
    EXPECT_FLOAT_EQ(width->inq_value(), 59.0f);
    // The drag is one undo step.
    EXPECT_EQ(net->inq_undo_stack()->count(), undo_steps + 1);

    item.undo();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_NE(width->inq_value(), 59.0f);
}

TEST_F(EditorThreadLoopTest, SlowEstimateRendersCoarserThenRefines)
{
    load(photo);
    show_all(1.0);
    item.set_throughput(1000.0);  // 1.6 megapixels would take 1600 ms
    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_last_level(), 2);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_last_level(), 0);
    EXPECT_EQ(item.inq_view_map()->inq_width(), 1600);
}

// Tone that cannot work at full size: its check reports a program error and
// the pass delivers nothing, as a kernel does when a container gives it no
// pixel map. Coarser levels render.
class FineFailingToneOp : public BrightenOp {
public:
    using BrightenOp::BrightenOp;
    // At its neutral settings the net would pass it by.
    bool has_effect() override { return true; }
    bool compute_area(int level, int output, const OutputAreaMap& area) override
    {
        if (level == 0) {
            Z_PROGRAM_ERROR(ZWideString(u"no pixel map at full size"));
            return false;
        }
        return BrightenOp::compute_area(level, output, area);
    }
};

class FineFailingToneMeta : public MetaBrightenOp {
public:
    PixelMapOperation* create_operation() override { return new FineFailingToneOp(this); }
};

TEST_F(EditorThreadLoopTest, ARenderThatKeepsFailingIsReportedOnce)
{
    load(photo);
    // Outlives the editor, whose undo history keeps the operation.
    static FineFailingToneMeta failing_kind;
    OperationNet* net = editor()->inq_main_net();
    PixelMapOperation* end = editor()->inq_main_chain_end();
    PixelMapOperation* picture = end->inq_input_source(0);
    PixelMapOperation* tone = net->add_operation(&failing_kind, 0, 0, nullptr);
    ASSERT_NE(tone, nullptr);
    net->set_input(tone, picture, 0, 0);
    net->set_input(end, tone, 0, 0);

    ProgramErrorCapture reports;
    show_all(1.0);
    item.set_throughput(1000.0);  // the first frame is coarse, then refined
    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(item.inq_last_level(), 2);
    EXPECT_TRUE(reports.messages.isEmpty()) << reports.text();
    EXPECT_TRUE(errors.isEmpty());
    const int passes = item.inq_render_passes();

    // The idle loop, as it runs a thousand times a second.
    for (int cycle = 0; cycle < 50; ++cycle)
        ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_render_passes(), passes + 1);
    ASSERT_FALSE(reports.messages.isEmpty());
    const QStringList first_pass = reports.messages;
    EXPECT_TRUE(first_pass.front().contains(QStringLiteral("no pixel map at full size")));
    // The user hears it once, with the photo's name; the coarse frame stays.
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].contains(QFileInfo(photo).fileName())) << errors[0].toStdString();
    EXPECT_EQ(item.inq_last_level(), 2);

    // A new view tries again: the log hears of it, the user is not asked
    // again about the same photo.
    show_all(0.9);
    for (int cycle = 0; cycle < 10; ++cycle)
        ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_GT(reports.messages.size(), first_pass.size());
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(EditorThreadLoopTest, OutOfMemoryGivesOneErrorAndTheLoopGoesOn)
{
    Thrower thrower;
    Thrower after;
    item.queue_invoke(&thrower, "boom", false);
    item.queue_invoke(&after, "hit", false);
    EditorRequest exit;
    exit.type = ER_EXIT;
    item.enqueue_editor_request(exit);

    item.run_editor_thread_body();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error: out of memory: ")));
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral(".  Please restart the app.")));
    EXPECT_EQ(thrower.calls, 1);
    EXPECT_EQ(after.calls, 1);
}

TEST_F(EditorThreadLoopTest, ForcedPointChangesAreRecordedEvenWhenUnchanged)
{
    load(photo);
    OperationNet* net = editor()->inq_main_net();
    PixelMapOperation* crop = net->add_operation(OpTypeId(2), 0, 0, nullptr);
    ASSERT_NE(crop, nullptr);
    auto* corner = dynamic_cast<ParameterPoint*>(crop->inq_parameter(0));
    ASSERT_NE(corner, nullptr);
    const QPointF at = corner->inq_value();
    const int before = net->inq_undo_stack()->count();

    // A frame drag's step that moved nothing still records its corners.
    item.begin_undo_group_named(QStringLiteral("Move Widget"));
    item.set_point_parameter_forced(corner, at.x(), at.y());
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(net->inq_undo_stack()->count(), before + 1);
    EXPECT_EQ(net->inq_undo_stack()->text(before), QStringLiteral("Move Widget"));

    // Without force an unchanged point is no change.
    item.begin_undo_group_named(QStringLiteral("Move Widget"));
    item.set_point_parameter(corner, at.x(), at.y());
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(net->inq_undo_stack()->count(), before + 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EditorThreadLoopTest, RequestsOfAClosedEditorAreDropped)
{
    load(photo);
    OperationNet* old_net = editor()->inq_main_net();
    PixelMapOperation* scale = old_net->add_operation(OpTypeId(60), 0, 0, nullptr);
    auto* width = dynamic_cast<ParameterTyped<float>*>(scale->inq_parameter(0));
    ASSERT_NE(width, nullptr);
    item.set_float_parameter(width, 42.0f);
    item.begin_undo_macro(old_net);
    // Held back, as if a control of the old editor had posted them late.
    const EditorRequest late_set = item.dequeue_editor_request();
    const EditorRequest late_macro = item.dequeue_editor_request();
    ASSERT_EQ(late_set.type, ER_SET_FLOAT_PARAMETER);

    const int generation = item.inq_generation();
    load(photo);
    EXPECT_EQ(item.inq_generation(), generation + 1);
    // The old editor, its nets and the parameter are gone now.
    item.enqueue_editor_request(late_set);
    item.enqueue_editor_request(late_macro);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(editor()->inq_main_net()->inq_macro_depth(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EditorThreadLoopTest, TheSizeIsToldBeforeTheLoadedSignal)
{
    // The window fits the picture when it hears "loaded": by then it must
    // know the size, or its first frame is asked at the zoom meant for no
    // picture (the whole full size for nothing).
    QStringList order;
    QSize size_when_loaded;
    QObject::connect(&item, &QmlVistelItem::source_size_changed, [&] { order << QStringLiteral("size"); });
    QObject::connect(&item, &QmlVistelItem::image_loaded, [&] {
        order << QStringLiteral("loaded");
        size_when_loaded = item.inq_source_size();
    });
    load(photo);
    ASSERT_TRUE(wait_until([&] { return order.contains(QStringLiteral("loaded")); }, 5000));
    EXPECT_EQ(order.join(QLatin1Char(' ')).toStdString(), "size loaded");
    EXPECT_GT(size_when_loaded.width(), 0);
    EXPECT_EQ(size_when_loaded, item.inq_source_size());
}

TEST_F(EditorThreadLoopTest, ABrokenFileLoadsNoPictureAndTellsTheUser)
{
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/broken.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xd8\xff\xe0 this is not a picture");
    f.close();

    QStringList messages;
    QObject::connect(&item, &QmlVistelItem::user_message, [&](QString text) { messages << text; });
    bool loaded = false;
    QObject::connect(&item, &QmlVistelItem::image_loaded, [&] { loaded = true; });
    item.load_image(broken);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_FALSE(loaded);
    // Nothing was open before, and nothing is now.
    EXPECT_EQ(editor(), nullptr);
    EXPECT_FALSE(item.inq_source_size().width() > 0);
    EXPECT_TRUE(item.inq_file_path().isEmpty());
    ASSERT_TRUE(wait_until([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_TRUE(messages[0].contains(QStringLiteral("broken.jpg")));
    // The markup that says how to show it is never shown.
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Failed to read JPEG file"))) << messages[0].toStdString();

    // A view change with no picture draws nothing and fails nothing.
    item.viewrect_changed(0, 0, 100, 100, 100, 100);
    item.show_result();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_TRUE(errors.isEmpty());
}

// A photo that is not there, named on the command line or opened, is told
// as a load of it tells it, naming the file; the photo already open stays.
TEST_F(EditorThreadLoopTest, AMissingFileIsToldAndTheOpenPhotoStays)
{
    load(photo);
    const QSize size = item.inq_source_size();
    ASSERT_GT(size.width(), 0);
    QStringList messages;
    QObject::connect(&item, &QmlVistelItem::user_message, [&](QString text) { messages << text; });
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/gone.jpg");
    for (const QString& name : {missing, QUrl::fromLocalFile(missing).toString()}) {
        SCOPED_TRACE(name.toStdString());
        messages.clear();
        item.load_image(name);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], LoadImageOp::missing_file_text(missing));
        EXPECT_TRUE(messages[0].contains(missing));
        ASSERT_TRUE(item.run_editor_cycle());
        EXPECT_EQ(item.inq_source_size(), size);
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(EditorThreadLoopTest, ExitEndsTheThreadPromptly)
{
    item.start_editor_thread();
    item.load_image(photo);
    ASSERT_TRUE(wait_until([&] { return item.inq_source_size().width() > 0; }, 20000));
    // The stop's own limit only ends the wait should the thread hang.
    EXPECT_TRUE(item.stop_editor_thread(10000));
    EXPECT_FALSE(item.is_editor_thread_running());
}

TEST_F(DragTest, DragFramesAreCoarseThenOneRefinedFrameEqualsAFullRender)
{
    item.set_drag_pause_ms(3600 * 1000);
    item.begin_undo_group_named(QStringLiteral("Drag"));
    for (const float v : {0.1f, 0.2f, 0.3f}) {
        item.set_float_parameter(tone, v);
        ASSERT_TRUE(item.run_editor_cycle());
    }
    // Held still, but the pause is not over and the drag goes on.
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{2, true}, {2, true}, {2, true}}));
    EXPECT_TRUE(item.is_refine_pending());

    // The release refines once, at the zoom's level.
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{2, true}, {2, true}, {2, true}, {1, false}}));
    EXPECT_FALSE(item.is_refine_pending());
    const Pixels refined = pixels_of(item.inq_view_map());

    // The same edit made at once in another window renders the same pixels.
    QmlVistelItem other;
    other.load_image(photo);
    ASSERT_TRUE(other.run_editor_cycle());
    auto* other_editor = static_cast<VistelEditor*>(other.inq_vistel_editor());
    ParameterTyped<float>* other_tone = add_tone(other_editor);
    ASSERT_NE(other_tone, nullptr);
    const QSize size = other.inq_source_size();
    other.viewrect_changed(0, 0, size.width() * 0.3, size.height() * 0.3, size.width() * 0.3, size.height() * 0.3);
    other.set_float_parameter(other_tone, 0.3f);
    other.show_result();
    ASSERT_TRUE(other.run_editor_cycle());
    ASSERT_EQ(other.inq_last_level(), 1);
    EXPECT_TRUE(refined == pixels_of(other.inq_view_map()));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// The fitted view draws 800 x 500 pixels of the 1600 x 1000 photo: at 8000
// pixels a millisecond that is 50 ms, within the budget, so a settled step
// is one exact pass, also after a drag's coarse frames (which are measured
// apart from it).
TEST_F(DragTest, AStepWithinTheBudgetAtItsLevelIsDrawnOnce)
{
    item.set_drag_pause_ms(0);
    item.set_throughput(8000.0);
    const auto settled_step = [this](float value) {
        const int passes = item.inq_render_passes();
        item.set_float_parameter(tone, value);
        for (int cycle = 0; cycle < 4; ++cycle)
            EXPECT_TRUE(item.run_editor_cycle());
        EXPECT_FALSE(item.is_refine_pending());
        return item.inq_render_passes() - passes;
    };
    EXPECT_EQ(settled_step(0.2f), 1);
    EXPECT_EQ(frames, (std::vector<Frame>{{1, false}}));

    frames.clear();
    item.begin_undo_group_named(QStringLiteral("Drag"));
    for (const float v : {0.3f, 0.4f, 0.5f}) {
        item.set_float_parameter(tone, v);
        ASSERT_TRUE(item.run_editor_cycle());
    }
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(frames, (std::vector<Frame>{{2, true}, {2, true}, {2, true}, {1, false}}));

    frames.clear();
    EXPECT_EQ(settled_step(0.6f), 1);
    EXPECT_EQ(frames, (std::vector<Frame>{{1, false}}));
    EXPECT_EQ(item.inq_last_level(), 1);
    ASSERT_NE(item.inq_view_map(), nullptr);
    EXPECT_EQ(item.inq_view_map()->inq_width(), 800);
    EXPECT_EQ(item.inq_view_map()->inq_height(), 500);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// What the heap keeps free goes back to the system once the editor has been
// idle for a while after the work, not between the frames of a drag nor
// right after an edit.
TEST_F(DragTest, FreedBuffersGoBackOnceTheEditorIsIdle)
{
#ifdef ORVENNA_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator stands in for the C library's heap";
#endif
    // The heap keeps freed blocks, as the program's does.
    ASSERT_TRUE(platform::keep_freed_blocks());
    item.set_drag_pause_ms(3600 * 1000);
    item.set_give_back_pause_ms(3600 * 1000);
    // Working buffers of an earlier piece of work, freed on this (the
    // editor's) thread between blocks that stay.
    constexpr size_t bytes = size_t(24) << 20;
    std::vector<void*> kept;
    std::vector<char*> freed;
    for (int i = 0; i < 2; ++i) {
        kept.push_back(std::malloc(4096));
        freed.push_back(static_cast<char*>(std::malloc(bytes)));
        ASSERT_NE(freed.back(), nullptr);
        std::memset(freed.back(), 7, bytes);
    }
    kept.push_back(std::malloc(4096));
    const auto resident = [&] {
        size_t pages = 0;
        for (char* block : freed)
            pages += test_memory::resident_pages(block, bytes);
        return pages;
    };
    const size_t all = resident();
    ASSERT_GT(all, 2 * bytes / 8192);
    for (char* block : freed)
        std::free(block);

    // A drag, its slider held still, released and refined.
    item.begin_undo_group_named(QStringLiteral("Drag"));
    for (const float v : {0.1f, 0.2f}) {
        item.set_float_parameter(tone, v);
        ASSERT_TRUE(item.run_editor_cycle());
    }
    item.set_give_back_pause_ms(0);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_GE(resident(), all - 8) << "given back while the slider is held";
    item.set_give_back_pause_ms(3600 * 1000);
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_FALSE(item.is_refine_pending());
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_GE(resident(), all - 8) << "given back before the pause";

    item.set_give_back_pause_ms(0);
    ASSERT_TRUE(item.run_editor_cycle());
    // The refined frame's own maps may have taken a little of the space.
    EXPECT_LT(resident(), all / 4);
    for (void* block : kept)
        std::free(block);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DragTest, APauseRefinesAndQuickEditsWithoutAGroupAreADrag)
{
    // Inside a group, with no pause to wait for, the next idle cycle refines.
    item.set_drag_pause_ms(0);
    item.begin_undo_group_named(QStringLiteral("Drag"));
    item.set_float_parameter(tone, 0.1f);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_TRUE(item.run_editor_cycle());
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{2, true}, {1, false}}));

    // Without a group: an edit after a pause is exact; one that follows
    // within the pause is a drag frame, refined once the pause is over.
    frames.clear();
    item.set_float_parameter(tone, 0.2f);
    ASSERT_TRUE(item.run_editor_cycle());
    item.set_drag_pause_ms(3600 * 1000);
    item.set_float_parameter(tone, 0.3f);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{1, false}, {2, true}}));
    item.set_drag_pause_ms(0);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{1, false}, {2, true}, {1, false}}));
}

TEST_F(DragTest, AnEditDuringARefineCancelsIt)
{
    item.set_drag_pause_ms(0);
    item.begin_undo_group_named(QStringLiteral("Drag"));
    item.set_float_parameter(tone, 0.1f);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(frames, (std::vector<Frame>{{2, true}}));

    // The refinement starts; the first operation it finishes sees a new
    // edit arrive, and the pass stops without delivering a frame.
    bool queued = false;
    item.set_render_observer([&] {
        if (!queued) {
            queued = true;
            item.set_float_parameter(tone, 0.4f);
        }
    });
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_TRUE(queued);
    EXPECT_EQ(item.inq_cancelled_refines(), 1);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(item.is_refine_pending());
    EXPECT_EQ(item.inq_last_level(), 2);

    // The edit comes first, as a drag frame, and then the refinement.
    item.set_render_observer(nullptr);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_FLOAT_EQ(tone->inq_value(), 0.4f);
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames, (std::vector<Frame>{{2, true}, {2, true}, {1, false}}));
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(frames.size(), 3u);
}

TEST_F(DragTest, UndoAfterADragRestoresTheExactPixels)
{
    const Pixels before = pixels_of(item.inq_view_map());
    item.set_drag_pause_ms(3600 * 1000);
    item.begin_undo_group_named(QStringLiteral("Drag"));
    for (const float v : {0.2f, 0.5f}) {
        item.set_float_parameter(tone, v);
        ASSERT_TRUE(item.run_editor_cycle());
    }
    item.end_undo_group_named();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(frames.back(), Frame(1, false));
    EXPECT_FALSE(pixels_of(item.inq_view_map()) == before);

    item.undo();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_EQ(item.inq_last_level(), 1);
    EXPECT_TRUE(pixels_of(item.inq_view_map()) == before);
}

} // namespace

#include "EditorThreadLoopTest.moc"

// A project that cannot be opened is named in the one error, with what
// failed, and no restart is asked for. A cut stream once gave "Error:
// ZException: ZException: The operation-net file is damaged, 0. Please
// restart the app.".
TEST_F(EditorThreadLoopTest, ADamagedProjectIsNamedWithoutAskingForARestart)
{
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("holiday.kx"));
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The stream's marker, then an operation record cut inside its length.
    file.write(QByteArray::fromHex("21234b5820200a00000002005000"));
    file.close();

    item.load_image(project);
    EditorRequest exit;
    exit.type = ER_EXIT;
    item.enqueue_editor_request(exit);
    item.run_editor_thread_body();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("The project %1 cannot be opened: The operation-net file is damaged.")
                             .arg(QDir::toNativeSeparators(project)));
}

// The open photo saved as a project, then the project opened; false when
// either failed.
static bool open_saved_project(QmlVistelItem& item, const QString& project)
{
    auto* ed = static_cast<VistelEditor*>(item.inq_vistel_editor());
    if (!ed)
        return false;
    ed->save_op_net(project);
    item.load_image(project);
    return item.run_editor_cycle() && item.inq_file_path() == project;
}

// A project is read to its end and no further: bytes behind what a save
// wrote refuse it with the one damaged-project message naming the file, and
// the photo open before stays open.
TEST_F(EditorThreadLoopTest, AProjectWithBytesAfterItsEndIsRefusedAndThePhotoStays)
{
    load(photo);
    const QSize size = item.inq_source_size();
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("harbour.kx"));
    editor()->save_op_net(project);
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("trailing bytes");
    file.close();
    VistelEditor* open = editor();

    item.load_image(project);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("The project %1 cannot be opened: The operation-net file is damaged.")
                             .arg(QDir::toNativeSeparators(project)));
    EXPECT_EQ(editor(), open);
    EXPECT_EQ(item.inq_file_path(), photo);
    EXPECT_EQ(item.inq_source_size(), size);
}

// A project that went between the asking and the opening is told in the
// user's words, naming it, without the program's class names and without a
// restart; the photo open before stays.
TEST_F(EditorThreadLoopTest, AProjectGoneBeforeItOpensIsToldInPlainWords)
{
    load(photo);
    const QSize size = item.inq_source_size();
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("gone.kx"));
    editor()->save_op_net(project);

    item.load_image(project);
    ASSERT_TRUE(QFile::remove(project));
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(errors.size(), 1);
    const QString start = QStringLiteral("The project %1 cannot be opened: ").arg(QDir::toNativeSeparators(project));
    EXPECT_TRUE(errors[0].startsWith(start)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << errors[0].toStdString();
    for (const char* word : {"Exception", "Error 0x", "restart"})
        EXPECT_FALSE(errors[0].contains(QLatin1String(word))) << errors[0].toStdString();
    EXPECT_EQ(item.inq_file_path(), photo);
    EXPECT_EQ(item.inq_source_size(), size);
}

// Exporting saves nothing and changes nothing: a project opened and
// exported is not modified, so closing it asks nothing.
TEST_F(EditorThreadLoopTest, ExportingAnOpenedProjectLeavesItUnmodified)
{
    load(photo);
    QTemporaryDir dir;
    ASSERT_TRUE(open_saved_project(item, dir.filePath(QStringLiteral("walk.kx"))));
    ASSERT_FALSE(item.is_modified());
    int done = 0;
    QObject::connect(&item, &QmlVistelItem::work_done, [&](bool ok, QString message) {
        ++done;
        EXPECT_TRUE(ok) << message.toStdString();
    });
    for (const char* name : {"walk.jpg", "walk.tif"}) {
        item.export_image(dir.filePath(QLatin1String(name)), 90, 16);
        ASSERT_TRUE(item.run_editor_cycle());
        EXPECT_FALSE(item.is_modified()) << name;
        EXPECT_FALSE(editor()->is_modified()) << name;
    }
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(errors.isEmpty());
}

// Changes made off the window's thread (a preset, the previews) go straight
// to the parameter's own net; only changes of the main net make the
// previews stale.
TEST_F(EditorThreadLoopTest, DirectChangesOfTheMainNetMakeThePreviewsStale)
{
    load(photo);
    VistelEditor* ed = editor();
    SegmentationOp* segmentation = ed->inq_segmentation_op();
    ASSERT_NE(segmentation, nullptr);
    ASSERT_NE(ed->inq_visualiser_op(), nullptr);
    const auto off_thread = [](const std::function<void()>& work) {
        std::thread worker(work);
        worker.join();
    };

    ed->preview_net_stale = false;
    off_thread([&] { item.set_parameter_from_any_thread(segmentation->soften_horizon_parameter(), 1.25); });
    EXPECT_FLOAT_EQ(segmentation->soften_horizon_parameter()->inq_value(), 1.25f);
    EXPECT_TRUE(ed->preview_net_stale);

    // The Visualiser's own stack takes its change; the previews stay fresh.
    ed->preview_net_stale = false;
    off_thread([&] { item.set_parameter_from_any_thread(ed->inq_visualiser_op()->opacity_parameter(), 0.5f); });
    EXPECT_FLOAT_EQ(ed->inq_visualiser_op()->opacity_parameter()->inq_value(), 0.5f);
    EXPECT_FALSE(ed->preview_net_stale);
    EXPECT_EQ(item.inq_queue_length(), 0);
}
