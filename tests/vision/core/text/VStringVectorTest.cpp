// VStringVector: checked access with its reports, ranges, masks, joins,
// comparison and the XML list form.
#include "vision/core/text/VStringVector.h"

#include "vision/core/array/VArray.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using array_making::row;

namespace {

// Checks the string list through its public calls, mostly against one shared list holding a to d.
// The list is const, so a test that changes elements works on a copy and no test depends on
// another. Refusals are seen through a ReportCapture that is alive while the call runs; a refused
// call must both answer neutrally and leave the exact report text. The last test sends a list
// through an XML document and reads it back in two forms.
const VStringVector abcd("a", "b", "c", "d");

}  // namespace

TEST(VStringVectorTest, ConstructionKeepsArgumentOrder)
{
    EXPECT_EQ(VStringVector().inq_no_elements(), 0);
    EXPECT_EQ(VStringVector(VString("x")).inq_no_elements(), 1);
    const VStringVector five("1", "2", "3", "4", "5");
    // The loop below reads five elements through operator[], so a shorter list has to end the test
    // here.
    ASSERT_EQ(five.inq_no_elements(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(five[i], VString("%d", i + 1));
    VStringVector grown;
    grown.add("p");
    grown.add("q");
    EXPECT_TRUE(grown == VStringVector("p", "q"));
}

TEST(VStringVectorTest, CheckedAccessReportsAndAnswersNeutrally)
{
    struct Case {
        int index;
        bool valid;
    };
    for (const Case c : {Case{0, true}, Case{3, true}, Case{4, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.index);
        ReportCapture reports;
        const VString got = abcd.inq(c.index);
        EXPECT_EQ(abcd(c.index), got);
        if (c.valid) {
            EXPECT_EQ(got, abcd[c.index]);
            EXPECT_TRUE(reports.none());
        } else {
            EXPECT_TRUE(got.inq_is_empty());
            // Both inq and operator() have run on the bad index under this capture, so the first
            // report is compared without requiring that it is the only one.
            EXPECT_EQ(reports.texts().front(), "VStringVector::inq -- index is out of range \n ");
        }
        VStringVector v = abcd;
        // Drops what the reads above reported; otherwise single() below would not be looking at
        // the report of set alone.
        reports.reset();
        EXPECT_EQ(v.set(c.index, "z"), c.valid);
        if (c.valid)
            EXPECT_EQ(v[c.index], VString("z"));
        else
            EXPECT_EQ(reports.single(), "VStringVector::set -- array out of range\n");
        // A refused set must not grow the list, not even for index 4, which is exactly one past
        // the end.
        EXPECT_EQ(v.inq_no_elements(), 4);
    }
}

TEST(VStringVectorTest, RangesIncludeBothEnds)
{
    struct Case {
        int first, last;
        int count;  // -1: refused
    };
    // An accepted range has last - first + 1 elements, so 1..2 gives 2. The refused ones have an
    // end outside 0..3 or run backwards, as 2..1 does.
    const Case cases[] = {{1, 2, 2}, {0, 3, 4}, {2, 2, 1}, {3, 4, -1}, {4, 4, -1}, {2, 1, -1}, {-1, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        ReportCapture reports;
        const VStringVector got = abcd.inq(c.first, c.last);
        if (c.count < 0) {
            // A range that is partly outside is refused whole, not clipped: 3..4 does not answer
            // with d alone.
            EXPECT_EQ(got.inq_no_elements(), 0);
            EXPECT_EQ(reports.single(), "VStringVector::inq -- indices not suitable\n");
        } else {
            ASSERT_EQ(got.inq_no_elements(), c.count);
            for (int i = 0; i < c.count; ++i)
                EXPECT_EQ(got[i], abcd[c.first + i]);
            EXPECT_TRUE(reports.none());
        }
    }
}

TEST(VStringVectorTest, MasksSelectByLinearIndex)
{
    ReportCapture reports;
    // Any nonzero value selects, whatever its size or sign: 2 picks b and -0.5 picks d.
    EXPECT_TRUE(abcd.inq(row({0, 2, 0, -0.5})) == VStringVector("b", "d"));
    // The diagonal of a 2 x 2 matrix has linear indices 0 and 3 whether rows or columns run first,
    // so the expected pair is a and d either way.
    EXPECT_TRUE(abcd.inq(array_making::matrix(2, 2, {1, 0, 0, 1})) == VStringVector("a", "d"));
    EXPECT_EQ(abcd.inq(row({0, 0, 0, 0})).inq_no_elements(), 0);
    // Checked before the short mask: an all-zero mask of the right length is a silent empty
    // answer, while a mask of the wrong length is empty and reported.
    EXPECT_TRUE(reports.none());
    EXPECT_EQ(abcd.inq(row({1, 1, 1})).inq_no_elements(), 0);
    EXPECT_EQ(reports.single(), "VStringVector::inq -- mask array not the correct length\n");
}

TEST(VStringVectorTest, SearchJoinAndComparison)
{
    EXPECT_EQ(abcd.inq_index("c"), 2);
    EXPECT_EQ(abcd.inq_index("C"), -1);
    EXPECT_TRUE(abcd.inq_contains("d"));
    EXPECT_EQ(VStringVector().inq_index("a"), -1);
    EXPECT_FALSE(VStringVector().inq_contains("a"));

    VStringVector left("a", "b");
    const VStringVector joined = left + VStringVector("c", "d");
    EXPECT_TRUE(joined == abcd);
    EXPECT_TRUE(left + VString("c") == VStringVector("a", "b", "c"));
    EXPECT_EQ(left.inq_no_elements(), 2);
    const VStringVector returned = (left += VString("c"));
    EXPECT_EQ(left.inq_no_elements(), 3);
    EXPECT_TRUE(returned == left);
    // The list is source and destination at once. The three elements present at the start must be
    // appended exactly once, giving a b c a b c, although the list grows meanwhile.
    left += left;
    EXPECT_TRUE(left == VStringVector("a", "b", "c", "a", "b") + VString("c"));

    // Sizes are compared first, either way round.
    EXPECT_FALSE(VStringVector("a", "b") == abcd);
    EXPECT_FALSE(abcd == VStringVector("a", "b"));
    EXPECT_TRUE(VStringVector() == VStringVector());
    EXPECT_TRUE(VStringVector("a", "x") != VStringVector("a", "y"));
}

TEST(VStringVectorTest, PrintWritesOneNumberedLinePerElement)
{
    ReportCapture reports;
    VStringVector("first", "second").print();
    EXPECT_EQ(reports.texts(), QStringList({"0 first\n", "1 second\n"}));
}

TEST(VStringVectorTest, TheXmlListFormRoundTrips)
{
    VXmlDoc doc;
    VXmlNode node(&doc, VString("holder"));
    const VStringVector names("sky", "water", "tree");
    ASSERT_TRUE(node.add_property("labels", names, &doc));
    std::vector<VString> plain;
    // The property is added first and read only through the document's root, since a built element
    // shows its attributes only once it is stored.
    doc.add_root(node);
    ASSERT_TRUE(doc.inq_root().inq_prop_val("labels", plain));
    EXPECT_EQ(plain, static_cast<const std::vector<VString>&>(names));
    // Starts with an element of its own, so a read that appended instead of replacing would give
    // four names and fail.
    VStringVector back("old");
    ASSERT_TRUE(doc.inq_root().inq_prop_val("labels", back));
    EXPECT_TRUE(back == names);
}
