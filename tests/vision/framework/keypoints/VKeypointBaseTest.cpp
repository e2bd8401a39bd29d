// The keypoint-detector family: creation by type text, the grey image the
// detectors work on, and the positions of the keypoints of a part of an
// image in the whole image's coordinates.
#include "vision/framework/keypoints/VKeypointBase.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/framework/families/FamilyTestMembers.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Compared in full, newline included, for each type text the factory turns down.
const char* const family_report = "VKeypointBase:: new instance -- proposed type is not valid\n";

// Finds every pixel of the grey image above 200 and remembers the image it
// was given.
class TestBrightDetector : public VKeypointBase {
public:
    const VArray* last_grey = nullptr;  // valid while the image given lives
    // Size of the last grey image worked on. A null grey image returns before these are set, so
    // they then still hold the earlier size.
    int last_rows = 0, last_cols = 0;

    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VString inq_component_sub_type() const override { return "TestBrightDetector"; }
    // The element carries no settings, so read_config_from_xml has nothing to restore and can
    // simply return true.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override
    {
        return VXmlNode(destination, "TestBrightDetector");
    }
    bool read_config_from_xml(const VXmlNode&) override { return true; }
    std::vector<VKeypoint> inq_keypoints(const VArray& image) override
    {
        // Points at the caller's image or at the detector's own converted member, so nothing is
        // owned here. An image that cannot be made grey gives null and ends in an empty list.
        last_grey = inq_grey_image(image);
        std::vector<VKeypoint> found;
        if (last_grey == nullptr)
            return found;
        last_rows = last_grey->inq_no_rows();
        last_cols = last_grey->inq_no_cols();
        // Scanning row by row fixes the order of the result, which the rectangle test relies on.
        // The column becomes x and the row y: the pixel at row 54, column 103 is reported as (103,
        // 54).
        for (int r = 0; r < last_grey->inq_no_rows(); ++r)
            for (int c = 0; c < last_grey->inq_no_cols(); ++c)
                if (last_grey->inq(r, c) > 200.0)
                    found.emplace_back(VPoint2D(c, r), 3.0, -1.0, last_grey->inq(r, c), 0);
        return found;
    }
};

// A plain function, so that its address can be registered as the creator next to the type text.
std::unique_ptr<VKeypointBase> make_bright() { return std::make_unique<TestBrightDetector>(); }

}  // namespace

TEST(VKeypointBaseTest, TheFamilyListsItsDetectorsAndCreatesOnlyExactNames)
{
    // Order counts here, as the vectors are compared element by element.
    std::vector<VString> expected = {"VKeypointFAST", "VKeypointGFTT", "VKeypointORB", "VKeypointSIFT",
                                     "VKeypointRandom"};
    EXPECT_EQ(VKeypointBase::inq_sub_types(), expected);
    // The keys are the lower-case type names in the same order. They are not accepted as type
    // texts: "vkeypointsift" is refused further down.
    std::vector<std::string> keys;
    for (const auto& row : VKeypointBase::members().inq_rows())
        keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"vkeypointfast", "vkeypointgftt", "vkeypointorb", "vkeypointsift",
                                              "vkeypointrandom"}));

    // Registered only after the two list checks, which expect exactly the five detectors of the
    // library.
    MemberScope<VKeypointBase> scope(VKeypointBase::members(), "TestBrightDetector", &make_bright);
    struct Case {
        const char* type;
        bool made;
    };
    // Wrong case, an unknown name and the empty text must all fail, for the registered test type
    // as well as for a library one.
    const Case cases[] = {
        {"TestBrightDetector", true},
        {"testbrightdetector", false},
        {"TESTBRIGHTDETECTOR", false},
        {"VKeypointSIFT", true},
        {"vkeypointsift", false},
        {"VKeypointSurf", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh capture for each case, set up before the creation, so that single() can only see
        // the report of this case.
        ReportCapture reports;
        std::unique_ptr<VKeypointBase> made = VKeypointBase::new_instance(VString(c.type));
        EXPECT_EQ(made != nullptr, c.made);
        if (c.made) {
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
            EXPECT_EQ(made->inq_component_name(), VString("VKeypointBase"));
            // The created object must name itself with the text it was asked for, or a saved
            // detector could not be found again by that text.
            EXPECT_EQ(made->inq_component_sub_type(), VString(c.type));
        } else {
            EXPECT_EQ(reports.single(), family_report);
        }
    }
}

TEST(VKeypointBaseTest, ASavedDetectorIsMadeAgainThroughTheFactory)
{
    // The type must be registered before the document is read, because the reader finds the class
    // by its saved text.
    MemberScope<VKeypointBase> scope(VKeypointBase::members(), "TestBrightDetector", &make_bright);
    TestBrightDetector d;
    VXmlDoc doc;
    doc.add_root(d.write_component_to_xml(&doc));
    ReportCapture reports;
    std::unique_ptr<VPipelineComponentBase> back = VPipelineComponentBase::read_component_from_xml(doc.inq_root());
    ASSERT_NE(back, nullptr);
    // The cast checks the concrete class; a non-null base pointer alone would also accept another
    // component.
    EXPECT_NE(dynamic_cast<TestBrightDetector*>(back.get()), nullptr);
    EXPECT_TRUE(reports.none());
}

TEST(VKeypointBaseTest, GreyImagesAreTheImageItselfOrTheConvertedMember)
{
    TestBrightDetector d;
    const VArray grey = colour_ramp(4, 5, 0).inq_rgb_to_gray();
    // Compares addresses, not contents: a grey image is handed back without a copy.
    EXPECT_EQ(d.inq_grey_image(grey), &grey);
    EXPECT_TRUE(d.inq_grey_member().inq_is_empty());  // untouched by a grey image

    // The two images differ in size, 4 by 5 and 6 by 3, so leftovers of the first would show up in
    // the second result.
    const VArray first = colour_ramp(4, 5, 0), second = colour_ramp(6, 3, 7);
    const VArray* g1 = d.inq_grey_image(first);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1, &d.inq_grey_member());
    EXPECT_TRUE(g1->inq_is_equal(first.inq_rgb_to_gray()));
    const VArray* g2 = d.inq_grey_image(second);
    EXPECT_EQ(g2, g1);  // the same member, now holding the second image only
    EXPECT_TRUE(g2->inq_is_equal(second.inq_rgb_to_gray()));

    // 2 * 2 * 3 * 2 * 1 = 24 matches the element count, so the reshape succeeds and only the grey
    // conversion turns the image down.
    VArray four_dims(1, 24);
    ASSERT_TRUE(four_dims.resize(2, 2, 3, 2, 1));
    EXPECT_EQ(d.inq_grey_image(four_dims), nullptr);
    EXPECT_TRUE(d.inq_keypoint_positions(four_dims).empty());
}

TEST(VKeypointBaseTest, PositionsInARectangleAreShiftedByItsCorner)
{
    TestBrightDetector d;
    VArray image(120, 200);
    image.set(54, 103, 250.0);  // (3, 4) inside the rectangle below
    image.set(10, 10, 250.0);   // outside it
    VRect rect;
    // Corner (100, 50), width 20, height 10. The bright pixel is found at (3, 4) in the cut-out
    // and must come back as (3 + 100, 4 + 50) = (103, 54).
    rect.set_from_top_left(VPoint2D(100.0, 50.0), 20.0, 10.0);

    const VPoint2DVec whole = d.inq_keypoint_positions(image);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0], VPoint2D(10.0, 10.0));
    EXPECT_EQ(whole[1], VPoint2D(103.0, 54.0));

    const VPoint2DVec part = d.inq_keypoint_positions(image, rect);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].x, 103.0);
    EXPECT_EQ(part[0].y, 54.0);
    EXPECT_TRUE(part[0].set_flag);
    // The detector saw the cut-out only.
    EXPECT_EQ(d.last_cols, 20);
    // The call on the whole image left 120 rows and 200 columns behind, so these values can only
    // come from the second call.
    EXPECT_EQ(d.last_rows, 10);
}
