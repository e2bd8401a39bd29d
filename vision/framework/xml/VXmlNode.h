#pragma once
// VXmlNode: the handle through which every vision component writes and reads
// its XML configuration and trained parameters, and the one XML encoding of
// every stored value: scalars are attributes of the node's own element;
// arrays, vectors, points lists and rectangles are child elements named
// after the key with fixed element and attribute names.
//
// Three kinds of node:
// - a built node, made from a name, owns a private document holding exactly
//   that one element; writing acts on it, and it reaches a real document only
//   when copied there (add_child into another built node, VXmlDoc::add_root);
// - a view node designates an element of a document owned elsewhere (the
//   root of a loaded VXmlDoc and every navigation result) and must not
//   outlive that document;
// - an empty node designates nothing (default construction, failed look-up,
//   the end of a sibling chain).
// Reading acts on the designated element, so a built node reads as having no
// attributes and no children. Writing acts on the designated element, or on
// a built node's own element.
//
// Texts cross to the XML library as UTF-8 both ways. Numbers are "%d" and
// "%f" (six decimals), read in the C locale's syntax whatever the process
// locale. A view node also knows the folder of the file its document was
// loaded from, against which components resolve their side files.

#include <QString>

#include <vector>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace TavikVisionLib {

class ContourVec;
class VArray;
class VBezierCurve2D;
class VContour;
class VLineSegment2D;
class VPoint2D;
class VProbModelGauss;
class VRect;
class VString;
class VStringVector;
class VXmlDoc;

class VXmlNode {
public:
    VXmlNode();
    // A built node; the destination document is accepted for the callers'
    // sake and not used: the element reaches it when it is copied there.
    VXmlNode(VXmlDoc* destination, const VString& name);
    explicit VXmlNode(const VString& name);
    VXmlNode(const VXmlNode& other);
    VXmlNode(VXmlNode&& other) noexcept;
    VXmlNode& operator=(const VXmlNode& other);
    VXmlNode& operator=(VXmlNode&& other) noexcept;
    ~VXmlNode();

    // Navigation: views of the designated element's relatives, empty nodes
    // when there is none (or when this node is empty).
    VXmlNode inq_first_child() const;
    VXmlNode inq_next_sibling() const;
    // The first child of that name (exact, in document order); reported and
    // empty when there is none.
    VXmlNode inq_child(const VString& name) const;
    bool inq_has_child(const VString& name) const;
    VString inq_name() const;
    bool inq_is_empty() const { return is_empty; }
    // The folder (absolute, without a trailing separator) of the file the
    // node's document was loaded from; empty for documents built in memory.
    QString inq_folder() const { return folder; }

    // Appends a deep copy of the other node's element (a built node's own
    // element) with its whole subtree. False only for an empty child or when
    // this node has no element to write to.
    bool add_child(const VXmlNode& child);

    // Scalars: attributes appended to the element, so writing a key twice
    // leaves two attributes and readers see the first.
    bool add_property(const VString& key, const VString& value);
    bool add_property(const VString& key, const char* value);
    bool add_property(const VString& key, int value);
    bool add_property(const VString& key, unsigned int value);  // "%d": 2^31 and above read negative
    bool add_property(const VString& key, double value);
    bool add_property(const VString& key, bool value);
    // key_x, key_y and key_set_flag attributes.
    bool add_property(const VString& key, const VPoint2D& value);
    // Composite values: a child element named key. Arrays of more than three
    // dimensions are refused (reported, false).
    bool add_property(const VString& key, const VArray& value, VXmlDoc* destination);
    bool add_property(const VString& key, const std::vector<int>& values, VXmlDoc* destination);
    bool add_property(const VString& key, const std::vector<unsigned int>& values, VXmlDoc* destination);
    bool add_property(const VString& key, const std::vector<double>& values, VXmlDoc* destination);
    bool add_property(const VString& key, const std::vector<VString>& values, VXmlDoc* destination);
    bool add_property(const VString& key, const VStringVector& values, VXmlDoc* destination);
    // Also takes a VPoint2DVec.
    bool add_property(const VString& key, const std::vector<VPoint2D>& points, VXmlDoc* destination);
    bool add_property(const VString& key, const VRect& rect, VXmlDoc* destination);
    // Objects with their own element: a child element named key holding
    // that element as its only child.
    bool add_property(const VString& key, const VLineSegment2D& segment, VXmlDoc* destination);
    bool add_property(const VString& key, const VBezierCurve2D& curve, VXmlDoc* destination);
    bool add_property(const VString& key, const VContour& contour, VXmlDoc* destination);
    bool add_property(const VString& key, const ContourVec& contours, VXmlDoc* destination);
    // A child element named key with no_line_segments and the segments'
    // own elements in order.
    bool add_property(const VString& key, const std::vector<VLineSegment2D>& segments, VXmlDoc* destination);
    // Gaussians (VXmlNodeProbability.cpp): a child element named key with
    // "mean" and "standard_deviation"; a vector of them as no_elements and
    // one such child key_element_i per Gaussian.
    bool add_property(const VString& key, const VProbModelGauss& gaussian, VXmlDoc* destination);
    bool add_property(const VString& key, const std::vector<VProbModelGauss>& gaussians, VXmlDoc* destination);

    // Scalar reads: false, and the target unchanged, when the attribute is
    // missing or empty. A text that is no number reads as 0 and is found.
    // The text read gives the attribute's text (empty when missing) and
    // whether it is not empty; an empty node leaves the target unchanged.
    bool inq_prop_val(const VString& key, VString& value) const;
    bool inq_prop_val(const VString& key, int& value) const;
    bool inq_prop_val(const VString& key, unsigned int& value) const;
    bool inq_prop_val(const VString& key, double& value) const;
    // "true" and "false" exactly; any other text is a number, true when not 0.
    bool inq_prop_val(const VString& key, bool& value) const;
    // True when key_x and key_y are found; a missing key_set_flag reads as set.
    bool inq_prop_val(const VString& key, VPoint2D& value) const;
    // Composite reads look up the child element named key (reported when
    // missing, false). Arrays with damaged sizes are refused without
    // allocating; element children past the array's size are ignored, and
    // elements without a child read as 0 in arrays of up to 2^24 elements
    // (larger arrays short of children are refused).
    bool inq_prop_val(const VString& key, VArray& value) const;
    bool inq_prop_val(const VString& key, std::vector<int>& values) const;
    bool inq_prop_val(const VString& key, std::vector<unsigned int>& values) const;
    bool inq_prop_val(const VString& key, std::vector<double>& values) const;
    bool inq_prop_val(const VString& key, std::vector<VString>& values) const;
    bool inq_prop_val(const VString& key, VStringVector& values) const;
    bool inq_prop_val(const VString& key, std::vector<VPoint2D>& points) const;
    // False, without a report, unless the five children come in their order.
    bool inq_prop_val(const VString& key, VRect& rect) const;
    // The object's own reader on the first child of the element named key
    // (reported when missing); its result is the result.
    bool inq_prop_val(const VString& key, VLineSegment2D& segment) const;
    bool inq_prop_val(const VString& key, VContour& contour) const;
    bool inq_prop_val(const VString& key, ContourVec& contours) const;
    bool inq_prop_val(const VString& key, VBezierCurve2D& curve) const;
    // Up to no_line_segments segments, in order; true when that many were
    // there to read.
    bool inq_prop_val(const VString& key, std::vector<VLineSegment2D>& segments) const;
    // The variance read back is the standard deviation squared; a missing
    // attribute reads as 0.
    bool inq_prop_val(const VString& key, VProbModelGauss& gaussian) const;
    bool inq_prop_val(const VString& key, std::vector<VProbModelGauss>& gaussians) const;
    // Whether reading key as a text would be true.
    bool inq_has_prop(const VString& key) const;

private:
    friend class VXmlDoc;

    // A view of the first child of a document held by a VXmlDoc.
    VXmlNode(pugi::xml_document* document, const QString& folder);
    // A view of an element of a document owned elsewhere.
    VXmlNode(pugi::xml_document* document, pugi::xml_node_struct* element, const QString& folder);
    // The element written to: the designated one, else the own element.
    pugi::xml_node_struct* target() const;
    // The child named key, reported as missing through the composite report.
    pugi::xml_node_struct* composite_child(const VString& key) const;
    pugi::xml_node_struct* new_composite_child(const VString& key);
    void release();

    pugi::xml_document* document = nullptr;
    pugi::xml_node_struct* element = nullptr;
    bool owns_document = false;
    bool is_empty = true;
    QString folder;
};

}  // namespace TavikVisionLib
