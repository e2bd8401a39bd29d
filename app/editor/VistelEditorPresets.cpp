// Presets of the editor's sections: applying one (a single undo step of the
// main net), saving a section's values as one, and the rules for preset
// names. Files are read and written on the editor thread; GUI-thread calls
// queue their work there. Preset names are file names inside the section's
// folder of the user's "Presets": a name that could lead elsewhere is
// refused before anything is read or written.
#include "app/editor/VistelEditor.h"

#include "app/editor/PresetPrompt.h"
#include "app/editor/PresetWork.h"
#include "app/presets/PresetDataReader.h"
#include "app/presets/PresetReader.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/PresetEntry.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace {

// In a global section apply_preset_now answers this name by restoring states, with no file
// involved; in another section it is an ordinary preset name. render_preset_previews compares
// against its own literal of the same text, so the two must change together.
const char* const reset_to_original = "Reset To Original";

QString description_of(const ZFilePath& path)
{
    return path.inq_description().to_qstring();
}

// The user's "Presets" folder, without seeding it.
QString presets_root()
{
    ZFilePath root(QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0));
    root.move_name_into_directory();
    root.add_directory(ZWideString(QStringLiteral("Presets")));
    return root.to_native_folder_qstring();
}

// The folder as the file system resolves it: links followed where it exists.
QString resolved_folder(const QString& folder)
{
    // canonicalFilePath is empty for a folder that does not exist, and the absolute path then
    // stands in with its links unresolved. cleanPath leaves no trailing slash, which the
    // comparison in stays_in_presets counts on.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? QDir(folder).absolutePath() : canonical);
}

// True when path's file lies in a folder under the user's "Presets".
bool stays_in_presets(const ZFilePath& path)
{
    const QString root = resolved_folder(presets_root());
    const QString folder = resolved_folder(path.to_native_folder_qstring());
    // The added slash ends the match at a folder boundary: under a root of /u/Presets,
    // /u/Presets/Sky passes while /u/PresetsOld does not. The root itself fails too, so a preset
    // has to lie in a subfolder.
    return !root.isEmpty() && folder.startsWith(root + QLatin1Char('/'));
}

bool is_global(EditorSection* section)
{
    return dynamic_cast<EditorSectionGlobal*>(section) != nullptr;
}

} // namespace

// ---- Work from the GUI thread -------------------------------------------------------------------

void VistelEditor::set_preset_prompt(std::shared_ptr<PresetPrompt> prompt)
{
    // Null is accepted: save_preset makes a message box prompt when it has a question to ask and
    // none is set.
    preset_prompt = std::move(prompt);
}

// False means that nothing was queued and the caller has to do the work itself, on its own thread.
// The job is added before run_next is queued, so that call cannot get ahead of it.
bool VistelEditor::queue_preset_work(std::function<void()> work)
{
    if (!editor_interface || !editor_interface->is_queued_call() || !preset_work)
        return false;
    preset_work->add(std::move(work));
    editor_interface->queue_invoke(preset_work, "run_next", false);
    return true;
}

// The pointer is only compared with the list, not read through. Null and the preview twins fail.
bool VistelEditor::is_main_section(EditorSection* section)
{
    return section && inq_sections(false).contains(section);
}

// ---- Names --------------------------------------------------------------------------------------

QString VistelEditor::preset_name_problem(const QString& name)
{
    // The result is empty for a usable name, otherwise the message to show. Format characters
    // count as well, so invisible marks such as a zero-width space are refused.
    bool control = false;
    for (const QChar c : name)
        control = control || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    // The leading dot rule also covers "." and "..", while dots further in, as in "a..b", are
    // allowed. Trimming serves the test only: a name with outer spaces and other text passes
    // unchanged.
    if (name.trimmed().isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || control)
        return tr("The preset name \"%1\" cannot be used.  A preset name must not be empty, start with a dot, or "
                  "contain / or \\ or control characters.")
            .arg(name);
    return QString();
}

// Counts on from a number at the end of the stem: a taken "Sky 2" leads to "Sky 3", a taken "Sky"
// to "Sky 1", and "Sky blue" to "Sky blue 1". The returned name has no extension.
QString VistelEditor::next_free_preset_name(const ZFilePath& path)
{
    const QString stem = path.inq_stem().to_qstring();
    const QString extension = path.inq_extension().to_qstring();
    QString base = stem;
    qint64 n = 0;
    const int space = stem.lastIndexOf(QLatin1Char(' '));
    if (space >= 0) {
        bool number = false;
        const QString last = stem.mid(space + 1);
        const qint64 value = last.toLongLong(&number, 10);
        // Only plain decimal digits count as the number.
        bool digits = !last.isEmpty();
        // toLongLong would also take a sign, so "Sky -2" is stopped here and becomes "Sky -2 1".
        // Leading zeros pass but are lost: "Sky 007" gives "Sky 8".
        for (const QChar c : last)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // A run of digits too long for 64 bits leaves number false, so it stays part of the base
        // and a new number follows it.
        if (number && digits) {
            base = stem.left(space);
            n = value;
        }
    }
    ZFilePath candidate = path;
    // Names already on disk are stepped over: from "Sky 2", with 3 and 4 present, the result is
    // "Sky 5".
    for (qint64 k = n + 1;; ++k) {
        const QString name = base + QLatin1Char(' ') + QString::number(k);
        candidate.set_name(ZWideString(name + extension));
        if (!file_exists(candidate))
            return name;
    }
}

// ---- Applying -----------------------------------------------------------------------------------

void VistelEditor::restore_initial_states(bool on_preview_sections)
{
    // The main sections are walked in both cases; only the flag handed to restore_state tells the
    // preview side from the main one.
    for (EditorSection* section : inq_sections(false))
        section->restore_state(this, on_preview_sections ? 1 : 0);
}

void VistelEditor::apply_preset_by_section_name(const QString& section_name, int preset_idx)
{
    // The loop does not stop at a match, so sections sharing a name each get the preset. An
    // unknown name does nothing.
    for (EditorSection* section : inq_sections(false))
        if (section->inq_name() == section_name)
            apply_preset(section, preset_idx);
}

void VistelEditor::apply_preset(QObject* section_object, int preset_idx)
{
    auto* section = dynamic_cast<EditorSection*>(section_object);
    if (!main_net || !is_main_section(section))
        return;
    // The section may be destroyed before the queued job runs. The guard then turns null, and the
    // raw pointer is used only after that test.
    QPointer<QObject> guard(section);
    if (queue_preset_work([this, guard, section, preset_idx] {
            if (guard)
                apply_preset_now(section, preset_idx);
        }))
        return;
    apply_preset_now(section, preset_idx);
}

void VistelEditor::open_preset_macro()
{
    if (editor_interface)
        editor_interface->open_undo_macro(main_net);
    else
        main_net->begin_macro(QStringLiteral("Undo macro"));
}

void VistelEditor::close_preset_macro()
{
    // Has to take the same route as open_preset_macro. Without an interface the depth is tested
    // first, so a call with no macro open does nothing.
    if (editor_interface)
        editor_interface->close_undo_macro(main_net);
    else if (main_net->inq_macro_depth() > 0)
        main_net->end_macro();
}

void VistelEditor::apply_preset_now(EditorSection* section, int preset_idx)
{
    // Tested again because time may have passed in the queue: the net may be gone or the section
    // no longer listed.
    if (!main_net || !is_main_section(section))
        return;
    PresetEntry* entry = section->inq_preset(preset_idx);
    if (!entry)
        return;
    const QString name = entry->inq_name();
    const bool global = is_global(section);
    // Tells the catch blocks whether a macro still needs closing. It is cleared before each close,
    // so an exception thrown by the close itself does not lead to a second one.
    bool macro_open = false;
    auto finish = [&] {
        if (!editor_interface)
            return;
        editor_interface->request_render();
        editor_interface->notify_parameters_changed();
    };
    try {
        if (global && name == QLatin1String(reset_to_original)) {
            open_preset_macro();
            macro_open = true;
            restore_initial_states(false);
            macro_open = false;
            close_preset_macro();
            finish();
            return;
        }
        const QString problem = preset_name_problem(name);
        if (!problem.isEmpty()) {
            emit error(problem);
            return;
        }
        const ZFilePath path = preset_file_path(section, name);
        // Catches what the name rules cannot see, such as a section folder that is a link to
        // somewhere outside the presets.
        if (!stays_in_presets(path)) {
            emit error(tr("Error reading preset file %1").arg(description_of(path)));
            return;
        }
        PresetReader reader(this, false);
        // Opened before the states are restored, so that for a global preset the restoring and the
        // reading undo as one step.
        open_preset_macro();
        macro_open = true;
        // A global preset is read on top of the initial states, so what its file leaves out does
        // not keep the values of the current edit.
        if (global)
            restore_initial_states(false);
        ZRFile file;
        const bool opened = file.open(path);
        // A file that does not open gets -1 and shares the error path of a failed read; only 0
        // counts as success.
        const int result = opened ? reader.read_stream(file, true) : -1;
        macro_open = false;
        close_preset_macro();
        if (result != 0) {
            emit error(tr("Error reading preset file %1").arg(description_of(path)));
            return;
        }
        finish();
    } catch (const ZException& e) {
        // Closed before the error is reported. A macro left open on the main net would also keep
        // render_preset_previews standing down.
        if (macro_open)
            close_preset_macro();
        emit error(QStringLiteral("Error: ZException: %1. Please restart the app.")
                       .arg(e.inq_description().to_qstring()));
    } catch (const std::exception& e) {
        if (macro_open)
            close_preset_macro();
        emit error(QStringLiteral("Error: std:exception %1. Please restart the app.")
                       .arg(QString::fromLatin1(e.what())));
    } catch (...) {
        if (macro_open)
            close_preset_macro();
        emit error(QStringLiteral("Unknown Error. Please restart the app."));
    }
}

// ---- Saving -------------------------------------------------------------------------------------

void VistelEditor::save_preset(QObject* section_object, const QString& preset_name)
{
    auto* section = dynamic_cast<EditorSection*>(section_object);
    if (!is_main_section(section))
        return;
    const QString problem = preset_name_problem(preset_name);
    if (!problem.isEmpty()) {
        emit error(problem);
        return;
    }
    const ZFilePath path = preset_file_path(section, preset_name);
    QString name = preset_name;
    // True only for the answer to update: write_preset_now then carries over old entries and adds
    // no new one to the section. Saving under the alternative name leaves it false.
    bool update = false;
    // The question is asked with no lock held: the editor thread and the
    // preview provider go on meanwhile.
    if (file_exists(path)) {
        const QString alternative = next_free_preset_name(path);
        const QString text =
            is_global(section)
                ? tr("<b>%1</b> already exists.  Do you want to update it or save it as <b>%2</b>?  If you update "
                     "the existing preset, any objects that are not in this image, but were in the old preset, "
                     "will be preserved")
                : tr("<b>%1</b> already exists.  Do you want to overwrite it or save it as <b>%2</b>?");
        if (!preset_prompt)
            preset_prompt = std::make_shared<MessageBoxPresetPrompt>();
        // The two-argument form of arg fills both places in one go, so a "%2" inside a preset name
        // stays as typed.
        const PresetPrompt::Answer answer =
            preset_prompt->ask(QCoreApplication::applicationName(), text.arg(preset_name, alternative),
                               tr("Update %1").arg(preset_name), tr("Save as %1").arg(alternative));
        if (answer == PresetPrompt::ANSWER_CANCEL)
            return;
        if (answer == PresetPrompt::ANSWER_UPDATE)
            update = true;
        else
            name = alternative;
    }
    QPointer<QObject> guard(section);
    if (queue_preset_work([this, guard, section, name, update] {
            if (guard)
                write_preset_now(section, name, update);
        }))
        return;
    write_preset_now(section, name, update);
}

void VistelEditor::write_preset_now(EditorSection* section, const QString& preset_name, bool update)
{
    // Ends without a message; save_preset has already reported a bad name to the user.
    if (!is_main_section(section) || !preset_name_problem(preset_name).isEmpty())
        return;
    const ZFilePath path = preset_file_path(section, preset_name);
    const QString description = description_of(path);
    // Made before the check below, because links can be resolved only in a folder that exists. On
    // a section's first save, an unresolved folder could be compared with a resolved root and be
    // refused.
    QDir().mkpath(path.to_native_folder_qstring());
    if (!stays_in_presets(path)) {
        emit error(tr("Error creating preset file %1").arg(description));
        return;
    }
    QList<PresetObjectData*> old_entries;
    // Frees the old entries on every way out, including those of a read that broke off halfway, as
    // it refers to the list itself. Declared ahead of the lock and the writer, it runs after both
    // are gone.
    struct EntriesGone {
        QList<PresetObjectData*>& entries;
        ~EntriesGone() { qDeleteAll(entries); }
    } entries_gone{old_entries};

    QMutexLocker lock(&editor_mutex);
    if (update) {
        // What the old file holds for sections this photo lacks is kept; a
        // file that cannot be read whole is left alone rather than replaced
        // by part of it.
        bool read = false;
        try {
            ZRFile in;
            PresetDataReader reader(&old_entries);
            read = in.open(path) && reader.read_stream(in, true) == 0;
        } catch (const ZException&) {
        } catch (const std::exception&) {
        }
        if (!read) {
            emit error(tr("Error reading preset file %1").arg(description));
            return;
        }
    }
    PresetWriter writer;
    // Empty unless updating. The writer's list holds the same pointers, which entries_gone still
    // frees.
    writer.preserved_entries = old_entries;
    if (is_global(section)) {
        // A global preset takes in every main section, the global one included.
        for (EditorSection* each : inq_sections(false))
            writer.add_section(each);
    } else {
        writer.add_section(section);
    }
    const QString native = path.to_native_qstring();
    const auto failed = [&](const QString& reason) {
        emit error(tr("Error creating preset file %1").arg(description) + QLatin1Char('\n') + reason +
                   QStringLiteral(" (") + native + QLatin1Char(')'));
    };
    try {
        // Beside the old file, renamed over it once whole.
        ZPendingFile pending;
        // errno is read straight after the failed call, before anything else can change it.
        if (!pending.create(path)) {
            failed(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        ZWFile out;
        if (!out.open(pending)) {
            emit error(tr("Error writing preset file %1").arg(description));
            return;
        }
        writer.write_stream(out);
        // Closed ahead of the commit, so that the file renamed over the old one has all its data.
        out.close(true);
        if (!pending.commit()) {
            failed(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    } catch (const ZException& e) {
        failed(e.inq_description().to_qstring());
        return;
    } catch (const std::exception& e) {
        failed(QString::fromLocal8Bit(e.what()));
        return;
    }
    lock.unlock();
    // An updated preset is already in the section's list; adding it again would show it twice.
    if (!update)
        section->add_preset(new PresetEntry(preset_name));
    // Without this, the next idle pass would return early and not look for presets that lack a
    // picture.
    previews_complete = false;
}
