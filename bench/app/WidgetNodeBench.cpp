// Widget nodes and presets.
// - Preset round trip: eight sections of twelve plain nodes each written as
//   a preset and read back into the nodes, beside QDataStream writing the
//   same names, ids and values and reading them back into the same nodes
//   (both into a buffer kept between iterations).
// - Hostile preset: a megabyte refused. "cap": a record says it is nearly
//   2^30 bytes long; "cut": a megabyte of records whose last one is cut
//   short, so the whole stream is read before it is refused. Beside
//   QDataStream reading the same megabyte into a reused buffer.
// - Node delegates: 100 nodes of every plain type put into a column of
//   qml/nodes delegates in a 1920 x 1080 window, timed until the first
//   frame with them is drawn (software Qt Quick); budget 3 frames (50 ms).
#include "bench/support/BenchPeer.h"

#include "app/nodes/ColourNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/presets/PresetReader.h"
#include "app/presets/PresetWriter.h"
#include "app/shell/ApplicationShell.h"
#include "foundation/packets/ZBOFPacket.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class BenchSection : public QObject {
public:
    explicit BenchSection(const QString& name) : name(name) {}
    QString inq_name() const { return name; }
    int inq_total_n_widget_nodes() const { return nodes.size(); }
    bool is_main_widget(int i) const { return i < nodes.size(); }
    QObject* inq_widget_node(int i) const { return nodes.value(i); }
    QString name;
    QList<BaseWidgetNode*> nodes;
};

struct BenchEditor {
    // Returns the first section with this name, or null if there is none; the flag is ignored. An
    // empty editor therefore yields null for every name.
    BenchSection* find_section(const QString& name, bool)
    {
        for (BenchSection* s : sections)
            if (s->inq_name() == name)
                return s;
        return nullptr;
    }
    // Plain pointers that are not deleted here; in Sections, the owned vector holds the objects.
    QList<BenchSection*> sections;
};

// Eight sections: ten sliders and two colours each.
struct Sections {
    // Each node gets its own list position as its number, sliders 0 to 9 and colours 10 and 11.
    // The QDataStream read depends on this, since it uses the stored id as an index into nodes.
    Sections()
    {
        for (int k = 0; k < 8; ++k) {
            auto* s = new BenchSection(QStringLiteral("Section %1").arg(k));
            for (int i = 0; i < 10; ++i)
                s->nodes.append(new SliderNode(s, QString(), 0.0, 1.0, 0.1 * i, i, 0));
            for (int i = 10; i < 12; ++i) {
                auto* c = new BaseColourNode(s, QString(), i, 0);
                // The red part is 200 for i = 10 and 220 for i = 11, so it stays within QColor's
                // limit of 255.
                c->add_default_colour(QColor(20 * i, 100, 200));
                s->nodes.append(c);
            }
            owned.emplace_back(s);
            editor.sections.append(s);
        }
    }
    std::vector<std::unique_ptr<BenchSection>> owned;
    BenchEditor editor;
};

void BM_PresetRoundTrip(benchmark::State& state)
{
    Sections sections;
    ZData data;
    bench::run_timed(state, [&] {
        // Cleared on every pass, so the size reported after the loop is that of one preset and not
        // a running total.
        data.clear();
        ZWMemory out(data);
        PresetWriter writer;
        for (BenchSection* s : sections.editor.sections)
            writer.add_section(s);
        writer.write_stream(out);
        // The values go back into the nodes they came from, so nothing needs resetting between
        // passes. A result of 0 means the stream was accepted.
        PresetReader reader(&sections.editor, false);
        ZRMemory in(data);
        if (reader.read_stream(in, true) != 0)
            state.SkipWithError("the preset did not read back");
    });
    state.counters["bytes"] = data.inq_size();
}
BENCHMARK(BM_PresetRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PresetRoundTrip_QDataStream(benchmark::State& state)
{
    Sections sections;
    QByteArray bytes;
    bench::run_timed(state, [&] {
        bytes.clear();
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // QDataStream writes a float as eight bytes by default. Single precision makes it
            // four, and the reading side must use the same setting or it falls out of step.
            out.setFloatingPointPrecision(QDataStream::SinglePrecision);
            for (BenchSection* s : sections.editor.sections) {
                // A section such as "Section 0" takes 22 bytes of name, 4 of count, 10 x 8 for
                // sliders and 2 x 16 for colours: 138 bytes, or 1104 for all eight.
                out << s->inq_name() << qint32(s->nodes.size());
                for (BaseWidgetNode* node : s->nodes) {
                    out << qint32(node->inq_unique_section_id());
                    if (auto* slider = qobject_cast<SliderNode*>(node)) {
                        out << float(slider->inq_slider_value());
                    } else if (auto* colour = qobject_cast<BaseColourNode*>(node)) {
                        out << float(colour->inq_colour_h()) << float(colour->inq_colour_s())
                            << float(colour->inq_colour_l());
                    }
                }
            }
        }
        QDataStream in(bytes);
        in.setFloatingPointPrecision(QDataStream::SinglePrecision);
        for (int k = 0; k < sections.editor.sections.size(); ++k) {
            QString name;
            qint32 n = 0;
            in >> name >> n;
            BenchSection* s = sections.editor.find_section(name, false);
            for (int i = 0; i < n && s; ++i) {
                qint32 id = 0;
                in >> id;
                // The stream holds no node type. The node found under the id decides whether one
                // float or three follow, so these branches must match those of the writing loop.
                BaseWidgetNode* node = s->nodes.value(id);
                if (auto* slider = qobject_cast<SliderNode*>(node)) {
                    float v = 0;
                    in >> v;
                    slider->set_slider_value(v);
                } else if (auto* colour = qobject_cast<BaseColourNode*>(node)) {
                    float h = 0, sat = 0, l = 0;
                    in >> h >> sat >> l;
                    colour->set_colour(h, sat, l);
                }
            }
        }
    });
    state.counters["bytes"] = bytes.size();
}
BENCHMARK(BM_PresetRoundTrip_QDataStream)->Unit(benchmark::kMicrosecond);

constexpr int megabyte = 1 << 20;

// Takes ints so that characters and values such as 0xFF can stand in one list; each is cut to its
// low eight bits.
void add(ZData& data, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        data.push_back(static_cast<uint8_t>(b));
}

// A megabyte of preset: header, a name, then either one record claiming
// nearly 2^30 bytes or records of 1 KiB, the last one cut short.
ZData hostile_preset(bool cap)
{
    ZData data;
    add(data, {'!', '#', 'O', 'V', 'P', ' ', '\n', 0, 0, 0, 0x01, 0x00, 0x02, 'S', 0});
    if (cap)
        add(data, {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF0});
    // Each pass adds 1028 bytes, four of flags and length and 1024 of content. Without the cap
    // record, 15 bytes come first, so 1020 whole records end at 1048575 and the truncation leaves
    // one byte of the next. Changing the header or the record size moves the cut.
    while (data.inq_size() < megabyte) {
        // A data record of 1024 bytes: flags 0x0101, length 0x8400.
        add(data, {0x01, 0x01, 0x84, 0x00, 0, 0, 0, 1});
        for (int i = 0; i < 1020; ++i)
            data.push_back(static_cast<uint8_t>(i));
    }
    data.truncate(megabyte);
    return data;
}

void BM_HostilePresetRefused(benchmark::State& state)
{
    const bool cap = state.range(0) == 0;
    const ZData data = hostile_preset(cap);
    BenchEditor editor;
    // Kept outside the timed body so the last result can be checked afterwards; here 0 is the
    // failure, as it would mean the preset was accepted.
    int result = 0;
    bench::run_timed(state, [&] {
        PresetReader reader(&editor, false);
        ZRMemory in(data);
        result = reader.read_stream(in, true);
    });
    if (result == 0)
        state.SkipWithError("the hostile preset was not refused");
    state.SetLabel(cap ? "cap" : "cut");
    state.counters["result"] = result;
}
BENCHMARK(BM_HostilePresetRefused)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HostilePresetRefused_QDataStream(benchmark::State& state)
{
    const ZData data = hostile_preset(false);
    const QByteArray bytes(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
    // Allocated once and exactly as large as the input, so the loop measures a bare copy with no
    // parsing.
    std::vector<char> target(megabyte);
    bench::run_timed(state, [&] {
        QDataStream in(bytes);
        benchmark::DoNotOptimize(in.readRawData(target.data(), megabyte));
    });
}
BENCHMARK(BM_HostilePresetRefused_QDataStream)->Unit(benchmark::kMicrosecond);

// The nodes list starts empty, so creating the column builds no delegates; they are made when the
// property is set.
const char* const column_qml = R"(
import QtQuick 2.15
import "nodes"
Column {
    property var nodes: []
    width: 360
    spacing: 4
    Repeater {
        model: nodes
        NodeDelegate { node: modelData }
    }
}
)";

void BM_NodeDelegates100(benchmark::State& state)
{
    // Qt Quick needs the backend chosen before the first window is constructed, so this must stay
    // ahead of the view.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // The benchmark library may call this function more than once in a process; the static flag
    // keeps registration to the first call.
    static bool registered = false;
    if (!registered) {
        ApplicationShell::register_qml_types();
        ApplicationShell::init_resources();
        registered = true;
    }
    QQuickView view;
    ApplicationShell::set_context_properties(view.rootContext());
    view.resize(1920, 1080);
    view.setSource(QUrl(QStringLiteral("data:text/plain,")));
    view.show();
    QObject owner;
    QList<QObject*> nodes;
    for (int i = 0; i < 100; ++i) {
        // Twenty nodes come from each case. Two cases make sliders, so the mix is 40 sliders, 20
        // labels, 20 spacers and 20 colours.
        switch (i % 5) {
        case 0: nodes << new SliderNode(&owner, QStringLiteral("Slider %1").arg(i), 0.0, 1.0, 0.5, i, 0); break;
        case 1: nodes << new LabelNode(&owner, QStringLiteral("Label %1").arg(i), i, 0); break;
        case 2: nodes << new SpacerNode(&owner, i, 1); break;
        case 3: {
            auto* c = new BaseColourNode(&owner, QStringLiteral("Colour %1").arg(i), i, 1);
            c->add_default_colour(QColor(200, 40, 40));
            c->add_default_colour(QColor(40, 40, 200));
            nodes << c;
            break;
        }
        default: nodes << new SliderNode(&owner, QStringLiteral("Amount %1").arg(i), -1.0, 1.0, 0.0, i, 1); break;
        }
    }
    QQmlComponent component(view.engine());
    // The address is the base for the relative import, so "nodes" resolves to qrc:/qml/nodes.
    // Setting the data outside the loop keeps compiling this text out of the times.
    component.setData(column_qml, QUrl(QStringLiteral("qrc:/qml/BenchColumn.qml")));
    std::vector<double> times, builds;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QObject> column(component.create(view.rootContext()));
        // Returning also avoids the medians below, which would index empty vectors if the first
        // creation failed.
        if (!column) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        // Without a visual parent in the window the column would not be drawn. The unique_ptr
        // still owns it.
        qobject_cast<QQuickItem*>(column.get())->setParentItem(view.contentItem());
        column->setProperty("nodes", QVariant::fromValue(nodes));
        // Covers creating the column and setting its nodes, but no drawing.
        builds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The first frame with them: polish, layout and the software render.
        const QImage frame = view.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        // Teardown and the events it leaves pending are handled after the time is taken, so they
        // count neither here nor in the next pass.
        column.reset();
        QCoreApplication::processEvents();
    }
    // Sorted for the medians: with ten passes, index 5 is the sixth smallest time, the upper of
    // the two middle ones.
    std::sort(times.begin(), times.end());
    std::sort(builds.begin(), builds.end());
    state.counters["med_ms"] = times[times.size() / 2];
    state.counters["build_med_ms"] = builds[builds.size() / 2];
    // One frame is taken as 16.7 ms, so a median of 50.1 ms reports 3 frames.
    state.counters["frames"] = times[times.size() / 2] / 16.7;
}
// UseManualTime makes the library report the value given to SetIterationTime, which leaves out the
// teardown.
BENCHMARK(BM_NodeDelegates100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
