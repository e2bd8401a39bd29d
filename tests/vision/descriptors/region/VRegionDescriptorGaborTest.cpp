// The Gabor region descriptor: its default bank and sampling grid, grey
// conversion, size checks, training and its stored elements.
#include "vision/descriptors/region/VRegionDescriptorGabor.h"

#include "vision/descriptors/preproc/VPreprocGabor.h"

#include "tests/vision/descriptors/region/RegionDescriptorTesting.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

VRegionDescriptorGabor trained(int rows, int cols)
{
    VRegionDescriptorGabor d;
    EXPECT_TRUE(d.train(std::vector<VArray>{VArray(rows, cols)}));
    return d;
}

}  // namespace

TEST(VRegionDescriptorGaborTest, TheDefaultBankSamplesOnAGridGrowingWithTheDeviation)
{
    VRegionDescriptorGabor d = trained(32, 32);
    ASSERT_EQ(d.inq_sd().inq_count(), 32);
    EXPECT_EQ(d.inq_sd().inq(9), 6.0);
    EXPECT_DOUBLE_EQ(d.inq_orientation().inq(9), M_PI / 8.0);
    EXPECT_EQ(d.inq_descriptor_length(), 240);

    const VArray image = grey_texture(32, 32, 3);
    const VArray out = d.compute(image);
    ASSERT_EQ(out.inq_count(), 240);
    VPreprocGabor bank;
    const VArray responses = bank.compute(image, d.inq_sd(), d.inq_orientation(), 0.7);
    // Filter 0 (sd 3): real plane at x 3, 15, 27 outer, y alike inner, then
    // its imaginary plane.
    const int at[] = {3, 15, 27};
    for (int part = 0; part < 2; ++part)
        for (int xi = 0; xi < 3; ++xi)
            for (int yi = 0; yi < 3; ++yi)
                EXPECT_EQ(out.inq(part * 9 + xi * 3 + yi), *responses.inq_data_ptr(at[yi], at[xi], part));
    // Filter 8 (sd 6) starts after the eight filters of sd 3 (18 values each)
    // and samples x and y at 6 and 30.
    EXPECT_EQ(out.inq(144 + 1), *responses.inq_data_ptr(30, 6, 16));
    EXPECT_EQ(out.inq(144 + 2), *responses.inq_data_ptr(6, 30, 16));
    // The last filter (sd 18): one position, its imaginary part last.
    EXPECT_EQ(out.inq(239), *responses.inq_data_ptr(18, 18, 63));
}

TEST(VRegionDescriptorGaborTest, ColourRegionsAreDescribedInGrey)
{
    VRegionDescriptorGabor d = trained(20, 24);
    VArray colour(20, 24, 3);
    const VArray a = grey_texture(20, 24, 1), b = grey_texture(20, 24, 2), c = grey_texture(20, 24, 3);
    for (int r = 0; r < 20; ++r)
        for (int col = 0; col < 24; ++col) {
            *colour.inq_data_ptr(r, col, 0) = a.inq(r, col);
            *colour.inq_data_ptr(r, col, 1) = b.inq(r, col);
            *colour.inq_data_ptr(r, col, 2) = c.inq(r, col);
        }
    const VArray grey = colour.inq_rgb_to_gray();
    EXPECT_TRUE(d.compute(colour).inq_is_equal(d.compute(grey)));
    EXPECT_GT(d.compute(colour).inq_count(), 0);
}

TEST(VRegionDescriptorGaborTest, WrongSizesAndEmptyTrainingAreReported)
{
    VRegionDescriptorGabor d = trained(32, 32);
    for (const bool fixed : {false, true}) {
        d.set_image_size(32, 32, fixed);
        ReportCapture reports;
        EXPECT_EQ(d.compute(VArray(32, 33)).inq_count(), 0);
        EXPECT_EQ(reports.single(), "VRegionDescriptorGabor::compute -- the input image does not match the stored size\n");
    }
    for (const std::vector<VArray>& images : {std::vector<VArray>{}, std::vector<VArray>{VArray()}}) {
        ReportCapture reports;
        EXPECT_FALSE(d.train(images));
        EXPECT_EQ(reports.single(), "VRegionDescriptorGabor::train -- no data present\n");
        EXPECT_EQ(d.inq_input_width(), 32);
    }
    // Training always takes the first image's size.
    EXPECT_TRUE(d.train(std::vector<VArray>{VArray(40, 50), VArray(3, 3)}));
    EXPECT_EQ(d.inq_input_width(), 50);
    EXPECT_EQ(d.inq_input_height(), 40);
    // A region too small for the recursion is reported by the bank.
    VRegionDescriptorGabor tiny = trained(2, 8);
    ReportCapture reports;
    EXPECT_EQ(tiny.compute(VArray(2, 8)).inq_count(), 0);
    EXPECT_EQ(reports.texts().size(), 1);
}

class VRegionDescriptorGaborFiles : public RegionElementFiles {};

TEST_F(VRegionDescriptorGaborFiles, ElementsRoundTripAndTheFamilyMakesIt)
{
    VRegionDescriptorGabor d = trained(24, 30);
    d.flip_x();
    VRegionDescriptorGabor back;
    expect_round_trip(d, back, "sampling_factor=\"4.000000\" no_wavelength_per_sd=\"0.700000\"",
                      "region_width=\"30\" region_height=\"24\"");
    EXPECT_TRUE(back.inq_sd().inq_is_equal(d.inq_sd()));
    EXPECT_TRUE(back.inq_flipped());
    const auto made = VRegionDescriptorBase::new_instance("VRegionDescriptorGabor");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_sub_type(), VString("VRegionDescriptorGabor"));
}
