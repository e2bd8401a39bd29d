// VOptParam and VOptObject: candidates, initial states, values of the
// current state, the refused setters and the XML form.
#include "vision/framework/optimise/VOptParam.h"

#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/ReportCapture.h"

#include <QByteArray>

#include <cstring>
#include <vector>

using namespace TavikVisionLib;

namespace {

class VOptParamTest : public XmlTestFiles {};

// An object whose list the tests fill directly.
class ParamList : public VOptObject {
public:
    // The list itself starts empty; a test fills it through add_parameter or read_from_xml, and
    // the object name becomes the element name when it is written.
    explicit ParamList(const char* object_name) { name = VString(object_name); }
    VString inq_name() const override { return name; }
    // Hands out the inherited counter rather than the length of the list, so the tests that
    // compare the two show that the base class keeps them in step.
    int inq_no_opt_parameters() const override { return no_parameters; }
    // This and the two overrides below only report success, so nothing rebuilds or rejects the
    // list that a test has put in place.
    bool SetOptParameters() override { return true; }
    bool is_valid_opt_parameters() const override { return true; }
    bool define_opt_parameters() override { return true; }
};

VArray param_column(std::initializer_list<double> values)
{
    std::vector<double> v(values);
    return VArray(v);
}

}  // namespace

TEST_F(VOptParamTest, RangesGiveRoundedCountsOfCandidates)
{
    struct Case {
        double min, max, step;
        std::vector<double> values;
    };
    // The count is (max - min) / step rounded to the nearest whole number, plus one for min
    // itself. For 0 to 1 by 0.25 that is 4 + 1 = 5 candidates, and for 5 to 5 it is 0 + 1 = 1.
    const Case cases[] = {
        {0.0, 1.0, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {0.0, 1.0, 0.3, {0.0, 0.3, 0.6, 0.9}},           // 3.33 rounds to 3
        {0.0, 2.6, 1.0, {0.0, 1.0, 2.0, 3.0}},           // 2.6 rounds up: the last passes max
        {5.0, 5.0, 1.0, {5.0}},
    };
    for (const Case& c : cases) {
        VOptParam p;
        ASSERT_TRUE(p.set_range("r", c.min, c.max, c.step, c.min));
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(p.inq_values().size(), c.values.size());
        // Compared with a tolerance because the candidates are computed in floating point: 3 * 0.3
        // is not exactly the double 0.9.
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(p.inq_values()[i], c.values[i], 1e-12);
        EXPECT_EQ(p.inq_no_values(), double(c.values.size()));
        EXPECT_TRUE(p.inq_is_quantitative());
    }
    // The random start only draws among candidates that do not pass max.
    VRandSeed(7u);
    // The candidates are 0, 1, 2 and 3, and only the first three may be drawn. If 3 could be drawn
    // as often as the others, 200 draws would miss it with a chance of about 0.75^200, so one run
    // settles it.
    for (int trial = 0; trial < 200; ++trial) {
        VOptParam p;
        ASSERT_TRUE(p.set_range_random_start("r", 0.0, 2.6, 1.0));
        EXPECT_EQ(p.inq_no_values(), 4.0);
        EXPECT_LE(p.inq_initial_value(), 2.0);
    }
}

TEST_F(VOptParamTest, SettersWithoutCandidatesAreRefused)
{
    ReportCapture reports;
    VOptParam p;
    // A valid range of 0, 0.5 and 1 comes first, so that the end of the test can show that the
    // refused calls left the name and all three candidates alone.
    ASSERT_TRUE(p.set_range("kept", 0.0, 1.0, 0.5, 0.0));
    EXPECT_FALSE(p.set_range("r", 0.0, 1.0, 0.0, 0.0));
    EXPECT_FALSE(p.set_range("r", 0.0, 1.0, -0.5, 0.0));
    EXPECT_FALSE(p.set_range("r", 2.0, 0.0, 1.0, 0.0));
    EXPECT_FALSE(p.set_range_random_start("r", 0.0, 1.0, 0.0));
    EXPECT_FALSE(p.set_range_random_start("r", 1.0, 0.0, 0.5));
    // The step is positive and the limits are in order, so only the count can refuse this: 1 /
    // 1e-300 is 1e300 candidates, more than an int can hold or memory could store.
    EXPECT_FALSE(p.set_range("r", 0.0, 1.0, 1e-300, 0.0));  // far too many candidates
    EXPECT_FALSE(p.set_values_random_start("v", VArray()));
    EXPECT_FALSE(p.set_labels_random_start("l", std::vector<VString>()));
    EXPECT_FALSE(p.set_labels_random_start("l", nullptr, 0));
    // Nine refused calls, one report each. The first comes from the zero step, which is the text
    // checked next.
    EXPECT_EQ(reports.texts().size(), 9);
    EXPECT_EQ(reports.texts().front(), "VOptParam::set_range -- the step must be positive\n");
    EXPECT_EQ(p.inq_name(), VString("kept"));
    EXPECT_EQ(p.inq_no_values(), 3.0);
}

TEST_F(VOptParamTest, InitialStatesTieToTheFirstNumberAndTheLastLabel)
{
    VOptParam p;
    // States count from 1, and the initial state is the candidate nearest to the initial value.
    // 2.5 lies 0.5 from both 2 and 3, and the earlier one wins; 2.6 lies 0.4 from 3 and 0.6 from
    // 2, which gives state 3.
    p.set_values("v", param_column({1.0, 2.0, 3.0}), 2.5);
    EXPECT_EQ(p.GetInitialState(), 2.0);  // 2 and 3 are equally near
    p.set_values("v", param_column({1.0, 2.0, 3.0}), 2.6);
    EXPECT_EQ(p.GetInitialState(), 3.0);
    // With no candidates there is nothing to be near to, and the answer falls back to state 1.
    p.set_values("v", VArray(), 2.6);
    EXPECT_EQ(p.GetInitialState(), 1.0);

    // The label "a" stands at positions 1 and 3, and the later match is the one returned.
    const std::vector<VString> labels = {VString("a"), VString("b"), VString("a")};
    p.set_labels("l", labels, VString("a"));
    EXPECT_EQ(p.GetInitialState(), 3.0);
    // Labels are compared with regard to case, so "A" matches nothing; the answer falls back to 1
    // and, unlike for an empty number list, a report is expected.
    p.set_labels("l", labels, VString("A"));
    ReportCapture reports;
    EXPECT_EQ(p.GetInitialState(), 1.0);
    EXPECT_EQ(reports.single(), "VOptParam::GetInitialState -- Could not find parameter: A");

    // Only the first inq_length() elements of an array are candidates.
    const double grid[] = {1, 2, 3, 4, 5, 6};
    // The array has two rows and three columns, six elements in all, yet just the first three
    // become candidates.
    p.set_values("v", VArray(2, 3, grid), 0.0);
    EXPECT_EQ(p.inq_values(), (std::vector<double>{1, 2, 3}));
}

TEST_F(VOptParamTest, ValuesOfTheCurrentState)
{
    VOptParam p;
    // Each candidate tests a conversion: -2.7 loses its fraction as an int, 0.0 is the false
    // value, and 4294967295 is the largest 32-bit unsigned number, beyond the range of int.
    p.set_values("v", param_column({-2.7, 0.0, 4294967295.0}), 0.0);
    // The state is cut to a whole number, not rounded: 1.9 selects candidate 1, not 2.
    p.set_state(1.9);
    EXPECT_EQ(p.inq_state(), 1);
    int i = 0;
    double d = 0.0;
    bool b = false;
    unsigned u = 0;
    EXPECT_TRUE(p.inq_value(i));
    // Conversion to int cuts towards zero, so -2.7 gives -2 and not -3.
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(p.inq_value(d));
    EXPECT_EQ(d, -2.7);
    EXPECT_TRUE(p.inq_value(b));
    EXPECT_TRUE(b);
    EXPECT_EQ(p.inq_value_text(), VString("-2.700000"));
    p.set_state(3);
    EXPECT_TRUE(p.inq_value(u));
    EXPECT_EQ(u, 4294967295u);
    p.set_state(2);
    EXPECT_TRUE(p.inq_value(b));
    EXPECT_FALSE(b);

    ReportCapture reports;
    // There are three candidates, so state 4 selects none. A failed read must leave the caller's
    // variable alone, which is why i is set to 11 first; the text form returns an empty string
    // instead.
    p.set_state(4);
    i = 11;
    EXPECT_FALSE(p.inq_value(i));
    EXPECT_EQ(i, 11);
    EXPECT_EQ(p.inq_value_text(), VString(""));
    EXPECT_EQ(reports.texts().size(), 2);

    // Setting labels on the same object replaces the numbers, and the value is then read as text
    // by the VString overload.
    p.set_labels("l", {VString("x"), VString("y")}, VString("y"));
    p.set_state(2);
    VString label;
    EXPECT_TRUE(p.inq_value(label));
    EXPECT_EQ(label, VString("y"));
    EXPECT_EQ(p.inq_value_text(), VString("y"));
}

TEST_F(VOptParamTest, ParametersWriteAndReadTheirCandidateTexts)
{
    VOptParam numeric;
    // The initial value need not be one of the candidates. Its seven decimals are there to show
    // the loss when it is written with six: 0.1234567 becomes 0.123457.
    numeric.set_values("alpha", param_column({0.5, 1.0, 2.0}), 0.1234567);
    VOptParam text;
    // The first label contains the semicolon that also separates candidates, so two labels are
    // written as the text a;b;c.
    text.set_labels("kind", {VString("a;b"), VString("c")}, VString("c"));
    VOptParam none;
    none.set_values("none", VArray(), 0.0);
    VXmlNode root(nullptr, VString("root"));
    root.add_child(numeric.write_to_xml(nullptr));
    root.add_child(text.write_to_xml(nullptr));
    root.add_child(none.write_to_xml(nullptr));
    // Compared byte for byte, so the order of the attributes, the tabs and the empty
    // possible_values of a parameter without candidates all belong to the expected form.
    EXPECT_EQ(saved_bytes(root, "params.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<root>\n"
                         "\t<alpha quantitative=\"1\" initial_value=\"0.123457\" "
                         "possible_values=\"0.500000;1.000000;2.000000\" />\n"
                         "\t<kind quantitative=\"0\" initial_value=\"c\" possible_values=\"a;b;c\" />\n"
                         "\t<none quantitative=\"1\" initial_value=\"0.000000\" possible_values=\"\" />\n"
                         "</root>\n"));

    VXmlDoc doc{VString(path("params.xml"))};
    VXmlNode child = doc.inq_root().inq_first_child();
    VOptParam back;
    ASSERT_TRUE(back.read_from_xml(child));
    EXPECT_EQ(back.inq_name(), VString("alpha"));
    EXPECT_EQ(back.inq_values(), (std::vector<double>{0.5, 1.0, 2.0}));
    EXPECT_EQ(back.inq_initial_value(), 0.123457);  // six decimals only
    // The same object is read into again, so the three labels must replace both the numbers and
    // the quantitative flag of the previous element.
    ASSERT_TRUE(back.read_from_xml(child.inq_next_sibling()));
    EXPECT_FALSE(back.inq_is_quantitative());
    // A label holding the separator comes back as two.
    EXPECT_EQ(back.inq_labels(), (std::vector<VString>{VString("a"), VString("b"), VString("c")}));
    EXPECT_EQ(back.inq_no_values(), 3.0);

    // The text "true" is accepted as well as "1", a missing initial_value is no obstacle, and the
    // empty pieces between and after semicolons are skipped, leaving 1 and 2.
    auto loose = load_text("<p quantitative=\"true\" possible_values=\"1;;2;\"/>", "loose.xml");
    VOptParam two;
    ASSERT_TRUE(two.read_from_xml(loose->inq_root()));
    EXPECT_EQ(two.inq_values(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(two.inq_no_values(), 2.0);
}

TEST_F(VOptParamTest, ObjectsReadTheirListAfresh)
{
    ParamList object("tuned");
    VOptParam a;
    a.set_range("a", 0.0, 1.0, 0.5, 0.5);
    VOptParam b;
    b.set_labels("b", {VString("x"), VString("y")}, VString("x"));
    object.add_parameter(a);
    object.add_parameter(b);
    // Called for the file it writes; the bytes are read back from disk on the next line.
    saved_bytes(object.write_to_xml(nullptr), "object.xml");
    EXPECT_TRUE(bytes_of(path("object.xml")).contains("<tuned number_parameters=\"2\">"));

    VXmlDoc doc{VString(path("object.xml"))};
    // A list of the same length as the stored one is replaced, not extended.
    ParamList same("same");
    // Added in the opposite order to the stored list: keeping the old entries would leave "b" in
    // front, and extending the list would give four.
    same.add_parameter(b);
    same.add_parameter(a);
    ASSERT_TRUE(same.read_from_xml(doc.inq_root()));
    ASSERT_EQ(same.inq_parameters().size(), 2u);
    EXPECT_EQ(same.inq_no_parameters(), 2);
    EXPECT_EQ(same.inq_parameters()[0].inq_name(), VString("a"));
    EXPECT_EQ(same.inq_parameters()[1].inq_labels(), b.inq_labels());

    // A damaged count does not make the writers run past the list.
    auto damaged = load_text("<o number_parameters=\"5\"><p quantitative=\"1\" possible_values=\"1\"/></o>",
                             "damaged.xml");
    ParamList read("read");
    // The attribute announces five parameters but the element has one child. The count must follow
    // what was read, and the rewritten attribute then says 1.
    ASSERT_TRUE(read.read_from_xml(damaged->inq_root()));
    EXPECT_EQ(read.inq_no_parameters(), 1);
    EXPECT_TRUE(saved_bytes(read.write_to_xml(nullptr), "rewritten.xml").contains("number_parameters=\"1\""));
}

namespace {

// A parameter element with n candidates, each the given text.
QByteArray parameter_element(const char* name, bool quantitative, int n, const char* candidate)
{
    QByteArray list;
    // Each candidate needs its text and one separator, so reserving that much avoids regrowing the
    // buffer for lists of millions.
    list.reserve(n * int(std::strlen(candidate) + 1));
    for (int i = 0; i < n; ++i) {
        // The separator goes before each candidate but the first, so n candidates give exactly n
        // pieces and no empty one at the end.
        if (i > 0)
            list.append(';');
        list.append(candidate);
    }
    return QByteArray("<") + name + " quantitative=\"" + (quantitative ? "1" : "0") +
           "\" initial_value=\"1\" possible_values=\"" + list + "\"/>";
}

// The announced count is 1 however many elements are passed in, so the limits have to hold for the
// elements actually present.
QByteArray object_of(const QByteArray& parameters)
{
    return "<tuned number_parameters=\"1\">" + parameters + "</tuned>";
}

}  // namespace

// A document is outside input, and each parameter or candidate read costs
// many times its text: an object takes at most 1,024 parameters and 2^18
// candidates in all, a parameter at most 65,536 candidates. Each document is
// read or refused cheaply; a refused object is left without parameters.
TEST_F(VOptParamTest, DocumentsAreBoundedPerObjectAndPerParameter)
{
    struct Case {
        const char* name;
        QByteArray text;
        int parameters;  // -1: refused
    };
    // Several cases sit exactly on a limit or one past it. 1,024 parameters of 256 candidates make
    // 262,144, which is 2^18, and are read; 1,000 of 300 make 300,000 and are refused although
    // each parameter alone is small enough. The 200,000 bare separators offer just two candidates.
    const std::vector<Case> cases = {
        {"100,000 empty elements", object_of(QByteArray("<a/>").repeated(100000)), -1},
        {"1,025 parameters", object_of(parameter_element("p", true, 1, "1").repeated(1025)), -1},
        {"1,024 parameters of 256 candidates",
         object_of(parameter_element("p", true, 256, "2").repeated(1024)), 1024},
        {"65,537 numbers", object_of(parameter_element("p", true, 65537, "1")), -1},
        {"65,536 labels", object_of(parameter_element("p", false, 65536, "ab")), 1},
        {"65,537 labels", object_of(parameter_element("p", false, 65537, "ab")), -1},
        {"a 5 MB candidate list", object_of(parameter_element("p", true, 2500000, "1")), -1},
        {"empty pieces are no candidates",
         object_of(QByteArray("<p quantitative=\"1\" possible_values=\"") + QByteArray(";").repeated(200000) +
                   "1;2\"/>"),
         1},
        {"300,000 candidates in all", object_of(parameter_element("p", true, 300, "1").repeated(1000)), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("object.xml"), c.text);
        ParamList object("object");
        VOptParam kept;
        // One parameter is in the list beforehand, so a refusal has to clear it and a successful
        // read must not count it.
        kept.set_range("kept", 0.0, 1.0, 0.5, 0.0);
        object.add_parameter(kept);
        bool read = false;
        ReportCapture reports;
        // Loading the document is measured together with reading it. The ASSERT inside leaves only
        // the lambda, in which case read stays false.
        EXPECT_CHEAP([&] {
            VXmlDoc doc{VString(path("object.xml"))};
            ASSERT_TRUE(doc.is_loaded());
            read = object.read_from_xml(doc.inq_root());
        });
        if (c.parameters < 0) {
            EXPECT_FALSE(read);
            EXPECT_EQ(object.inq_no_parameters(), 0);
            EXPECT_TRUE(object.inq_parameters().empty());
            EXPECT_EQ(reports.texts().size(), 1) << reports.single().toStdString();
        } else {
            EXPECT_TRUE(read);
            EXPECT_EQ(object.inq_no_parameters(), c.parameters);
            EXPECT_TRUE(reports.none());
        }
    }
    // A refused parameter read alone keeps what it held.
    put_bytes(path("param.xml"), parameter_element("p", false, 70000, "x"));
    VXmlDoc doc{VString(path("param.xml"))};
    VOptParam param;
    param.set_labels("mine", {VString("u"), VString("v")}, VString("v"));
    ReportCapture reports;
    // 70,000 labels exceed the 65,536 a parameter may have. Unlike an object, which ends up empty,
    // the single parameter keeps its name and labels.
    EXPECT_FALSE(param.read_from_xml(doc.inq_root()));
    EXPECT_EQ(param.inq_name(), VString("mine"));
    EXPECT_EQ(param.inq_labels(), (std::vector<VString>{VString("u"), VString("v")}));
    EXPECT_EQ(reports.single(), "VOptParam::read_from_xml -- p offers more candidates than a parameter may have\n");
}
