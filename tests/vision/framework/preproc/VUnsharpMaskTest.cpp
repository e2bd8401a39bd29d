// The unsharp mask: the result against the OpenCV sequence made directly,
// the low-contrast guard, overshoot at edges, sharpening of the luma alone,
// and the configuration element.
#include "vision/framework/preproc/VUnsharpMask.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include "tests/vision/framework/XmlTestFiles.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

VArray unsharp_image(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    VArray image(rows, cols, layers);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    return image;
}

// A vertical edge from dark to bright at column cols / 2, the same in every
// layer.
VArray edge_image(int rows, int cols, int layers, double dark, double bright)
{
    VArray image(rows, cols, layers);
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                image.set(r, c, l, c < cols / 2 ? dark : bright);
    return image;
}

// The sharpening written out with OpenCV's calls, independently of the
// component.
cv::Mat reference(const cv::Mat& in, double sigma, double threshold, double amount)
{
    cv::Mat blurred, difference, mask, out;
    cv::GaussianBlur(in, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_DEFAULT);
    cv::absdiff(in, blurred, difference);
    cv::compare(difference, cv::Scalar::all(threshold), mask, cv::CMP_LT);
    cv::addWeighted(in, 1.0 + amount, blurred, -amount, 0.0, out);
    in.copyTo(out, mask);
    return out;
}

class VUnsharpMaskTest : public XmlTestFiles {};

}  // namespace

TEST_F(VUnsharpMaskTest, TheResultEqualsTheOpenCvSequence)
{
    struct Case {
        int layers;
        double sigma, threshold, amount;
    };
    const Case cases[] = {{1, 1.0, 5.0, 1.0}, {3, 1.0, 5.0, 1.0}, {3, 2.5, 12.0, 0.6}, {1, 0.8, 0.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, sigma " << c.sigma << ", threshold " << c.threshold);
        const VArray image = unsharp_image(37, 53, c.layers, 11);
        VUnsharpMask u;
        u.blur_sigma = c.sigma;
        u.threshold = c.threshold;
        u.amount = c.amount;
        const VArray result = u.apply(image);
        const VArray expected(reference(image.to_cv_mat_uchar(), c.sigma, c.threshold, c.amount));
        EXPECT_EQ(result.inq_no_layers(), c.layers);
        EXPECT_TRUE(result.inq_is_equal(expected));
    }
}

TEST_F(VUnsharpMaskTest, NoAmountOrAFlatImageGivesTheInput)
{
    VUnsharpMask u;
    u.amount = 0.0;
    VArray image = unsharp_image(20, 30, 3, 5);
    EXPECT_TRUE(u.apply(image).inq_is_equal(image));
    // Fractions are truncated into 8 bits first.
    VArray fractions = image;
    for (int i = 0; i < fractions.inq_count(); ++i)
        fractions.set(i, fractions.inq(i) + 0.75);
    EXPECT_TRUE(u.apply(fractions).inq_is_equal(image));

    VUnsharpMask strong;
    strong.amount = 3.0;
    strong.threshold = 0.5;
    VArray flat(16, 16, 3);
    for (int i = 0; i < flat.inq_count(); ++i)
        flat.set(i, 77.0);
    EXPECT_TRUE(strong.apply(flat).inq_is_equal(flat));
    strong.only_y_channel = true;
    EXPECT_TRUE(strong.apply(flat).inq_is_equal(flat));
}

TEST_F(VUnsharpMaskTest, EdgesOvershootAndSaturateAndTheGuardKeepsLowContrast)
{
    VUnsharpMask u;
    u.amount = 4.0;
    const VArray edge = edge_image(8, 20, 1, 20.0, 235.0);
    const VArray result = u.apply(edge);
    EXPECT_EQ(result.inq(4, 9), 0.0);     // dark side, pushed below 0
    EXPECT_EQ(result.inq(4, 10), 255.0);  // bright side, pushed above 255
    EXPECT_EQ(result.inq(4, 0), 20.0);    // far from the edge: guarded
    EXPECT_EQ(result.inq(4, 19), 235.0);

    // A faint step stays below the threshold and is kept; with threshold 0
    // it is sharpened too.
    const VArray faint = edge_image(8, 20, 1, 100.0, 104.0);
    EXPECT_TRUE(u.apply(faint).inq_is_equal(faint));
    u.threshold = 0.0;
    const VArray sharpened = u.apply(faint);
    EXPECT_LT(sharpened.inq(4, 9), 100.0);
    EXPECT_GT(sharpened.inq(4, 10), 104.0);
}

TEST_F(VUnsharpMaskTest, WithOnlyYChannelTheLumaIsSharpenedAndTheChromaKept)
{
    VUnsharpMask u;
    u.only_y_channel = true;
    u.amount = 1.5;
    // A grey edge: luma carries the whole edge, chroma is neutral.
    const VArray grey_edge = edge_image(10, 24, 3, 60.0, 180.0);
    const VArray result = u.apply(grey_edge);
    ASSERT_EQ(result.inq_no_layers(), 3);
    const VArray sharpened_grey(reference(edge_image(10, 24, 1, 60.0, 180.0).to_cv_mat_uchar(), 1.0, 5.0, 1.5));
    for (int l = 0; l < 3; ++l)
        EXPECT_TRUE(result.inq_layer(l).inq_is_equal(sharpened_grey)) << "layer " << l;
    EXPECT_LT(result.inq(5, 11), 60.0);
    // A one-layer image is its own luma.
    EXPECT_TRUE(u.apply(edge_image(10, 24, 1, 60.0, 180.0)).inq_is_equal(sharpened_grey));

    // On a colour image the chroma of the conversion passes unchanged.
    const VColourConvert colour;
    const VArray image = unsharp_image(12, 18, 3, 9);
    const VArray q = colour.convert(image, VColourConvert::rgb_to_ycrcb);
    VArray expected_q = q;
    expected_q.set_layer(0, VArray(reference(q.inq_layer(0).to_cv_mat_uchar(), 1.0, 5.0, 1.5)));
    EXPECT_TRUE(u.apply(image).inq_is_equal(colour.convert(expected_q, VColourConvert::ycrcb_to_rgb)));
}

TEST_F(VUnsharpMaskTest, TheConfigurationElementRoundTrips)
{
    VUnsharpMask u;
    u.blur_sigma = 2.5;
    u.threshold = 3.0;
    u.amount = 0.25;
    u.only_y_channel = true;
    const QByteArray text = saved_bytes(u.write_config_to_xml(nullptr));
    EXPECT_TRUE(text.contains("<VUnsharpMask blur_sigma=\"2.500000\" threshold=\"3.000000\" amount=\"0.250000\" "
                              "only_y_channel=\"true\" />"))
        << text.toStdString();
    VUnsharpMask back;
    auto doc = load_text(text);
    EXPECT_TRUE(back.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(back.blur_sigma, 2.5);
    EXPECT_EQ(back.threshold, 3.0);
    EXPECT_EQ(back.amount, 0.25);
    EXPECT_TRUE(back.only_y_channel);
    EXPECT_EQ(back.inq_component_name(), VString("VUnsharpMask"));
    EXPECT_EQ(back.inq_component_sub_type(), VString("VUnsharpMask"));
    EXPECT_EQ(back.inq_no_opt_parameters(), 0);
}
