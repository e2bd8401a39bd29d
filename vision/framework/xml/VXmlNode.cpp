// VXmlNode: element handles over pugixml documents and the XML encoding of
// the vision library's values.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/framework/xml/VXmlNumbers.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"
#include "vision/core/text/VStringVector.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

namespace TavikVisionLib {

namespace {

// Arrays stop short of 2^29 elements; a document asking for more is damaged.
constexpr int64_t array_element_limit = int64_t(1) << 29;
// Arrays up to this size may hold fewer element children than elements.
constexpr int64_t array_zero_fill_limit = int64_t(1) << 24;

// Returns a temporary, so a c_str() taken from it directly is valid only to the end of the full
// expression. Code that needs the text for longer keeps the string in a local, as the point and
// rectangle methods do with k.
std::string utf8(const VString& text) { return text.to_std_string(); }

// The attribute's text, or null when the element or the attribute is missing.
const char* attribute_text(pugi::xml_node element, const char* name)
{
    if (!element)
        return nullptr;
    pugi::xml_attribute a = element.attribute(name);
    return a ? a.value() : nullptr;
}

// Missing and empty text count alike, so an attribute that is present but empty is treated as
// absent by the readers that test with this.
bool has_text(const char* text) { return text != nullptr && *text != '\0'; }

void append_int(pugi::xml_node element, const char* name, int value)
{
    // The extra byte holds the terminator: VXmlFormatInt returns the number of characters it
    // wrote, and the zero is put at that index.
    char text[v_xml_number_buffer + 1];
    text[VXmlFormatInt(value, text)] = '\0';
    element.append_attribute(name).set_value(text);
}

void append_double(pugi::xml_node element, const char* name, double value)
{
    VXmlDoubleText text(value);
    element.append_attribute(name).set_value(text.text);
}

void append_bool(pugi::xml_node element, const char* name, bool value)
{
    element.append_attribute(name).set_value(value ? "true" : "false");
}

// The bool rule: "true" and "false" exactly, any other text a number.
bool parse_bool(const char* text)
{
    if (std::strcmp(text, "true") == 0)
        return true;
    if (std::strcmp(text, "false") == 0)
        return false;
    // Numbers are true unless they equal zero, so "1" and "0.5" give true and "0" gives false.
    return VXmlParseDouble(text) != 0.0;
}

// Element names key + "_element_" + i, built in one reused buffer.
class ElementNames {
public:
    // The stem is measured from the finished name, which relies on name being declared before
    // stem: members are initialised in order of declaration.
    explicit ElementNames(const std::string& key) : name(key + "_element_"), stem(name.size()) {}
    // Cuts the name back to the stem before adding the new digits, so key "w" gives "w_element_0",
    // then "w_element_1". The pointer refers to the shared buffer and is valid only until the next
    // call.
    const char* operator()(int i)
    {
        char digits[v_xml_number_buffer];
        int n = VXmlFormatInt(i, digits);
        name.resize(stem);
        name.append(digits, size_t(n));
        return name.c_str();
    }

private:
    std::string name;
    size_t stem;
};

// Numeric vectors: a child element per value, each value attribute read by
// the given rule; a child without the attribute repeats the previous value.
template <typename T, typename Parse>
void read_values(pugi::xml_node list, const char* attribute, std::vector<T>& values, Parse parse)
{
    // The length comes from the children present, whatever their names; the no_elements attribute
    // is not consulted. Children holding 4, nothing and 7 give 4, 4, 7, and a first child without
    // text gives T(), which is 0 for numbers.
    values.clear();
    T last = T();
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        const char* text = attribute_text(child, attribute);
        if (has_text(text))
            last = parse(text);
        values.push_back(last);
    }
}

// A size attribute of an array read through a 64-bit integer; -1 when it is
// missing or outside 0 .. INT_MAX.
int64_t array_size(pugi::xml_node element, const char* name)
{
    const char* text = attribute_text(element, name);
    if (!has_text(text))
        return -1;
    double v = VXmlParseDouble(text);
    // Written as a negated comparison so that NaN is refused too. The upper bound is 2^31, which
    // keeps the cast here and the later casts to int in range. A fraction is cut off: 3.7 gives 3,
    // while -0.5 is refused.
    if (!(v >= 0.0) || v >= 2147483648.0)
        return -1;
    return int64_t(v);
}

}  // namespace

// ---- construction and ownership --------------------------------------------

VXmlNode::VXmlNode() = default;

// The document argument is ignored: the new element lives in a private document of its own until
// add_child or VXmlDoc::add_root places it in another tree.
VXmlNode::VXmlNode(VXmlDoc*, const VString& name) : VXmlNode(name) {}

// A built node owns a document with one element and leaves the element pointer null. Writers reach
// that element through target(), whereas the inq_ methods look at the element pointer alone and so
// find no attributes or children on a built node.
VXmlNode::VXmlNode(const VString& name)
    : document(new pugi::xml_document), owns_document(true), is_empty(false)
{
    document->append_child(utf8(name).c_str());
}

// A view on the document's first child, without ownership. It is not marked empty even when the
// document has no child yet.
VXmlNode::VXmlNode(pugi::xml_document* doc, const QString& doc_folder)
    : document(doc), element(doc ? doc->first_child().internal_object() : nullptr), is_empty(false),
      folder(doc_folder)
{
}

// Here a null node does mark the handle empty, which is how stepping past the last child or
// sibling shows.
VXmlNode::VXmlNode(pugi::xml_document* doc, pugi::xml_node_struct* node, const QString& doc_folder)
    : document(doc), element(node), is_empty(node == nullptr), folder(doc_folder)
{
}

// A built node is copied with its whole tree, so the two can change independently; a view's copy
// refers to the same element. The constructors never combine ownership with an element pointer, so
// the copied pointer cannot refer into the other node's private document.
VXmlNode::VXmlNode(const VXmlNode& other)
    : element(other.element), is_empty(other.is_empty), folder(other.folder)
{
    if (other.owns_document) {
        document = new pugi::xml_document;
        document->reset(*other.document);
        owns_document = true;
    } else {
        document = other.document;
    }
}

VXmlNode::VXmlNode(VXmlNode&& other) noexcept
    : document(other.document), element(other.element), owns_document(other.owns_document),
      is_empty(other.is_empty), folder(std::move(other.folder))
{
    // The source gives up its pointers and its ownership; otherwise both destructors would delete
    // the same document.
    other.document = nullptr;
    other.element = nullptr;
    other.owns_document = false;
    other.is_empty = true;
}

VXmlNode& VXmlNode::operator=(const VXmlNode& other)
{
    if (this != &other) {
        // The copy is complete before the old content is released, so an exception while copying
        // leaves this node as it was.
        VXmlNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

VXmlNode& VXmlNode::operator=(VXmlNode&& other) noexcept
{
    // Without this test, self-assignment would release the document and then take back a pointer
    // to deleted memory.
    if (this != &other) {
        release();
        document = other.document;
        element = other.element;
        owns_document = other.owns_document;
        is_empty = other.is_empty;
        folder = std::move(other.folder);
        other.document = nullptr;
        other.element = nullptr;
        other.owns_document = false;
        other.is_empty = true;
    }
    return *this;
}

VXmlNode::~VXmlNode() { release(); }

// Deletes the document only when owned and clears the pointers, so a second call does nothing. The
// flag is_empty and the folder are left alone: callers set them where needed, as VXmlDoc::add_root
// does when it takes the tree.
void VXmlNode::release()
{
    if (owns_document)
        delete document;
    document = nullptr;
    element = nullptr;
    owns_document = false;
}

pugi::xml_node_struct* VXmlNode::target() const
{
    if (element != nullptr)
        return element;
    if (document == nullptr)
        return nullptr;
    // Reached by built nodes, and by a view made while its document was still empty: such a view
    // finds the top element here once one has been added. A document without children gives null.
    return document->first_child().internal_object();
}

// ---- navigation --------------------------------------------------------------

VXmlNode VXmlNode::inq_first_child() const
{
    // pugixml answers queries on a null handle with another null handle, so calling this on an
    // empty node yields an empty node. The result never owns the document and must not be used
    // after the document is gone.
    return VXmlNode(document, pugi::xml_node(element).first_child().internal_object(), folder);
}

VXmlNode VXmlNode::inq_next_sibling() const
{
    return VXmlNode(document, pugi::xml_node(element).next_sibling().internal_object(), folder);
}

// A missing child is reported as an error, so an optional child should be tested with
// inq_has_child first, which stays silent. Among several children of the same name the first is
// returned.
VXmlNode VXmlNode::inq_child(const VString& name) const
{
    pugi::xml_node found = pugi::xml_node(element).child(utf8(name).c_str());
    if (!found) {
        VError(VString("VXmlNode::inq_child -- could not find node") + name + VString("\n"));
        return VXmlNode();
    }
    return VXmlNode(document, found.internal_object(), folder);
}

bool VXmlNode::inq_has_child(const VString& name) const
{
    return bool(pugi::xml_node(element).child(utf8(name).c_str()));
}

VString VXmlNode::inq_name() const { return VString(pugi::xml_node(element).name()); }

bool VXmlNode::add_child(const VXmlNode& child)
{
    pugi::xml_node parent(target());
    pugi::xml_node copied(child.target());
    if (!parent || !copied)
        return false;
    // The element is copied with its subtree, so later changes to the child node do not reach this
    // tree, and a built child may be destroyed straight afterwards.
    parent.append_copy(copied);
    is_empty = false;
    return true;
}

// ---- scalars -----------------------------------------------------------------

bool VXmlNode::add_property(const VString& key, const VString& value)
{
    pugi::xml_node node(target());
    if (!node)
        return false;
    // Appending does not replace: adding the same key twice leaves two attributes, and lookup by
    // name finds the first. The scalar overloads below append in the same way.
    node.append_attribute(utf8(key).c_str()).set_value(utf8(value).c_str());
    is_empty = false;
    return true;
}

// Needed for string literals: without this overload a const char* would convert to bool, a
// standard conversion that is preferred over the user-defined one to VString, and the text would
// be stored as "true".
bool VXmlNode::add_property(const VString& key, const char* value) { return add_property(key, VString(value)); }

bool VXmlNode::add_property(const VString& key, int value)
{
    pugi::xml_node node(target());
    if (!node)
        return false;
    append_int(node, utf8(key).c_str(), value);
    is_empty = false;
    return true;
}

bool VXmlNode::add_property(const VString& key, unsigned int value)
{
    // Stored through the signed form of the same 32 bits, so 4294967295 is written as -1; values
    // up to 2147483647 look the same either way.
    return add_property(key, int(int32_t(value)));
}

bool VXmlNode::add_property(const VString& key, double value)
{
    pugi::xml_node node(target());
    if (!node)
        return false;
    append_double(node, utf8(key).c_str(), value);
    is_empty = false;
    return true;
}

bool VXmlNode::add_property(const VString& key, bool value)
{
    pugi::xml_node node(target());
    if (!node)
        return false;
    append_bool(node, utf8(key).c_str(), value);
    is_empty = false;
    return true;
}

bool VXmlNode::add_property(const VString& key, const VPoint2D& value)
{
    pugi::xml_node node(target());
    if (!node)
        return false;
    // A point becomes three attributes of this element: key "p" gives p_x, p_y and p_set_flag. The
    // reader builds the same names, so the suffixes must change together.
    const std::string k = utf8(key);
    append_double(node, (k + "_x").c_str(), value.x);
    append_double(node, (k + "_y").c_str(), value.y);
    append_bool(node, (k + "_set_flag").c_str(), value.set_flag);
    is_empty = false;
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, VString& value) const
{
    if (is_empty)
        return false;
    const char* text = attribute_text(pugi::xml_node(element), utf8(key).c_str());
    // Unlike the numeric overloads, this one overwrites the value even when it returns false: a
    // missing or empty attribute sets it to the empty string. Only an empty node leaves it
    // untouched.
    value = VString(text != nullptr ? text : "");
    return has_text(text);
}

bool VXmlNode::inq_prop_val(const VString& key, int& value) const
{
    const char* text = attribute_text(pugi::xml_node(element), utf8(key).c_str());
    if (!has_text(text))
        return false;
    // Going through a double loses nothing for integers, since each 32-bit value is represented
    // exactly. On missing text the method has already returned, so the caller's default survives.
    value = VXmlTruncateToInt(VXmlParseDouble(text));
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, unsigned int& value) const
{
    const char* text = attribute_text(pugi::xml_node(element), utf8(key).c_str());
    if (!has_text(text))
        return false;
    value = VXmlTruncateToUnsigned(VXmlParseDouble(text));
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, double& value) const
{
    const char* text = attribute_text(pugi::xml_node(element), utf8(key).c_str());
    if (!has_text(text))
        return false;
    value = VXmlParseDouble(text);
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, bool& value) const
{
    const char* text = attribute_text(pugi::xml_node(element), utf8(key).c_str());
    if (!has_text(text))
        return false;
    value = parse_bool(text);
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, VPoint2D& value) const
{
    pugi::xml_node node(element);
    const std::string k = utf8(key);
    const char* x = attribute_text(node, (k + "_x").c_str());
    if (!has_text(x))
        return false;
    const char* y = attribute_text(node, (k + "_y").c_str());
    if (!has_text(y))
        return false;
    const char* flag = attribute_text(node, (k + "_set_flag").c_str());
    value.x = VXmlParseDouble(x);
    value.y = VXmlParseDouble(y);
    // Both coordinates are required, but a missing or empty flag counts as set. The value is
    // written only after both coordinates were found, so a failed read leaves the point unchanged.
    value.set_flag = has_text(flag) ? parse_bool(flag) : true;
    return true;
}

bool VXmlNode::inq_has_prop(const VString& key) const
{
    if (is_empty)
        return false;
    return has_text(attribute_text(pugi::xml_node(element), utf8(key).c_str()));
}

// ---- composite values ----------------------------------------------------------

pugi::xml_node_struct* VXmlNode::composite_child(const VString& key) const
{
    // Takes the first child named key and reports a missing one here, which is why the composite
    // readers simply return false on null.
    pugi::xml_node found = pugi::xml_node(element).child(utf8(key).c_str());
    if (!found)
        VError(VString("VXmlNode::inq_prop_val -- Could not find ") + key + VString(" in xml file\n"));
    return found.internal_object();
}

pugi::xml_node_struct* VXmlNode::new_composite_child(const VString& key)
{
    pugi::xml_node node(target());
    if (!node)
        return nullptr;
    is_empty = false;
    // A new child is added even if one of that name exists; composite_child would then still find
    // the older one.
    return node.append_child(utf8(key).c_str()).internal_object();
}

bool VXmlNode::add_property(const VString& key, const VArray& value, VXmlDoc*)
{
    // Checked before the child is created, so a refused array leaves nothing behind in the tree.
    if (value.inq_no_dims() > 3) {
        VError("VXmlNode::add_property (VArray) -- only implemented for dimensions of less than 3\n");
        return false;
    }
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_rows", value.inq_no_rows());
    append_int(list, "no_cols", value.inq_no_cols());
    append_int(list, "no_layers", value.inq_no_layers());
    ElementNames names(utf8(key));
    // Elements go out in storage order under a single running index, and the reader fills its
    // storage in the same order. A 2 x 3 array becomes six children numbered 0 to 5, its shape
    // kept only in the size attributes.
    const double* data = value.inq_data_ptr();
    const int n = value.inq_count();
    for (int i = 0; i < n; ++i) {
        pugi::xml_node child = list.append_child(names(i));
        append_double(child, "_element_value", data[i]);
    }
    return true;
}

// The sizes and the number of children are checked before the array is touched, so a refused read
// leaves the caller's value as it was.
bool VXmlNode::inq_prop_val(const VString& key, VArray& value) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    const int64_t rows = array_size(list, "no_rows");
    const int64_t cols = array_size(list, "no_cols");
    const int64_t layers = array_size(list, "no_layers");
    if (rows < 0 || cols < 0 || layers < 0) {
        VError(VString("VXmlNode::inq_prop_val (VArray) -- the sizes of ") + key +
               VString(" are missing or negative\n"));
        return false;
    }
    // Each factor is below 2^31, so the product is checked before it could
    // leave 64 bits.
    int64_t count = rows * cols;
    // Layers are multiplied in only while rows times columns is below the limit. A 30000 x 30000
    // array already has 900000000 elements, above 536870912, and is refused even with 0 layers.
    if (count < array_element_limit)
        count *= layers;
    if (count >= array_element_limit) {
        VError(VString("VXmlNode::inq_prop_val (VArray) -- ") + key +
               VString(" has more elements than an array can hold\n"));
        return false;
    }
    // A document holds one child per element; elements without a child read
    // as 0. That zero-fill is kept to arrays of up to 2^24 elements: a larger
    // array short of children is damage, refused before anything is
    // allocated for it, so a few bytes cannot claim gigabytes.
    if (count > array_zero_fill_limit) {
        // Counting stops once enough children are seen. A 5000 x 5000 array has 25000000 elements,
        // more than 16777216, so it needs that many children; a 1000 x 1000 one skips this test.
        int64_t children = 0;
        for (pugi::xml_node child = list.first_child(); child && children < count; child = child.next_sibling())
            ++children;
        if (children < count) {
            VError(VString("VXmlNode::inq_prop_val (VArray) -- ") + key +
                   VString(" holds fewer elements than its sizes say\n"));
            return false;
        }
    }
    value.zeros(int(rows), int(cols), int(layers));
    double* data = value.inq_data_ptr();
    double last = 0.0;
    int64_t i = 0;
    // A child without text repeats the previous value, whereas elements with no child keep the 0
    // from zeros. Size 1 x 4 with children 2, nothing, 5 reads as 2, 2, 5, 0. Surplus children are
    // ignored.
    for (pugi::xml_node child = list.first_child(); child && i < count; child = child.next_sibling(), ++i) {
        const char* text = attribute_text(child, "_element_value");
        if (has_text(text))
            last = VXmlParseDouble(text);
        data[i] = last;
    }
    return true;
}

bool VXmlNode::add_property(const VString& key, const std::vector<int>& values, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_elements", int(values.size()));
    ElementNames names(utf8(key));
    // Vectors use the attribute "element_value", arrays "_element_value" with a leading
    // underscore; each reader looks for its own spelling only.
    for (size_t i = 0; i < values.size(); ++i)
        append_int(list.append_child(names(int(i))), "element_value", values[i]);
    return true;
}

bool VXmlNode::add_property(const VString& key, const std::vector<unsigned int>& values, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_elements", int(values.size()));
    ElementNames names(utf8(key));
    for (size_t i = 0; i < values.size(); ++i)
        append_int(list.append_child(names(int(i))), "element_value", int(int32_t(values[i])));
    return true;
}

bool VXmlNode::add_property(const VString& key, const std::vector<double>& values, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_elements", int(values.size()));
    ElementNames names(utf8(key));
    for (size_t i = 0; i < values.size(); ++i)
        append_double(list.append_child(names(int(i))), "element_value", values[i]);
    return true;
}

bool VXmlNode::add_property(const VString& key, const std::vector<VString>& values, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_elements", int(values.size()));
    ElementNames names(utf8(key));
    // The attribute is written for empty strings too, so each entry keeps its place in the list.
    for (size_t i = 0; i < values.size(); ++i)
        list.append_child(names(int(i))).append_attribute("element_name").set_value(utf8(values[i]).c_str());
    return true;
}

bool VXmlNode::add_property(const VString& key, const VStringVector& values, VXmlDoc* destination)
{
    // The cast selects the std::vector<VString> overload; without it the call would resolve to
    // this same method and recurse without end.
    return add_property(key, static_cast<const std::vector<VString>&>(values), destination);
}

bool VXmlNode::add_property(const VString& key, const std::vector<VPoint2D>& points, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    append_int(list, "no_elements", int(points.size()));
    ElementNames names(utf8(key));
    for (size_t i = 0; i < points.size(); ++i) {
        pugi::xml_node child = list.append_child(names(int(i)));
        append_double(child, "x", points[i].x);
        append_double(child, "y", points[i].y);
        append_bool(child, "set_flag", points[i].set_flag);
    }
    return true;
}

bool VXmlNode::add_property(const VString& key, const VRect& rect, VXmlDoc*)
{
    pugi::xml_node list(new_composite_child(key));
    if (!list)
        return false;
    const std::string k = utf8(key);
    // The five children have a fixed order that the reader checks name by name, so adding,
    // renaming or moving one here needs the same change there.
    append_double(list.append_child((k + "_center_x").c_str()), "value", rect.centre.x);
    append_double(list.append_child((k + "_center_y").c_str()), "value", rect.centre.y);
    append_double(list.append_child((k + "_width").c_str()), "value", rect.width);
    append_double(list.append_child((k + "_height").c_str()), "value", rect.height);
    append_double(list.append_child((k + "_angle").c_str()), "value", rect.angle);
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<int>& values) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    read_values(list, "element_value", values,
                [](const char* text) { return VXmlTruncateToInt(VXmlParseDouble(text)); });
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<unsigned int>& values) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    read_values(list, "element_value", values,
                [](const char* text) { return VXmlTruncateToUnsigned(VXmlParseDouble(text)); });
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<double>& values) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    read_values(list, "element_value", values, [](const char* text) { return VXmlParseDouble(text); });
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<VString>& values) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    values.clear();
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        const char* text = attribute_text(child, "element_name");
        // An entry without the attribute becomes an empty string; the previous text is not
        // repeated as it is for numbers.
        values.push_back(VString(text != nullptr ? text : ""));
    }
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, VStringVector& values) const
{
    // As in the writer, the cast to the base type keeps this from calling itself.
    return inq_prop_val(key, static_cast<std::vector<VString>&>(values));
}

bool VXmlNode::inq_prop_val(const VString& key, std::vector<VPoint2D>& points) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    points.clear();
    // The two coordinates are carried over separately: after (1, 2), a child with only y = 5 reads
    // as (1, 5).
    double x = 0.0;
    double y = 0.0;
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
        const char* tx = attribute_text(child, "x");
        const char* ty = attribute_text(child, "y");
        const char* flag = attribute_text(child, "set_flag");
        if (has_text(tx))
            x = VXmlParseDouble(tx);
        if (has_text(ty))
            y = VXmlParseDouble(ty);
        // A missing flag counts as set. An unset entry is stored as a default point, so its
        // coordinates are dropped from the list, yet they still serve as the previous values for
        // the next child.
        if (!has_text(flag) || parse_bool(flag))
            points.push_back(VPoint2D(x, y));
        else
            points.push_back(VPoint2D());
    }
    return true;
}

bool VXmlNode::inq_prop_val(const VString& key, VRect& rect) const
{
    pugi::xml_node list(composite_child(key));
    if (!list)
        return false;
    const std::string k = utf8(key);
    const std::string names[5] = {k + "_center_x", k + "_center_y", k + "_width", k + "_height", k + "_angle"};
    double values[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    pugi::xml_node child = list.first_child();
    // The first five children must match by name and order; a mismatch returns false without a
    // report and before rect is touched. A child without a value reads as 0, and children after
    // the fifth are ignored.
    for (int i = 0; i < 5; ++i, child = child.next_sibling()) {
        if (!child || names[i] != child.name())
            return false;
        const char* text = attribute_text(child, "value");
        if (has_text(text))
            values[i] = VXmlParseDouble(text);
    }
    rect.set(VPoint2D(values[0], values[1]), values[2], values[3], values[4]);
    return true;
}

}  // namespace TavikVisionLib
