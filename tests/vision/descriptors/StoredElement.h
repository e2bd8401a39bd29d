#pragma once
// A built XML element as a reader meets it: the root of a document of its
// own (built elements read as having no attributes until they are stored).
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

class StoredElement {
public:
    explicit StoredElement(const TavikVisionLib::VXmlNode& built) { doc.add_root(built); }
    TavikVisionLib::VXmlNode root() { return doc.inq_root(); }

private:
    TavikVisionLib::VXmlDoc doc;
};
