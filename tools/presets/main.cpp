// PresetMaker OUT [PHOTO] [DATA]: writes the shipped presets into the folder
// OUT ("<section>/<name>.preset", and "categories.txt" where a section files
// its presets under categories). The example photo (PHOTO, by default
// data/examples/by_the_water.jpg) is opened with the segmentation's data of
// DATA (by default the source tree's data folder), labelled with a sky and
// water, and its section list built; each preset is the values its
// section's controls hold after the preset's settings were made on the
// sections' initial values. A Global preset holds every section's values.
#include "app/editor/VistelEditor.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/EditorSection.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZWFile.h"
#include "registration/AllOpsRegistration.h"
#include "tests/operations/core/support/RecordingNetEditor.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

struct Seed {
    const char* section;
    const char* name;
    // Settings made on the section's initial values (node id, value).
    std::function<void(EditorSection*)> settings;
};

void slider(EditorSection* section, int id, double value)
{
    auto* node = qobject_cast<BaseSliderNode*>(section->inq_node(id));
    if (!node)
        fail(QStringLiteral("%1 has no slider %2").arg(section->inq_name()).arg(id));
    node->set_slider_value(value);
}

void toggle(EditorSection* section, int id, bool on)
{
    auto* node = qobject_cast<RVEToggleNode*>(section->inq_node(id));
    if (!node)
        fail(QStringLiteral("%1 has no toggle %2").arg(section->inq_name()).arg(id));
    node->set_toggle_value(on);
}

void colour(EditorSection* section, int id, double h, double s, double l)
{
    auto* node = qobject_cast<BaseColourNode*>(section->inq_node(id));
    if (!node)
        fail(QStringLiteral("%1 has no colour %2").arg(section->inq_name()).arg(id));
    node->set_colour(h, s, l);
}

// The seeds; Global "Reset To Original" is never read (the editor returns
// every section to its initial values), its file lists the entry.
const Seed seeds[] = {
    {"Global Presets", "Reset To Original", [](EditorSection*) {}},
    // The Sky's own atmosphere (clouds kept apart): exposure, temperature
    // and tint.
    {"Sky", "Deep Blue",
     [](EditorSection* s) {
         toggle(s, 22, true);
         slider(s, 3, -0.3);
         slider(s, 4, -0.5);
         slider(s, 5, 0.1);
     }},
    {"Sky", "Sunset",
     [](EditorSection* s) {
         toggle(s, 22, true);
         slider(s, 3, -0.2);
         slider(s, 4, 0.7);
         slider(s, 5, 0.3);
     }},
    {"Style", "B&W", [](EditorSection* s) { slider(s, 5, 1.0); }},
    {"Style", "Sepia",
     [](EditorSection* s) {
         slider(s, 5, 1.0);
         colour(s, 7, 0.07, 0.6, 0.12);
         colour(s, 8, 0.08, 0.45, 0.5);
         colour(s, 9, 0.12, 0.3, 0.9);
     }},
    {"Style", "Vignette",
     [](EditorSection* s) {
         slider(s, 1, 0.6);
         slider(s, 2, 0.7);
     }},
    {"Lighting", "Morning",
     [](EditorSection* s) {
         slider(s, 0, 0.6);
         slider(s, 1, -0.6);
         slider(s, 2, 0.25);
     }},
    {"Depth", "Blue Haze",
     [](EditorSection* s) {
         slider(s, 0, 0.5);
         colour(s, 3, 0.6, 0.5, 0.75);
     }},
};

const char* const categories[][2] = {
    {"Style", "B&W:Monochrome\nSepia:Monochrome,Toned\nVignette:Frame\n"},
    {"Global Presets", "Reset To Original:Basic\n"},
};

void write_preset(VistelEditor& editor, EditorSection* section, const QString& path)
{
    PresetWriter writer;
    if (section->inq_name() == QLatin1String("Global Presets")) {
        for (EditorSection* each : editor.inq_sections(false))
            writer.add_section(each);
    } else {
        writer.add_section(section);
    }
    ZPendingFile pending;
    ZWFile out;
    if (!pending.create(ZFilePath(path)) || !out.open(pending))
        fail(QStringLiteral("%1 cannot be written").arg(path));
    writer.write_stream(out);
    out.close(true);
    if (!pending.commit())
        fail(QStringLiteral("%1 cannot be written").arg(path));
}

int run(const QString& out_folder, const QString& photo, const QString& data)
{
    register_all_ops();
    set_data_directory(ZFilePath(data, true));
    RecordingNetEditor direct;
    VistelEditor editor(&direct);
    if (editor.load(photo) != 0)
        fail(QStringLiteral("%1 is not a photo").arg(photo));
    editor.initialise_segmentation();
    if (!editor.is_segmentation_ready())
        fail(QStringLiteral("the segmentation's data in %1 cannot be used").arg(data));
    const LabelSnapshot s = editor.inq_label_snapshot();
    editor.add_label(s.width / 2, s.height / 10, QStringLiteral("Sky"));
    editor.add_label(s.width / 2, s.height * 9 / 10, QStringLiteral("Water"));
    editor.pre_update_section_list();
    editor.update_section_list();
    QCoreApplication::processEvents();
    for (const Seed& seed : seeds) {
        EditorSection* section = editor.find_section(QLatin1String(seed.section), false);
        if (!section)
            fail(QStringLiteral("the photo has no section %1").arg(QLatin1String(seed.section)));
        editor.restore_initial_states(false);
        seed.settings(section);
        QCoreApplication::processEvents();
        const QString folder = QDir(out_folder).filePath(QLatin1String(seed.section));
        QDir().mkpath(folder);
        write_preset(editor, section, QDir(folder).filePath(QLatin1String(seed.name) + QStringLiteral(".preset")));
    }
    for (const auto& entry : categories) {
        QFile file(QDir(QDir(out_folder).filePath(QLatin1String(entry[0]))).filePath(QStringLiteral("categories.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(entry[1]) < 0)
            fail(QStringLiteral("%1 cannot be written").arg(file.fileName()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The editor seeds and reads a user's presets: those of a folder that
    // goes with the tool, never the user's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "PresetMaker OUT [PHOTO] [DATA]\n");
        return 2;
    }
    const QString source = QStringLiteral(ORVENNA_SOURCE_DIR);
    const QString photo = args.value(2, source + QStringLiteral("/data/examples/by_the_water.jpg"));
    const QString data = args.value(3, source + QStringLiteral("/data"));
    try {
        return run(args[1], photo, data);
    } catch (const ZException& e) {
        std::fprintf(stderr, "PresetMaker: %s\n", e.inq_description().to_qstring().toLocal8Bit().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PresetMaker: %s\n", e.what());
    }
    return 1;
}
