// Selective Tone in the window: a project holding the committed summer_1am
// photo with its sky brushed and recoloured opens and shows the net's
// pixels; a project whose Selective Tone record is damaged opens too, says
// so once, and shows the photo as a fresh Selective Tone gives it.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace {

// The project's Selective Tone rendered by the net itself at a level.
std::unique_ptr<ZGeneralPixelMap> render_tone_project(const QString& project, int level)
{
    OperationNetSet nets = load_operation_net(ZFilePath(project));
    if (!nets.main)
        return nullptr;
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (auto* tone = dynamic_cast<SelectiveToneOp*>(op)) {
            LockedPixelMap map = nets.main->render_to_pixel_map(level, tone, 0);
            return map ? std::unique_ptr<ZGeneralPixelMap>(map.inq_map()->clone()) : nullptr;
        }
    return nullptr;
}

ZData record_of(SelectiveToneOp& op)
{
    ZData data;
    ZWMemory out(data);
    op.write_data(out);
    return data;
}

} // namespace

TEST_F(WindowTest, SelectiveToneProjectsOpenRecolouredOrAfreshWhenDamaged)
{
    register_all_ops();
    const QString photo = inq_source_path("") + QStringLiteral("/data/training/photos/summer_1am.jpg");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString toned = dir.filePath(QStringLiteral("toned.kx"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.kx"));
    const QString damaged = dir.filePath(QStringLiteral("damaged.kx"));

    // The projects: the photo as the editor loads it with a Selective Tone
    // as its edit; one with the sky brushed warmer, one untouched, and the
    // brushed one written again with a palette colour beyond 16 bits.
    auto write_project = [&](const QString& path, bool brush, bool damage) {
        VistelEditor editor(nullptr);
        editor.load(photo);
        editor.initialise_segmentation();
        OperationNet* net = editor.inq_main_net();
        PixelMapOperation* end = editor.inq_main_chain_end();
        ASSERT_TRUE(net && end);
        auto* tone = dynamic_cast<SelectiveToneOp*>(net->add_operation(OpTypeIds::selective_tone, 0, 0, nullptr));
        ASSERT_NE(tone, nullptr);
        net->set_input(tone, end->inq_input_source(0), 0, 0);
        net->set_input(end, tone, 0, 0);
        ASSERT_NE(tone->render_output(0, 2, nullptr), nullptr);
        if (brush) {
            tone->set_auto_create(false);
            for (float y : {100.0f, 250.0f, 400.0f}) {
                tone->brush_press(100.0f, y, 24.0f);
                for (float x = 150.0f; x < 1500.0f; x += 100.0f)
                    tone->brush_drag(x, y, 24.0f);
                tone->brush_release();
            }
            tone->set_colour_contrast(40, 120, 240, 160, 384);
        }
        if (!damage) {
            save_operation_net(*net, ZFilePath(path));
            return;
        }
        // Written whole (uncompressed), so that the record's bytes can be
        // found and one palette colour spoiled.
        ZData stream;
        {
            ZWMemory out(stream);
            OpNetWriter writer(net, false);
            writer.set_marks_clean(false);
            writer.write_stream(out);
            out.write_int32(0);
        }
        const ZData record = record_of(*tone);
        ZData edits;
        {
            ZWMemory out(edits);
            tone->write_edits(out);
        }
        const uint8_t* begin = stream.inq_data();
        const uint8_t* end_of_stream = begin + stream.inq_size();
        const uint8_t* at = std::search(begin, end_of_stream, record.inq_data(), record.inq_data() + record.inq_size());
        ASSERT_NE(at, end_of_stream) << "the record is not in the stream";
        const int palette_at = static_cast<int>(at - begin) + record.inq_size() - edits.inq_size() - 4 * 3 * 512;
        for (int k = 0; k < 4; ++k)
            stream.inq_data()[palette_at + k] = k == 0 ? 0x7f : 0xff;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(stream.inq_data()), stream.inq_size()),
                  stream.inq_size());
    };
    write_project(toned, true, false);
    write_project(fresh, false, false);
    write_project(damaged, true, true);
    ASSERT_FALSE(HasFatalFailure());

    int errors = 0;
    int opened = 0;
    QStringList messages;
    // The lambdas below run on this thread, and only while the test body lasts.
    QObject listening;
    QObject::connect(item, &QmlVistelItem::error, &listening, [&](const QString& text) {
        ++errors;
        ADD_FAILURE() << text.toStdString();
    });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &listening, [&] { ++opened; });
    QObject::connect(item, &QmlVistelItem::user_message, &listening, [&](QString text, bool) { messages << text; });

    // The expected pictures, by the net, at the levels a view may show;
    // computed before any project opens in the window.
    std::map<std::pair<int, int>, std::unique_ptr<ZGeneralPixelMap>> expected;
    const QString sources[2] = {toned, fresh};
    for (int which = 0; which < 2; ++which)
        for (int level = 0; level < 3; ++level)
            expected[{which, level}] = render_tone_project(sources[which], level);
    ASSERT_TRUE(expected[std::make_pair(0, 1)] && expected[std::make_pair(1, 1)]);
    EXPECT_FALSE(expected[std::make_pair(0, 1)]->is_similar(*expected[std::make_pair(1, 1)], 0))
        << "the brushed project is recoloured";
    // Messages about Selective Tone (others, such as missing vision data,
    // depend on the machine).
    auto told = [&] {
        int n = 0;
        for (const QString& text : messages)
            n += text.contains(QStringLiteral("Selective Tone")) ? 1 : 0;
        return n;
    };
    ASSERT_EQ(told(), 0);

    // Opens a project and waits until the refined view shows the expected
    // pixels at its level: exactly, or within a mean difference per sample
    // (a palette sampled afresh depends on the level first computed).
    auto shows = [&](const QString& project, int which, double tolerance) {
        const int before = opened;
        item->load_image(QUrl::fromLocalFile(project).toString());
        if (!wait_until([&] { return opened > before; }, 30000))
            return false;
        double different = -1.0;
        const bool same = wait_until(
            [&] {
                std::unique_ptr<ZGeneralPixelMap> shown;
                ZIntRect rect;
                int level = -1;
                {
                    QMutexLocker lock(item->inq_display_mutex());
                    if (item->is_showing_original() || item->is_refine_pending() || !item->inq_view_map())
                        return false;
                    level = item->inq_last_level();
                    rect = item->inq_last_view_rect();
                    if (level < 0 || level > 2 || rect.is_empty())
                        return false;
                    shown.reset(item->inq_view_map()->clone());
                }
                const ZGeneralPixelMap* e = expected[{which, level}].get();
                const int x0 = rect.x0 >> level;
                const int y0 = rect.y0 >> level;
                if (!e || x0 + shown->inq_width() > e->inq_width() || y0 + shown->inq_height() > e->inq_height())
                    return false;
                double total = 0.0;
                bool exact = true;
                for (int y = 0; y < shown->inq_height(); ++y)
                    for (int x = 0; x < shown->inq_width(); ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int d = std::abs(shown->inq_row(y)[4 * x + c] - e->inq_row(y0 + y)[4 * (x0 + x) + c]);
                            total += d;
                            exact = exact && d == 0;
                        }
                different = total / (3.0 * shown->inq_width() * shown->inq_height());
                return tolerance == 0.0 ? exact : different <= tolerance;
            },
            30000);
        EXPECT_TRUE(same) << "mean difference " << different;
        return same;
    };

    EXPECT_TRUE(shows(toned, 0, 0.0));
    EXPECT_EQ(told(), 0) << messages.join(" | ").toStdString();
    EXPECT_EQ(errors, 0);

    // The damaged project: one message, the photo as a fresh operation
    // shows it, no error.
    EXPECT_TRUE(shows(damaged, 1, 1.5));
    wait_until([&] { return told() > 0; }, 5000);
    wait_until([] { return false; }, 500);
    EXPECT_EQ(told(), 1) << messages.join(" | ").toStdString();
    EXPECT_EQ(errors, 0);
}
