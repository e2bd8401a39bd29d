// VXmlDoc: parsing and saving vision XML files through pugixml.
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <pugixml.hpp>

namespace TavikVisionLib {

namespace {

// Vision XML files are configurations and trained parameters; the largest
// hold a few arrays. A file beyond this is no vision document, and reading
// it whole would only exhaust memory.
constexpr qint64 max_file_bytes = qint64(1) << 30;

// Vision documents nest a handful of levels (pipelines, components, their
// settings, arrays). Deeper trees are refused on loading: the library walks
// them without recursion, but an indented save of a tree n levels deep
// writes n^2 / 2 tabs, so a small hostile file would become gigabytes.
constexpr int max_depth = 1000;

bool nested_too_deep(const pugi::xml_document& doc)
{
    pugi::xml_node n = doc.first_child();
    int depth = 1;
    while (n) {
        pugi::xml_node child = n.first_child();
        if (child) {
            if (++depth > max_depth)
                return true;
            n = child;
            continue;
        }
        for (;;) {
            pugi::xml_node next = n.next_sibling();
            if (next) {
                n = next;
                break;
            }
            n = n.parent();
            --depth;
            if (!n || n.type() == pugi::node_document)
                return false;
        }
    }
    return false;
}

// XML allows one top element; pugixml reads any number of them, and the
// library would see only the first.
int top_elements(const pugi::xml_document& doc)
{
    int count = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        count += n.type() == pugi::node_element ? 1 : 0;
    return count;
}

// pugixml's output into a Qt save file, remembering a failed write.
class SaveFileWriter : public pugi::xml_writer {
public:
    explicit SaveFileWriter(QSaveFile& f) : file(f) {}
    void write(const void* data, size_t size) override
    {
        if (failed)
            return;
        if (file.write(static_cast<const char*>(data), qint64(size)) != qint64(size))
            failed = true;
    }
    bool failed = false;

private:
    QSaveFile& file;
};

}  // namespace

VXmlDoc::VXmlDoc() : document(new pugi::xml_document) {}

VXmlDoc::VXmlDoc(const VString& file_name) : VXmlDoc() { load(file_name); }

VXmlDoc::~VXmlDoc() = default;

bool VXmlDoc::load(const VString& file_name)
{
    document->reset();
    folder.clear();
    loaded = false;
    const QString name = file_name.to_q_string();
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < 0 || size > max_file_bytes)
        return false;
    // The file is read straight into a block that the document then owns
    // and parses in place: no copy of the text is made.
    void* buffer = pugi::get_memory_allocation_function()(size_t(size) + 1);
    if (buffer == nullptr)
        return false;
    if (file.read(static_cast<char*>(buffer), size) != size) {
        pugi::get_memory_deallocation_function()(buffer);
        return false;
    }
    // The library's default options: escapes, end-of-line normalisation and
    // attribute whitespace; declarations, comments and processing
    // instructions do not become nodes.
    pugi::xml_parse_result result =
        document->load_buffer_inplace_own(buffer, size_t(size), pugi::parse_default, pugi::encoding_auto);
    loaded = bool(result);
    if (loaded && top_elements(*document) != 1) {
        VError(VString("VXmlDoc::load -- ") + file_name + VString(" has more than one top element and is not read\n"));
        loaded = false;
    }
    if (loaded && nested_too_deep(*document)) {
        VError(VString("VXmlDoc::load -- ") + file_name +
               VString(" is nested more than 1000 levels deep and is not read\n"));
        loaded = false;
    }
    if (loaded)
        folder = QFileInfo(name).absolutePath();
    else
        document->reset();
    return loaded;
}

bool VXmlDoc::save(const VString& file_name) const
{
    const QString name = file_name.to_q_string();
    if (name.isEmpty())
        return false;
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    SaveFileWriter writer(file);
    document->save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
    if (writer.failed) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

VXmlNode VXmlDoc::inq_root()
{
    if (!loaded) {
        VPrint("VXmlDoc: inq_root - problem with document\n");
        return VXmlNode();
    }
    return VXmlNode(document.get(), folder);
}

bool VXmlDoc::add_root(const VXmlNode& node)
{
    pugi::xml_node element(node.target());
    if (!element)
        return false;
    document->append_copy(element);
    return true;
}

bool VXmlDoc::add_root(VXmlNode&& node)
{
    if (!node.owns_document || node.element != nullptr || document->first_child())
        return add_root(static_cast<const VXmlNode&>(node));
    // A built node's private document holds exactly its element, so its tree
    // is moved over whole; the document object itself stays, so views handed
    // out before still refer to it.
    *document = std::move(*node.document);
    node.release();
    node.is_empty = true;
    return bool(document->first_child());
}

}  // namespace TavikVisionLib
