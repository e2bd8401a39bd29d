/*
 * Runs the base class's own work through TestSegmentDescriptor, a small concrete member, and
 * compares the results with values worked out independently. The first test goes from an image and
 * its superpixels to one descriptor column each. The later ones take the steps singly: mask
 * checks, word histograms and pooling of feature columns. Several expected values depend on flags
 * and coefficients left on the descriptor by earlier lines of the same test, so the order of
 * statements there matters. ReportCapture collects the reports, so a refusal is checked by its
 * text as well as by its return value.
 */
#include "vision/framework/families/VSegmentDescriptorBase.h"

#include "tests/vision/framework/families/TestSegmentDescriptor.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/system/ZProcessor.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

using namespace TavikVisionLib;

namespace {

// A plain function, so that its address can be put into the creation table by the last test.
std::unique_ptr<VSegmentDescriptorBase> make_test_descriptor() { return std::make_unique<TestSegmentDescriptor>(); }

// Blocks of 7 x 6 pixels numbered in raster order, with id `skipped` left
// out (its pixels take the next id), so one superpixel owns no pixel.
VSegmentation block_superpixels(int rows, int cols, int skipped)
{
    VArrayInt map(rows, cols);
    // Rounds up, so a narrower last block gets its own id: 61 columns give (61 + 5) / 6 = 11
    // blocks per row, the last one pixel wide.
    const int per_row = (cols + 5) / 6;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int id = (r / 7) * per_row + c / 6;
            // Moves every id from skipped upwards by one. With skipped 9, block 9 becomes 10 and
            // the 77 blocks of a 45 x 61 image use the ids 0 to 77 without 9.
            if (id >= skipped)
                ++id;
            map.set(r, c, id);
        }
    return VSegmentation(map);
}

// Runs f with parallel regions kept to one thread.
template <typename F>
void on_one_thread(F f)
{
    // With no active level allowed, OpenMP runs each parallel region on a single thread. The
    // setting outlives the call, so the earlier value is put back for the code that follows.
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(0);
    f();
    omp_set_max_active_levels(levels);
}

}  // namespace

TEST(VSegmentDescriptorBaseTest, EverySuperpixelGetsItsColumnOnAnyNumberOfThreads)
{
    const VArray image = array_making::random_cube(45, 61, 3, 17, 0.0, 255.0);
    const VSegmentation superpixels = block_superpixels(45, 61, 9);
    const int segments = superpixels.inq_no_segments();
    TestSegmentDescriptor descriptor;

    VArray serial;
    ReportCapture serial_reports;
    on_one_thread([&] { serial = descriptor.inq_descriptor_superpixel_map(image, superpixels); });
    // The one report belongs to superpixel 9, which owns no pixel. It must not stop the others
    // from being described.
    EXPECT_EQ(serial_reports.single(), QString("VSegmentDescriptorBase::is_valid_mask -- mask is empty\n"));

    ReportCapture parallel_reports;
    const VArray parallel = descriptor.inq_descriptor_superpixel_map(image, superpixels);
    EXPECT_EQ(parallel_reports.single(), QString("VSegmentDescriptorBase::is_valid_mask -- mask is empty\n"));
    // Exact equality, not a tolerance: a column may not depend on the number of threads or on the
    // order in which superpixels are finished.
    EXPECT_TRUE(parallel.inq_is_equal(serial));
    EXPECT_GE(inq_worker_count(), 1);

    ASSERT_EQ(serial.inq_no_rows(), 4);
    ASSERT_EQ(serial.inq_no_cols(), segments);
    // The empty superpixel's column stays zero; the others describe their
    // own pixels.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(serial.inq(r, 9), 0.0);
    const VArrayInt& map = superpixels.inq_segment_map();
    for (int i = 0; i < segments; ++i) {
        if (i == 9)
            continue;
        double count = 0.0, sum = 0.0;
        // p stops at the map's 45 x 61 = 2745 elements, so only the first 2745 of the image's 8235
        // values enter the sum.
        for (int p = 0; p < map.inq_no_elements(); ++p)
            if (map.inq(p) == i) {
                count += 1.0;
                sum += image.inq(p);
            }
        // Pixel counts are whole numbers and compare exactly: 42 for superpixel 0, but 7 for
        // superpixel 11 at the right edge. The mean gets a tolerance because its sum may be formed
        // in another order.
        EXPECT_EQ(serial.inq(0, i), count) << i;
        EXPECT_NEAR(serial.inq(1, i), sum / count, 1e-9) << i;
    }
    // The test never calls precompute itself, so the map call has to take over the image's size:
    // columns as width, rows as height.
    EXPECT_EQ(descriptor.inq_image_width(), 61);
    EXPECT_EQ(descriptor.inq_image_height(), 45);
}

TEST(VSegmentDescriptorBaseTest, MasksAreTestedAgainstThePreparedImage)
{
    TestSegmentDescriptor descriptor;
    descriptor.precompute(VArray::zeros_array(3, 4, 1));
    struct Case {
        VArrayInt map;
        const char* report;  // null: valid
    };
    // A single pixel of 1 is enough for a valid mask. The copy below differs from it only by a 2,
    // so the value alone causes the refusal.
    VArrayInt one = VArrayInt::zeros_array(3, 4);
    one.set(1, 2, 1);
    VArrayInt two = one;
    two.set(0, 0, 2);
    // The last two masks are all ones, and each is wrong in one dimension only, rows first and
    // then columns. Both dimensions must therefore be compared.
    const Case cases[] = {
        {one, nullptr},
        {VArrayInt::zeros_array(3, 4), "VSegmentDescriptorBase::is_valid_mask -- mask is empty\n"},
        {two, "VSegmentDescriptorBase::is_valid_mask -- mask is not binary\n"},
        {VArrayInt::ones_array(4, 4),
         "VSegmentDescriptorBase::is_valid_mask -- mask size different from the image used to initialize the "
         "descriptor\n"},
        {VArrayInt::ones_array(3, 5),
         "VSegmentDescriptorBase::is_valid_mask -- mask size different from the image used to initialize the "
         "descriptor\n"},
    };
    for (const Case& c : cases) {
        // The capture begins before the mask is built, so building the segmentation must be silent
        // as well.
        ReportCapture reports;
        const VSegmentation mask(c.map);
        EXPECT_EQ(descriptor.is_valid_mask(mask), c.report == nullptr);
        if (c.report == nullptr)
            EXPECT_TRUE(reports.none());
        else
            EXPECT_EQ(reports.single(), QString(c.report));
    }
}

TEST(VSegmentDescriptorBaseTest, WordHistogramsSampleTheGridAndStopARowAtABadWord)
{
    TestSegmentDescriptor descriptor;
    descriptor.precompute(VArray::zeros_array(12, 13, 1));
    // Samples rows 0, 4 and 8 and columns 0, 4, 8 and 12. The halves meet at column 6, which
    // leaves two sampled columns on each side.
    descriptor.grid_step_size = 4;
    VArray words(12, 13);
    VArrayInt halves(12, 13);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 13; ++c) {
            words.set(r, c, double((r + c) % 3));
            halves.set(r, c, c >= 6 ? 1 : 0);
        }
    words.set(4, 8, -1.0);  // ends row 4 before (4, 8) and (4, 12)
    words.set(8, 4, 3.0);   // not a word of three: ends row 8 after (8, 0)
    const VSegmentation mask(halves);

    ReportCapture reports;
    const VArray histogram = descriptor.histogram_over_BoW(mask, words, 3);
    // One report for each row that was cut short; sampling goes on with the next row.
    EXPECT_EQ(reports.texts(),
              QStringList({"VSegmentDescriptorBase::histogram_over_BoW -- word assignment is invalid\n",
                           "VSegmentDescriptorBase::histogram_over_BoW -- word assignment is invalid\n"}));
    // Counted: (0,0) 0, (0,4) 1, (4,0) 1, (4,4) 2, (8,0) 2 on the left;
    // (0,8) 2, (0,12) 0 on the right.
    const VArray expected = array_making::matrix(3, 2, {1, 1, 2, 0, 2, 1});
    // Rows are words and columns are segments. Word 1 on the right counts 0 because (4, 12) and
    // (8, 8), both word 1, lie behind a bad word; skipping just the bad samples would give 2.
    EXPECT_TRUE(histogram.inq_is_equal(expected));
}

TEST(VSegmentDescriptorBaseTest, SecondOrderPooling)
{
    TestSegmentDescriptor descriptor;
    // Two columns: the second moment is R diag(0.5, 2) R^T for a rotation R.
    const double a = 0.4;
    const double cs = std::cos(a), sn = std::sin(a);
    const double x[2] = {1.0, 2.0};  // x^2 / 2 gives 0.5 and 2
    VArray features(2, 2);
    for (int k = 0; k < 2; ++k) {
        features.set(0, k, (k == 0 ? cs : -sn) * x[k]);
        features.set(1, k, (k == 0 ? sn : cs) * x[k]);
    }
    // The three distinct entries of the symmetric matrix R diag(s0, s1) R^T, in the order (0,0),
    // (0,1), (1,1). The mapping changes the eigenvalues and leaves R alone, so the same formula
    // serves the plain and the logged moment.
    auto rebuilt = [&](double s0, double s1) {
        return std::vector<double>{cs * cs * s0 + sn * sn * s1, cs * sn * (s0 - s1), sn * sn * s0 + cs * cs * s1};
    };

    const VArray plain = descriptor.pool_average(features);
    ASSERT_EQ(plain.inq_count(), 3);
    const std::vector<double> moment = rebuilt(0.5, 2.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(plain.inq(i), moment[size_t(i)], 1e-12);

    // The logarithm of 0.5 is raised to 1e-4; that of 2 is about 0.693.
    descriptor.use_log_mapping = true;
    const VArray logged = descriptor.pool_average(features);
    const std::vector<double> log_moment = rebuilt(1e-4, std::log(2.0));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(logged.inq(i), log_moment[size_t(i)], 1e-12);

    // The logarithm is still switched on, so the root is applied to the logged values.
    descriptor.power_normalization_coefficient = 0.5;
    const VArray rooted = descriptor.pool_average(features);
    for (int i = 0; i < 3; ++i) {
        // The off-diagonal entry is negative, about -0.249, so the root is taken of its size and
        // the sign put back: about -0.499.
        const double v = log_moment[size_t(i)];
        EXPECT_NEAR(rooted.inq(i), (v < 0 ? -1.0 : 1.0) * std::sqrt(std::abs(v)), 1e-9);
    }

    // Element-wise maximum of x x^T; without a column both poolings give
    // zeros (no minus infinity, no division by 0).
    descriptor.power_normalization_coefficient = 1.0;
    // The columns are (1, 2) and (-3, 1), with products 1, 2, 4 and 9, -3, 1. The maximum is
    // signed, so the middle entry is 2 and not 3. use_log_mapping is still true, yet no logarithm
    // is taken here.
    const VArray maxima = descriptor.pool_max(array_making::matrix(2, 2, {1, -3, 2, 1}));
    EXPECT_TRUE(maxima.inq_is_equal(array_making::column({9, 2, 4})));
    // Two features without a column still give the full length of 3. The average must also bypass
    // the logarithm, whose lower limit would leave 1e-4 on the diagonal instead of 0.
    for (const VArray& none : {descriptor.pool_max(VArray(2, 0)), descriptor.pool_average(VArray(2, 0))}) {
        ASSERT_EQ(none.inq_count(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(none.inq(i), 0.0);
    }

    // A coefficient above 1 is refused with an empty result and a report, although the features
    // are the ones pooled successfully before.
    descriptor.power_normalization_coefficient = 1.5;
    ReportCapture reports;
    EXPECT_TRUE(descriptor.pool_average(features).inq_is_empty());
    EXPECT_FALSE(reports.none());
}

TEST(VSegmentDescriptorBaseTest, CreationByTypeTextAndTheDefaultOperations)
{
    EXPECT_EQ(VSegmentDescriptorBase::inq_sub_types(),
              std::vector<VString>({"VSegmentDescriptorO2P", "VSegmentDescriptorMULTI", "VSegmentDescriptorBoWSIFT",
                                    "VSegmentDescriptorBoWTexton", "VSegmentDescriptorColorHistogram",
                                    "VSegmentDescriptorColorMULTI"}));
    // The first text differs from a listed name in case alone, so names are matched exactly.
    for (const char* type : {"vsegmentdescriptormulti", "VSegmentDescriptorNone"}) {
        ReportCapture reports;
        EXPECT_EQ(VSegmentDescriptorBase::new_instance(type), nullptr);
        EXPECT_EQ(reports.single(), QString("VSegmentDescriptorBase:: new instance -- proposed type is not valid\n"));
    }
    {
        // The creation table is shared by the whole process. The entry is withdrawn before the
        // assertion, which could otherwise leave the test with the type still registered.
        VSegmentDescriptorBase::members().set_member("TestSegmentDescriptor", &make_test_descriptor);
        std::unique_ptr<VSegmentDescriptorBase> made = VSegmentDescriptorBase::new_instance("TestSegmentDescriptor");
        VSegmentDescriptorBase::members().set_member("TestSegmentDescriptor", nullptr);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->inq_component_name(), VString("VSegmentDescriptorBase"));
        EXPECT_EQ(made->inq_descriptor_length(), 4);
        EXPECT_TRUE(made->is_trained());
        ReportCapture reports;
        // The default training accepts a path that does not exist, and an empty list too, without
        // a report: it opens no file.
        EXPECT_TRUE(made->train({VString("/nonexistent/dictionary.bin")}, true));
        EXPECT_TRUE(made->train({}, false));
        EXPECT_TRUE(reports.none());
    }
    // The withdrawn entry must not linger among the listed types.
    EXPECT_EQ(VSegmentDescriptorBase::inq_sub_types().size(), 6u);
}
