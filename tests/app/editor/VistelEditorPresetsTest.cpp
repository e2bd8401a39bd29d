// Presets of the editor's sections on the example photo: applying a preset
// (one undo step; the Global reset and Global presets start from the
// initial values; records go to the section they name; damaged and
// missing files), saving one (new names, the clash question and its
// answers, updates that keep other sections' records, failed writes that
// keep the old file), and the names that are refused.
#include "app/editor/PresetPrompt.h"
#include "app/editor/VistelEditor.h"
#include "app/presets/PresetDataReader.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/EditorSectionGeneric.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/PresetEntry.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/source/LoadImageOp.h"
#include "tests/app/support/TestMessageWatch.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/sections/support/SectionTestFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

// Answers the save question as told and keeps what it was asked.
class AnsweringPrompt : public PresetPrompt {
public:
    explicit AnsweringPrompt(Answer answer) : answer(answer) {}
    Answer ask(const QString& title, const QString& text, const QString& update_button,
               const QString& save_as_button) override
    {
        // Each question adds four strings, so the indexes into asked are fixed: 0 to 3 are the
        // title, text, update button and save-as button of the first question, 4 to 7 those of the
        // second. asked.value(6) is therefore the second question's update button.
        asked << title << text << update_button << save_as_button;
        // The hook runs before the answer is returned, so a test sees the editor in the state it
        // has while the question is open.
        if (while_asking)
            while_asking();
        return answer;
    }
    // Public and not const: a test holds the prompt through a shared pointer and may change the
    // answer between two saves.
    Answer answer;
    std::function<void()> while_asking;
    QStringList asked;
};

// Counts what the editor asks of the editor thread after an application,
// and keeps the invocations it queues for the test to carry out.
class CountingNetEditor : public RecordingNetEditor {
public:
    void request_render() override { ++renders; }
    void notify_parameters_changed() override { ++notifications; }
    // Nothing runs here. Only the pointers are stored, so the object and the method name must stay
    // valid until the test invokes them.
    void queue_invoke(QObject* object, const char* method, bool) override { invocations.push_back({object, method}); }
    int renders = 0;
    int notifications = 0;
    std::vector<std::pair<QObject*, const char*>> invocations;
};

// The function returns void because ASSERT_TRUE needs that. A failed open ends only this helper,
// and the calling test goes on with the failure recorded.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    // The parent folders are made first, since QFile opens a file for writing but creates no
    // folder on the way to it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString user_presets()
{
    // Qt lists the user's writable location first, which is why entry 0 is the one taken.
    return QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) + QStringLiteral("/Presets");
}

// The example photo with three sections in the main net: Water (a Generic
// section), Whole Picture and Global Presets; their presets come from the
// user's "Presets", seeded from a data folder of the test's own.
class VistelEditorPresetsTest : public SectionTestFixture {
protected:
    // The base fixture comes first, then the data folder is set and presets left by an earlier run
    // are removed. All this precedes the first editor, because the user's folder is seeded only
    // once and a leftover one would hide what the test ships.
    void SetUp() override
    {
        SectionTestFixture::SetUp();
        ASSERT_TRUE(data.isValid());
        set_data_directory(ZFilePath(data.path(), true));
        QDir(user_presets()).removeRecursively();
    }
    void TearDown() override
    {
        // The photos go before the base fixture is torn down, because their sections were given
        // the address of its editor.
        start_over();
        SectionTestFixture::TearDown();
    }

    // The photos close and the user's presets go, so that the next photo
    // seeds them again from what is shipped.
    void start_over()
    {
        // The order matters: the editors go first, then whatever they left to deleteLater, and
        // only then the folder they list their presets from. What was shipped to the data folder
        // stays.
        editors.clear();
        // The null receiver means all objects. No event loop runs between the steps of a test, so
        // pending deferred deletions have to be delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir(user_presets()).removeRecursively();
    }
    // The stream of a Water section whose contrast is value, made on a
    // photo that then closes.
    QByteArray water_preset(float value)
    {
        Photo& maker = open_photo();
        set_contrast(maker.water, value);
        // The bytes are taken before start_over, which destroys the photo and leaves maker
        // dangling.
        const QByteArray bytes = preset_bytes({maker.water});
        start_over();
        return bytes;
    }
    // A shipped preset file (before the first editor seeds the user's).
    void ship(const QString& relative, const QByteArray& bytes = QByteArray())
    {
        // The path is relative to the shipped "Presets", as in "Water/Calm.preset". With no bytes
        // given the file is empty: it is still listed by its section, but reading it fails.
        write_bytes(data.path() + QStringLiteral("/Presets/") + relative, bytes);
    }

    // Only the editor is owned here. The section pointers are plain ones, valid as long as the
    // photo is open, and the tests never delete them.
    struct Photo {
        std::unique_ptr<VistelEditor> editor;
        EditorSectionGeneric* water = nullptr;
        EditorSectionGeneric* picture = nullptr;
        EditorSectionGlobal* global = nullptr;
        QList<EditorSectionGeneric*> extra;
    };
    // extra_water: a second section also called "Water".
    Photo& open_photo(bool extra_water = false)
    {
        auto photo = std::make_unique<Photo>();
        photo->editor = std::make_unique<VistelEditor>(&counter);
        VistelEditor& ed = *photo->editor;
        // EXPECT and not ASSERT, because this function returns a value. The load comes before the
        // sections are made, since each of them is built on the load operation it yields.
        EXPECT_EQ(ed.load(example_photo()), 0);
        PixelMapOperation* out = ed.inq_load_op();
        PixelMapOperation* none = nullptr;
        int position = 0;
        auto add = [&](EditorSection* section) { ed.insert_section_pair(position, section, out, nullptr, none); };
        photo->water = new EditorSectionGeneric(QStringLiteral("Water"), &editor, out, 3);
        add(photo->water);
        // The extra section is added after photo.water, so photo.water stays the first one of that
        // name.
        if (extra_water) {
            photo->extra << new EditorSectionGeneric(QStringLiteral("Water"), &editor, out, 4);
            add(photo->extra.back());
        }
        photo->picture = new EditorSectionPicture(&editor, out);
        add(photo->picture);
        photo->global = new EditorSectionGlobal(&editor, out);
        add(photo->global);
        // The vector holds pointers, so a Photo stays where it is when the vector grows. A
        // reference returned earlier remains good when a second photo is opened, until start_over.
        editors.push_back(std::move(photo));
        return *editors.back();
    }

    // The parameter is looked up by name in the section's recolor operation. The result is null if
    // there is none or if it is not a float; the two helpers below use it unchecked and so rely on
    // a section that has one.
    static ParameterTyped<float>* contrast(EditorSectionGeneric* section)
    {
        return dynamic_cast<ParameterTyped<float>*>(
            EditorSection::find_parameter(section->inq_recolor(), QStringLiteral("Contrast")));
    }
    static float contrast_of(EditorSectionGeneric* section) { return contrast(section)->inq_value(); }
    static void set_contrast(EditorSectionGeneric* section, float value)
    {
        // The value goes through the net and not straight into the parameter, which makes the
        // change an undo step of its own. Tests that count undos have to include it.
        section->inq_recolor()->inq_net()->set_parameter(contrast(section), value);
    }
    // The stream of the sections' current values.
    static QByteArray preset_bytes(const QList<EditorSection*>& sections,
                                   const QList<PresetObjectData*>& kept = QList<PresetObjectData*>())
    {
        // The stream is written to a real file and read back, as the writer takes a ZWFile. The
        // folder disappears on return, so the bytes are read before that.
        QTemporaryDir dir;
        const ZFilePath path(dir.path() + QStringLiteral("/p.preset"));
        PresetWriter writer;
        // Records given here are written beside those of the sections, which lets a test make a
        // file that names a section the photo does not have.
        writer.preserved_entries = kept;
        for (EditorSection* section : sections)
            writer.add_section(section);
        ZWFile out;
        EXPECT_TRUE(out.open(path));
        writer.write_stream(out);
        out.close(true);
        return file_bytes(path.to_native_qstring());
    }
    static QList<PresetObjectData*> entries_of(const QString& path)
    {
        // The reader fills this list instead of changing any section. The entries are allocated
        // for the caller, who frees them with qDeleteAll.
        QList<PresetObjectData*> entries;
        ZRFile in;
        PresetDataReader reader(&entries);
        EXPECT_TRUE(in.open(ZFilePath(path)));
        EXPECT_EQ(reader.read_stream(in, true), 0);
        return entries;
    }
    static int index_of(EditorSection* section, const QString& name)
    {
        for (int i = 0; i < section->inq_n_presets(); ++i)
            if (section->inq_preset_name(i) == name)
                return i;
        // A name that is not listed gives -1, for which apply_preset does nothing. A misspelt or
        // missing preset then shows up as an unchanged value in the test's next expectation.
        return -1;
    }
    static QString file_of(EditorSection* section, const QString& name)
    {
        return VistelEditor::preset_file_path(section, name).to_native_qstring();
    }

    QTemporaryDir data;
    // Declared before editors and so destroyed after them: each editor holds the address of this
    // counter.
    CountingNetEditor counter;
    std::vector<std::unique_ptr<Photo>> editors;
};

TEST_F(VistelEditorPresetsTest, GlobalResetReadsNoFileAndOneUndoRevertsIt)
{
    // The shipped reset entry is empty: reading it would fail.
    ship(QStringLiteral("Global Presets/Reset To Original.preset"));
    Photo& photo = open_photo();
    // The initial values are read before anything is changed; they are what the reset has to bring
    // back.
    const float water0 = contrast_of(photo.water);
    const float picture0 = contrast_of(photo.picture);
    set_contrast(photo.water, 0.5f);
    set_contrast(photo.picture, -0.3f);
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);

    // Two sections change, yet the editor is to ask for one render and one notification, and to
    // leave no macro open. A macro left open would swallow the steps that follow.
    photo.editor->apply_preset(photo.global, index_of(photo.global, QStringLiteral("Reset To Original")));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FLOAT_EQ(contrast_of(photo.water), water0);
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), picture0);
    EXPECT_EQ(photo.editor->inq_main_net()->inq_macro_depth(), 0);
    EXPECT_EQ(counter.renders, 1);
    EXPECT_EQ(counter.notifications, 1);
    // A single undo must restore both contrasts, which shows that the reset of all sections is one
    // step on the stack.
    photo.editor->undo();
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.5f);
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), -0.3f);
}

TEST_F(VistelEditorPresetsTest, PresetRecordsGoToTheSectionsTheyName)
{
    Photo& maker = open_photo();
    set_contrast(maker.water, 0.25f);
    set_contrast(maker.picture, 0.75f);
    // Each stream holds the record of one section only, so that the tests below can tell the
    // section a preset belongs to from the section its record names.
    const QByteArray water_only = preset_bytes({maker.water});
    const QByteArray picture_only = preset_bytes({maker.picture});
    start_over();
    // "Reset To Original" is an ordinary name outside the Global section;
    // a Global preset names Water alone; a Water preset names the picture.
    ship(QStringLiteral("Water/Reset To Original.preset"), water_only);
    ship(QStringLiteral("Global Presets/Water Only.preset"), water_only);
    ship(QStringLiteral("Water/Picture Brighter.preset"), picture_only);
    Photo& photo = open_photo();
    const float water0 = contrast_of(photo.water);
    const float picture0 = contrast_of(photo.picture);
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);

    // Had the name been taken for the Global reset, the contrast would be back at its initial
    // value instead of 0.25.
    photo.editor->apply_preset(photo.water, index_of(photo.water, QStringLiteral("Reset To Original")));
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.25f);

    // The picture is moved off its initial value, as otherwise the reset done by the Global preset
    // could not be seen.
    set_contrast(photo.picture, -0.5f);
    photo.editor->apply_preset(photo.global, index_of(photo.global, QStringLiteral("Water Only")));
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.25f);
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), picture0) << "a section the Global preset leaves out starts over";

    // Water goes back to its initial value, so the check after the next preset can tell that a
    // Water preset naming only the picture leaves Water alone.
    set_contrast(photo.water, water0);
    photo.editor->apply_preset(photo.water, index_of(photo.water, QStringLiteral("Picture Brighter")));
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), 0.75f);
    EXPECT_FLOAT_EQ(contrast_of(photo.water), water0);
    EXPECT_EQ(errors.count(), 0);
    // One render for each of the three presets applied; the changes made through set_contrast add
    // none.
    EXPECT_EQ(counter.renders, 3);

    // The Global preset is one undo step, its reset and its records: three
    // undos (the Water preset, the contrast, the Global preset) go back to
    // before it.
    for (int i = 0; i < 3; ++i)
        photo.editor->undo();
    // Five steps were made: the first Water preset, picture to -0.5, the Global preset, Water to
    // its initial value, the last Water preset. Undoing three leaves the first two, hence -0.5 and
    // 0.25.
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), -0.5f);
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.25f);
}

TEST_F(VistelEditorPresetsTest, UnreadablePresetsReportTheFileAndRenderNothing)
{
    ship(QStringLiteral("Water/Empty.preset"));
    // The length is given because the data holds zero bytes, at which a plain conversion would
    // stop. The 13 are seven header bytes, the five zeros written out and the zero that ends the
    // literal.
    ship(QStringLiteral("Water/Other Header.preset"), QByteArray("!#OVN \n\0\0\0\0\0", 13));
    ship(QStringLiteral("Water/Gone.preset"));
    Photo& photo = open_photo();
    // The file is removed only after the photo is open, so the section still lists the name and
    // the failure comes from opening the file.
    ASSERT_TRUE(QFile::remove(file_of(photo.water, QStringLiteral("Gone"))));
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"Empty", "Error reading preset file %1"},
        {"Other Header", "Error reading preset file %1"},
        {"Gone", "Error: ZException: %1. Please restart the app."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        const QString name = QString::fromLatin1(c.name);
        photo.editor->apply_preset(photo.water, index_of(photo.water, name));
        // ASSERT, since the next line takes the first error and would read past the end of an
        // empty list.
        ASSERT_EQ(errors.count(), 1);
        const QString message = errors.at(0).at(0).toString();
        // Only the text before "%1" is compared. For "Gone" that is "Error: ZException: "; the
        // path, which differs from run to run, is checked by file name alone.
        const QString prefix = QString::fromLatin1(c.message).section(QStringLiteral("%1"), 0, 0);
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        EXPECT_TRUE(message.contains(name + QStringLiteral(".preset"))) << message.toStdString();
        // The macro must be closed on the failing path too, or later changes would be gathered
        // into it.
        EXPECT_EQ(photo.editor->inq_main_net()->inq_macro_depth(), 0);
    }
    EXPECT_EQ(counter.renders, 0);
    EXPECT_EQ(counter.notifications, 0);
}

TEST_F(VistelEditorPresetsTest, NullSectionsForeignSectionsAndBadIndexesDoNothing)
{
    ship(QStringLiteral("Water/One.preset"));
    Photo& photo = open_photo();
    // The stranger has the name and source of the real Water section but was never inserted into
    // this editor. A matching name alone is not enough for a preset to be applied.
    EditorSectionGeneric stranger(QStringLiteral("Water"), &editor, photo.editor->inq_load_op(), 3);
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    const int undo_count = photo.editor->inq_main_net()->inq_undo_stack()->count();
    photo.editor->apply_preset(nullptr, 0);
    photo.editor->apply_preset(&stranger, 0);
    // One preset is shipped for Water, so 0 is the only good index; -1 and 1 are the nearest ones
    // on either side.
    photo.editor->apply_preset(photo.water, -1);
    photo.editor->apply_preset(photo.water, 1);
    photo.editor->apply_preset_by_section_name(QStringLiteral("Sky"), 0);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(counter.renders, 0);
    // The stack's count is compared as well, because an empty macro would change no value but
    // still leave the user a step to undo.
    EXPECT_EQ(photo.editor->inq_main_net()->inq_undo_stack()->count(), undo_count);
}

TEST_F(VistelEditorPresetsTest, ASharedSectionNameAppliesToEachSectionOfIt)
{
    // The argument opens and closes a photo of its own first, so the preset is shipped before the
    // photo under test seeds the user's folder.
    ship(QStringLiteral("Water/Calm.preset"), water_preset(0.4f));
    Photo& photo = open_photo(true);
    photo.editor->apply_preset_by_section_name(QStringLiteral("Water"), 0);
    // The reader sends the records to the first section of the name, twice.
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.4f);
    // One render for each section called "Water", so the preset was applied twice.
    EXPECT_EQ(counter.renders, 2);
}

TEST_F(VistelEditorPresetsTest, TheFirstCallSeedsTheUsersPresetsOnce)
{
    ship(QStringLiteral("Global Presets/Reset To Original.preset"));
    ship(QStringLiteral("Water/categories.txt"), "Calm:Nature\n");
    // With no section and no name the path is the presets folder itself. The call is static, so
    // seeding needs no open photo.
    const ZFilePath folder = VistelEditor::preset_file_path(nullptr, QString());
    EXPECT_TRUE(QFile::exists(user_presets() + QStringLiteral("/Global Presets/Reset To Original.preset")));
    EXPECT_TRUE(QFile::exists(user_presets() + QStringLiteral("/Water/categories.txt")));
    EXPECT_EQ(QDir::cleanPath(folder.to_native_folder_qstring()), QDir::cleanPath(user_presets()));
    // Shipped after the seeding: the second call must find the user's folder in place and copy
    // nothing more, so that it does not undo what the user did there.
    ship(QStringLiteral("Water/Later.preset"));
    VistelEditor::preset_file_path(nullptr, QString());
    EXPECT_FALSE(QFile::exists(user_presets() + QStringLiteral("/Water/Later.preset")));
}

TEST_F(VistelEditorPresetsTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    // These cover both kinds of slash, a leading dot, a control character, and names that are
    // empty or only blanks.
    for (const char* bad : {"../x", "a/b", "..", ".x", "a\\b", "tab\there", "", "  "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(VistelEditor::preset_name_problem(QString::fromUtf8(bad)).isEmpty());
    }
    // Other scripts, an ampersand and a dot inside the name are allowed; only a dot at the start
    // is refused.
    for (const char* good : {"Sunset 2", "Небо над морем", "B&W", "a.b"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(VistelEditor::preset_name_problem(QString::fromUtf8(good)).isEmpty());
    }
    Photo& photo = open_photo();
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    const QStringList before = files_in(user_presets());
    photo.editor->save_preset(photo.water, QStringLiteral("../Escaped"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains(QStringLiteral("must not")));
    EXPECT_EQ(files_in(user_presets()), before);
    // From the Water folder, "../Escaped" would end up directly in the user's "Presets", so this
    // is where a stray file would be.
    EXPECT_FALSE(QFile::exists(user_presets() + QStringLiteral("/Escaped.preset")));
}

// ---- Saving -------------------------------------------------------------------------------------

TEST_F(VistelEditorPresetsTest, ANewNameIsWrittenWithoutAskingAndAppliesOnAnotherPhoto)
{
    Photo& photo = open_photo();
    // Cancel is the answer that would stop the save, so a question asked by mistake would also
    // show as a missing file.
    auto prompt = std::make_shared<AnsweringPrompt>(PresetPrompt::ANSWER_CANCEL);
    photo.editor->set_preset_prompt(prompt);
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    QSignalSpy listed(photo.water, &EditorSection::n_presets_changed_later);
    set_contrast(photo.water, 0.6f);
    // A new preset is listed last, so the old count is the index at which the new name is
    // expected.
    const int before = photo.water->inq_n_presets();
    // Set by hand so that the save can be seen to clear it: the new preset has no preview yet.
    photo.editor->previews_complete = true;
    photo.editor->save_preset(photo.water, QStringLiteral("Небо 2"));
    EXPECT_TRUE(prompt->asked.isEmpty());
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(listed.count(), 1);
    ASSERT_EQ(photo.water->inq_n_presets(), before + 1);
    EXPECT_EQ(photo.water->inq_preset_name(before), QStringLiteral("Небо 2"));
    EXPECT_TRUE(QFile::exists(user_presets() + QStringLiteral("/Water/Небо 2.preset")));
    EXPECT_FALSE(photo.editor->previews_complete);

    // The second photo lists its presets from the user's folder, so it finds the one just saved.
    // The first photo is still open.
    Photo& other = open_photo();
    other.editor->apply_preset(other.water, index_of(other.water, QStringLiteral("Небо 2")));
    EXPECT_FLOAT_EQ(contrast_of(other.water), 0.6f);
}

TEST_F(VistelEditorPresetsTest, AClashAsksAndSaveAsTakesTheNextFreeNumber)
{
    ship(QStringLiteral("Water/Sky 3.preset"), "old");
    ship(QStringLiteral("Water/Sunset.preset"), "old");
    ship(QStringLiteral("Water/Sunset 1.preset"), "old");
    ship(QStringLiteral("Global Presets/Mood.preset"), "old");
    Photo& photo = open_photo();
    auto prompt = std::make_shared<AnsweringPrompt>(PresetPrompt::ANSWER_SAVE_AS);
    photo.editor->set_preset_prompt(prompt);
    // While the question is open the editor thread and the preview
    // provider can take the editor's locks.
    int locks_free = 0;
    prompt->while_asking = [&] {
        // tryLock does not wait, so a lock held during the question shows as a count below 2
        // instead of hanging the test. Each lock taken is given back at once.
        for (QMutex* mutex : {&photo.editor->editor_mutex, &photo.editor->section_mutex})
            if (mutex->tryLock()) {
                ++locks_free;
                mutex->unlock();
            }
    };

    photo.editor->save_preset(photo.water, QStringLiteral("Sky 3"));
    // Checked right after the first save, as the hook stays in place and goes on counting in the
    // later ones.
    EXPECT_EQ(locks_free, 2);
    EXPECT_EQ(prompt->asked,
              (QStringList{QStringLiteral("Orvenna"),
                           QStringLiteral("<b>Sky 3</b> already exists.  Do you want to overwrite it or save it as "
                                          "<b>Sky 4</b>?"),
                           QStringLiteral("Update Sky 3"), QStringLiteral("Save as Sky 4")}));
    // Saving under the new name must leave the file that clashed as it was.
    EXPECT_EQ(file_bytes(file_of(photo.water, QStringLiteral("Sky 3"))), QByteArray("old"));
    EXPECT_TRUE(QFile::exists(file_of(photo.water, QStringLiteral("Sky 4"))));
    EXPECT_EQ(index_of(photo.water, QStringLiteral("Sky 4")), photo.water->inq_n_presets() - 1);

    // Cleared so that the indexes count from the next question again.
    prompt->asked.clear();
    photo.editor->save_preset(photo.water, QStringLiteral("Sunset"));
    // "Sunset" has no number, so counting starts at 1; "Sunset 1" is taken, which leaves 2.
    EXPECT_EQ(prompt->asked.value(3), QStringLiteral("Save as Sunset 2"));
    EXPECT_GE(index_of(photo.water, QStringLiteral("Sunset 2")), 0);

    prompt->asked.clear();
    prompt->answer = PresetPrompt::ANSWER_CANCEL;
    // The spies are made after the two real saves, so they see only the cancelled one, which must
    // report nothing and list nothing.
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    QSignalSpy listed(photo.global, &EditorSection::n_presets_changed_later);
    const QStringList before = files_in(user_presets() + QStringLiteral("/Global Presets"));
    photo.editor->save_preset(photo.global, QStringLiteral("Mood"));
    EXPECT_EQ(prompt->asked.value(1),
              QStringLiteral("<b>Mood</b> already exists.  Do you want to update it or save it as <b>Mood 1</b>?  "
                             "If you update the existing preset, any objects that are not in this image, but were "
                             "in the old preset, will be preserved"));
    EXPECT_EQ(files_in(user_presets() + QStringLiteral("/Global Presets")), before);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(listed.count(), 0);
}

TEST_F(VistelEditorPresetsTest, NextFreeNamesCountOnFromANumberedStem)
{
    QTemporaryDir dir;
    write_bytes(dir.path() + QStringLiteral("/Sunset 1.preset"), "x");
    write_bytes(dir.path() + QStringLiteral("/Road 7 2.preset"), "x");
    // A number after the last space is counted on from: "Road 7" gives 8, while "Road 7 1" tries
    // 2, finds it taken and gives 3. "-2" and "x" do not count as numbers, so " 1" is added;
    // "Trail " keeps its own blank and ends up with two.
    const struct {
        const char* stem;
        const char* next;
    } cases[] = {{"Sunset", "Sunset 2"}, {"Sky 3", "Sky 4"}, {"Road 7", "Road 8"}, {"Road 7 1", "Road 7 3"},
                 {"Late -2", "Late -2 1"}, {"Mist x", "Mist x 1"}, {"Trail ", "Trail  1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const ZFilePath path(dir.path() + QLatin1Char('/') + QString::fromLatin1(c.stem) + QStringLiteral(".preset"));
        EXPECT_EQ(VistelEditor::next_free_preset_name(path), QString::fromLatin1(c.next));
    }
}

TEST_F(VistelEditorPresetsTest, AnUpdateKeepsTheRecordsOfSectionsItDoesNotWrite)
{
    Photo& maker = open_photo();
    set_contrast(maker.water, 0.2f);
    set_contrast(maker.picture, 0.2f);
    // Records of a section this photo lacks.
    PresetObjectData sky{QStringLiteral("Sky"), {ZData(QByteArray("\0\0\0\7abc", 7))}};
    // The writer is handed the address of a local, so it must not take ownership of the records it
    // preserves.
    const QByteArray old_global = preset_bytes({maker.water, maker.picture}, {&sky});
    const QByteArray old_water = preset_bytes({maker.water, maker.picture});
    start_over();
    ship(QStringLiteral("Global Presets/Mood.preset"), old_global);
    ship(QStringLiteral("Water/Calm.preset"), old_water);
    Photo& photo = open_photo();
    auto prompt = std::make_shared<AnsweringPrompt>(PresetPrompt::ANSWER_UPDATE);
    photo.editor->set_preset_prompt(prompt);
    // Both new values differ from the 0.2 in the old files, so each value read later tells whether
    // its record was rewritten or kept.
    set_contrast(photo.water, 0.9f);
    set_contrast(photo.picture, -0.9f);
    const int n_global = photo.global->inq_n_presets();
    const int n_water = photo.water->inq_n_presets();
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);

    photo.editor->save_preset(photo.global, QStringLiteral("Mood"));
    photo.editor->save_preset(photo.water, QStringLiteral("Calm"));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(prompt->asked.value(6), QStringLiteral("Update Calm"));
    EXPECT_EQ(photo.global->inq_n_presets(), n_global);
    EXPECT_EQ(photo.water->inq_n_presets(), n_water);

    QStringList global_names;
    QList<PresetObjectData*> global_entries = entries_of(file_of(photo.global, QStringLiteral("Mood")));
    for (PresetObjectData* entry : global_entries) {
        global_names << entry->name;
        if (entry->name == QStringLiteral("Sky"))
            EXPECT_EQ(entry->blobs.size(), 1);
    }
    // Kept records come first, then those of the sections written, in the order of the sections.
    // Water and Whole Picture appear once each: their old records were replaced, not kept beside
    // the new ones.
    EXPECT_EQ(global_names, (QStringList{QStringLiteral("Sky"), QStringLiteral("Water"),
                                         QStringLiteral("Whole Picture"), QStringLiteral("Global Presets")}));
    qDeleteAll(global_entries);
    QStringList water_names;
    QList<PresetObjectData*> water_entries = entries_of(file_of(photo.water, QStringLiteral("Calm")));
    for (PresetObjectData* entry : water_entries)
        water_names << entry->name;
    // Saving a Water preset writes Water alone, so the picture's old record is kept although this
    // photo does have that section.
    EXPECT_EQ(water_names, (QStringList{QStringLiteral("Whole Picture"), QStringLiteral("Water")}));
    qDeleteAll(water_entries);

    // The rewritten files carry the new values and the kept old ones.
    set_contrast(photo.water, 0.0f);
    // Both contrasts are moved to a value found in neither file, so what follows can only come
    // from the presets.
    set_contrast(photo.picture, 0.0f);
    photo.editor->apply_preset(photo.water, index_of(photo.water, QStringLiteral("Calm")));
    EXPECT_FLOAT_EQ(contrast_of(photo.water), 0.9f);
    // 0.2 is the picture's kept record; its contrast at the time of the save was -0.9 and must not
    // have got into the Water preset.
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), 0.2f);
    photo.editor->apply_preset(photo.global, index_of(photo.global, QStringLiteral("Mood")));
    EXPECT_FLOAT_EQ(contrast_of(photo.picture), -0.9f);
}

TEST_F(VistelEditorPresetsTest, AFailedUpdateOrWriteKeepsTheOldFile)
{
    // Qt says so of the write made to fail.
    test_message_watch::allow(QStringLiteral("^Qt: Could not finish writing the file '.*'; it may be incomplete$"));
    // The file holds the header line and nothing after it, so it is listed but cannot be read.
    ship(QStringLiteral("Water/Damaged.preset"), "!#OVP \n");
    const QByteArray good = water_preset(0.1f);
    ship(QStringLiteral("Water/Full.preset"), good);
    Photo& photo = open_photo();
    photo.editor->set_preset_prompt(std::make_shared<AnsweringPrompt>(PresetPrompt::ANSWER_UPDATE));
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    const QString damaged = file_of(photo.water, QStringLiteral("Damaged"));

    // An update reads the old file first to keep its other records. When that fails nothing may be
    // written, or those records would be lost.
    photo.editor->save_preset(photo.water, QStringLiteral("Damaged"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(),
              QStringLiteral("Error reading preset file %1")
                  .arg(VistelEditor::preset_file_path(photo.water, QStringLiteral("Damaged"))
                           .inq_description()
                           .to_qstring()));
    EXPECT_EQ(file_bytes(damaged), QByteArray("!#OVP \n"));

    // A folder with no room: the write fails part-way.
    errors.clear();
    const QString full = file_of(photo.water, QStringLiteral("Full"));
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with an error the editor can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered, since a process without privileges cannot raise its hard
    // limit again. A file may then grow to 4 bytes, less than any preset's header line.
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    photo.editor->save_preset(photo.water, QStringLiteral("Full"));
    // The limit applies to the whole process, so it and the handler are put back before the first
    // check, which might end the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(errors.count(), 1);
    const QString message = errors.at(0).at(0).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error creating preset file Full.preset"))) << message.toStdString();
    EXPECT_TRUE(message.contains(full)) << message.toStdString();
    EXPECT_EQ(file_bytes(full), good);
    // The failed write must leave no partial or temporary file beside the two presets.
    EXPECT_EQ(files_in(QFileInfo(full).absolutePath()),
              (QStringList{QStringLiteral("Damaged.preset"), QStringLiteral("Full.preset")}));
}

TEST_F(VistelEditorPresetsTest, ADeletedSectionFolderIsMadeAgain)
{
    Photo& photo = open_photo();
    const QString folder = user_presets() + QStringLiteral("/Water");
    // Removed while the photo is open, so the save itself has to create the folder.
    QDir(folder).removeRecursively();
    QSignalSpy errors(photo.editor.get(), &VistelEditor::error);
    photo.editor->save_preset(photo.water, QStringLiteral("Fresh"));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Fresh.preset")));
}

TEST_F(VistelEditorPresetsTest, OnTheRequestThreadWorkWaitsForTheEditorThread)
{
    // Calls on the window's thread read and write no file there: each
    // becomes one request that the editor thread carries out.
    ship(QStringLiteral("Water/Calm.preset"), water_preset(0.3f));
    // From here on the test's thread counts as the one that makes requests, so the calls below
    // have to queue their work.
    counter.request_thread = QThread::currentThread();
    Photo& photo = open_photo();
    EditorSectionGeneric* water = photo.water;

    photo.editor->apply_preset(water, index_of(water, QStringLiteral("Calm")));
    photo.editor->save_preset(water, QStringLiteral("Later"));
    ASSERT_EQ(counter.invocations.size(), 2u);
    EXPECT_FALSE(QFile::exists(file_of(water, QStringLiteral("Later"))));
    // Neither request has been carried out yet: no file is written and the contrast has not moved.
    EXPECT_NE(contrast_of(water), 0.3f);
    std::thread editor_thread([&] {
        // The direct connection runs each method on this thread, although the objects live on the
        // test's thread. As this is not the request thread, the work is done instead of being
        // queued again, in the order it was asked for.
        for (const auto& call : counter.invocations)
            QMetaObject::invokeMethod(call.first, call.second, Qt::DirectConnection);
    });
    // The thread is joined before anything is checked, so the test does not read values while they
    // are being changed.
    editor_thread.join();
    EXPECT_FLOAT_EQ(contrast_of(water), 0.3f);
    // The applied preset asks for the one render; the save asks for none.
    EXPECT_EQ(counter.renders, 1);
    EXPECT_TRUE(QFile::exists(file_of(water, QStringLiteral("Later"))));
    EXPECT_GE(index_of(water, QStringLiteral("Later")), 0);
    EXPECT_EQ(photo.editor->inq_main_net()->inq_macro_depth(), 0);
}

} // namespace
