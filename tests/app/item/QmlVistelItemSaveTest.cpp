// Saving through the image item, one editor cycle at a time on the test
// thread: the requests end with work_done, the open file and the modified
// state follow, failures are the user's message, and a file that cannot be
// opened leaves the open edit as it was.
#include "registration/AllOpsRegistration.h"
#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/sections/EditorSectionGeneric.h"
#include "foundation/streams/ZData.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUndoStack>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Runs a QmlVistelItem with no window and checks what it reports while saving, exporting and
// opening files. Each test queues requests on the item, calls run_editor_cycle to carry them out,
// then reads the signals that SetUp's lambdas gathered in done, errors, progress and
// modified_signals. These lists grow through a whole test, so a test clears them before it counts
// a new stage. The edit helper needs the editor that SetUp's load brings up, and gives the tests
// something to save, undo or lose.
class ItemSaveTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here also keeps the test body from running, so the tests may rely
    // on an open photo and a valid temporary folder.
    void SetUp() override
    {
        register_all_ops();
        if (!QFile::exists(example_photo()))
            GTEST_SKIP() << "the example photo is missing";
        ASSERT_TRUE(dir.isValid());
        // Connected without a context object, so the lambdas run directly in the emitting thread.
        // With the cycle on the test thread, the lists are filled by the time run_editor_cycle
        // returns.
        QObject::connect(&item, &QmlVistelItem::error, [this](QString text) { errors << text; });
        QObject::connect(&item, &QmlVistelItem::work_done,
                         [this](bool ok, QString message) { done.emplace_back(ok, message); });
        QObject::connect(&item, &QmlVistelItem::work_progress, [this](double f) { progress << f; });
        QObject::connect(&item, &QmlVistelItem::modified_changed, [this] { ++modified_signals; });
        item.load_image(example_photo());
        ASSERT_TRUE(item.run_editor_cycle());
        ASSERT_NE(editor(), nullptr);
    }

    // Asked of the item each time and not kept, so a test that holds an earlier pointer can tell
    // whether the item has changed its editor. The cast is unchecked.
    VistelEditor* editor() const { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
    QString file(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // An undoable edit of the open photo, carried out as the window makes
    // it: a Tone between the picture and the end, then its amount set
    // through the request queue.
    void edit(float amount)
    {
        OperationNet* net = editor()->inq_main_net();
        PixelMapOperation* end = editor()->inq_main_chain_end();
        // Only the first call wires the operation in; later calls just set its amount. The tone
        // takes over the end's present source before the end is pointed at the tone. The other way
        // round, inq_input_source(0) would answer the tone itself.
        if (!tone) {
            tone = net->add_operation(OpTypeIds::brighten, 0, 0, nullptr);
            ASSERT_NE(tone, nullptr);
            net->set_input(tone, end->inq_input_source(0), 0, 0);
            net->set_input(end, tone, 0, 0);
        }
        item.set_float_parameter(dynamic_cast<ParameterTyped<float>*>(tone->inq_parameter(1)), amount);
        // An ASSERT leaves only this helper, not the test that called it, which is why callers
        // wrap edit in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(item.run_editor_cycle());
    }

    QmlVistelItem item;
    QTemporaryDir dir;
    QStringList errors;
    std::vector<std::pair<bool, QString>> done;
    QList<double> progress;
    int modified_signals = 0;
    // Null until the first edit. It belongs to the net of the photo open at that time, so it can
    // be used again only while that net stays open, as it must across a save.
    PixelMapOperation* tone = nullptr;
};

TEST_F(ItemSaveTest, ProjectSaveMakesTheProjectTheOpenFileAndClearsTheMark)
{
    EXPECT_EQ(item.inq_file_path(), example_photo());
    EXPECT_FALSE(item.is_modified());
    ASSERT_NO_FATAL_FAILURE(edit(0.4f));
    EXPECT_TRUE(item.is_modified());
    // The signal tells of a change of the mark, not of each step: wiring the tone and setting its
    // amount together give one.
    EXPECT_EQ(modified_signals, 1);

    const QString project = file(QStringLiteral("edit.kx"));
    item.save_project(project);
    ASSERT_TRUE(item.run_editor_cycle());
    // Fatal, because done[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].first) << done[0].second.toStdString();
    EXPECT_TRUE(QFile::exists(project));
    EXPECT_EQ(item.inq_file_path(), project);
    EXPECT_FALSE(item.is_modified());
    EXPECT_EQ(modified_signals, 2);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);

    // The mark follows the stack: an edit sets it, its undo clears it again.
    ASSERT_NO_FATAL_FAILURE(edit(0.7f));
    EXPECT_TRUE(item.is_modified());
    // Goes back to the saved state, not to the untouched photo: the 0.4 edit is in the project, so
    // the mark clears with that edit still in place.
    item.undo();
    ASSERT_TRUE(item.run_editor_cycle());
    EXPECT_FALSE(item.is_modified());
    // The four changes: edit to 0.4 sets the mark (1), the save clears it (2), edit to 0.7 sets it
    // (3), the undo clears it (4).
    EXPECT_EQ(modified_signals, 4);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ItemSaveTest, FailuresAreTheUsersMessageNotARestart)
{
    ASSERT_NO_FATAL_FAILURE(edit(0.4f));
    // Refused before any work: nothing is queued.
    item.export_image(file(QStringLiteral("picture.png")), 90, 8);
    item.save_project(file(QStringLiteral("project.bak")));
    EXPECT_EQ(item.inq_queue_length(), 0);
    // No cycle has run since the two calls, so both answers were emitted from within them, in the
    // order of the calls.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FALSE(done[0].first);
    EXPECT_TRUE(done[0].second.contains(QStringLiteral(".jpg"))) << done[0].second.toStdString();
    EXPECT_TRUE(done[0].second.contains(QStringLiteral(".tif"))) << done[0].second.toStdString();
    EXPECT_FALSE(done[1].first);
    EXPECT_TRUE(done[1].second.contains(QStringLiteral(".kx")));
    done.clear();

    // The writers' failures on the editor thread, with the path and reason.
    const QString nowhere = file(QStringLiteral("no/such/folder"));
    item.save_project(nowhere + QStringLiteral("/project.kx"));
    item.export_image(nowhere + QStringLiteral("/picture.jpg"), 90, 8);
    // This target goes in as a file URL, the two above as plain paths; both forms must end in a
    // message with the folder's path.
    item.export_image(QUrl::fromLocalFile(nowhere + QStringLiteral("/picture.tif")).toString(), 90, 16);
    ASSERT_TRUE(item.run_editor_cycle());
    // All three were queued before one cycle, so a failed request must not stop those behind it.
    ASSERT_EQ(done.size(), 3u);
    for (const auto& d : done) {
        EXPECT_FALSE(d.first);
        EXPECT_TRUE(d.second.contains(nowhere)) << d.second.toStdString();
        EXPECT_TRUE(d.second.contains(QStringLiteral("does not exist"))) << d.second.toStdString();
        EXPECT_FALSE(d.second.contains(QStringLiteral("restart"))) << d.second.toStdString();
        EXPECT_FALSE(d.second.contains(QStringLiteral("Error"))) << d.second.toStdString();
    }
    done.clear();

    // A folder that is there but takes no files: said so, in words.
    QString locked = file(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // Tries to create a file instead of reading the permission bits, which do not bind every user.
    // The probe is removed again, so the folder stays as it was.
    auto takes_files = [](const QString& folder) {
        QFile probe(folder + QStringLiteral("/probe"));
        const bool made = probe.open(QIODevice::WriteOnly);
        if (made)
            probe.remove();
        return made;
    };
    // Permissions do not stop the superuser: a system folder does.
    if (takes_files(locked))
        locked = QStringLiteral("/sys");
    // Where neither folder refuses files, this part is passed over.
    if (QDir(locked).exists() && !takes_files(locked)) {
        item.export_image(locked + QStringLiteral("/picture.jpg"), 90, 8);
        item.export_image(locked + QStringLiteral("/picture.tif"), 90, 8);
        item.save_project(locked + QStringLiteral("/project.kx"));
        ASSERT_TRUE(item.run_editor_cycle());
        ASSERT_EQ(done.size(), 3u);
        for (const auto& d : done) {
            EXPECT_FALSE(d.first);
            EXPECT_TRUE(d.second.contains(QStringLiteral("The folder %1 cannot be written to").arg(locked)))
                << d.second.toStdString();
            EXPECT_FALSE(d.second.contains(QStringLiteral("Error"))) << d.second.toStdString();
            // QString::contains minds the case by default, so the check for "Error" above does not
            // cover this spelling.
            EXPECT_FALSE(d.second.contains(QStringLiteral("error:"))) << d.second.toStdString();
        }
    }
    // The path is built afresh because locked may name the system folder by now.
    QFile::setPermissions(file(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Neither the refused project name nor the failed project saves may clear the mark or change
    // the open file.
    EXPECT_TRUE(item.is_modified());
    EXPECT_EQ(item.inq_file_path(), example_photo());

    // The editor is sound: the next export is written.
    done.clear();
    item.export_image(file(QStringLiteral("picture.jpg")), 80, 8);
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].first) << done[0].second.toStdString();
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("picture.jpg"))));
    EXPECT_TRUE(item.is_modified()) << "an export saves no project";
}

TEST_F(ItemSaveTest, CancelledExportEndsWithNothingWritten)
{
    // A cancel asked before the request runs stops it as one asked during it.
    item.export_image(file(QStringLiteral("picture.jpg")), 90, 8);
    item.cancel_work();
    ASSERT_TRUE(item.run_editor_cycle());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].first);
    EXPECT_TRUE(done[0].second.contains(QStringLiteral("cancelled"))) << done[0].second.toStdString();
    // Nothing else is put in the folder in this test, so an empty listing means that not even a
    // partial file was left.
    EXPECT_TRUE(files_in(dir.path()).isEmpty());

    // A new request starts uncancelled.
    item.export_image(file(QStringLiteral("picture.jpg")), 90, 8);
    ASSERT_TRUE(item.run_editor_cycle());
    // done was not cleared: the first entry is the cancelled export, the second this one to the
    // same path.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(done[1].first) << done[1].second.toStdString();
}

TEST_F(ItemSaveTest, FileThatCannotBeOpenedLeavesTheEditAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(edit(0.4f));
    // With two edits, one undo below still leaves the first in place, so the mark must stay set
    // after it.
    ASSERT_NO_FATAL_FAILURE(edit(0.5f));
    VistelEditor* open_editor = editor();
    const int steps = open_editor->inq_main_net()->inq_undo_stack()->count();
    const int index = open_editor->inq_main_net()->inq_undo_stack()->index();
    const QSize size = item.inq_source_size();
    ASSERT_TRUE(item.is_modified());

    const ZData magic = OpWriter::inq_op_net_magic();
    // Built with an explicit length, so a zero byte in the magic would not end it early. The same
    // holds for the two tails below that begin with a zero byte, which would otherwise come out
    // empty.
    const QByteArray head(reinterpret_cast<const char*>(magic.inq_data()), int(magic.inq_size()));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"damaged.kx", QByteArray("not a project at all")},
        {"later.kx", head + QByteArray("\x00\x07", 2)},
        {"cut.kx", head + QByteArray("\x00\x00\x00", 3)},
        {"damaged.jpg", QByteArray("\xff\xd8\xff\xe0 cut short")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closed before the load, so that the buffered bytes are on disk when the item reads them.
        f.close();
        errors.clear();
        // A request queued behind the open is kept for the edit.
        item.load_image(path);
        item.undo();
        ASSERT_TRUE(item.run_editor_cycle());
        EXPECT_EQ(editor(), open_editor);
        EXPECT_EQ(item.inq_source_size(), size);
        EXPECT_EQ(item.inq_file_path(), example_photo());
        EXPECT_EQ(open_editor->inq_main_net()->inq_undo_stack()->count(), steps);
        // The undo was queued behind the failing open, yet it took one step back on the old edit.
        // The count above stays the same because an undone step is kept for redo.
        EXPECT_EQ(open_editor->inq_main_net()->inq_undo_stack()->index(), index - 1);
        EXPECT_TRUE(item.is_modified());
        // Puts the step back, so that each case starts from the same index.
        item.redo();
        ASSERT_TRUE(item.run_editor_cycle());
        EXPECT_EQ(open_editor->inq_main_net()->inq_undo_stack()->index(), index);
        for (const QString& e : errors)
            EXPECT_FALSE(e.contains(QStringLiteral("restart"))) << e.toStdString();
        if (QString::fromLatin1(c.name).endsWith(QLatin1String(".kx"))) {
            // Only the project files are held to exactly one error naming the path; for the JPEG
            // the loop checks just the wording of whatever errors come.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
        }
    }
}

TEST_F(ItemSaveTest, AfterAFileThatCannotBeOpenedTheOpenEditorsPreviewsAreServed)
{
    // A section of the open editor with one preset on disk.
    const QString presets =
        QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) + QStringLiteral("/Presets");
    // Presets left by an earlier run would upset the count of one expected below.
    QDir(presets).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(presets + QStringLiteral("/Water")));
    QFile preset(presets + QStringLiteral("/Water/a.preset"));
    ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
    // The file stays empty; being there is enough for the section to count it.
    preset.close();
    // A net of its own, so the section's operation is no part of the open photo's net. It must
    // last as long as the checks that use the section.
    auto side = std::make_unique<OperationNet>("Side", 1);
    PixelMapOperation* out = side->add_operation(OpTypeId(1), 0, 0, nullptr);
    PixelMapOperation* none = nullptr;
    int position = 0;
    auto* water = new EditorSectionGeneric(QStringLiteral("Water"), &item, out, 3);
    editor()->insert_section_pair(position, water, out, nullptr, none);
    ASSERT_EQ(water->inq_n_presets(), 1);

    PresetPreviewImageProvider provider;
    // Clears waiting requests first, so the one taken is the one just made, and answers the
    // section the provider found for it. The returned image is of no interest here.
    const auto asked_section = [&] {
        PresetPreviewImageProvider::clear_requests();
        provider.requestImage(QStringLiteral("Water/0"), nullptr, QSize());
        return PresetPreviewImageProvider::take_request().section;
    };
    // The starting point: without it, the same check after the failed open would not show that
    // anything was kept.
    ASSERT_EQ(asked_section(), water);
    const QString path = file(QStringLiteral("damaged.jpg"));
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The space after \xe0 is needed: a hex escape runs on over every hex digit, so the c of "cut"
    // would be read into it.
    damaged.write(QByteArray("\xff\xd8\xff\xe0 cut short"));
    damaged.close();
    item.load_image(path);
    ASSERT_TRUE(item.run_editor_cycle());
    // Confirms that the open did fail, without which the next check would say nothing about a
    // failed open.
    ASSERT_EQ(item.inq_file_path(), example_photo());
    EXPECT_EQ(asked_section(), water) << "the failed opening took the previews away";
    // This folder lies outside the temporary one, so it is not removed along with it.
    QDir(presets).removeRecursively();
}

} // namespace
