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
    const QString name = file_name.to_q_string();
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > max_file_bytes) {
        loaded = false;
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) {
        loaded = false;
        return false;
    }
    // The library's default options: escapes, end-of-line normalisation and
    // attribute whitespace; declarations, comments and processing
    // instructions do not become nodes.
    pugi::xml_parse_result result =
        document->load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_auto);
    loaded = bool(result);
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

}  // namespace TavikVisionLib
