// libFuzzer target for the vision XML reader: the bytes are a file loaded
// as a VXmlDoc. When it loads, its elements are walked and every value
// reader is asked for every child element and attribute name the document
// holds (arrays, lists, points, rectangles, scalars, optimiser parameters
// and objects). A document that loads must save and load again to the same
// shape, and an array that reads must write and read back with the same
// sizes. A crash, sanitizer report, allocation beyond the limits or timeout
// is a fault.
#include "FuzzCheck.h"
#include "FuzzScratch.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace TavikVisionLib;

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

QString scratch(const char* what)
{
    return fuzz_scratch::path("xml_fuzz", what);
}

// Every element is visited up to this many; the readers' cost per element
// is what is searched, not the length of the walk.
constexpr int max_elements = 128;
// The distinct names asked for at each element.
constexpr size_t max_names = 16;

// An optimiser object that only holds what it reads.
class ReadOnlyObject : public VOptObject {
public:
    VString inq_name() const override { return VString("fuzz"); }
    int inq_no_opt_parameters() const override { return inq_no_parameters(); }
    bool SetOptParameters() override { return true; }
    bool is_valid_opt_parameters() const override { return true; }
    bool define_opt_parameters() override { return true; }
};

// The element and attribute names of the document (parsed a second time
// with the library's defaults, since the vision nodes do not list them).
void collect_names(const QString& file, std::set<std::string>& elements, std::set<std::string>& attributes)
{
    pugi::xml_document doc;
    if (!doc.load_file(file.toLocal8Bit().constData()))
        return;
    int seen = 0;
    for (pugi::xml_node n = doc.first_child(); n && seen < max_elements * 4; ++seen) {
        if (n.type() == pugi::node_element) {
            if (elements.size() < max_names)
                elements.insert(n.name());
            for (pugi::xml_attribute a = n.first_attribute(); a && attributes.size() < max_names; a = a.next_attribute())
                attributes.insert(a.name());
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling())
            n = n.parent();
        if (n)
            n = n.next_sibling();
    }
}

// An array that reads holds as many elements as its sizes say, and read
// back from the XML encoding keeps its sizes (the numbers are written with
// six decimals, so only the shape is compared).
void check_array_round_trip(const VArray& a)
{
    check(int64_t(a.inq_no_rows()) * a.inq_no_cols() * a.inq_no_layers() == a.inq_count());
    VXmlNode built(VString("fuzz"));
    if (!built.add_property(VString("a"), a, nullptr))
        return;
    VXmlDoc doc;
    check(doc.add_root(std::move(built)));
    VArray back;
    check(doc.inq_root().inq_prop_val(VString("a"), back));
    check(back.inq_no_rows() == a.inq_no_rows() && back.inq_no_cols() == a.inq_no_cols()
          && back.inq_no_layers() == a.inq_no_layers());
}

void read_values(const VXmlNode& node, const std::set<std::string>& elements, const std::set<std::string>& attributes)
{
    for (const std::string& name : elements) {
        const VString key(name.c_str());
        VArray a;
        if (node.inq_prop_val(key, a))
            check_array_round_trip(a);
        std::vector<int> ints;
        node.inq_prop_val(key, ints);
        std::vector<unsigned int> unsigneds;
        node.inq_prop_val(key, unsigneds);
        std::vector<double> doubles;
        node.inq_prop_val(key, doubles);
        std::vector<VString> texts;
        node.inq_prop_val(key, texts);
        std::vector<VPoint2D> points;
        node.inq_prop_val(key, points);
        VRect rect;
        node.inq_prop_val(key, rect);
        node.inq_has_child(key);
    }
    for (const std::string& name : attributes) {
        const VString key(name.c_str());
        VString text;
        node.inq_prop_val(key, text);
        int i = 0;
        node.inq_prop_val(key, i);
        unsigned int u = 0;
        node.inq_prop_val(key, u);
        double d = 0.0;
        node.inq_prop_val(key, d);
        bool b = false;
        node.inq_prop_val(key, b);
        VPoint2D p;
        node.inq_prop_val(key, p);
        node.inq_has_prop(key);
    }
    VOptParam parameter;
    if (parameter.read_from_xml(node)) {
        parameter.inq_value_text();
        parameter.GetInitialState();
    }
    ReadOnlyObject object;
    object.read_from_xml(node);
}

// Element counts per depth, to compare a document with its saved copy.
std::vector<int> shape(VXmlDoc& doc)
{
    std::vector<int> counts;
    std::vector<std::pair<VXmlNode, int>> stack;
    stack.emplace_back(doc.inq_root(), 0);
    int seen = 0;
    while (!stack.empty() && seen < max_elements) {
        VXmlNode node = stack.back().first;
        const int depth = stack.back().second;
        stack.pop_back();
        if (node.inq_is_empty())
            continue;
        ++seen;
        if (int(counts.size()) <= depth)
            counts.resize(size_t(depth) + 1);
        ++counts[size_t(depth)];
        stack.emplace_back(node.inq_next_sibling(), depth);
        stack.emplace_back(node.inq_first_child(), depth + 1);
    }
    return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    const QString name = scratch("input");
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    VXmlDoc doc{VString(name)};
    if (!doc.is_loaded())
        return 0;

    std::set<std::string> elements, attributes;
    collect_names(name, elements, attributes);

    std::vector<VXmlNode> stack{doc.inq_root()};
    int seen = 0;
    while (!stack.empty() && seen < max_elements) {
        VXmlNode node = stack.back();
        stack.pop_back();
        if (node.inq_is_empty())
            continue;
        ++seen;
        node.inq_name();
        read_values(node, elements, attributes);
        stack.push_back(node.inq_next_sibling());
        stack.push_back(node.inq_first_child());
    }

    // What loads saves, and the saved file loads to the same elements.
    const QString saved = scratch("saved");
    if (doc.save(VString(saved))) {
        VXmlDoc again{VString(saved)};
        check(again.is_loaded());
        check(shape(again) == shape(doc));
    }
    return 0;
}
