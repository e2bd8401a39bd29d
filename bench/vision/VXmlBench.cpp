// Vision XML documents: writing, saving, loading and reading a document that
// holds a 100 x 100 VArray (10,000 element children) through VXmlNode and
// VXmlDoc, beside the same tree built and parsed by a direct pugixml loop
// ("%f" texts through snprintf, values through as_double).
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <string>

using namespace TavikVisionLib;

namespace {

// Both save-and-load benchmarks share this one directory, made on the first call and removed with
// its files when the static is destroyed at exit. On Linux /dev/shm is held in memory, so
// preferring it keeps disk speed largely out of the timings.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QString("/dev/shm/vxml_bench-XXXXXX")
                                                      : QDir::tempPath() + "/vxml_bench-XXXXXX");
    return dir;
}

// The values repeat every 977 elements and run from -300.0 (i = 0, 977, ...) to 976 * 0.731 -
// 300.0 = 413.456. They have at most three decimals, so the six that "%f" prints are enough to
// carry them.
VArray weights()
{
    VArray a(100, 100);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, (i % 977) * 0.731 - 300.0);
    return a;
}

// The library's path: a built node handed to a document, a file, and back.
VXmlNode component_node(const VArray& a, VXmlDoc& doc)
{
    VXmlNode node(&doc, VString("component"));
    // The property name is the key that vxml_read asks for, so the two must change together.
    node.add_property("weights", a, &doc);
    return node;
}

void vxml_write(const VArray& a, VXmlDoc& doc) { doc.add_root(component_node(a, doc)); }

bool vxml_read(VXmlDoc& doc, VArray& a) { return doc.inq_root().inq_prop_val("weights", a); }

// The same tree by hand.
void pugi_write(const VArray& a, pugi::xml_document& doc)
{
    pugi::xml_node list = doc.append_child("component").append_child("weights");
    // Room enough for the texts written here: the longest value is like "-300.000000", 11
    // characters, and the longest name is "weights_element_9999", 20 characters. snprintf would
    // cut anything over 63.
    char text[64];
    std::snprintf(text, sizeof text, "%d", a.inq_no_rows());
    list.append_attribute("no_rows").set_value(text);
    std::snprintf(text, sizeof text, "%d", a.inq_no_cols());
    list.append_attribute("no_cols").set_value(text);
    std::snprintf(text, sizeof text, "%d", a.inq_no_layers());
    list.append_attribute("no_layers").set_value(text);
    char name[64];
    for (int i = 0; i < a.inq_count(); ++i) {
        std::snprintf(name, sizeof name, "weights_element_%d", i);
        std::snprintf(text, sizeof text, "%f", a.inq(i));
        list.append_child(name).append_attribute("_element_value").set_value(text);
    }
}

// Walks the tree that pugi_write builds. An empty document yields null nodes, which pugixml lets
// one query further, so the single test on list covers a missing root as well as a missing child.
bool pugi_read(const pugi::xml_document& doc, VArray& a)
{
    pugi::xml_node list = doc.first_child().child("weights");
    if (!list)
        return false;
    // The shape has to be set first, because the loop below takes its upper bound from the array's
    // count.
    a.zeros(list.attribute("no_rows").as_int(), list.attribute("no_cols").as_int(),
            list.attribute("no_layers").as_int());
    int i = 0;
    // Children are matched by position, not by their numbered names, so the order in which they
    // were written decides where each value lands. Surplus children are ignored.
    for (pugi::xml_node child = list.first_child(); child && i < a.inq_count(); child = child.next_sibling())
        a.set(i++, child.attribute("_element_value").as_double());
    return true;
}

void BM_VXml_WriteRead(benchmark::State& state)
{
    const VArray a = weights();
    VArray back;
    bench::run_timed(state, [&] {
        // The document is local to the body, so building and destroying it belongs to every
        // iteration, while back is reused across them.
        VXmlDoc doc;
        vxml_write(a, doc);
        // SkipWithError only marks the run as failed; it doesn't leave the lambda, so the lines
        // after it still run.
        if (!vxml_read(doc, back))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.inq_data_ptr());
    });
}
BENCHMARK(BM_VXml_WriteRead)->Unit(benchmark::kMillisecond);

void BM_Pugixml_WriteRead(benchmark::State& state)
{
    const VArray a = weights();
    VArray back;
    bench::run_timed(state, [&] {
        pugi::xml_document doc;
        pugi_write(a, doc);
        if (!pugi_read(doc, back))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.inq_data_ptr());
    });
}
BENCHMARK(BM_Pugixml_WriteRead)->Unit(benchmark::kMillisecond);

void BM_VXml_WriteSaveLoadRead(benchmark::State& state)
{
    const VArray a = weights();
    const QString file = scratch().filePath("vxml.xml");
    VArray back;
    bench::run_timed(state, [&] {
        {
            // The inner block destroys the written document before loading starts, so the values
            // read back can come only from the file.
            VXmlDoc doc;
            vxml_write(a, doc);
            if (!doc.save(VString(file)))
                state.SkipWithError("save failed");
        }
        // The braces matter: with parentheses this line would declare a function taking a VString
        // named file.
        VXmlDoc loaded{VString(file)};
        if (!vxml_read(loaded, back))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.inq_data_ptr());
    });
}
BENCHMARK(BM_VXml_WriteSaveLoadRead)->Unit(benchmark::kMillisecond);

void BM_Pugixml_WriteSaveLoadRead(benchmark::State& state)
{
    const VArray a = weights();
    const std::string file = QFile::encodeName(scratch().filePath("pugi.xml")).toStdString();
    VArray back;
    bench::run_timed(state, [&] {
        {
            pugi::xml_document doc;
            pugi_write(a, doc);
            if (!doc.save_file(file.c_str(), "\t", pugi::format_indent))
                state.SkipWithError("save failed");
        }
        pugi::xml_document loaded;
        // The load result converts to true only when parsing succeeded, and the short circuit
        // keeps pugi_read off a document that failed to load.
        if (!loaded.load_file(file.c_str()) || !pugi_read(loaded, back))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.inq_data_ptr());
    });
}
BENCHMARK(BM_Pugixml_WriteSaveLoadRead)->Unit(benchmark::kMillisecond);

}  // namespace
