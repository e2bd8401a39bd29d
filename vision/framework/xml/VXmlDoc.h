#pragma once
// VXmlDoc: one XML tree of the vision library held in memory, read from and
// written to a file. It parses, saves, hands out its top element and takes a
// top element in; the elements themselves are handled through VXmlNode.
//
// A writer constructs an empty document, builds an element with VXmlNode,
// adds it with add_root and saves; a reader constructs (or loads), checks
// is_loaded and walks the nodes from inq_root. Saving writes a temporary file
// beside the target and renames it over the target, so a failed save leaves
// the previous file as it was.

#include <QString>

#include <memory>

namespace pugi {
class xml_document;
}

namespace TavikVisionLib {

class VString;
class VXmlNode;

class VXmlDoc {
public:
    VXmlDoc();  // empty and counted as loaded
    explicit VXmlDoc(const VString& file_name);
    ~VXmlDoc();
    VXmlDoc(const VXmlDoc&) = delete;
    VXmlDoc& operator=(const VXmlDoc&) = delete;

    // Parses the file; the result is also what is_loaded tells afterwards. A
    // file with more than one top element, or nested more than 1000 levels
    // deep, is refused (reported).
    bool load(const VString& file_name);
    // Indented with one tab per level; true when the file was written whole.
    bool save(const VString& file_name) const;
    bool is_loaded() const { return loaded; }
    // When loaded, a view of the document's first child (its top element),
    // valid while this document lives; otherwise reported and empty.
    VXmlNode inq_root();
    // Appends a deep copy of the node's element (a built node's own element).
    bool add_root(const VXmlNode& node);
    // The same for a node given up by its owner: a built node's element
    // becomes the top element of an empty document without being copied,
    // and the node is left empty.
    bool add_root(VXmlNode&& node);

private:
    std::unique_ptr<pugi::xml_document> document;
    bool loaded = true;
    // The folder of the file last loaded, against which side files resolve.
    QString folder;
};

}  // namespace TavikVisionLib
