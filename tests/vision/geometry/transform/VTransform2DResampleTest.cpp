// Direct image resampling of the parametric transforms against OpenCV's own
// warps with the same settings, the box rules, and point mapping and
// composition against OpenCV and Eigen.
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

// WARP_INVERSE_MAP is left out, so OpenCV reads the matrices as going from source to destination
// and inverts them itself. With that flag set the reference images would show the opposite
// transform.
constexpr int flags = cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS;

// Layers of the array as one interleaved float matrix, in layer order.
cv::Mat float_mat(const VArray& a)
{
    // Each layer becomes its own plane, since cv::merge needs separate planes of the same size and
    // depth; the conversion to CV_32F gives them that common depth.
    std::vector<cv::Mat> planes;
    for (int l = 0; l < a.inq_no_layers(); ++l) {
        cv::Mat plane;
        array_making::layer_mat(a, l).convertTo(plane, CV_32F);
        planes.push_back(plane);
    }
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

// Whether the array holds exactly the floats of m, layer by channel.
bool equals_float_mat(const VArray& a, const cv::Mat& m)
{
    // The sizes are compared first, so the loop below reads neither the array nor the matrix
    // outside its range.
    if (a.inq_no_rows() != m.rows || a.inq_no_cols() != m.cols || a.inq_no_layers() != m.channels())
        return false;
    // Channel l of column c sits at c * channels + l, so channel 1 of column 2 in a three-channel
    // row is element 7. A float widens to double without loss, so the comparison needs no
    // tolerance and a single differing bit of value fails it.
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            for (int l = 0; l < m.channels(); ++l)
                if (a.inq(r, c, l) != double(m.ptr<float>(r)[c * m.channels() + l]))
                    return false;
    return true;
}

// Builds the 2 x 3 float matrix that draws the box with its top left corner at output pixel (0,
// 0). The corner is subtracted from the offset: an offset of 10 with a corner at 3 leaves 7.
cv::Mat affine_map(const VTransform2DAff& t, const VPoint2D& corner)
{
    cv::Mat m(2, 3, CV_32F);
    // The subtraction is done in double and only the result is narrowed to float. Narrowing first
    // could change the last bit, and the results are compared exactly.
    const float v[] = {float(t.a11), float(t.a12), float(t.x_offset - corner.x),
                       float(t.a21), float(t.a22), float(t.y_offset - corner.y)};
    std::copy(v, v + 6, m.ptr<float>());
    return m;
}

}  // namespace

TEST(VTransform2DResample, AffineArraysEqualOpenCv)
{
    // The seed is fixed, but the order in which the constructor arguments below draw their numbers
    // is left to the compiler. The checks hold for whatever transform comes out, because both
    // sides use the same t.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int layers : {1, 3}) {
        const VArray image = array_making::random_cube(37, 53, layers, 11 + layers, 0, 255);
        for (int trial = 0; trial < 4; ++trial) {
            // The diagonal stays within 0.7 to 1.3 and the other two entries within 0.3 of zero,
            // so the determinant is at least 0.49 - 0.09 = 0.4 and the map can be inverted.
            const VTransform2DAff t(1 + 0.3 * u(random), 0.3 * u(random), 0.3 * u(random), 1 + 0.3 * u(random),
                                    10 * u(random), 10 * u(random));
            VRect box;
            // The fractional sizes are rounded up to whole pixels, 40.3 to 41 columns and 31.7 to
            // 32 rows, as the cv::Size of the reference shows.
            box.set_from_top_left(VPoint2D(5 * u(random), 5 * u(random)), 40.3, 31.7, 0.0);
            const VArray ours = t.apply_to_image(image, box);
            cv::Mat reference;
            cv::warpAffine(float_mat(image), reference, affine_map(t, box.inq_top_left()), cv::Size(41, 32), flags,
                           cv::BORDER_CONSTANT, cv::Scalar::all(0));
            EXPECT_TRUE(equals_float_mat(ours, reference)) << layers << " layers, trial " << trial;
        }
    }
    // The Euclidean and similarity kinds resample through their affine forms.
    const VArray image = array_making::random_cube(20, 30, 3, 5, 0, 255);
    const VRect box(VPoint2D(0, 0), VPoint2D(30, 20));
    const VTransform2DSim sim(0.2, 1.3, 2, -3);
    // Exact equality is asked for, so both calls must reach the warp with the same matrix entries.
    EXPECT_TRUE(sim.apply_to_image(image, box).inq_is_equal(VTransform2DAff(sim).apply_to_image(image, box)));
    const VTransform2DEuc euc(-0.4, 5, 1);
    EXPECT_TRUE(euc.apply_to_image(image, box).inq_is_equal(VTransform2DAff(euc).apply_to_image(image, box)));
}

TEST(VTransform2DResample, ProjectiveArraysEqualOpenCv)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int layers : {1, 3}) {
        const VArray image = array_making::random_cube(41, 29, layers, 21 + layers, 0, 255);
        for (int trial = 0; trial < 4; ++trial) {
            // With the last entry 1 and perspective terms of at most 0.002, the denominator over
            // the 29 x 41 source stays above 0.86, so it never changes sign inside the image.
            const VTransform2DProj t(1 + 0.2 * u(random), 0.2 * u(random), 5 * u(random), 0.2 * u(random),
                                     1 + 0.2 * u(random), 5 * u(random), 0.002 * u(random), 0.002 * u(random), 1);
            VRect box;
            // The width 25.5 gives 26 columns, while the whole height 38.0 stays at 38 rows.
            box.set_from_top_left(VPoint2D(3.5, -2.25), 25.5, 38.0, 0.0);
            const VArray ours = t.apply_to_image(image, box);
            // T H, T the move of the box's corner to the origin.
            const VArray th = VTransform2DProj(VTransform2DEuc(0.0, -3.5, 2.25) * t).inq_matrix();
            cv::Mat map(3, 3, CV_32F);
            // The product is formed in double and narrowed entry by entry afterwards, which exact
            // agreement depends on. The single index of the array runs along the rows, as i / 3
            // and i % 3 do.
            for (int i = 0; i < 9; ++i) map.at<float>(i / 3, i % 3) = float(th.inq(i));
            cv::Mat reference;
            cv::warpPerspective(float_mat(image), reference, map, cv::Size(26, 38), flags, cv::BORDER_CONSTANT,
                                cv::Scalar::all(0));
            EXPECT_TRUE(equals_float_mat(ours, reference)) << layers << " layers, trial " << trial;
        }
    }
}

TEST(VTransform2DResample, ImagesAndOpenCvMatrices)
{
    const VImage image(array_making::random_cube(24, 32, 3, 8, 0, 255));
    const VTransform2DAff aff(0.9, 0.1, -0.1, 1.1, 2, 3);
    const VRect box(VPoint2D(0, 0), VPoint2D(32, 24));
    cv::Mat reference;
    // The source is the 8-bit form, so OpenCV rounds the interpolated values to 8 bits itself. The
    // box starts at (0, 0), so the offsets go in unchanged.
    cv::warpAffine(image.to_cv_mat_uchar(), reference, affine_map(aff, VPoint2D(0, 0)), cv::Size(32, 24), flags,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    EXPECT_TRUE(aff.apply_to_image(image, box) == VImage(reference));
    EXPECT_TRUE(aff.apply_to_image(image.to_cv_mat_uchar(), box).inq_is_equal(VArray(VImage(reference))));

    // The projective kind works on floats, for images too.
    const VTransform2DProj proj(aff);
    // An image must give what its float array gives when the result is turned into an image
    // afterwards, so rounding comes after the warp and not within it.
    EXPECT_TRUE(proj.apply_to_image(image, box) == VImage(proj.apply_to_image(VArray(image), box)));
    const cv::Mat as_mat = proj.apply_to_image(float_mat(VArray(image)), box);
    // A matrix passed in comes back as a float matrix with the same number of channels.
    EXPECT_EQ(as_mat.type(), CV_32FC3);
    EXPECT_TRUE(equals_float_mat(proj.apply_to_image(VArray(image), box), as_mat));
}

TEST(VTransform2DResample, BoxRules)
{
    const VArray image(30, 40);
    const VTransform2DAff aff;
    {
        ReportCapture reports;
        // A box turned by 0.1 is refused: the result is empty and the report names the class that
        // was called.
        EXPECT_TRUE(aff.apply_to_image(image, VRect(VPoint2D(5, 5), 10, 10, 0.1)).inq_is_empty());
        EXPECT_TRUE(VTransform2DProj().apply_to_image(image, VRect(VPoint2D(5, 5), 10, 10, 0.1)).inq_is_empty());
        // Three layers with an aligned box are accepted and add no report, which is why only three
        // are counted below.
        EXPECT_TRUE(aff.apply_to_image(VArray(3, 3, 3), VRect(3, 3)).inq_no_rows() == 3);
        VArray four_dims(2, 2, 4);
        // The 2 x 2 x 4 array has 16 elements, as has 2 x 2 x 2 x 2, so the resize only adds a
        // dimension. The next check means nothing without it, hence the assertion.
        ASSERT_TRUE(four_dims.resize(2, 2, 2, 2, 1));
        EXPECT_TRUE(aff.apply_to_image(four_dims, VRect(2, 2)).inq_is_empty());
        // The count is asserted so that the indexed reads below cannot run past the list.
        ASSERT_EQ(reports.texts().size(), 3);
        EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DAff::apply -- bounding box must be aligned to axes");
        EXPECT_EQ(reports.texts()[1].toStdString(), "VTransform2DProj::apply -- bounding box must be aligned to axes");
        EXPECT_EQ(reports.texts()[2].toStdString(), "VTransform2DAff::apply -- size of the image is not appropriate");
    }
    VRect box;
    // 10.2 rounds up to 11 columns, and 5.0 stays at 5 rows.
    box.set_from_top_left(VPoint2D(0, 0), 10.2, 5.0, 0.0);
    const VArray out = aff.apply_to_image(image, box);
    EXPECT_EQ(out.inq_no_cols(), 11);
    EXPECT_EQ(out.inq_no_rows(), 5);
    // A box of no size gives an empty result.
    EXPECT_TRUE(aff.apply_to_image(image, VRect(0, 5)).inq_is_empty());
}

TEST(VTransform2DResample, PointsEqualOpenCv)
{
    const int n = 100000;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> u(-500, 500);
    VArray points(2, n);
    // OpenCV wants one two-channel element per point, while the array holds x in row 0 and y in
    // row 1, so every point is written twice.
    cv::Mat cv_points(n, 1, CV_64FC2);
    for (int i = 0; i < n; ++i) {
        const double x = u(random), y = u(random);
        points.set(0, i, x);
        points.set(1, i, y);
        cv_points.at<cv::Vec2d>(i) = cv::Vec2d(x, y);
    }
    const VTransform2DAff aff(1.1, -0.3, 0.25, 0.8, 17, -4);
    // The offsets sit at the end of each row here, but come last in the VTransform2DAff
    // constructor. The numbers are the same in a different order.
    const cv::Matx23d a(1.1, -0.3, 17, 0.25, 0.8, -4);
    // For coordinates within 500 the denominator is at least 1 - 0.05 - 0.1 = 0.85, so the
    // division does not magnify rounding errors much.
    const VTransform2DProj proj(1.05, 0.1, 3, -0.05, 0.97, -8, 1e-4, -2e-4, 1);
    const cv::Matx33d h(1.05, 0.1, 3, -0.05, 0.97, -8, 1e-4, -2e-4, 1);
    cv::Mat affine_reference, perspective_reference;
    cv::transform(cv_points, affine_reference, a);
    cv::perspectiveTransform(cv_points, perspective_reference, h);
    const VArray ours_affine = aff.apply(points);
    const VArray ours_perspective = proj.apply(points);
    // One maximum over all points keeps a failure to a single message.
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const cv::Vec2d ra = affine_reference.at<cv::Vec2d>(i), rp = perspective_reference.at<cv::Vec2d>(i);
        worst = std::max({worst, std::fabs(ours_affine.inq(0, i) - ra[0]), std::fabs(ours_affine.inq(1, i) - ra[1]),
                          std::fabs(ours_perspective.inq(0, i) - rp[0]),
                          std::fabs(ours_perspective.inq(1, i) - rp[1])});
    }
    EXPECT_LE(worst, 1e-9);
}

TEST(VTransform2DResample, CompositionsEqualMatrixProducts)
{
    auto matrix_of = [](const VTransform2DBase& t) {
        // The homogeneous matrix read back from the images of three points
        // (exact for the linear kinds) or taken from the projective one.
        Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
        // The cast is valid only for this type. A projective matrix cannot be read from three
        // image points, as its third row would be lost.
        if (t.inq_type() == VTransform2DProjective) {
            const VArray h = static_cast<const VTransform2DProj&>(t).inq_matrix();
            for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = h.inq(i);
            return m;
        }
        // The image of the origin is the last column, and the other two images less that one are
        // the first columns. For a below, o = (4, 1) and ex = (5.2, 0.8) give the first column
        // (1.2, -0.2).
        const VPoint2D o = t.apply(VPoint2D(0, 0)), ex = t.apply(VPoint2D(1, 0)), ey = t.apply(VPoint2D(0, 1));
        m << ex.x - o.x, ey.x - o.x, o.x, ex.y - o.y, ey.y - o.y, o.y, 0, 0, 1;
        return m;
    };
    const VTransform2DEuc e(0.7, 3, -2);
    const VTransform2DSim s(-0.4, 1.7, -5, 6);
    const VTransform2DAff a(1.2, 0.3, -0.2, 0.9, 4, 1);
    // The last entry is 1.2 and not 1, so a composition that rescaled its matrix would show up.
    const VTransform2DProj p(1.1, 0.1, 2, 0.05, 0.9, -1, 0.001, 0.003, 1.2);
    const Eigen::Matrix3d E = matrix_of(e), S = matrix_of(s), A = matrix_of(a), P = matrix_of(p);
    // The largest difference of entries is compared with no scale taken out, so projective
    // products must equal the plain matrix product and not just be proportional to it.
    auto near = [](const Eigen::Matrix3d& x, const Eigen::Matrix3d& y) { return (x - y).cwiseAbs().maxCoeff() < 1e-12; };
    // Each of the four kinds stands on either side once with every kind. The left operand is the
    // left matrix, and so acts last.
    EXPECT_TRUE(near(matrix_of(e * e), E * E));
    EXPECT_TRUE(near(matrix_of(e * s), E * S));
    EXPECT_TRUE(near(matrix_of(e * a), E * A));
    EXPECT_TRUE(near(matrix_of(e * p), E * P));
    EXPECT_TRUE(near(matrix_of(s * s), S * S));
    EXPECT_TRUE(near(matrix_of(s * e), S * E));
    EXPECT_TRUE(near(matrix_of(s * a), S * A));
    EXPECT_TRUE(near(matrix_of(s * p), S * P));
    EXPECT_TRUE(near(matrix_of(a * e), A * E));
    EXPECT_TRUE(near(matrix_of(a * s), A * S));
    EXPECT_TRUE(near(matrix_of(a * a), A * A));
    EXPECT_TRUE(near(matrix_of(a * p), A * P));
    EXPECT_TRUE(near(matrix_of(p * e), P * E));
    EXPECT_TRUE(near(matrix_of(p * s), P * S));
    EXPECT_TRUE(near(matrix_of(p * a), P * A));
    EXPECT_TRUE(near(matrix_of(p * p), P * P));
}
