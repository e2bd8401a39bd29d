// VTopoFilterBank: the 17 responses of a real photo against the same
// OpenCV calls made directly, a uniform image, the position reports, images
// too small for differences, the family and the configuration element, and
// the same responses on one and on all of OpenCV's threads.
#include "vision/descriptors/dense/VTopoFilterBank.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// The photo at 640 x 400, as the vision arrays hold it and as an 8-bit RGB raster.
struct Photo {
    VArray image;
    cv::Mat rgb;
};

// Gives both sides of the comparison the same pixel values. The raster is filled from the vision
// array and not from the QImage, so the conversion into VArray cannot become a difference between
// the bank and the direct calls.
Photo photo()
{
    const QImage full(inq_source_path("/tests/data/photos/building.jpg"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a Photo.
    EXPECT_FALSE(full.isNull());
    const QImage q = full.convertToFormat(QImage::Format_RGB888)
                         .scaled(640, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Photo p;
    p.image = VArray(q);
    // OpenCV takes rows before columns, the reverse of the width and height given to scaled above.
    p.rgb = cv::Mat(400, 640, CV_8UC3);
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 640; ++c)
            for (int l = 0; l < 3; ++l)
                p.rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(p.image.inq(r, c, l));
    return p;
}

// One Gaussian of the same sigma both ways, with the edge pixel repeated outside the image. The
// side must be odd, as OpenCV requires, and a double plane stays double.
cv::Mat blur(const cv::Mat& plane, int side, double sigma)
{
    cv::Mat out;
    cv::GaussianBlur(plane, out, cv::Size(side, side), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

// Aperture 1 selects the plain kernel of four neighbours minus four times the centre. The border
// is mirrored without repeating the edge pixel, unlike the border in blur, and both choices affect
// the outermost rows and columns.
cv::Mat laplacian(const cv::Mat& plane)
{
    cv::Mat out;
    cv::Laplacian(plane, out, CV_64F, 1, 1.0, 0.0, cv::BORDER_REFLECT_101);
    return out;
}

// The one-sided and central differences along x or y, in single precision
// as the bank takes them.
double difference(const cv::Mat& p, int r, int c, bool along_x)
{
    const int n = along_x ? p.cols : p.rows;
    const int i = along_x ? c : r;
    // Rounds each sample to float before subtracting. Subtracting in double and rounding
    // afterwards could differ in the last digits.
    auto at = [&](int k) { return float(along_x ? p.at<double>(r, k) : p.at<double>(k, c)); };
    // The one-sided cases read a direct neighbour, so the axis needs at least two samples; in
    // between, the neighbours are two pixels apart, hence the half.
    if (i == 0)
        return double(at(1) - at(0));
    if (i == n - 1)
        return double(at(n - 1) - at(n - 2));
    return double((at(i + 1) - at(i - 1)) * 0.5f);
}

}  // namespace

TEST(VTopoFilterBankTest, ARealPhotoGivesTheResponsesOfTheDirectOpenCVCalls)
{
    const Photo p = photo();
    VTopoFilterBank bank;
    ASSERT_TRUE(bank.compute(p.image));
    const VArray f = bank.inq_descriptor_full();
    ASSERT_EQ(f.inq_no_rows(), 17);
    ASSERT_EQ(f.inq_no_cols(), 640 * 400);

    cv::Mat lab8;
    // The colour conversion runs on 8-bit data and only its result is widened to double. The Lab
    // values are therefore whole levels before any blur; converting a floating-point image would
    // give other numbers.
    cv::cvtColor(p.rgb, lab8, cv::COLOR_RGB2Lab);
    cv::Mat lab;
    lab8.convertTo(lab, CV_64F);
    std::vector<cv::Mat> lab_planes;
    cv::split(lab, lab_planes);
    std::vector<cv::Mat> expected(17);
    // The sides pair with sigmas 1, 2 and 4, which come from 1 << k in the loop.
    const int sides[3] = {3, 5, 11};
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            expected[size_t(3 * k + l)] = blur(lab_planes[size_t(l)], sides[k], double(1 << k));
    // Responses 9 to 11 are the Laplacians of the blurred first plane, found at 0, 3 and 6 because
    // each sigma stores three planes in a row.
    for (int k = 0; k < 3; ++k)
        expected[size_t(9 + k)] = laplacian(expected[size_t(3 * k)]);
    // The widest blur, sigma 8, appears only through its Laplacian; the blurred plane itself is
    // not a response.
    expected[12] = laplacian(blur(lab_planes[0], 21, 8.0));

    // Kept apart because the two groups have different tolerances: the first 13 responses are
    // compared in double, the four differences start from values rounded to float.
    double worst_exact = 0.0, worst_single = 0.0;
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 640; ++c) {
            // Pixels are numbered along the rows, so (17, 300) is column 17 + 300 * 640 = 192017.
            const int column = c + r * 640;
            for (int k = 0; k < 13; ++k)
                worst_exact = std::max(worst_exact, std::abs(f.inq(k, column) - expected[size_t(k)].at<double>(r, c)));
            // k = 0 takes the first plane at sigma 2 (index 3) for responses 13 and 14, k = 1 the
            // one at sigma 4 (index 6) for 15 and 16; x comes before y in each pair.
            for (int k = 0; k < 2; ++k) {
                const cv::Mat& source = expected[size_t(3 + 3 * k)];
                worst_single = std::max(worst_single,
                                        std::abs(f.inq(13 + 2 * k, column) - difference(source, r, c, true)));
                worst_single = std::max(worst_single,
                                        std::abs(f.inq(14 + 2 * k, column) - difference(source, r, c, false)));
            }
        }
    EXPECT_LE(worst_exact, 1e-9);
    EXPECT_LE(worst_single, 1e-5);

    // One pixel's column is the same look-up.
    const VArray d = bank.inq_descriptor(17, 300);
    ASSERT_EQ(d.inq_no_rows(), 17);
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(d.inq(k), f.inq(k, 17 + 300 * 640));
}

TEST(VTopoFilterBankTest, AUniformImageHasNoLaplacianOrDerivative)
{
    VArray image(12, 15, 3);
    // The linear index runs through one layer of 12 * 15 = 180 values after another, so each layer
    // gets one constant and the image is a single colour, not a grey.
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, i < 180 ? 90.0 : (i < 360 ? 160.0 : 40.0));
    VTopoFilterBank bank;
    ASSERT_TRUE(bank.compute(image));
    // The nine blurred values are compared with those of the first pixel, so no Lab numbers need
    // to be written down. The borders are included: extending a constant image leaves it constant.
    const VArray first = bank.inq_descriptor(0, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 15; ++x) {
            const VArray d = bank.inq_descriptor(x, y);
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(d.inq(k), first.inq(k), 1e-9);
            for (int k = 9; k < 17; ++k)
                EXPECT_NEAR(d.inq(k), 0.0, 1e-9);
        }
}

TEST(VTopoFilterBankTest, PositionsAreAnsweredOnlyInsideAComputedImage)
{
    VTopoFilterBank bank;
    EXPECT_EQ(bank.inq_descriptor_length(), 17);
    {
        ReportCapture reports;
        EXPECT_TRUE(bank.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoFilterBank::inq_descriptor -- must compute descriptor first \n");
    }
    {
        ReportCapture reports;
        EXPECT_TRUE(bank.inq_descriptor_full().inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoFilterBank::inq_descriptor_full -- must compute descriptor first \n");
    }
    VArray image(6, 9, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double((i * 37) % 256));
    ASSERT_TRUE(bank.compute(image));
    EXPECT_EQ(bank.inq_descriptor_length(), 17);
    {
        ReportCapture reports;
        EXPECT_EQ(bank.inq_descriptor(8, 5).inq_no_rows(), 17);
        EXPECT_EQ(bank.inq_descriptor(8.4, 4.5).inq_no_rows(), 17);  // rounds to (8, 5)
        EXPECT_TRUE(reports.none());
    }
    // The image is 9 wide and 6 high, so 9 and 6 are the first positions past the right and bottom
    // edges.
    const std::pair<int, int> outside[] = {{9, 0}, {-1, 0}, {0, 6}, {0, -1}};
    for (const auto& [x, y] : outside) {
        ReportCapture reports;
        EXPECT_TRUE(bank.inq_descriptor(x, y).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoDenseSIFT::inq_descriptor -- x or y are outside the image \n");
    }
}

TEST(VTopoFilterBankTest, ImagesWithoutTwoRowsAndTwoColumnsAreRefused)
{
    // One row, one column and no pixels at all: in each, some axis lacks the second sample that a
    // difference needs.
    for (const VArray& image : {VArray(1, 8, 3), VArray(8, 1, 3), VArray()}) {
        VTopoFilterBank bank;
        ReportCapture reports;
        EXPECT_FALSE(bank.compute(image));
        EXPECT_EQ(reports.single(),
                  "VTopoFilterBank::compute -- the image needs at least two rows and two columns\n");
        // Clears the refusal of compute, so that single() sees only the query's report. That
        // report shows a refused image leaves the bank as if nothing had been computed.
        reports.reset();
        EXPECT_TRUE(bank.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoFilterBank::inq_descriptor -- must compute descriptor first \n");
    }
    // Two rows and two columns are enough.
    VTopoFilterBank bank;
    EXPECT_TRUE(bank.compute(VArray(2, 2, 3)));
    EXPECT_EQ(bank.inq_descriptor(1, 1).inq_no_rows(), 17);
}

TEST(VTopoFilterBankTest, TheFamilyMakesItAndItsElementKeepsItsOldName)
{
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoFilterBank");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_name(), VString("VTopoBase"));
    EXPECT_EQ(made->inq_component_sub_type(), VString("VTopoFilterBank"));
    VXmlDoc doc;
    StoredElement stored(made->write_config_to_xml(&doc));
    // The element name differs from the sub-type the factory uses, and reading has to accept it.
    // Renaming it in the writer alone would break the round trip.
    EXPECT_EQ(stored.root().inq_name(), VString("VTopoDenseSift"));
    EXPECT_TRUE(made->read_config_from_xml(stored.root()));
}

TEST(VTopoFilterBankTest, OneThreadAndAllThreadsGiveTheSameResponses)
{
    const Photo p = photo();
    // OpenCV's thread count is global to the process, so it is put back below before the run on
    // all threads.
    const int saved = cv::getNumThreads();
    VTopoFilterBank bank;
    cv::setNumThreads(1);
    // Inside another team's region the planes are made one after another on
    // the calling thread, and OpenCV runs each call on one thread.
    bool computed = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        // One thread of the team makes the call while the other waits at the end of the single
        // block. The result is only stored here and asserted after the region, because ASSERT
        // returns from the function and a parallel region must not be left that way.
        computed = bank.compute(p.image);
    }
    ASSERT_TRUE(computed);
    const VArray one = bank.inq_descriptor_full();
    cv::setNumThreads(saved);
    ASSERT_TRUE(bank.compute(p.image));
    // Compared without a tolerance argument, unlike the photo test: the thread count must not
    // change how any response is computed. The same bank is reused, so this also covers a second
    // compute over earlier results.
    EXPECT_TRUE(bank.inq_descriptor_full().inq_is_equal(one));
    // A second bank on all threads, from a buffer of its own.
    VTopoFilterBank fresh;
    ASSERT_TRUE(fresh.compute(p.image));
    EXPECT_TRUE(fresh.inq_descriptor_full().inq_is_equal(one));
}
