// The banded raster conversions give the library's own conversions' values.
#include "vision/framework/preproc/VByteRaster.h"

#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;

TEST(VByteRasterTest, RastersAndArraysMatchTheLibrarysConversions)
{
    std::mt19937 gen(3);
    // The range reaches below 0 and above 255, so values that do not fit a byte occur at both
    // ends.
    std::uniform_real_distribution<double> d(-300.0, 600.0);
    for (int layers : {1, 3}) {
        SCOPED_TRACE(layers);
        VArray image(75, 41, layers);  // more rows than one band
        for (int i = 0; i < image.inq_count(); ++i)
            image.set(i, d(gen));
        // Neither NaN nor 1e300 has an integer value, so these two elements compare how both
        // conversions treat such input.
        image.set(0, std::nan(""));
        image.set(1, 1e300);
        const cv::Mat ours = VByteRaster::from_array(image);
        const cv::Mat library = image.to_cv_mat_uchar();
        // cv::norm needs two matrices of the same type; a largest difference of 0 then means that
        // every byte agrees.
        ASSERT_EQ(ours.type(), library.type());
        EXPECT_EQ(cv::norm(ours, library, cv::NORM_INF), 0.0);
        EXPECT_TRUE(VByteRaster::to_array(ours).inq_is_equal(VArray(library)));
    }
    // Other shapes go through the library.
    VArray two_layers(4, 5, 2);
    // For two layers only emptiness is compared, not contents.
    EXPECT_EQ(VByteRaster::from_array(two_layers).empty(), two_layers.to_cv_mat_uchar().empty());
    const cv::Mat floats(3, 3, CV_32FC1, cv::Scalar(2.5));
    EXPECT_TRUE(VByteRaster::to_array(floats).inq_is_equal(VArray(floats)));
}
