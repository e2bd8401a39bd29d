// The editor's two section lists: the main sections, which QML shows and
// the user edits, and their twins in the Parallel net, on which preset
// previews are drawn; and where each section's presets live.
#include "app/editor/VistelEditor.h"

#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionFixes.h"
#include "app/sections/RVEPoint.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"

#include <QMutexLocker>
#include <QStandardPaths>

namespace {

// A name that stays one folder or file name inside the presets folder.
QString file_name_part(QString name)
{
    // A slash would start another folder level, so "a/b" becomes "a_b"; "." and "..", which a path
    // reads as folders, become "_" and "__".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'));
    return name;
}

} // namespace

int VistelEditor::inq_n_sections()
{
    QMutexLocker lock(&section_mutex);
    return main_sections.size();
}

QObject* VistelEditor::inq_section(int section)
{
    QMutexLocker lock(&section_mutex);
    // An index outside the list, such as one kept from before pairs were removed, gives null.
    return section >= 0 && section < main_sections.size() ? main_sections[section] : nullptr;
}

EditorSection* VistelEditor::find_section(const QString& name, bool preview)
{
    // The search walks a copy, so section_mutex is not held while names are compared; the first
    // match wins.
    const QList<EditorSection*> list = inq_sections(preview);
    for (EditorSection* section : list)
        if (section->inq_name() == name)
            return section;
    return nullptr;
}

// Copied under the lock, so a caller can walk the result while pairs come and go; the copy holds
// plain pointers and does not keep a section alive.
QList<EditorSection*> VistelEditor::inq_sections(bool preview)
{
    QMutexLocker lock(&section_mutex);
    return preview ? preview_sections : main_sections;
}

// Adds a finished pair and moves the running state on for the next one: position grows by one and
// each output reference becomes the new section's output operation, on which the following section
// is built. The twin may be null; preview_output then stays as it was.
void VistelEditor::insert_section_pair(int& position, EditorSection* section, PixelMapOperation*& main_output,
                                       EditorSection* twin, PixelMapOperation*& preview_output)
{
    section->build_widget_nodes();
    if (twin)
        twin->build_widget_nodes();
    // Only the main section loads presets; the empty preset name makes preset_file_path stop at
    // the section's folder.
    section->load_presets(preset_file_path(section, QString()).to_native_folder_qstring());
    {
        // One lock spans both inserts, so no holder of section_mutex finds a main section whose
        // twin is still to be added.
        QMutexLocker lock(&section_mutex);
        main_sections.insert(qBound(0, position, main_sections.size()), section);
        if (twin)
            preview_sections.insert(qBound(0, position, preview_sections.size()), twin);
    }
    ++position;
    main_output = section->inq_output_op();
    if (twin)
        preview_output = twin->inq_output_op();
    section->store_state();
    if (twin)
        twin->store_state();
}

QObject* VistelEditor::inq_horizon_point(int idx)
{
    QMutexLocker lock(&section_mutex);
    // Until the Fixes section is built there are no points, and the answer is null, as for an
    // index out of range.
    if (!fixes_section || idx < 0 || idx >= fixes_section->inq_points().size())
        return nullptr;
    return fixes_section->inq_points()[idx];
}

ZFilePath VistelEditor::preset_file_path(EditorSection* section, const QString& preset_name)
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    ZFilePath path(locations.value(0));
    path.move_name_into_directory();
    path.add_directory(ZWideString(QStringLiteral("Presets")));
    // The supplied presets are copied only while the folder does not exist, so later calls do not
    // overwrite what the user has saved there.
    if (!is_existing_directory(path)) {
        ZFilePath seed = inq_data_directory();
        seed.add_directory(ZWideString(QStringLiteral("Presets")));
        if (is_existing_directory(seed))
            copy_directory_tree(seed, path);
    }
    if (section)
        path.add_directory(ZWideString(file_name_part(section->inq_name())));
    if (!preset_name.isEmpty())
        path.set_name(ZWideString(file_name_part(preset_name) + QStringLiteral(".preset")));
    return path;
}
