// Saving in the window: the export with its progress and Cancel, the title's
// mark, and the question asked before unsaved changes would be dropped, each
// answer as the user gives it.
#include "app/editor/VistelEditor.h"
#include "app/item/EditorRequest.h"
#include "app/item/QmlVistelItem.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace {

// What the item reports of the saves while the object lives.
class WindowSave {
public:
    explicit WindowSave(QmlVistelItem* item)
    {
        QObject::connect(item, &QmlVistelItem::work_done, &context, [this](bool ok, QString message) {
            ++done;
            last_ok = ok;
            last_message = message;
        });
        QObject::connect(item, &QmlVistelItem::work_progress, &context,
                         [this](double f) { most = std::max(most, f); });
    }
    QObject context;
    int done = 0;
    bool last_ok = false;
    QString last_message;
    double most = 0.0;
};

VistelEditor* editor_of(QmlVistelItem* item)
{
    return static_cast<VistelEditor*>(item->inq_vistel_editor());
}

// An edit of the open photo: a Tone put in while the editor is held (the
// editor thread then does nothing), its amount changed through the queue as
// a slider changes it.
bool edit(QmlVistelItem* item, float amount)
{
    VistelEditor* editor = editor_of(item);
    if (!editor)
        return false;
    ParameterTyped<float>* parameter = nullptr;
    {
        QMutexLocker hold(&editor->editor_mutex);
        OperationNet* net = editor->inq_main_net();
        PixelMapOperation* end = editor->inq_main_chain_end();
        PixelMapOperation* tone = net->add_operation(OpTypeIds::brighten, 0, 0, nullptr);
        if (!tone)
            return false;
        net->set_input(tone, end->inq_input_source(0), 0, 0);
        net->set_input(end, tone, 0, 0);
        parameter = dynamic_cast<ParameterTyped<float>*>(tone->inq_parameter(1));
    }
    item->set_float_parameter(parameter, amount);
    return wait_until([&] { return item->is_modified(); }, 10000);
}

// The window's title, once the queued notifications have reached QML.
::testing::AssertionResult title_becomes(QQuickView* view, const QString& title)
{
    if (wait_until([&] { return view->title() == title; }, 10000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the title is " << view->title().toStdString();
}

void click(QObject* button)
{
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "clicked");
}

TEST_F(WindowTest, ExportWithAChosenNameWritesThePictureWithProgress)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    QTemporaryDir dir;
    WindowSave save(item);
    ASSERT_TRUE(open_and_wait(example_photo()));
    EXPECT_TRUE(title_becomes(view.get(), QStringLiteral("by_the_water.jpg - Orvenna")));
    QObject* button = find("export_button");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(wait_until([&] { return button->property("enabled").toBool(); }, 5000));

    const QString target = dir.path() + QStringLiteral("/exported.tif");
    find("export_format")->setProperty("currentIndex", 1);
    call("export_to", QUrl::fromLocalFile(target).toString());
    ASSERT_TRUE(wait_until([&] { return save.done == 1; }, 60000));
    EXPECT_TRUE(save.last_ok) << save.last_message.toStdString();
    EXPECT_EQ(save.most, 1.0);
    EXPECT_TRUE(wait_until([&] { return !view->rootObject()->property("working").toBool(); }, 5000));
    EXPECT_EQ(view->rootObject()->property("work_fraction").toDouble(), 1.0);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(files_in(dir.path()), QStringList{QStringLiteral("exported.tif")});
    EXPECT_TRUE(title_becomes(view.get(), QStringLiteral("by_the_water.jpg - Orvenna"))) << "an export saves no project";
}

TEST_F(WindowTest, CancelEndsTheExportWithNothingWritten)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    QTemporaryDir dir;
    WindowSave save(item);
    ASSERT_TRUE(open_and_wait(example_photo()));
    const QString target = dir.path() + QStringLiteral("/exported.jpg");
    {
        // The editor is held, so the export cannot have ended before the
        // Cancel button is pressed, however the threads run.
        QMutexLocker hold(&editor_of(item)->editor_mutex);
        call("export_to", target);
        ASSERT_TRUE(find("work_bar")->property("visible").toBool());
        click(find("work_cancel"));
    }
    ASSERT_TRUE(wait_until([&] { return save.done == 1; }, 60000));
    EXPECT_FALSE(save.last_ok);
    EXPECT_TRUE(files_in(dir.path()).isEmpty()) << files_in(dir.path()).join(' ').toStdString();
    QObject* text = find("message_text");
    ASSERT_TRUE(wait_until([&] { return text->property("text").toString().contains(QStringLiteral("cancelled")); },
                           5000));
}

TEST_F(WindowTest, OpeningAnotherFileAsksFirstAndFollowsTheAnswer)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    QTemporaryDir dir;
    const QString other = dir.path() + QStringLiteral("/other.jpg");
    ASSERT_TRUE(QFile::copy(example_photo(), other));
    const QString project = dir.path() + QStringLiteral("/edit.kx");
    QObject* question = find("unsaved_dialog");
    ASSERT_NE(question, nullptr);

    for (const char* answer : {"unsaved_save", "unsaved_discard", "unsaved_cancel"}) {
        SCOPED_TRACE(answer);
        WindowSave save(item);
        ASSERT_TRUE(open_and_wait(example_photo()));
        call("save_project_to", project);
        ASSERT_TRUE(wait_until([&] { return save.done == 1; }, 30000));
        ASSERT_TRUE(save.last_ok) << save.last_message.toStdString();
        EXPECT_TRUE(title_becomes(view.get(), QStringLiteral("edit.kx - Orvenna")));
        const QByteArray saved = file_bytes(project);
        ASSERT_TRUE(edit(item, 0.45f));
        ASSERT_TRUE(title_becomes(view.get(), QStringLiteral("edit.kx * - Orvenna")));

        call("open_file", other);
        ASSERT_TRUE(question->property("visible").toBool());
        // Other requests may still be on their way from the edit; none
        // opens a file.
        EXPECT_EQ(item->inq_n_queued(ER_LOAD_FILE), 0) << "the file was opened without asking";
        click(find(answer));
        if (QLatin1String(answer) == QLatin1String("unsaved_cancel")) {
            EXPECT_EQ(item->inq_n_queued(ER_LOAD_FILE), 0);
            EXPECT_EQ(item->inq_file_path(), project);
            EXPECT_TRUE(item->is_modified());
            EXPECT_EQ(file_bytes(project), saved);
            continue;
        }
        ASSERT_TRUE(wait_until([&] { return item->inq_file_path() == other; }, 30000));
        EXPECT_FALSE(item->is_modified());
        if (QLatin1String(answer) == QLatin1String("unsaved_save")) {
            // The save's report is queued to this thread before the other
            // file is opened, but may still be on its way.
            EXPECT_TRUE(wait_until([&] { return save.done == 2; }, 10000)) << save.done;
            EXPECT_NE(file_bytes(project), saved) << "the edit was not written";
            VistelEditor reopened(nullptr);
            ASSERT_EQ(reopened.load(project), 1);
            const QList<PixelMapOperation*>& ops = reopened.inq_main_net()->inq_operations();
            EXPECT_TRUE(std::any_of(ops.begin(), ops.end(),
                                    [](PixelMapOperation* op) { return op->inq_type_id() == OpTypeIds::brighten; }))
                << "the Tone is not in the project";
        } else {
            EXPECT_EQ(file_bytes(project), saved);
        }
        ASSERT_TRUE(title_becomes(view.get(), QStringLiteral("other.jpg - Orvenna")));
    }
}

// Labels, then the Edit step, whose sections clear the undo history: the
// labels are still unsaved work and closing the window asks first. After a
// save, a label of a new class, whose section joins the list when the Edit
// step opens again, asks again.
TEST_F(WindowTest, ClosingAfterLabelsAndTheEditStepAsksFirst)
{
    VistelEditor* editor = nullptr;
    open_wallpaper_in_edit_step(editor);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NE(editor, nullptr);
    QObject* question = find("unsaved_dialog");
    ASSERT_NE(question, nullptr);
    // Closing asks, and Cancel keeps the window open.
    const auto close_asks = [&] {
        settle();
        view->close();
        const bool asked = question->property("visible").toBool();
        if (asked)
            click(find("unsaved_cancel"));
        return asked && view->isVisible();
    };
    EXPECT_TRUE(item->is_modified());
    EXPECT_TRUE(close_asks()) << "after the labels and the Edit step";

    QTemporaryDir dir;
    WindowSave save(item);
    call("save_project_to", dir.filePath(QStringLiteral("lake.kx")));
    ASSERT_TRUE(wait_until([&] { return save.done == 1; }, 30000));
    ASSERT_TRUE(save.last_ok) << save.last_message.toStdString();
    ASSERT_TRUE(wait_until([&] { return !item->is_modified(); }, 10000));

    const int sections = editor->inq_n_sections();
    QObject* scene = find("scene_button");
    QObject* edit = find("edit_button");
    ASSERT_TRUE(scene && edit);
    QMetaObject::invokeMethod(scene, "toggle");
    QMetaObject::invokeMethod(scene, "toggled");
    const LabelSnapshot labels = editor->inq_label_snapshot();
    const int n_labels = editor->inq_n_labels();
    editor->add_label(labels.width * 3 / 4, labels.height / 2, QStringLiteral("Building"));
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_labels() > n_labels; }, 30000));
    settle();
    QMetaObject::invokeMethod(edit, "toggle");
    QMetaObject::invokeMethod(edit, "toggled");
    ASSERT_TRUE(wait_until([&] { return editor->inq_n_sections() == sections + 1; }, 60000))
        << editor->inq_n_sections();
    EXPECT_TRUE(close_asks()) << "after a new class's section";
    EXPECT_TRUE(title_becomes(view.get(), QStringLiteral("lake.kx * - Orvenna")));
}

} // namespace
