// The keypoint-descriptor base: the grey image the members work on, and a
// member describing keypoints through it.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

// Checks how the keypoint-descriptor base supplies a grey image and how a test member uses it to
// describe keypoints. A grey input is passed through by address, while a colour input is converted
// into one buffer owned by the descriptor. The returned pointer therefore holds its content only
// until the next colour image is converted.
TEST(VKeypointDescriptorBaseTest, GreyImagesAreTheImageItselfOrTheConvertedMember)
{
    TestGreyPatchDescriptor d;
    const VArray grey = colour_ramp(4, 5, 0).inq_rgb_to_gray();
    // Compares addresses, not pixels: no copy is made of a grey image.
    EXPECT_EQ(d.inq_grey_image(grey), &grey);

    const VArray first = colour_ramp(4, 5, 0), second = colour_ramp(6, 3, 7);
    const VArray* g1 = d.inq_grey_image(first);
    ASSERT_NE(g1, nullptr);
    EXPECT_NE(g1, &first);
    EXPECT_TRUE(g1->inq_is_equal(first.inq_rgb_to_gray()));
    const VArray* g2 = d.inq_grey_image(second);
    EXPECT_EQ(g2, g1);  // the same member, now holding the second image only
    EXPECT_TRUE(g2->inq_is_equal(second.inq_rgb_to_gray()));

    VArray four_dims(1, 24);
    // 2 x 2 x 3 x 2 x 1 = 24, the element count the array already has. An array with more than one
    // entry in the fourth dimension has no grey form, and the result is null.
    ASSERT_TRUE(four_dims.resize(2, 2, 3, 2, 1));
    EXPECT_EQ(d.inq_grey_image(four_dims), nullptr);
}

TEST(VKeypointDescriptorBaseTest, MembersDescribeEveryKeypoint)
{
    TestGreyPatchDescriptor d;
    const VArray image = colour_ramp(6, 6, 0);
    const VArray grey = image.inq_rgb_to_gray();
    // Points are (x, y) but arrays are read as (row, column), so the keypoint at (2, 3) has its
    // centre at grey(3, 2). The nine values run row by row from grey(2, 1) to grey(4, 3).
    std::vector<VKeypoint> keypoints = {VKeypoint(VPoint2D(2, 3), 7.0, 45.0, 0.5, 1),
                                        VKeypoint(VPoint2D(0, 0), 3.0, -1.0, 0.1, 0)};
    const std::vector<VKeypointFeature> features = d.inq_descriptors(image, keypoints);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0].keypoint.size, 7.0);
    ASSERT_EQ(features[0].descriptor.inq_no_rows(), 9);
    EXPECT_EQ(features[0].descriptor.inq(0), grey.inq(2, 1));
    EXPECT_EQ(features[0].descriptor.inq(4), grey.inq(3, 2));
    EXPECT_EQ(features[0].descriptor.inq(8), grey.inq(4, 3));
    // This keypoint sits in the corner, where part of a 3 x 3 patch falls outside the image; its
    // first value is the corner pixel itself.
    EXPECT_EQ(features[1].descriptor.inq(0), grey.inq(0, 0));
    EXPECT_EQ(d.inq_component_name(), VString("VKeypointDescriptorBase"));
}
