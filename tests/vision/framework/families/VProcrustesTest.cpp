// Procrustes alignment: normalising shapes, training a template from
// similar shapes in every form, aligning against Eigen's umeyama, and the
// template's XML.
#include "vision/framework/families/VProcrustes.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>

#include <random>

using namespace TavikVisionLib;

namespace {

// The numbers are laid out row by row: five x values, then five y values, so the points are (0,
// 0), (4, 1), (3, 5), (1, -1) and (-2, 6).
VArray base_shape()
{
    const double xy[] = {0, 4, 3, 1, -2, 0, 1, 5, -1, 6};
    return VArray(2, 5, xy);
}

// The result differs from the input only by a turn, a scale and a shift. These are what alignment
// removes, so moved copies of one shape must all come back to the same template.
VArray moved(const VArray& shape, double angle, double scale, double dx, double dy)
{
    return VTransform2DSim(angle, scale, dx, dy).apply(shape);
}

// Column i of the interleaved matrix as a 2 x P array.
VArray column_shape(const VArray& data, int i)
{
    // Two rows per point, so a matrix of 10 rows gives 5 columns here; point j has its x in row 2j
    // and its y in row 2j + 1.
    VArray s(2, data.inq_no_rows() / 2);
    for (int j = 0; j < s.inq_no_cols(); ++j) {
        s.set(0, j, data.inq(2 * j, i));
        s.set(1, j, data.inq(2 * j + 1, i));
    }
    return s;
}

void expect_close(const VArray& a, const VArray& b, double tolerance)
{
    // The size check comes first so that the loop cannot run past the end of b. A failed ASSERT
    // leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(a.inq_same_size(b));
    for (int i = 0; i < a.inq_count(); ++i)
        EXPECT_NEAR(a.inq(i), b.inq(i), tolerance) << "element " << i;
}

class VProcrustesTest : public XmlTestFiles {};

}  // namespace

TEST_F(VProcrustesTest, NormalisedShapesAreCentredWithUnitSize)
{
    // The scale of 7 and the large offset make sure there is something to remove; the turn is not
    // checked here, as neither the centring nor the size depends on it.
    const VArray n = VProcrustes::normalise_shape(moved(base_shape(), 0.3, 7.0, 20, -4));
    EXPECT_NEAR(n.inq_row(0).inq_mean_all(), 0.0, 1e-12);
    EXPECT_NEAR(n.inq_row(1).inq_mean_all(), 0.0, 1e-12);
    // Unit size means that the squares of all ten coordinates sum to 1 over both rows together,
    // not per row.
    double sum = 0.0;
    for (int i = 0; i < n.inq_count(); ++i)
        sum += n.inq(i) * n.inq(i);
    EXPECT_NEAR(sum, 1.0, 1e-12);

    // Point vectors: the set points only.
    VPoint2DVec points(VPoint2D(1, 1), VPoint2D(3, 1), VPoint2D(100, 100));
    // With the third point unset the centre is (2, 1) and the x deviations are -1 and 1. Their
    // norm is sqrt(2), which gives the two expected values. Counting the point at (100, 100) would
    // shift both.
    points[2].set_flag = false;
    const VPoint2DVec p = VProcrustes::normalise_shape(points);
    EXPECT_NEAR(p[0].x, -1.0 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(p[1].x, 1.0 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(p[0].y, 0.0);
    EXPECT_EQ(p[2].x, 100.0);  // unset: left as it was
    EXPECT_FALSE(p[2].set_flag);
}

TEST_F(VProcrustesTest, SimilarShapesTrainToTheFirstShapeNormalised)
{
    const VArray first = base_shape();
    // All three are the same figure in different poses, so after alignment they coincide and their
    // mean is the first shape, normalised and in its own orientation.
    std::vector<VArray> shapes = {first, moved(first, 0.7, 2.5, 10, -3), moved(first, -2.0, 0.4, -6, 8)};
    VProcrustes p(shapes);
    const VArray expected = VProcrustes::normalise_shape(first);
    expect_close(p.inq_template_array(), expected, 1e-9);
    for (const VArray& s : shapes)
        expect_close(s, expected, 1e-9);  // replaced by their aligned forms
    // A pose that took no part in training must land on the template too.
    expect_close(p.align(moved(first, 1.0, 3.0, 5, 5)), expected, 1e-9);

    // The same from the interleaved matrix, and from point vectors.
    VArray data(10, 3);
    // The shapes are built afresh because training has overwritten the earlier list with the
    // aligned forms.
    const VArray originals[] = {first, moved(first, 0.7, 2.5, 10, -3), moved(first, -2.0, 0.4, -6, 8)};
    std::vector<VPoint2DVec> vectors;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
            data.set(2 * j, i, originals[i].inq(0, j));
            data.set(2 * j + 1, i, originals[i].inq(1, j));
        }
        vectors.push_back(VPoint2D::array_to_point_vector(originals[i]));
    }
    // Taken before training, to show that the matrix form leaves its input alone, whereas the list
    // of arrays is rewritten in place.
    const VArray data_copy(data);
    VProcrustes from_matrix(data);
    EXPECT_TRUE(data.inq_is_equal(data_copy));
    expect_close(from_matrix.inq_template_array(), expected, 1e-9);
    const VArray aligned = from_matrix.align(data);
    ASSERT_EQ(aligned.inq_no_rows(), 10);
    for (int i = 0; i < 3; ++i)
        expect_close(column_shape(aligned, i), expected, 1e-9);

    VProcrustes from_vectors(vectors);
    expect_close(from_vectors.inq_template_array(), expected, 1e-9);
    const std::vector<VPoint2DVec> aligned_vectors = from_vectors.align(vectors);
    expect_close(VPoint2D::point_vector_to_array(aligned_vectors[2]), expected, 1e-9);
}

TEST_F(VProcrustesTest, NoIterationsGiveTheFirstShapeAndLeaveTheOthers)
{
    const VArray first = moved(base_shape(), 0.2, 3.0, 1, 2);
    const VArray second = moved(base_shape(), 1.2, 0.5, -1, 9);
    std::vector<VArray> shapes = {first, second};
    VProcrustes p;
    // This must be set before train. With no rounds of alignment the template stays at its
    // starting value, the normalised first shape.
    p.set_no_iteration(0);
    ASSERT_TRUE(p.train(shapes));
    expect_close(p.inq_template_array(), VProcrustes::normalise_shape(first), 1e-12);
    // Exact equality, without a tolerance: the second shape must not have been written at all.
    EXPECT_TRUE(shapes[1].inq_is_equal(second));
}

TEST_F(VProcrustesTest, MissingPointsAreSkippedInTraining)
{
    // The shape with most set points leads; a point set nowhere keeps its place.
    const VPoint2DVec full = VPoint2D::array_to_point_vector(base_shape());
    VPoint2DVec partial = VPoint2D::array_to_point_vector(moved(base_shape(), 0.5, 2.0, 3, 3));
    partial[4].set_flag = false;
    // The full shape stands second, with 5 set points against 4, and must still lead. Were a
    // partial shape to lead, the template would come out turned by 0.5 and the comparison below
    // would fail.
    VProcrustes p(std::vector<VPoint2DVec>{partial, full, partial});
    expect_close(p.inq_template_array(), VProcrustes::normalise_shape(base_shape()), 1e-9);
    // A shape of another size is refused.
    ReportCapture reports;
    // Five points against three. A constructor has no return value, so the refusal shows as an
    // empty template and one report.
    VProcrustes refused(std::vector<VPoint2DVec>{full, VPoint2DVec(3)});
    EXPECT_EQ(refused.inq_template().size(), 0u);
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST_F(VProcrustesTest, AlignmentEqualsUmeyamaWithScaling)
{
    // The fixed seed repeats the run on one platform. The standard fixes the engine's sequence but
    // not the distribution's algorithm, so the checks must hold for other draws as well.
    std::mt19937 gen(17);
    std::normal_distribution<double> normal;
    const int points = 68;
    VArray data(2 * points, 1);
    for (int i = 0; i < data.inq_count(); ++i)
        data.set(i, 10.0 * normal(gen));
    VProcrustes p(data);  // a one-shape template
    // The reference has to fit to the trained template, which is the normalised shape, and not to
    // the raw data.
    const VArray template_array = p.inq_template_array();
    Eigen::Matrix2Xd dst(2, points);
    for (int j = 0; j < points; ++j)
        dst.col(j) << template_array.inq(0, j), template_array.inq(1, j);

    for (int trial = 0; trial < 50; ++trial) {
        // A random similarity of the template with noise on every point.
        std::uniform_real_distribution<double> angle(-3.1, 3.1), scale(0.2, 50.0), offset(-100.0, 100.0);
        // The four draws share one generator and C++ leaves the order of evaluating arguments
        // open, so compilers may form different poses. The comparison does not depend on which
        // pose comes up.
        const VTransform2DSim pose(angle(gen), scale(gen), offset(gen), offset(gen));
        // The template has unit size over 136 coordinates, so a typical coordinate is about 0.086.
        // At scale 0.2 that becomes 0.017, less than the noise of 0.02, while at scale 50 the
        // noise hardly matters; the trials cover both good and poor fits.
        VArray shape = pose.apply(template_array);
        Eigen::Matrix2Xd src(2, points);
        for (int j = 0; j < points; ++j) {
            shape.add(0, j, 0.02 * normal(gen));
            shape.add(1, j, 0.02 * normal(gen));
            src.col(j) << shape.inq(0, j), shape.inq(1, j);
        }
        const Eigen::Matrix3d t = eigen_reference::umeyama_similarity(src, dst);
        // The upper left 2 x 2 block holds rotation and scale together and the last column the
        // shift, so each point is multiplied first and shifted after.
        const Eigen::Matrix2Xd expected = (t.topLeftCorner<2, 2>() * src).colwise() + t.topRightCorner<2, 1>();
        const VArray aligned = p.align(shape);
        for (int j = 0; j < points; ++j) {
            EXPECT_NEAR(aligned.inq(0, j), expected(0, j), 1e-12);
            EXPECT_NEAR(aligned.inq(1, j), expected(1, j), 1e-12);
        }
    }
}

// General data: each shape is drawn apart from the template, so the best
// similarity is often far from a good fit and a reflection would fit some
// better; alignment must still be umeyama's.
TEST_F(VProcrustesTest, AlignmentEqualsUmeyamaOnUnrelatedShapes)
{
    std::mt19937 gen(107);
    std::normal_distribution<double> normal;
    for (const int points : {3, 4, 68}) {
        VArray data(2 * points, 1);
        for (int i = 0; i < data.inq_count(); ++i)
            data.set(i, 10.0 * normal(gen));
        VProcrustes p(data);
        const VArray template_array = p.inq_template_array();
        Eigen::Matrix2Xd dst(2, points);
        for (int j = 0; j < points; ++j)
            dst.col(j) << template_array.inq(0, j), template_array.inq(1, j);
        // Misses are counted and checked once per point count, so a failure prints one line
        // instead of thousands.
        int wrong = 0;
        for (int trial = 0; trial < 2000; ++trial) {
            VArray shape(2, points);
            Eigen::Matrix2Xd src(2, points);
            for (int j = 0; j < points; ++j) {
                // A cloud of normal draws is as likely as its mirror image, so in about half of
                // the trials a reflection would fit better than any rotation. The offsets 50 and
                // -20 keep the centre away from the origin, so the shift matters too.
                shape.set(0, j, 30.0 * normal(gen) + 50.0);
                shape.set(1, j, 30.0 * normal(gen) - 20.0);
                src.col(j) << shape.inq(0, j), shape.inq(1, j);
            }
            const Eigen::Matrix3d t = eigen_reference::umeyama_similarity(src, dst);
            const Eigen::Matrix2Xd expected = (t.topLeftCorner<2, 2>() * src).colwise() + t.topRightCorner<2, 1>();
            const VArray aligned = p.align(shape);
            // Stays true only if both coordinates of every point agree, so one bad point makes the
            // whole trial count as wrong.
            bool close = true;
            for (int j = 0; j < points; ++j)
                close = close && std::abs(aligned.inq(0, j) - expected(0, j)) < 1e-9 &&
                        std::abs(aligned.inq(1, j) - expected(1, j)) < 1e-9;
            wrong += close ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << points << " points";
    }
}

TEST_F(VProcrustesTest, AlignRefusesOtherFormsAndSizes)
{
    std::vector<VArray> shapes = {base_shape(), moved(base_shape(), 0.3, 2, 1, 1)};
    VProcrustes p(shapes);
    struct Case {
        VArray input;
        const char* report;
    };
    // The template has 5 points, so a single shape must be 2 x 5 and a matrix must have 10 rows. 3
    // x 5 and 8 x 4 are neither form; 2 x 4 has the right form but too few points, and gets the
    // other message.
    const Case cases[] = {
        {VArray(3, 5), "VProcrustes::align -- data must be 2xD or 2D x N\n"},
        {VArray(8, 4), "VProcrustes::align -- data must be 2xD or 2D x N\n"},
        {VArray(2, 4), "VProcrustes::align -- the shape does not have the template's 5 points\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that single() sees this call's report alone.
        ReportCapture reports;
        EXPECT_TRUE(p.align(c.input).inq_is_empty());
        EXPECT_EQ(reports.single(), c.report);
    }
    VArray four(10, 4);
    four.zeros(10, 4);
    // Row r holds coordinate r % 2 of point r / 2, and column i is the base shape scaled by i + 1
    // and shifted by i. Row 7 is the y of point 3, which is -1, so column 2 holds -1 * 3 + 2 = -1.
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < 10; ++r)
            four.set(r, i, base_shape().inq(r % 2, r / 2) * (i + 1) + i);
    const VArray aligned = p.align(four);
    EXPECT_EQ(aligned.inq_no_rows(), 10);
    EXPECT_EQ(aligned.inq_no_cols(), 4);
    ReportCapture reports;
    EXPECT_TRUE(p.align(VPoint2DVec(VPoint2D(1, 1))).empty());
    EXPECT_FALSE(p.train(VArray()));
    // The capture also covers the align call before it, so the text is looked for among the
    // reports and not expected alone.
    EXPECT_TRUE(reports.texts().contains("VProcrustes::train -- the data matrix is empty\n"));
    EXPECT_EQ(p.inq_template().size(), 5u);  // untouched by the refused calls
}

TEST_F(VProcrustesTest, TheTemplateRoundTripsThroughXml)
{
    std::vector<VArray> shapes = {base_shape(), moved(base_shape(), 0.3, 2, 1, 1), moved(base_shape(), -1, 4, 0, 2)};
    VProcrustes p(shapes);
    VXmlDoc doc;
    VXmlNode component = p.write_trained_component_to_xml(&doc, VString(path("procrustes.xml")));
    // The component node becomes part of the file only once it is the document's root, so this has
    // to come before save.
    doc.add_root(component);
    ASSERT_TRUE(doc.save(VString(path("procrustes.xml"))));
    const QByteArray text = bytes_of(path("procrustes.xml"));
    // The iteration count was never set here, so 10 is the default; the trained values go into a
    // separate params node.
    EXPECT_TRUE(text.contains("<VProcrustes no_iteration=\"10\" />"));
    EXPECT_TRUE(text.contains("<VProcrustesParams>"));

    VXmlDoc loaded{VString(path("procrustes.xml"))};
    // The class is chosen from the file, so the result is a base pointer and the cast below checks
    // that the right class was made.
    std::unique_ptr<VPipelineComponentBase> c =
        VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
    auto* back = dynamic_cast<VProcrustes*>(c.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->inq_no_iteration(), 10);
    // Six decimals are stored: the template and the alignments agree to them.
    expect_close(back->inq_template_array(), p.inq_template_array(), 1e-6);
    const VArray probe = moved(base_shape(), 2.0, 9.0, -5, 5);
    // Looser than the template's own tolerance, because the rounding of every template coordinate
    // feeds into the fitted turn, scale and shift.
    expect_close(back->align(probe), p.align(probe), 1e-5);
    // Missing keys leave the values as they were.
    VProcrustes empty;
    EXPECT_TRUE(empty.read_config_from_xml(VXmlNode(VString("VProcrustes"))));
    EXPECT_TRUE(empty.read_params_from_xml(VXmlNode(VString("VProcrustesParams"))));
    EXPECT_EQ(empty.inq_no_iteration(), 10);
}
