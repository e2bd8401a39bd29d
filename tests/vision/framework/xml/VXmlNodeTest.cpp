// VXmlNode: the exact texts of the value encodings, the reading rules of
// scalars and composites, damaged documents, navigation and node copies.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Fixture for reading XML given as text and for comparing the exact bytes of saved nodes. It keeps
// each document it loads until the test ends, because the nodes handed to the tests are views into
// those documents.
class VXmlNodeTest : public XmlTestFiles {
protected:
    // The root of a document holding one element <n .../> with the given
    // attributes text and children.
    VXmlNode root_of(const char* text)
    {
        // The document is stored before its root is taken. A document local to this function would
        // be destroyed on return and leave the view without anything to refer to.
        docs.push_back(load_text(QByteArray(text)));
        return docs.back()->inq_root();
    }

    // Holding pointers keeps each document at its address when the vector grows, so roots returned
    // earlier stay usable while a loop calls root_of again and again.
    std::vector<std::unique_ptr<VXmlDoc>> docs;
};

}  // namespace

TEST_F(VXmlNodeTest, ScalarsAreWrittenAsAttributesInTheirExactTexts)
{
    VXmlNode node(nullptr, VString("n"));
    node.add_property("i", -42);
    // An unsigned value is written through its signed 32-bit pattern, so 4294967295 becomes the
    // text -1. Reading -1 back as unsigned restores it, as the table in the next test shows.
    node.add_property("u", 4294967295u);
    node.add_property("two", 2.0);
    // Doubles are written with six decimals and no exponent, so 1e-7 becomes 0.000000 and its
    // value is lost in the document. Code that needs such small numbers has to scale them before
    // writing.
    node.add_property("tiny", 1e-7);
    node.add_property("half", -0.5);
    node.add_property("tenth", 0.1);
    node.add_property("t", true);
    node.add_property("f", false);
    node.add_property("s", "a<b & \"c\"");
    node.add_property("i", 7);  // a second attribute of the same name
    EXPECT_EQ(saved_bytes(node),
              QByteArray("<?xml version=\"1.0\"?>\n"
                         "<n i=\"-42\" u=\"-1\" two=\"2.000000\" tiny=\"0.000000\" half=\"-0.500000\" "
                         "tenth=\"0.100000\" t=\"true\" f=\"false\" s=\"a&lt;b &amp; &quot;c&quot;\" i=\"7\" />\n"));
}

TEST_F(VXmlNodeTest, ScalarReadsFollowTheNumberAndBoolRules)
{
    struct Case {
        const char* text;
        int as_int;
        unsigned as_unsigned;
        double as_double;
        bool as_bool;
    };
    // One text is read four ways. The integer forms cut towards zero, so -2.9 gives -2, and as
    // unsigned 2^32 - 2 = 4294967294. A text is true when its number is not zero or when it is
    // exactly "true". For 1e10 the unsigned result is 10000000000 - 2 * 4294967296 = 1410065408,
    // while int stops at its maximum.
    const Case cases[] = {
        {"2.9", 2, 2u, 2.9, true},
        {"-2.9", -2, 4294967294u, -2.9, true},
        {"-1", -1, 4294967295u, -1.0, true},
        {"1", 1, 1u, 1.0, true},
        {"yes", 0, 0u, 0.0, false},  // no number: 0, still found
        {"True", 0, 0u, 0.0, false},  // only "true" exactly is true
        {"true", 0, 0u, 0.0, true},
        {"false", 0, 0u, 0.0, false},
        {" 3.5e2 ", 350, 350u, 350.0, true},
        {"+4", 4, 4u, 4.0, true},
        {"12abc", 12, 12u, 12.0, true},  // the number before the rest
        {"1e10", 2147483647, 1410065408u, 1e10, true},  // int clamps; unsigned keeps the low 32 bits
        {"0.000000", 0, 0u, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VXmlNode root = root_of(QByteArray("<n v=\"").append(c.text).append("\"/>").constData());
        // Each target starts with a value that no row expects, and the bool with the opposite of
        // the expected one, so a read that returns true without storing anything fails.
        int i = -99;
        unsigned u = 99;
        double d = -99.0;
        bool b = !c.as_bool;
        EXPECT_TRUE(root.inq_prop_val("v", i));
        EXPECT_TRUE(root.inq_prop_val("v", u));
        EXPECT_TRUE(root.inq_prop_val("v", d));
        EXPECT_TRUE(root.inq_prop_val("v", b));
        EXPECT_EQ(i, c.as_int);
        EXPECT_EQ(u, c.as_unsigned);
        EXPECT_DOUBLE_EQ(d, c.as_double);
        EXPECT_EQ(b, c.as_bool);
    }
}

TEST_F(VXmlNodeTest, MissingAndEmptyAttributesAreNotFound)
{
    VXmlNode root = root_of("<n e=\"\" s=\"text\" k=\"1\" k=\"2\"/>");
    ReportCapture reports;
    int i = 5;
    double d = 5.0;
    bool b = true;
    // An attribute with empty text counts as not found, just like an absent one, and numeric and
    // bool targets keep their previous value.
    EXPECT_FALSE(root.inq_prop_val("e", i));
    EXPECT_FALSE(root.inq_prop_val("missing", d));
    EXPECT_FALSE(root.inq_prop_val("e", b));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5.0);
    EXPECT_TRUE(b);

    // A text target receives the attribute's text even when not found.
    VString s("before");
    EXPECT_FALSE(root.inq_prop_val("e", s));
    EXPECT_EQ(s, VString(""));
    s = VString("before");
    EXPECT_FALSE(root.inq_prop_val("missing", s));
    EXPECT_EQ(s, VString(""));
    EXPECT_TRUE(root.inq_prop_val("s", s));
    EXPECT_EQ(s, VString("text"));
    EXPECT_TRUE(root.inq_has_prop("s"));
    EXPECT_FALSE(root.inq_has_prop("e"));

    // The first of two attributes of one name wins.
    EXPECT_TRUE(root.inq_prop_val("k", i));
    EXPECT_EQ(i, 1);

    // An empty node leaves a text target alone; a built node has no attributes.
    VXmlNode empty;
    s = VString("kept");
    EXPECT_FALSE(empty.inq_prop_val("s", s));
    EXPECT_EQ(s, VString("kept"));
    VXmlNode built(nullptr, VString("b"));
    built.add_property("s", "x");
    EXPECT_FALSE(built.inq_prop_val("s", s));
    EXPECT_EQ(s, VString(""));
    // Missing scalar attributes are an ordinary result and are not reported, unlike missing
    // arrays, vectors and other values stored as child elements.
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TEST_F(VXmlNodeTest, TextsCrossAsUtf8)
{
    // The text mixes two-byte and three-byte UTF-8 sequences with plain letters. A hex escape runs
    // on as long as hex digits follow; \xBC ends here only because r is not one, so take care when
    // changing the letters after an escape.
    const VString text(QString::fromUtf8("Z\xC3\xBCrich \xE2\x9C\x93 \xE6\x9D\xB1"));
    VXmlNode node(nullptr, VString("n"));
    node.add_property("place", text);
    // The same text goes through both encodings of strings, as a plain attribute and as the
    // attribute of a vector element.
    std::vector<VString> labels = {text, VString("plain")};
    node.add_property("labels", labels, nullptr);
    saved_bytes(node, "utf8.xml");

    VXmlDoc doc{VString(path("utf8.xml"))};
    VXmlNode root = doc.inq_root();
    VString read;
    EXPECT_TRUE(root.inq_prop_val("place", read));
    EXPECT_EQ(read, text);
    std::vector<VString> read_labels;
    EXPECT_TRUE(root.inq_prop_val("labels", read_labels));
    EXPECT_EQ(read_labels, labels);
}

TEST_F(VXmlNodeTest, PointsAreThreeAttributes)
{
    VXmlNode node(nullptr, VString("n"));
    node.add_property("p", VPoint2D(1.25, -3.0));
    // A default point has its flag false and y at 0. Assigning x alone does not set the flag, so
    // the writer has to put out the stored coordinates together with set_flag="false".
    VPoint2D unset;
    unset.x = 4.0;
    node.add_property("q", unset);
    EXPECT_EQ(saved_bytes(node), QByteArray("<?xml version=\"1.0\"?>\n<n p_x=\"1.250000\" p_y=\"-3.000000\" "
                                            "p_set_flag=\"true\" q_x=\"4.000000\" q_y=\"0.000000\" "
                                            "q_set_flag=\"false\" />\n"));

    // Three degrees of completeness: p has both coordinates but no flag, q lacks its y, and r has
    // everything with the flag false. Only the missing coordinate makes a read fail.
    VXmlNode root = root_of("<n p_x=\"1.5\" p_y=\"2\" q_x=\"7\" r_x=\"1\" r_y=\"2\" r_set_flag=\"false\"/>");
    VPoint2D p;
    EXPECT_TRUE(root.inq_prop_val("p", p));  // no flag: set
    EXPECT_EQ(p, VPoint2D(1.5, 2.0));
    EXPECT_TRUE(p.set_flag);
    VPoint2D q(9.0, 9.0);
    EXPECT_FALSE(root.inq_prop_val("q", q));  // no q_y
    EXPECT_EQ(q, VPoint2D(9.0, 9.0));
    // The point starts out set, so the false flag below can only come from the document.
    VPoint2D r(0.0, 0.0);
    EXPECT_TRUE(root.inq_prop_val("r", r));
    EXPECT_FALSE(r.set_flag);
}

TEST_F(VXmlNodeTest, ArraysAreSizesAndOneChildPerElement)
{
    // These values are exact in six decimals, so the array read back can be compared with ==
    // instead of a tolerance.
    const double values[] = {1.0, -2.5, 3.0, 0.125, 5.0, 6.0};
    VArray a(2, 3, values);
    VXmlNode node(nullptr, VString("n"));
    EXPECT_TRUE(node.add_property("w", a, nullptr));
    EXPECT_EQ(saved_bytes(node, "array.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<n>\n"
                         "\t<w no_rows=\"2\" no_cols=\"3\" no_layers=\"1\">\n"
                         "\t\t<w_element_0 _element_value=\"1.000000\" />\n"
                         "\t\t<w_element_1 _element_value=\"-2.500000\" />\n"
                         "\t\t<w_element_2 _element_value=\"3.000000\" />\n"
                         "\t\t<w_element_3 _element_value=\"0.125000\" />\n"
                         "\t\t<w_element_4 _element_value=\"5.000000\" />\n"
                         "\t\t<w_element_5 _element_value=\"6.000000\" />\n"
                         "\t</w>\n</n>\n"));
    VXmlDoc doc{VString(path("array.xml"))};
    VArray back;
    EXPECT_TRUE(doc.inq_root().inq_prop_val("w", back));
    EXPECT_TRUE(back == a);

    // Layers go one after another; three dimensions are written.
    VArray image(2, 2, 3);
    // Multiples of a half, 0 to 5.5 over the 12 elements, also survive the six decimals exactly.
    // As they are all different, an element read into the wrong place would show.
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, i * 0.5);
    VXmlNode layered(nullptr, VString("n"));
    EXPECT_TRUE(layered.add_property("img", image, nullptr));
    saved_bytes(layered, "layers.xml");
    VXmlDoc layered_doc{VString(path("layers.xml"))};
    // The target still holds the 2 x 3 array from above, so this read also has to change its size
    // and its number of layers.
    EXPECT_TRUE(layered_doc.inq_root().inq_prop_val("img", back));
    EXPECT_TRUE(back == image);

    // Four dimensions are refused.
    VArray four(2, 2, 2);
    // The sizes become 2, 2, 1, 2, 1. The third is 1 and the fourth is 2, so the extent lies
    // beyond the three sizes the element can record.
    ASSERT_TRUE(four.resize(2, 2, 1, 2, 1));
    ReportCapture reports;
    EXPECT_FALSE(node.add_property("four", four, nullptr));
    EXPECT_EQ(reports.single(), "VXmlNode::add_property (VArray) -- only implemented for dimensions of less than 3\n");
}

TEST_F(VXmlNodeTest, DamagedArraysAreRefusedWithoutAllocating)
{
    struct Case {
        const char* text;
        bool read;
    };
    // The sizes are checked before memory is taken. Several products would mislead 32-bit
    // arithmetic: 2^20 * 2^20 = 2^40 and 65536^3 = 2^48 both leave 0 in the low 32 bits, so the
    // element count must be formed in a wider type or checked factor by factor. 4097 * 4097 =
    // 16785409 is just above 2^24 = 16777216 and has only one child. A missing size and a negative
    // one are refused too, whereas zero rows and columns are a valid empty array.
    const Case cases[] = {
        // no_rows 2^20 and no_cols 2^20: 2^40 elements.
        {"<w no_rows=\"1048576\" no_cols=\"1048576\" no_layers=\"1\"><e _element_value=\"1\"/></w>", false},
        {"<w no_rows=\"-1\" no_cols=\"2\" no_layers=\"1\"><e/><e/></w>", false},
        {"<w no_rows=\"3000000000\" no_cols=\"1\" no_layers=\"1\"><e/></w>", false},
        {"<w no_rows=\"65536\" no_cols=\"65536\" no_layers=\"65536\"><e/></w>", false},
        {"<w no_cols=\"1\" no_layers=\"1\"><e/></w>", false},
        // Beyond 2^24 elements an array must hold a child per element.
        {"<w no_rows=\"4097\" no_cols=\"4097\" no_layers=\"1\"><e _element_value=\"1\"/></w>", false},
        // More children than elements: the rest is ignored.
        {"<w no_rows=\"2\" no_cols=\"1\" no_layers=\"1\"><e _element_value=\"4\"/><e _element_value=\"5\"/>"
         "<e _element_value=\"6\"/><e _element_value=\"7\"/></w>",
         true},
        {"<w no_rows=\"0\" no_cols=\"0\" no_layers=\"1\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VXmlNode root = root_of(QByteArray("<n>").append(c.text).append("</n>").constData());
        // A 1 x 1 array holding 42 serves as a marker: after a refusal both its size and its value
        // must be unchanged.
        VArray a(1, 1);
        a.set(0, 42.0);
        ReportCapture reports;
        EXPECT_EQ(root.inq_prop_val("w", a), c.read);
        if (!c.read) {
            EXPECT_EQ(a.inq_count(), 1);
            EXPECT_EQ(a.inq(0), 42.0);
            // A refused array is reported once, so the caller learns why the read returned false.
            EXPECT_EQ(reports.texts().size(), 1);
        }
    }
    // The sizes ask for three elements and there are four children: b has no value and d is one
    // too many.
    VXmlNode root = root_of("<n><w no_rows=\"1\" no_cols=\"3\" no_layers=\"1\"><a _element_value=\"4\"/><b/>"
                            "<c _element_value=\"6\"/><d _element_value=\"7\"/></w></n>");
    VArray a;
    ASSERT_TRUE(root.inq_prop_val("w", a));
    // Element names are not compared; a child without a value repeats the last.
    const double expected[] = {4.0, 4.0, 6.0};
    EXPECT_TRUE(a == VArray(1, 3, expected));
}

// Up to 2^24 elements, elements without a child read as 0.
TEST_F(VXmlNodeTest, ArraysShortOfChildrenAreZeroFilledUpToTheLimit)
{
    // Two children for four elements: they fill the first two places and the other two read as 0.
    // This counts as success and, unlike a refused array, is not reported.
    VXmlNode root = root_of("<n><w no_rows=\"2\" no_cols=\"2\" no_layers=\"1\"><e _element_value=\"3\"/>"
                            "<e _element_value=\"-1\"/></w></n>");
    VArray a;
    ReportCapture reports;
    ASSERT_TRUE(root.inq_prop_val("w", a));
    const double expected[] = {3.0, -1.0, 0.0, 0.0};
    EXPECT_TRUE(a == VArray(2, 2, expected));
    EXPECT_TRUE(reports.none());

    // The largest array that may be zero-filled: 4096 x 4096 from one child.
    VXmlNode largest = root_of("<n><w no_rows=\"4096\" no_cols=\"4096\" no_layers=\"1\">"
                               "<e _element_value=\"2\"/></w></n>");
    ASSERT_TRUE(largest.inq_prop_val("w", a));
    // 4096 * 4096 is exactly 2^24, so the limit itself is still allowed. The 4097 x 4097 case in
    // the previous test is the first square size above it.
    EXPECT_EQ(a.inq_count(), 1 << 24);
    EXPECT_EQ(a.inq(0), 2.0);
    // The first and last elements are checked to show that the zeros reach the end of the array.
    EXPECT_EQ(a.inq((1 << 24) - 1), 0.0);
}

TEST_F(VXmlNodeTest, VectorsReadEveryChildAndIgnoreTheirCount)
{
    VXmlNode node(nullptr, VString("n"));
    node.add_property("ints", std::vector<int>{3, -4}, nullptr);
    // Vector elements use the same number texts as scalars: 4294967295 appears as -1 and, in the
    // next line, 1e-7 as 0.000000.
    node.add_property("us", std::vector<unsigned>{4294967295u, 7u}, nullptr);
    node.add_property("ds", std::vector<double>{0.5, 1e-7}, nullptr);
    // Strings are kept in element_name, whereas numbers use element_value. Both spellings are part
    // of the stored form and must stay as they are for existing documents to be readable.
    node.add_property("ss", std::vector<VString>{VString("a"), VString("")}, nullptr);
    EXPECT_EQ(saved_bytes(node, "vectors.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<n>\n"
                         "\t<ints no_elements=\"2\">\n"
                         "\t\t<ints_element_0 element_value=\"3\" />\n"
                         "\t\t<ints_element_1 element_value=\"-4\" />\n\t</ints>\n"
                         "\t<us no_elements=\"2\">\n"
                         "\t\t<us_element_0 element_value=\"-1\" />\n"
                         "\t\t<us_element_1 element_value=\"7\" />\n\t</us>\n"
                         "\t<ds no_elements=\"2\">\n"
                         "\t\t<ds_element_0 element_value=\"0.500000\" />\n"
                         "\t\t<ds_element_1 element_value=\"0.000000\" />\n\t</ds>\n"
                         "\t<ss no_elements=\"2\">\n"
                         "\t\t<ss_element_0 element_name=\"a\" />\n"
                         "\t\t<ss_element_1 element_name=\"\" />\n\t</ss>\n"
                         "</n>\n"));
    VXmlDoc doc{VString(path("vectors.xml"))};
    VXmlNode root = doc.inq_root();
    std::vector<unsigned> us;
    EXPECT_TRUE(root.inq_prop_val("us", us));
    // The text -1 comes back as 4294967295, so the signed spelling loses nothing.
    EXPECT_EQ(us, (std::vector<unsigned>{4294967295u, 7u}));

    // Both counts contradict the children: v claims five and has three, s claims none and has two.
    // The child names do not follow the written pattern either, and y has no attribute. Reading
    // goes by the children alone.
    VXmlNode counted = root_of("<n><v no_elements=\"5\"><a element_value=\"1.9\"/><b element_value=\"2\"/>"
                               "<c element_value=\"3\"/></v><s no_elements=\"0\"><x element_name=\"p\"/><y/></s></n>");
    // Longer than the result on purpose, so that leftover nines would show if the vector were not
    // replaced. The text 1.9 is cut to 1 here and kept as 1.9 in the read into doubles below.
    std::vector<int> ints = {9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(counted.inq_prop_val("v", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    std::vector<double> ds;
    EXPECT_TRUE(counted.inq_prop_val("v", ds));
    EXPECT_EQ(ds, (std::vector<double>{1.9, 2.0, 3.0}));
    std::vector<VString> ss;
    EXPECT_TRUE(counted.inq_prop_val("s", ss));
    // A child without the attribute still takes its place in the vector, as an empty string.
    EXPECT_EQ(ss, (std::vector<VString>{VString("p"), VString("")}));

    ReportCapture reports;
    EXPECT_FALSE(counted.inq_prop_val("none", ints));
    // A missing element is reported, but the target keeps the result of the earlier read.
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(reports.single(), "VXmlNode::inq_prop_val -- Could not find none in xml file\n");
}

TEST_F(VXmlNodeTest, PointListsKeepUnsetPointsAsZero)
{
    VPoint2DVec points;
    points.push_back(VPoint2D(1.5, -2.25));
    // Unset, but with an x of 8: the writer stores that coordinate, and the reader must not let it
    // through.
    VPoint2D missing;
    missing.x = 8.0;
    points.push_back(missing);
    VXmlNode node(nullptr, VString("n"));
    node.add_property("pts", points, nullptr);
    EXPECT_EQ(saved_bytes(node, "points.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<n>\n\t<pts no_elements=\"2\">\n"
                         "\t\t<pts_element_0 x=\"1.500000\" y=\"-2.250000\" set_flag=\"true\" />\n"
                         "\t\t<pts_element_1 x=\"8.000000\" y=\"0.000000\" set_flag=\"false\" />\n"
                         "\t</pts>\n</n>\n"));
    VXmlDoc doc{VString(path("points.xml"))};
    VPoint2DVec back;
    // A point already in the target must be gone after the read, or the size would be 3.
    back.push_back(VPoint2D(5, 5));
    ASSERT_TRUE(doc.inq_root().inq_prop_val("pts", back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], VPoint2D(1.5, -2.25));
    EXPECT_TRUE(back[0].set_flag);
    // The file holds x="8.000000" for this element. Because its flag is false, the reader returns
    // the origin, so coordinates of unset points do not survive a round trip.
    EXPECT_EQ(back[1], VPoint2D(0.0, 0.0));
    EXPECT_FALSE(back[1].set_flag);
}

TEST_F(VXmlNodeTest, RectanglesNeedTheirFiveChildrenInOrder)
{
    // Centre, width, height and angle, with values that are exact in six decimals so that the
    // reads below can use equality.
    VRect rect(VPoint2D(10.0, 20.0), 4.0, 3.0, 0.5);
    VXmlNode node(nullptr, VString("n"));
    node.add_property("r", rect, nullptr);
    EXPECT_EQ(saved_bytes(node, "rect.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<n>\n\t<r>\n"
                         "\t\t<r_center_x value=\"10.000000\" />\n"
                         "\t\t<r_center_y value=\"20.000000\" />\n"
                         "\t\t<r_width value=\"4.000000\" />\n"
                         "\t\t<r_height value=\"3.000000\" />\n"
                         "\t\t<r_angle value=\"0.500000\" />\n"
                         "\t</r>\n</n>\n"));
    VXmlDoc doc{VString(path("rect.xml"))};
    VRect back;
    ASSERT_TRUE(doc.inq_root().inq_prop_val("r", back));
    EXPECT_EQ(back.centre, VPoint2D(10.0, 20.0));
    EXPECT_TRUE(back.centre.set_flag);
    EXPECT_EQ(back.width, 4.0);
    EXPECT_EQ(back.height, 3.0);
    EXPECT_EQ(back.angle, 0.5);

    // Three damaged rectangles: r has all five children with the first two exchanged, s ends after
    // the centre, and t is complete with a width of -3.
    VXmlNode swapped = root_of("<n><r><r_center_y value=\"1\"/><r_center_x value=\"2\"/><r_width value=\"3\"/>"
                               "<r_height value=\"4\"/><r_angle value=\"0\"/></r>"
                               "<s><s_center_x value=\"1\"/><s_center_y value=\"2\"/></s>"
                               "<t><t_center_x value=\"1\"/><t_center_y value=\"2\"/><t_width value=\"-3\"/>"
                               "<t_height value=\"4\"/><t_angle value=\"0\"/></t></n>");
    ReportCapture reports;
    // The same rectangle is the target of all three reads. The first two must leave it alone; the
    // third overwrites it.
    VRect unchanged(VPoint2D(1.0, 1.0), 1.0, 1.0);
    EXPECT_FALSE(swapped.inq_prop_val("r", unchanged));
    EXPECT_FALSE(swapped.inq_prop_val("s", unchanged));
    EXPECT_EQ(unchanged.width, 1.0);
    // A rectangle whose children are missing or out of order gives false without a report, in
    // contrast to a damaged array.
    EXPECT_TRUE(reports.none());
    // A negative width is kept at zero.
    EXPECT_TRUE(swapped.inq_prop_val("t", unchanged));
    EXPECT_EQ(unchanged.width, 0.0);
}

TEST_F(VXmlNodeTest, NavigationGivesViewsAndEmptyNodesAtTheEnds)
{
    // Two children are named a, and only the second has the attribute y. That attribute tells them
    // apart in the checks of sibling order and of lookup by name.
    VXmlNode root = root_of("<top><a/><b x=\"1\"><c/></b><a y=\"2\"/></top>");
    EXPECT_EQ(root.inq_name(), VString("top"));
    VXmlNode first = root.inq_first_child();
    EXPECT_EQ(first.inq_name(), VString("a"));
    VXmlNode second = first.inq_next_sibling();
    EXPECT_EQ(second.inq_name(), VString("b"));
    VXmlNode third = second.inq_next_sibling();
    EXPECT_FALSE(third.inq_has_prop("x"));
    EXPECT_TRUE(third.inq_has_prop("y"));
    VXmlNode end = third.inq_next_sibling();
    EXPECT_TRUE(end.inq_is_empty());
    // An empty node answers each query with an empty result and leads only to further empty nodes.
    // A loop over siblings can therefore step past the last one and test inq_is_empty afterwards.
    EXPECT_EQ(end.inq_name(), VString(""));
    EXPECT_TRUE(end.inq_first_child().inq_is_empty());
    EXPECT_TRUE(end.inq_next_sibling().inq_is_empty());
    EXPECT_TRUE(root.inq_first_child().inq_first_child().inq_is_empty());

    ReportCapture reports;
    // Asking whether a child exists is silent and distinguishes upper and lower case. Use it for
    // optional children, since inq_child reports a name it does not find.
    EXPECT_TRUE(root.inq_has_child("b"));
    EXPECT_FALSE(root.inq_has_child("B"));
    EXPECT_TRUE(reports.none());
    // The first of two children of one name.
    EXPECT_FALSE(root.inq_child("a").inq_has_prop("y"));
    EXPECT_EQ(root.inq_child("b").inq_child("c").inq_name(), VString("c"));
    EXPECT_TRUE(reports.none());
    EXPECT_TRUE(root.inq_child("z").inq_is_empty());
    EXPECT_EQ(reports.single(), "VXmlNode::inq_child -- could not find nodez\n");

    // A built node's own element is not searched.
    reports.reset();
    // The kid is added to the node but not found below, because a search by name covers loaded
    // elements and not one built in memory. To query such a node, save it and load it back, as the
    // other tests do.
    VXmlNode built(nullptr, VString("own"));
    built.add_child(VXmlNode(nullptr, VString("kid")));
    EXPECT_TRUE(built.inq_child("kid").inq_is_empty());
    EXPECT_EQ(reports.single(), "VXmlNode::inq_child -- could not find nodekid\n");
}

TEST_F(VXmlNodeTest, CopiesOfBuiltNodesAreIndependentAndViewsShare)
{
    // The text holds neither "late" nor "after". Both are written once a copy has been taken, so
    // either one appearing here would mean that the copy shared its element with the source.
    const QByteArray expected("<?xml version=\"1.0\"?>\n<p a=\"1\">\n\t<c b=\"2\" />\n</p>\n");
    // Held by pointer so that the source can be destroyed before its copies are saved.
    auto source = std::make_unique<VXmlNode>(nullptr, VString("p"));
    source->add_property("a", 1);
    {
        VXmlNode child(nullptr, VString("c"));
        child.add_property("b", 2);
        source->add_child(child);
        child.add_property("late", 3);  // after the copy: not in the parent
    }
    VXmlNode copy(*source);
    VXmlNode assigned(nullptr, VString("other"));
    // Assignment replaces the whole element, including the name "other" the node was built with.
    assigned = *source;
    source->add_property("after", 4);
    // From here the copies must live on their own; one that still pointed into the source would
    // now refer to a destroyed element.
    source.reset();
    EXPECT_EQ(saved_bytes(copy, "copy.xml"), expected);
    EXPECT_EQ(saved_bytes(assigned, "assigned.xml"), expected);
    VXmlNode moved(std::move(copy));
    EXPECT_EQ(saved_bytes(moved, "moved.xml"), expected);
    // Moving takes the element away from its former holder, which becomes an empty node and can
    // still be queried.
    EXPECT_TRUE(copy.inq_is_empty());

    // A copy of a view designates the same element of the same document.
    VXmlNode root = root_of("<top><a/></top>");
    VXmlNode view = root.inq_first_child();
    VXmlNode view_copy = view;
    // The attribute is written through the copy and read below through a fresh view from the root,
    // which shows that both reach the same element.
    view_copy.add_property("k", 5);
    int k = 0;
    EXPECT_TRUE(root.inq_first_child().inq_prop_val("k", k));
    EXPECT_EQ(k, 5);

    // Writing into an empty node or adding an empty child does nothing.
    VXmlNode empty;
    // An empty node has no element to write to, so the call returns false and the node stays empty
    // instead of creating one.
    EXPECT_FALSE(empty.add_property("x", 1));
    EXPECT_FALSE(root.add_child(empty));
    EXPECT_TRUE(empty.inq_is_empty());
}
