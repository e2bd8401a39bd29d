// The image-alignment base: the owned transform, its parameters, and the
// correlation and squared-difference scores with their failures.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DMLSSim.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <random>

using namespace TavikVisionLib;

namespace {

// Positive values representable in single precision, so that the warp's
// float pass keeps them.
VArray random_image(int rows, int cols, int layers, std::mt19937& gen)
{
    // Starting at 1 keeps every pixel positive, which matters because the aligned comparison
    // leaves out positions where either image is zero or negative.
    std::uniform_real_distribution<float> value(1.0f, 255.0f);
    VArray image(rows, cols, layers);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(value(gen)));
    return image;
}

// Gives the aligner a transform of its own, copied from t, so that a test can choose the transform
// directly instead of fitting it to points with compute.
std::unique_ptr<TestSimilarityAligner> aligner_with(const VTransform2DSim& t)
{
    auto a = std::make_unique<TestSimilarityAligner>();
    a->set_transform(std::make_unique<VTransform2DSim>(t));
    return a;
}

// Normalised cross-correlation of two equal-size single-layer arrays.
double plain_correlation(const VArray& a, const VArray& b)
{
    const double ma = a.inq_mean_all(), mb = b.inq_mean_all();
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < a.inq_count(); ++i) {
        sab += (a.inq(i) - ma) * (b.inq(i) - mb);
        saa += (a.inq(i) - ma) * (a.inq(i) - ma);
        sbb += (b.inq(i) - mb) * (b.inq(i) - mb);
    }
    // Both arrays must vary, since a constant one has no spread to divide by; the random images
    // here do.
    return sab / (std::sqrt(saa) * std::sqrt(sbb));
}

}  // namespace

TEST(VImageAlignBaseTest, EqualImagesUnderTheIdentityMatchExactly)
{
    std::mt19937 gen(1);
    auto a = aligner_with(VTransform2DSim());
    for (int layers : {1, 3}) {
        SCOPED_TRACE(layers);
        const VArray image = random_image(12, 9, layers, gen);
        ReportCapture reports;
        // The difference is expected to be exactly zero, so the identity warp must return the
        // pixel values unchanged. The correlation gets a tolerance because it goes through square
        // roots and a division.
        EXPECT_EQ(a->compute_mean_sq_diff(image, image), 0.0);
        EXPECT_NEAR(a->compute_cross_corr(image, image), 1.0, 1e-12);
        // The weight map has a single layer even when the image has three: a weight belongs to a
        // position, not to a layer.
        VArray weights(12, 9);
        weights.ones(12, 9);
        EXPECT_EQ(a->compute_mean_sq_diff(image, image, weights), 0.0);
        EXPECT_NEAR(a->compute_cross_corr(image, image, weights), 1.0, 1e-12);
        EXPECT_EQ(a->compute_mean_sq_diff_aligned(image, image), 0.0);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }
}

TEST(VImageAlignBaseTest, TheCorrelationUnderTheIdentityIsOpenCVsNormalisedCoefficient)
{
    std::mt19937 gen(7);
    auto a = aligner_with(VTransform2DSim());
    std::uniform_int_distribution<int> side(3, 24);
    double worst_cv = 0.0, worst_plain = 0.0;
    for (int i = 0; i < 1000; ++i) {
        // Both images get the same size, so that the template fits at one place only and OpenCV
        // returns a 1 x 1 result, read below at (0, 0).
        const int rows = side(gen), cols = side(gen);
        const VArray s = random_image(rows, cols, 1, gen), t = random_image(rows, cols, 1, gen);
        const double ours = a->compute_cross_corr(s, t);
        cv::Mat result;
        cv::matchTemplate(s.to_cv_mat_float(), t.to_cv_mat_float(), result, cv::TM_CCOEFF_NORMED);
        worst_cv = std::max(worst_cv, std::abs(ours - double(result.at<float>(0, 0))));
        worst_plain = std::max(worst_plain, std::abs(ours - plain_correlation(s, t)));
    }
    // OpenCV gives its score in single precision.
    EXPECT_LT(worst_cv, 1e-5);
    // The plain sum is worked out in double precision, so it can be held to a much tighter bound
    // than OpenCV's score.
    EXPECT_LT(worst_plain, 1e-9);
}

TEST(VImageAlignBaseTest, TranslatedImagesCompareOverTheirOverlap)
{
    std::mt19937 gen(3);
    const VArray target = random_image(10, 10, 1, gen);
    // The source shifted right by 2: source pixel (x, y) is target pixel (x + 2, y).
    VArray source(10, 10);
    // Columns 8 and 9 stay zero. They would land on target columns 10 and 11, outside the image,
    // so they must not influence the scores.
    source.zeros(10, 10);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 8; ++c)
            source.set(r, c, target.inq(r, c + 2));
    // 8 of 10 columns overlap, 80 of 100 pixels and well above the required third.
    auto a = aligner_with(VTransform2DSim(0.0, 1.0, 2.0, 0.0));
    EXPECT_NEAR(a->compute_mean_sq_diff(source, target), 0.0, 1e-9);
    EXPECT_NEAR(a->compute_cross_corr(source, target), 1.0, 1e-9);

    // Moved so that only a quarter lands inside: too little overlap.
    auto far = aligner_with(VTransform2DSim(0.0, 1.0, 5.0, 5.0));
    ReportCapture reports;
    // With a shift of 5 in both directions 5 x 5 = 25 of 100 pixels overlap, less than a third.
    // This case returns 1e300, unlike the 1e30 that stands for unusable input or missing weight.
    EXPECT_EQ(far->compute_cross_corr(source, target), 1e300);
    EXPECT_EQ(far->compute_mean_sq_diff(source, target), 1e300);
    EXPECT_EQ(reports.texts(), QStringList({"VImageAlignBase:: compute_cross_corr - images overlap by less than 1/3\n",
                                            "VImageAlignBase:: compute mean sq diff - images overlap by less than 1/3\n"}));
}

TEST(VImageAlignBaseTest, WeightedScoresWeighTheSamplePositions)
{
    std::mt19937 gen(5);
    const VArray target = random_image(6, 6, 2, gen);
    VArray source(target);
    source.add(0, 0, 0, 4.0);  // one element differs by 4 ...
    VArray weights;
    weights.zeros(6, 6);
    // The changed position weighs 3, the opposite corner 1 and the rest nothing. The expected
    // score is 3 x 16 / 8 = 6.
    weights.set(0, 0, 3.0);
    weights.set(5, 5, 1.0);
    auto a = aligner_with(VTransform2DSim());
    // ... weighted 3 of a weight sum 2 x (3 + 1) over both layers.
    EXPECT_NEAR(a->compute_mean_sq_diff(source, target, weights), 3.0 * 16.0 / 8.0, 1e-9);
    // Without weights the single squared difference of 16 is spread over 6 x 6 x 2 = 72 elements.
    EXPECT_NEAR(a->compute_mean_sq_diff(source, target), 16.0 / 72.0, 1e-9);
    EXPECT_NEAR(a->compute_mean_sq_diff_aligned(source, target, weights), 3.0 * 16.0 / 8.0, 1e-9);

    // No weight on the overlap: reported, 1e30.
    VArray none;
    none.zeros(6, 6);
    ReportCapture reports;
    // The weights on the overlap sum to zero, which leaves nothing to divide by; all three scores
    // return 1e30 and report once each.
    EXPECT_EQ(a->compute_mean_sq_diff(source, target, none), 1e30);
    EXPECT_EQ(a->compute_cross_corr(source, target, none), 1e30);
    EXPECT_EQ(a->compute_mean_sq_diff_aligned(source, target, none), 1e30);
    EXPECT_EQ(reports.texts().size(), 3);
}

TEST(VImageAlignBaseTest, UnusableInputsAreReportedInOrder)
{
    std::mt19937 gen(9);
    const VArray target = random_image(8, 8, 1, gen), colour = random_image(8, 8, 3, gen);
    // One column short of the 8 x 8 target, so the weight map does not fit.
    const VArray narrow = VArray::ones_array(8, 7, 1);
    // Never gets a transform. Together with the colour image and the narrow map, the first three
    // cases have three faults at once, and the report shows which one is tested first.
    TestSimilarityAligner untransformed;
    auto a = aligner_with(VTransform2DSim());
    struct Case {
        // Stored as a function so that the score is computed inside the loop, while the
        // ReportCapture of its case is active.
        std::function<double()> score;
        const char* report;
    };
    const Case cases[] = {
        // The weight map is tested first, before layers and the transform.
        {[&] { return untransformed.compute_cross_corr(colour, target, narrow); },
         "ImageAlignBase::compute_cross_corr - weight map does not match destinatinon image\n"},
        {[&] { return untransformed.compute_mean_sq_diff(colour, target, narrow); },
         "ImageAlignBase::compute_mean_sq_diff - weight map does not match destination image\n"},
        {[&] { return untransformed.compute_mean_sq_diff_aligned(colour, target, narrow); },
         "ImageAlignBase::compute_mean_sq_diff - weight map does not match destination image\n"},
        {[&] { return untransformed.compute_cross_corr(colour, target); },
         "ImageAlignBase::compute_cross_corr - source and destination images do not have the same number of "
         "layers\n"},
        {[&] { return a->compute_mean_sq_diff(colour, target); },
         "ImageAlignBase::computer_mean_sq_diff - source and destination images do not have the same number of "
         "layers\n"},
        {[&] { return untransformed.compute_cross_corr(target, target); },
         "ImageAlignBase::compute_cross_corr - transformation has not yet been computed\n"},
        {[&] { return untransformed.compute_mean_sq_diff_aligned(target, target); },
         "ImageAlignBase::compute mean_sq_diff - transformation has not yet been computed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ReportCapture reports;
        EXPECT_EQ(c.score(), 1e30);
        // single() also shows that the check stops at the first fault, even where several apply.
        EXPECT_EQ(reports.single(), c.report);
    }
}

TEST(VImageAlignBaseTest, TheAlignedComparisonIgnoresEmptyElements)
{
    auto a = aligner_with(VTransform2DSim());
    const double s[] = {1, 2, 3, 4, 0, 6, 7, 8, 9};
    // Position 4 drops out because s is 0 there, and position 5 because t is -1, which leaves 7 of
    // 9. The squares sum to 1 + 9 = 10, hence 10 / 7.
    const double t[] = {2, 2, 3, 4, 5, -1, 7, 8, 12};
    // Pairs at 7 positions: differences 1, 0, 0, 0, 0, 0, 3.
    EXPECT_NEAR(a->compute_mean_sq_diff_aligned(VArray(3, 3, s), VArray(3, 3, t)), 10.0 / 7.0, 1e-12);
    // Too few positive pairs.
    const double sparse[] = {1, 0, 0, 0, 0, 0, 0, 0, 9};
    ReportCapture reports;
    // Positions 0 and 8 are the only ones positive in both images: 2 of 9 is below a third, so the
    // result is the 1e300 of too little overlap.
    EXPECT_EQ(a->compute_mean_sq_diff_aligned(VArray(3, 3, sparse), VArray(3, 3, t)), 1e300);
    EXPECT_EQ(reports.single(), "VImageAlignBase:: compute mean sq diff - images overlap by less than 1/3\n");
}

TEST(VImageAlignBaseTest, TheTransformIsAppliedStoredAndReset)
{
    std::mt19937 gen(11);
    const VArray image = random_image(5, 6, 1, gen);
    TestSimilarityAligner a;
    {
        ReportCapture reports;
        // Without a transform, apply still succeeds: it reports the fact and returns the image
        // unchanged. The two overloads have their own texts, which differ in the final newline.
        EXPECT_TRUE(a.apply(image, 0).inq_is_equal(image));
        EXPECT_TRUE(a.apply(image).inq_is_equal(image));
        EXPECT_EQ(reports.texts(),
                  QStringList({"ImageAlignBase::apply - transformation has not yet been computed, assuming identity\n",
                               "ImageAlignBase::apply - transformation has not yet been computed, assuming identity"}));
        VXmlDoc empty;
        // An aligner without a transform writes a placeholder element instead of failing, but that
        // element cannot be read back below.
        empty.add_root(a.write_params_to_xml(&empty, VString("x.xml")));
        EXPECT_EQ(empty.inq_root().inq_name(), VString("Transform:empty"));
        reports.reset();
        // Reading fills a transform that is already there and does not create one, so
        // set_transform has to come first, as is done for b further down.
        EXPECT_FALSE(a.read_params_from_xml(empty.inq_root()));
        EXPECT_EQ(reports.single(), "VImageAlignBase::read_params_from_xml -- transform has not been created\n");
        a.reset_transform();  // nothing to reset
        EXPECT_EQ(a.inq_transform(), nullptr);
    }

    // The segment from (0, 0) to (1, 0) goes to the one from (2, 1) to (2, 3): its length grows
    // from 1 to 2, hence the scale of 2, and it turns by a quarter.
    a.compute(VPoint2DVec(VPoint2D(0, 0), VPoint2D(1, 0)), VPoint2DVec(VPoint2D(2, 1), VPoint2D(2, 3)));
    // Taken as a copy, because the transform inside a is reset at the end of the test. The cast to
    // a reference throws if the aligner holds another kind of transform.
    const VTransform2DSim fitted = dynamic_cast<const VTransform2DSim&>(*a.inq_transform());
    EXPECT_NEAR(fitted.scale, 2.0, 1e-12);
    EXPECT_EQ(a.inq_target_points()[1], VPoint2D(2, 3));
    EXPECT_TRUE(a.apply(image, 0).inq_is_equal(fitted.apply_to_image_clipped(image, 0)));

    // The parameters go through the transform's own element.
    VXmlDoc doc;
    doc.add_root(a.write_params_to_xml(&doc, VString("x.xml")));
    TestSimilarityAligner b;
    b.set_transform(std::make_unique<VTransform2DSim>());
    EXPECT_TRUE(b.read_params_from_xml(doc.inq_root()));
    EXPECT_TRUE(dynamic_cast<const VTransform2DSim&>(*b.inq_transform()).is_close(fitted, 1e-6));
    // What the transform's reader gives is the result: the moving-least-
    // squares transforms keep no parameters and refuse to read them.
    b.set_transform(std::make_unique<VTransform2DMLSSim>());
    ReportCapture reports;
    // The document still holds the similarity transform's element; the refusal comes from the
    // transform that b owns now.
    EXPECT_FALSE(b.read_params_from_xml(doc.inq_root()));
    EXPECT_EQ(reports.single(), "VTransform2DMLSBase::read_params_from_xml");

    // A transform that exists is kept and set to the identity, so the pointer stays valid to use;
    // with none, as above, it remains null.
    a.reset_transform();
    EXPECT_TRUE(a.inq_transform()->is_identity());
}
