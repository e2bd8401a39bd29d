// The gradient-histogram region descriptors: lengths, the cells of sides
// that are no multiple of the cell, the optimisable parameters and their
// validity, the orientation bin of a step edge and of its mirror, the cell
// sums of hard binning, the refused sizes and the elements.
#include "vision/descriptors/region/VRegionDescriptorFHOG.h"
#include "vision/descriptors/region/VRegionDescriptorGradHist.h"
#include "vision/descriptors/region/VRegionDescriptorHOG.h"

#include "vision/descriptors/kernels/VGradientFeatures.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/region/RegionDescriptorTesting.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace TavikVisionLib;

namespace {

// The kernels' relative tolerance (single precision).
constexpr double kernel_tolerance = 1e-4;

// Dark left of the column, bright from it on.
VArray step_edge(int rows, int cols, int column)
{
    // Only columns from the edge on are written, so the dark side relies on a new VArray holding
    // zeros.
    VArray a(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = column; c < cols; ++c)
            a.set(r, c, 200.0);
    return a;
}

// The orientation bin of the descriptor's largest entry, with cells x
// planes of n_orients bins each laid out plane after plane.
int bin_of_largest(const VArray& d, int cells, int n_orients)
{
    // The strict comparison keeps the lowest index on ties, so a column of equal entries gives bin
    // 0.
    int best = 0;
    for (int i = 1; i < d.inq_count(); ++i)
        if (d.inq(i) > d.inq(best))
            best = i;
    // Dividing by the cell count gives the plane, and the remainder folds further groups of
    // n_orients planes onto the same orientation. With 16 cells and 8 orientations, entry 70 is
    // plane 4, bin 4, and entry 200 is plane 12, again bin 4.
    return (best / cells) % n_orients;
}

}  // namespace

TEST(VRegionDescriptorHOGTest, LengthsFollowTheCellsAndTheKernels)
{
    VRegionDescriptorHOG hog;
    VRegionDescriptorFHOG fhog;
    VRegionDescriptorGradHist hist;
    VRegionDescriptorHOG hog30;
    struct Case {
        VRegionDescriptorBase* d;
        int side;
        int length;
    };
    // HOG has 36 values a cell, so side 64 with cells of 8 gives 8 * 8 * 36 = 2304; FHOG has 32,
    // giving 2048. GradHist has cells of 2 and 6 orientations: 5 * 5 * 6 = 150. Side 30 holds only
    // 3 whole cells of 8, and the 6 pixels left over add no cell.
    const Case cases[] = {{&hog, 64, 2304}, {&fhog, 64, 2048}, {&hist, 10, 150}, {&hog30, 30, 3 * 3 * 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d->inq_component_sub_type().to_std_string());
        // The region size comes from the training image, and the length is only meaningful once it
        // is known. The descriptors stay trained after the loop, which the 64 x 64 checks below
        // depend on.
        ASSERT_TRUE(c.d->train(VArray(c.side, c.side)));
        EXPECT_EQ(c.d->inq_descriptor_length(), c.length);
        const VArray out = c.d->compute(grey_texture(c.side, c.side, 1));
        EXPECT_EQ(out.inq_no_rows(), c.length);
        EXPECT_EQ(out.inq_no_cols(), 1);
    }
    // FHOG's last layer (the last 64 entries) is zero.
    const VArray f = fhog.compute(grey_texture(64, 64, 2));
    for (int i = 2048 - 64; i < 2048; ++i)
        EXPECT_EQ(f.inq(i), 0.0) << i;
    // The descriptors are the kernels' arrays in storage order.
    const VArray image = grey_texture(64, 64, 3);
    // The direct call spells out cell 8, 9 orientations and clip value 0.2, so the exact
    // comparison below also pins the settings a default HOG descriptor hands to the kernel.
    const VArray direct = hog_features(image, 8, 9, true, true, 0.2f).inq_reshape_to_column();
    const VArray wrapped = hog.compute(image);
    for (int i = 0; i < 2304; ++i)
        EXPECT_EQ(wrapped.inq(i), direct.inq(i)) << i;
}

TEST(VRegionDescriptorHOGTest, OptimisableParametersAndTheirValidity)
{
    VRegionDescriptorHOG d;
    EXPECT_EQ(d.inq_no_opt_parameters(), 5);
    // The list is filled by this call, so it has to come before any access by index. The order
    // checked below is what the rest of the test relies on: 0 height, 1 width, 2 cell, 3
    // orientations, 4 clip threshold.
    ASSERT_TRUE(d.define_opt_parameters());
    const std::vector<VOptParam>& p = std::as_const(d).inq_parameters();
    ASSERT_EQ(p.size(), 5u);
    const char* names[] = {"region_height", "region_width", "bin_size", "n_orients", "clip_hog_threshold"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(p[i].inq_name(), VString(names[i]));
    EXPECT_EQ(p[2].inq_values(), (std::vector<double>{3, 6, 9, 12}));
    EXPECT_EQ(p[3].inq_initial_value(), 9.0);
    EXPECT_DOUBLE_EQ(p[4].inq_initial_value(), 0.2);
    EXPECT_EQ(p[4].inq_values().size(), 4u);

    struct Case {
        double h, w, b;
        bool valid;
    };
    // In cells, these are 10 x 10, 4 x 4, 4 x 10, 1 x 1 and 3 x 4. The accepted ones have 3 or 4
    // cells on both sides; one side of 10 is enough to refuse a region. The valid 18 x 24 case
    // must stay last, because its states are applied after the loop.
    const Case cases[] = {{30, 30, 3, false}, {12, 12, 3, true}, {12, 30, 3, false}, {6, 6, 6, false},
                          {18, 24, 6, true}};
    for (const Case& c : cases) {
        // Candidates 6, 12, .. 30 for the sides and 3, 6, 9, 12 for the cell.
        ASSERT_TRUE(d.inq_parameters()[0].set_state(c.h / 6));
        // States count from 1, so a value divided by the candidate step is its state: width 24 is
        // state 4, and cell 6 is state 2 of 3, 6, 9, 12.
        ASSERT_TRUE(d.inq_parameters()[1].set_state(c.w / 6));
        ASSERT_TRUE(d.inq_parameters()[2].set_state(c.b / 3));
        EXPECT_EQ(d.is_valid_opt_parameters(), c.valid) << c.h << " " << c.w << " " << c.b;
    }
    // Height, width and cell still hold the states of the last case, so only the orientation count
    // and the clip threshold are chosen here: state 2 stands for 18 orientations and state 3 for
    // 0.3.
    ASSERT_TRUE(d.inq_parameters()[3].set_state(2));
    ASSERT_TRUE(d.inq_parameters()[4].set_state(3));
    // This carries the chosen states over into the descriptor's own settings, which the getters
    // below read.
    ASSERT_TRUE(d.SetOptParameters());
    EXPECT_EQ(d.inq_input_height(), 18);
    EXPECT_EQ(d.inq_input_width(), 24);
    EXPECT_EQ(d.inq_bin_size(), 6);
    EXPECT_EQ(d.inq_n_orients(), 18);
    EXPECT_DOUBLE_EQ(d.inq_clip_hog_threshold(), 0.3);
}

TEST(VRegionDescriptorHOGTest, AStepEdgeAndItsMirrorFillTheirOrientationBins)
{
    // Full orientations: the edge's gradient points right (orientation 0,
    // bin 0); mirrored it points left (pi, bin n / 2).
    VRegionDescriptorHOG hog;
    // The full circle is needed to tell the edge from its mirror: over half a circle, directions 0
    // and pi are the same orientation and both would land in bin 0.
    hog.set_or_in_zero_pi(false);
    // An even count puts pi exactly on a bin: with 8 bins of pi / 4 it is bin 4, whereas with 9 it
    // would fall between two.
    hog.set_n_orients(8);
    ASSERT_TRUE(hog.train(VArray(32, 32)));
    VRegionDescriptorGradHist hist;
    hist.set_or_in_zero_pi(false);
    // Cells of 8 give 4 x 4 = 16 cells on the 32 x 32 region, the same count as HOG, so one cell
    // count serves both cases below. The default cell of 2 would give 256.
    hist.set_bin_size(8);
    ASSERT_TRUE(hist.train(VArray(32, 32)));
    struct Case {
        VRegionDescriptorGradientBase* d;
        int n_orients;
    };
    const Case cases[] = {{&hog, 8}, {&hist, 6}};
    // Column 13 lies inside the second column of cells (8 to 15) and off the image centre, so the
    // edge and its mirror fall in different places.
    const VArray edge = step_edge(32, 32, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d->inq_component_sub_type().to_std_string());
        EXPECT_EQ(bin_of_largest(c.d->compute(edge), 16, c.n_orients), 0);
        // The flip is a toggle on the descriptor, not on the image: the same edge is described
        // again as if mirrored, and the second call further down restores the first state.
        c.d->flip_x();
        // Half the count is the opposite direction: bin 4 of 8 for HOG, bin 3 of 6 for GradHist.
        EXPECT_EQ(bin_of_largest(c.d->compute(edge), 16, c.n_orients), c.n_orients / 2);
        c.d->flip_x();
    }
}

TEST(VRegionDescriptorHOGTest, HardBinnedCellsSumTheirGradientMagnitudes)
{
    VRegionDescriptorGradHist d;
    // With hard binning a pixel's magnitude goes wholly to its own cell, which the comparison of
    // cell sums below depends on.
    d.set_soft_bin(0);
    d.set_bin_size(4);
    ASSERT_TRUE(d.train(VArray(24, 20)));
    const VArray image = grey_texture(24, 20, 5);
    const VArray out = d.compute(image);
    // 24 / 4 = 6 rows and 20 / 4 = 5 columns of cells, times the default 6 orientations.
    ASSERT_EQ(out.inq_no_rows(), 6 * 5 * 6);
    VArray orientation;
    const VArray magnitude = gradient_magnitude_orientation(image, orientation, true);
    for (int r = 0; r < 6; ++r)
        for (int q = 0; q < 5; ++q) {
            double sum = 0.0, expected = 0.0;
            // Entries run by orientation, then cell row, then cell column: o 3, r 1, q 2 is (3 * 6
            // + 1) * 5 + 2 = 97. Summing over the orientations removes the question of which bin a
            // pixel chose, so the magnitudes alone predict the result.
            for (int o = 0; o < 6; ++o)
                sum += out.inq((o * 6 + r) * 5 + q);
            // Cell row 1 covers pixel rows 4 to 7. The division by 16, the pixels in a 4 x 4 cell,
            // shows that the kernel stores a mean and not a plain sum.
            for (int y = 4 * r; y < 4 * r + 4; ++y)
                for (int x = 4 * q; x < 4 * q + 4; ++x)
                    expected += magnitude.inq(y, x) / 16.0;
            // The tolerance is relative, hence the scaling by the expected sum.
            EXPECT_NEAR(sum, expected, kernel_tolerance * expected) << r << " " << q;
        }
}

TEST(VRegionDescriptorHOGTest, FixedSizesRefuseOtherSizesWithAZeroColumn)
{
    VRegionDescriptorHOG hog;
    VRegionDescriptorFHOG fhog;
    VRegionDescriptorGradHist hist;
    struct Case {
        VRegionDescriptorBase* d;
        const char* size_report;
        const char* train_report;
    };
    const Case cases[] = {
        {&hog, "VRegionDescriptorHOG -- incoming image is incorrect size\n",
         "VRegionDescriptorHOG::train -- training data is empty\n"},
        {&fhog, "VRegionDescriptorFHOG -- incoming image is incorrect size\n",
         "VRegionDescriptorFHOG::train -- training data is empty\n"},
        {&hist, "VRegionDescriptorGradHist -- incoming image is incorrect size\n",
         "VRegionDescriptorGradHist::train -- training data is empty\n"},
    };
    for (const Case& c : cases) {
        // The height comes first, so the region is 16 rows by 24 columns. The image below has the
        // sides swapped: its pixel count is the same, and only a comparison side by side can
        // refuse it.
        c.d->set_image_size(16, 24, true);
        ReportCapture reports;
        const VArray out = c.d->compute(grey_texture(24, 16, 1));
        EXPECT_EQ(reports.single(), c.size_report);
        // A refusal still gives a column of the full length, so the size of the result does not
        // tell a refused image from a described one; the report and the zeros do.
        ASSERT_EQ(out.inq_no_rows(), c.d->inq_descriptor_length());
        for (int i = 0; i < out.inq_count(); ++i)
            EXPECT_EQ(out.inq(i), 0.0);
        EXPECT_FALSE(c.d->train(std::vector<VArray>{}));
        // The capture still holds the size report from above, so the training report is read as
        // the last one.
        EXPECT_EQ(reports.texts().last(), c.train_report);
        // Without a fixed size the image is resampled to the region.
        c.d->set_image_size(16, 24, false);
        // 40 x 30 differs from the region on both sides, yet the length stays that of the 16 x 24
        // region.
        EXPECT_EQ(c.d->compute(grey_texture(40, 30, 2)).inq_no_rows(), c.d->inq_descriptor_length());
    }
}

class VRegionDescriptorHOGElementTest : public RegionElementFiles {};

TEST_F(VRegionDescriptorHOGElementTest, ElementsWrittenReadAndWrittenAgainGiveTheSameText)
{
    // The constructor argument is the cell size. Most settings here differ from the defaults, so
    // an attribute lost in writing or reading shows up as a difference after the round trip.
    auto hog = std::make_unique<VRegionDescriptorHOG>(6);
    hog->set_soft_bin(0);
    hog->set_or_in_zero_pi(false);
    hog->set_clip_hog_threshold(0.3);
    hog->set_image_size(24, 30, true);
    auto fhog = std::make_unique<VRegionDescriptorFHOG>();
    fhog->set_n_orients(12);
    fhog->set_image_size(40, 32, false);
    fhog->flip_x();
    auto hist = std::make_unique<VRegionDescriptorGradHist>();
    hist->set_or_in_zero_pi(false);
    hist->set_image_size(10, 12, false);
    struct Case {
        // The written descriptor is only borrowed from the unique pointers above, which must
        // outlive the cases; the one read into is owned by the case.
        VRegionDescriptorGradientBase* written;
        std::unique_ptr<VRegionDescriptorGradientBase> read;
        const char* config;
        const char* params;
    };
    // The attributes differ by kind: FHOG writes neither soft_bin nor or_in_zero_pi, GradHist no
    // clip threshold, and only HOG repeats its cell, orientations and clipping in the params
    // element.
    Case cases[] = {
        {hog.get(), std::make_unique<VRegionDescriptorHOG>(),
         "<VRegionDescriptorHOG region_height=\"24\" region_width=\"30\" fixed_size=\"true\" flip_x=\"false\" "
         "bin_size=\"6\" n_orients=\"9\" soft_bin=\"0\" or_in_zero_pi=\"false\" clip_hog_threshold=\"0.300000\" />",
         "<VRegionDescriptorHOGParams region_height=\"24\" region_width=\"30\" bin_size=\"6\" n_orients=\"9\" "
         "soft_bin=\"0\" clip_hog_threshold=\"0.300000\" />"},
        {fhog.get(), std::make_unique<VRegionDescriptorFHOG>(),
         "<VRegionDescriptorFHOG region_height=\"40\" region_width=\"32\" fixed_size=\"false\" flip_x=\"true\" "
         "bin_size=\"8\" n_orients=\"12\" clip_hog_threshold=\"0.200000\" />",
         "<VRegionDescriptorFHOGParams region_height=\"40\" region_width=\"32\" />"},
        {hist.get(), std::make_unique<VRegionDescriptorGradHist>(),
         "<VRegionDescriptorGradHist region_height=\"10\" region_width=\"12\" fixed_size=\"false\" "
         "flip_x=\"false\" bin_size=\"2\" n_orients=\"6\" soft_bin=\"1\" or_in_zero_pi=\"false\" />",
         "<VRegionDescriptorGradHistParams region_height=\"10\" region_width=\"12\" />"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.config);
        expect_round_trip(*c.written, *c.read, c.config, c.params);
    }
}

// A stored configuration with no orientation bins (or a negative count)
// would make the kernels write past their histograms: each kind refuses
// it, keeps the count it had and still describes a region.
TEST_F(VRegionDescriptorHOGElementTest, NonPositiveOrientationCountsAreRefused)
{
    struct Case {
        std::unique_ptr<VRegionDescriptorGradientBase> d;
        const char* element;
    };
    Case cases[] = {
        {std::make_unique<VRegionDescriptorHOG>(), "VRegionDescriptorHOG"},
        {std::make_unique<VRegionDescriptorFHOG>(), "VRegionDescriptorFHOG"},
        {std::make_unique<VRegionDescriptorGradHist>(), "VRegionDescriptorGradHist"},
    };
    // Each descriptor meets both counts in turn, so the second round also shows that the first
    // refusal left it usable.
    for (Case& c : cases) {
        for (const char* count : {"0", "-3"}) {
            SCOPED_TRACE(std::string(c.element) + " n_orients " + count);
            const int kept = c.d->inq_n_orients();
            ReportCapture reports;
            // The region sides are valid, which leaves the orientation count as the only reason to
            // refuse.
            auto config = load_text(QByteArray("<") + c.element + " region_height=\"12\" region_width=\"12\" n_orients=\"" +
                                    count + "\" />");
            EXPECT_FALSE(c.d->read_config_from_xml(config->inq_root()));
            EXPECT_EQ(reports.single().toStdString(),
                      std::string(c.element) + "::read_config_from_xml -- the number of orientations must be positive\n");
            EXPECT_EQ(c.d->inq_n_orients(), kept);
            // Only HOG's params element carries n_orients, so only HOG has this second way in. The
            // reset is needed for the count of one report below to mean this reading alone.
            if (std::string(c.element) == "VRegionDescriptorHOG") {
                reports.reset();
                auto params = load_text(QByteArray("<VRegionDescriptorHOGParams n_orients=\"") + count + "\" />");
                EXPECT_FALSE(c.d->read_params_from_xml(params->inq_root()));
                EXPECT_EQ(c.d->inq_n_orients(), kept);
                EXPECT_EQ(reports.texts().size(), 1);
            }
            const VArray out = c.d->compute(grey_texture(12, 12, 1));
            // Comparing with the descriptor's own length holds whichever region size the refused
            // element left behind.
            EXPECT_EQ(out.inq_no_rows(), c.d->inq_descriptor_length());
        }
    }
}
