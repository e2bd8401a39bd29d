// The transforms of space: the type table and factories, rotations and
// rigid transforms (setters, composition, inverse, fits, the nearest
// rotation, XML), the rigid fit checked against Eigen's umeyama.
#include "vision/geometry/transform3d/VTransform3DBase.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"

#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace TavikVisionLib;

namespace {

// Each coordinate is checked on its own, so the tolerance is per axis and not a distance. A
// tolerance of 0.0 demands equal coordinates.
void expect_point_near(const VPoint3D& a, const VPoint3D& b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Values are listed row by row, and the list must hold rows * cols of them because nothing here
// checks the count. The temporary vector lives only until the return expression ends, so this
// relies on VArray copying the data.
VArray transform_matrix(int rows, int cols, std::initializer_list<double> values)
{
    return VArray(rows, cols, std::vector<double>(values).data());
}

// Cofactor expansion along the first row of a 3 x 3. For an orthogonal matrix the sign is what
// tells a rotation (+1) from a reflection (-1).
double determinant(const VArray& m)
{
    return m.inq(0, 0) * (m.inq(1, 1) * m.inq(2, 2) - m.inq(1, 2) * m.inq(2, 1)) -
           m.inq(0, 1) * (m.inq(1, 0) * m.inq(2, 2) - m.inq(1, 2) * m.inq(2, 0)) +
           m.inq(0, 2) * (m.inq(1, 0) * m.inq(2, 1) - m.inq(1, 1) * m.inq(2, 0));
}

// Both conditions are needed: diag(1, 1, -1) passes r * r^T = I, and only its determinant of -1
// shows that it is a mirror.
bool is_rotation(const VArray& r, double tolerance)
{
    return (r * r.inq_transpose()).inq_is_close(VArray::eye_array(3), tolerance) &&
           std::fabs(determinant(r) - 1.0) < tolerance;
}

// Built on the first call and then shared by reference. It sends (1, 0, 0) to (0, 1, 0) and (0, 2,
// 5) to (-2, 0, 5), which the expected points in the tests build on.
const VArray& quarter_turn_z()
{
    static const VArray r = transform_matrix(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    return r;
}

// The element as a reader sees it: placed in a document and read back from
// the document's root.
VXmlNode through_document(const VXmlNode& built, VXmlDoc& doc)
{
    // The document belongs to the caller, so it is still alive while the returned root node is
    // being read.
    doc.add_root(built);
    return doc.inq_root();
}

}  // namespace

TEST(VTransform3DBase, TypeTableAndFactories)
{
    EXPECT_EQ(VTransform3DBase::inq_type_name(0), VString("Rotation"));
    EXPECT_EQ(VTransform3DBase::inq_type_name(1), VString("Euclidean"));
    EXPECT_EQ(VTransform3DBase::inq_type_name(7), VString("Unknown"));
    // The lookup by name ignores case. An unknown name such as "affine" gives 1, the Euclidean
    // code, so the result cannot tell a caller that the name was not recognised.
    EXPECT_EQ(VTransform3DBase::inq_type_from_name(VString("ROTATION")), 0);
    EXPECT_EQ(VTransform3DBase::inq_type_from_name(VString("Euclidean")), 1);
    EXPECT_EQ(VTransform3DBase::inq_type_from_name(VString("affine")), 1);

    for (int code : {0, 1}) {
        // The factory hands out a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<VTransform3DBase> t(VTransform3DBase::new_instance(code));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->inq_type(), code);
        EXPECT_TRUE(t->is_identity());
        EXPECT_EQ(t->inq_min_no_points(), 3);
    }
    // Unlike the lookup by name, an unknown code has no fallback: the factory returns null.
    EXPECT_EQ(VTransform3DBase::new_instance(2), nullptr);
    std::unique_ptr<VTransform3DBase> by_name(VTransform3DBase::new_instance_from_name(VString("Rotation")));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->inq_type(), 0);
    // With an unknown code the list still has the requested length but holds null pointers, so its
    // size says nothing about success and each entry must be checked.
    const std::vector<VTransform3DBase*> none = VTransform3DBase::new_instances(2, 3);
    ASSERT_EQ(none.size(), 3u);
    for (VTransform3DBase* t : none)
        EXPECT_EQ(t, nullptr);
    // The caller owns every instance in the list and deletes each one through the base pointer.
    std::vector<VTransform3DBase*> two = VTransform3DBase::new_instances(1, 2);
    ASSERT_EQ(two.size(), 2u);
    for (VTransform3DBase* t : two) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->inq_type(), 1);
        delete t;
    }
}

TEST(VTransform3DBase, ListAndArrayForms)
{
    const VTransform3DEuc t(quarter_turn_z(), VPoint3D(1, 0, 0));
    // Calling through the base reference exercises the shared interface, with the overloads that a
    // derived class could otherwise hide.
    const VTransform3DBase& base = t;
    const std::vector<VPoint3D> points = {VPoint3D(1, 0, 0), VPoint3D(0, 2, 5)};
    const std::vector<VPoint3D> mapped = base.apply(points);
    ASSERT_EQ(mapped.size(), 2u);
    // The rotation comes first, then the step: (1, 0, 0) turns to (0, 1, 0) and moves to (1, 1,
    // 0), while (0, 2, 5) turns to (-2, 0, 5) and moves to (-1, 0, 5).
    expect_point_near(mapped[0], VPoint3D(1, 1, 0));
    expect_point_near(mapped[1], VPoint3D(-1, 0, 5));
    EXPECT_EQ(base.apply_to_points(points), mapped);
    EXPECT_EQ(base.apply_to_point(points[1]), mapped[1]);
    std::vector<VPoint3D> in_place = points;
    base.apply_to_points_in_place(in_place);
    EXPECT_EQ(in_place, mapped);
    // In array form each point is a column, so N points make a 3 x N array, and the operator must
    // agree with apply.
    EXPECT_EQ(base.apply(VPoint3D::point_vector_to_array(points)), VPoint3D::point_vector_to_array(mapped));
    EXPECT_EQ(t * VPoint3D::point_vector_to_array(points), VPoint3D::point_vector_to_array(mapped));
    // Output points are present whatever the input.
    EXPECT_TRUE(base.apply(VPoint3D()).set_flag);

    ReportCapture capture;
    // Two rows cannot hold points of space. The call answers with an empty array and a report, so
    // callers have to test for emptiness.
    EXPECT_TRUE(base.apply(VArray(2, 4)).inq_is_empty());
    EXPECT_FALSE(capture.none());
}

TEST(VTransform3DRot, SettersCompositionAndInverse)
{
    EXPECT_TRUE(VTransform3DRot().is_identity());
    const VTransform3DRot a(VPoint3D(0.3, -0.5, 0.9)), b(VPoint3D(-1.2, 0.1, 0.4));
    EXPECT_TRUE(is_rotation(a.rotation_matrix, 1e-14));
    // A * B maps by A, then by B.
    for (const VPoint3D& p : {VPoint3D(1, 2, 3), VPoint3D(-4, 0.5, 2)}) {
        // This order is the reverse of VTransform3DEuc, whose product applies the right-hand
        // transform first. Code that moves from one class to the other must swap the factors.
        expect_point_near((a * b).apply(p), b.apply(a.apply(p)));
        expect_point_near(a.inq_inverse().apply(a.apply(p)), p);
    }
    // The columns are (1, 0, 0) and (0, 1, 0), so column 1 of the product must be the image of the
    // y axis.
    const VArray columns = transform_matrix(3, 2, {1, 0, 0, 1, 0, 0});
    const VArray mapped = a * columns;
    ASSERT_EQ(mapped.inq_no_cols(), 2);
    expect_point_near(VPoint3D(mapped.inq_col(1)), a.apply(VPoint3D(0, 1, 0)));
    EXPECT_TRUE((a * a.inq_inverse()).is_close(VTransform3DRot(), 1e-14));
    EXPECT_FALSE(a.is_close(b, 0.1));
    EXPECT_TRUE(a == VTransform3DRot(a.rotation_matrix));
    EXPECT_TRUE(a != b);
    VTransform3DRot c;
    c.set_rotation(b);
    EXPECT_EQ(c, b);
    EXPECT_EQ(VTransform3DRot(VRotation3DQuat(VPoint3D(0.3, -0.5, 0.9))), a);
    // Building a rotation from a rigid transform drops the translation (1, 2, 3).
    EXPECT_EQ(VTransform3DRot(VTransform3DEuc(a.rotation_matrix, VPoint3D(1, 2, 3))), a);

    // The array forms: quaternion row or column, 3 x 3, rotation vector column.
    const VTransform3DRot quarter(quarter_turn_z());
    expect_point_near(quarter.apply(VPoint3D(1, 0, 0)), VPoint3D(0, 1, 0));
    // The quaternion is stored w first and carries half the angle: a quarter turn has w = cos(45
    // degrees) and z = sin(45 degrees), both about 0.707.
    const double q[] = {std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4)};
    EXPECT_TRUE(VTransform3DRot(VArray(1, 4, q)).is_close(quarter, 1e-15));
    EXPECT_TRUE(VTransform3DRot(VArray(4, 1, q)).is_close(quarter, 1e-15));
    // The direction of a rotation vector is the axis and its length the angle, here pi / 2 about
    // z. Only the column form is accepted; the same three numbers as a row are refused below.
    const double v[] = {0, 0, M_PI / 2};
    EXPECT_TRUE(VTransform3DRot(VArray(3, 1, v)).is_close(quarter, 1e-15));
    // Any 3 x 3 is taken as it is.
    const VArray shear = transform_matrix(3, 3, {1, 2, 0, 0, 1, 0, 0, 0, 1});
    // The first two rows of the shear have dot product 2, so it is not orthogonal, yet it is
    // stored unchanged. A caller who needs a true rotation must pass one in.
    EXPECT_EQ(VTransform3DRot(shear).rotation_matrix, shear);

    ReportCapture capture;
    // Starting from a quarter turn shows that a refused set does not keep the old value but resets
    // the transform to the identity.
    VTransform3DRot refused(quarter);
    refused.set(VArray(1, 3, v));
    EXPECT_TRUE(refused.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DRot::set -- incoming array is not correct size\n");
    capture.reset();
    EXPECT_TRUE((quarter * VArray(2, 5)).inq_is_empty());
    EXPECT_EQ(capture.single(), "Transform3DRot:: * -- data dimension must be 3\n");

    // Printing: the word, then the three rows.
    capture.reset();
    quarter.print();
    const QStringList lines = capture.texts();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("Message"));
    EXPECT_TRUE(lines[2].startsWith("1.000 0.000 0.000"));
}

TEST(VTransform3DRot, RandomRotationsDrawZFirst)
{
    VRandSeed(1234u);
    // Declarators in one declaration are evaluated from left to right, so the names match the
    // order of the draws. As arguments of a single call their order would be unspecified.
    const double first = VRandn(), second = VRandn(), third = VRandn();
    VRandSeed(1234u);
    VTransform3DRot r;
    r.make_random();
    // The first draw becomes the z component of the rotation vector, so the three draws are passed
    // in reverse. Changing the order in make_random would change every seeded result.
    EXPECT_TRUE(r.is_close(VTransform3DRot(VPoint3D(third, second, first)), 1e-15));
    // The same seed again replays the same three draws, so the static factory must give the
    // rotation that make_random gave.
    VRandSeed(1234u);
    EXPECT_EQ(VTransform3DRot::random(), r);
    EXPECT_TRUE(is_rotation(VTransform3DRot::random().rotation_matrix, 1e-14));
    const VTransform3DEuc e = VTransform3DEuc::random();
    EXPECT_TRUE(is_rotation(e.rotation_matrix, 1e-14));
    EXPECT_EQ(e.translation_vector.inq_no_rows(), 3);
    EXPECT_FALSE(e.translation_vector.inq_is_zero());
}

TEST(VTransform3DRot, Fit)
{
    const VTransform3DRot truth(VPoint3D(0.4, -0.3, 1.1));
    // Four points that are not coplanar.
    const VArray from = transform_matrix(3, 4, {0, 1, 0, 2, 0, 0, 1, 1, 0, 0, 0, 3});
    VTransform3DRot fitted;
    // Column i of the first array corresponds to column i of the second. The points (0, 0, 0), (1,
    // 0, 0), (0, 1, 0) and (2, 1, 3) span all three directions, which leaves the fit no freedom to
    // mirror.
    ASSERT_TRUE(fitted.compute(from, truth * from));
    EXPECT_TRUE(fitted.is_close(truth, 1e-12));
    // Through the point lists.
    VTransform3DRot by_lists;
    EXPECT_TRUE(by_lists.compute(VPoint3D::array_to_point_vector(from),
                                 VPoint3D::array_to_point_vector(truth * from)));
    EXPECT_TRUE(by_lists.is_close(truth, 1e-12));

    // Two points: each set gets (p + q) / 3 before centring, so the fit is
    // that of the three points.
    const VArray two = transform_matrix(3, 2, {1, 0, 2, 1, 0, 3});
    const VArray two_mapped = truth * two;
    // Appends column 0 only to make room for a third column, then overwrites it with (p + q) / 3,
    // the point that compute adds by itself when it is given two.
    const auto with_third = [](const VArray& a) {
        VArray out = a.inq_concat_right(a.inq_col(0));
        for (int r = 0; r < 3; ++r)
            out.set(r, 2, (a.inq(r, 0) + a.inq(r, 1)) / 3.0);
        return out;
    };
    VTransform3DRot from_two, from_three;
    ASSERT_TRUE(from_two.compute(two, two_mapped));
    ASSERT_TRUE(from_three.compute(with_third(two), with_third(two_mapped)));
    EXPECT_EQ(from_two, from_three);
    // Three points span a plane only: the fit may mirror across it (no
    // determinant correction), but the points themselves map as by R.
    const VPoint3D centre = (VPoint3D(two.inq_col(0)) + VPoint3D(two.inq_col(1))) * (4.0 / 9.0);
    for (int i = 0; i < 2; ++i) {
        const VPoint3D centred = VPoint3D(two.inq_col(i)) - centre;
        expect_point_near(from_two.apply(centred), truth.apply(centred));
    }

    ReportCapture capture;
    // Starting from truth shows that a failed fit returns false and also discards the earlier
    // rotation, here and for the mismatched arrays below.
    VTransform3DRot one(truth);
    EXPECT_FALSE(one.compute(transform_matrix(3, 1, {1, 2, 3}), transform_matrix(3, 1, {3, 2, 1})));
    EXPECT_TRUE(one.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DRot::compute - need at least 3 data points");
    capture.reset();
    VTransform3DRot mismatched(truth);
    EXPECT_FALSE(mismatched.compute(VArray(3, 4), VArray(3, 5)));
    EXPECT_TRUE(mismatched.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DRot::compute -- the data must be in matching 3 x N arrays\n");
}

TEST(VTransform3DEuc, SettersAndExamples)
{
    const VTransform3DEuc identity;
    EXPECT_TRUE(identity.is_identity());
    expect_point_near(identity.apply(VPoint3D(1, 2, 3)), VPoint3D(1, 2, 3), 0.0);

    ReportCapture capture;
    VTransform3DEuc kept;
    // The transform is already the identity, so this shows that nothing of the 2 x 3 array was
    // taken, not whether the old rotation would have been kept.
    kept.set_rotation_matrix(VArray(2, 3));
    EXPECT_TRUE(kept.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DEuc::set_rotation_matrix -- input matrix wrong size\n");
    capture.reset();

    // A quarter turn about z then a step along x, and back.
    const VTransform3DEuc t(quarter_turn_z(), transform_matrix(3, 1, {1, 0, 0}));
    expect_point_near(t.apply(VPoint3D(1, 0, 0)), VPoint3D(1, 1, 0));
    // The inverse takes the step off before turning back: (1, 1, 0) - (1, 0, 0) = (0, 1, 0), which
    // the reverse quarter turn sends to (1, 0, 0).
    expect_point_near(t.inq_inverse().apply(VPoint3D(1, 1, 0)), VPoint3D(1, 0, 0));
    EXPECT_TRUE((t.inq_inverse() * t).inq_is_close(VTransform3DEuc(), 1e-15));
    expect_point_near(t * VPoint3D(0, 0, 2), VPoint3D(1, 0, 2));
    EXPECT_EQ((t * std::vector<VPoint3D>{VPoint3D(1, 0, 0)}).front(), t.apply(VPoint3D(1, 0, 0)));

    // The 7-vector: a quaternion then t, in either orientation.
    for (const VArray& seven : {transform_matrix(7, 1, {1, 0, 0, 0, 4, 5, 6}), transform_matrix(1, 7, {1, 0, 0, 0, 4, 5, 6})}) {
        const VTransform3DEuc s(seven);
        // The quaternion (1, 0, 0, 0) is w first and so means no rotation. The last three values
        // become a 3 x 1 column whichever way the input lay.
        EXPECT_TRUE(s.rotation_matrix.inq_is_identity());
        EXPECT_EQ(s.translation_vector, transform_matrix(3, 1, {4, 5, 6}));
    }
    // 3 x 4 and 4 x 4 blocks: R upper left, t in column 3.
    const VArray block = transform_matrix(4, 4, {0, -1, 0, 7, 1, 0, 0, 8, 0, 0, 1, 9, 5, 5, 5, 5});
    for (const VArray& b : {block.inq_sub_array(0, 2, 0, 3), block}) {
        const VTransform3DEuc s(b);
        EXPECT_EQ(s.rotation_matrix, quarter_turn_z());
        EXPECT_EQ(s.translation_vector, transform_matrix(3, 1, {7, 8, 9}));
    }
    // The params round trip.
    const VTransform3DEuc general(VTransform3DRot(VPoint3D(0.2, 0.7, -0.4)).rotation_matrix, VPoint3D(1, -2, 3));
    const VArray params = general.inq_params();
    // Four quaternion values followed by three of translation. The rotation passes through a
    // quaternion and back, hence the small tolerance in the next check.
    ASSERT_EQ(params.inq_no_rows(), 7);
    EXPECT_TRUE(VTransform3DEuc(params).inq_is_close(general, 1e-14));
    EXPECT_EQ(general, VTransform3DEuc(VArray(general)));
    EXPECT_NE(general, t);

    // Refused shapes fall back to the identity.
    const struct {
        VArray array;
        const char* message;
    } refused[] = {{VArray(5, 1), "VTransform3DEuc::set -- incoming array is not correct size\n"},
                   {VArray(2, 4), "VTransform3DEuc::set -- incoming array is not correct size\n"},
                   {VArray(5, 4), "VTransform3DEuc::set -- incoming array is not correct size\n"}};
    for (const auto& row : refused) {
        capture.reset();
        // Each row starts from a transform that is not the identity, so the reset on refusal is
        // visible.
        VTransform3DEuc s(general);
        s.set(row.array);
        EXPECT_TRUE(s.is_identity());
        EXPECT_EQ(capture.single(), row.message);
    }
    capture.reset();
    VTransform3DEuc bad(general);
    // The 3 x 3 has the right shape and the translation is a row where a column is needed. One
    // wrong input refuses both, and the transform becomes the identity.
    bad.set(VArray(3, 3), VArray(1, 3));
    EXPECT_TRUE(bad.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DEuc::set(rotationmatrix, translationvector) -- inputs incorrect size\n");
    capture.reset();
    // The array has three columns but two rows, and it is the row count that must be 3.
    EXPECT_TRUE((t * VArray(2, 3)).inq_is_empty());
    EXPECT_EQ(capture.single(), "VTransform3DEuc::operator * -- not an array of 3D points\n");

    // set_rotation drops the translation.
    VTransform3DEuc rotated(general);
    rotated.set_rotation(VTransform3DRot(quarter_turn_z()));
    EXPECT_EQ(rotated.rotation_matrix, quarter_turn_z());
    EXPECT_TRUE(rotated.translation_vector.inq_is_zero());
    EXPECT_EQ(general.inq_rotation().rotation_matrix, general.inq_rotation_matrix());

    // Composition applies the right-hand transform first.
    for (const VPoint3D& p : {VPoint3D(1, 2, 3), VPoint3D(0, -1, 4)})
        expect_point_near((t * general).apply(p), t.apply(general.apply(p)));

    capture.reset();
    general.print(VString("Pose"));
    const QStringList lines = capture.texts();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("Pose"));
    capture.reset();
    t.print(VString("T"));
    // Each printed row holds three rotation entries, a wider gap and then the translation entry.
    // value(1) gives an empty string if the line is absent, so the check fails without reading out
    // of range.
    EXPECT_TRUE(capture.texts().value(1).startsWith("0.000 -1.000 0.000   1.000"));
}

TEST(VTransform3DEuc, FitAgreesWithEigenUmeyama)
{
    // The seed fixes the engine, but the algorithm of normal_distribution is left to the standard
    // library. The samples can differ between platforms, so the tolerances must not be tuned to
    // one particular sample.
    std::mt19937 gen(4646);
    std::normal_distribution<double> normal;
    const VTransform3DEuc truth(VTransform3DRot(VPoint3D(0.9, -0.4, 1.7)).rotation_matrix, VPoint3D(3, -1, 12));
    const int n = 1000;
    VArray from(3, n), to(3, n);
    Eigen::Matrix3Xd ef(3, n), et(3, n);
    for (int i = 0; i < n; ++i) {
        const VPoint3D p(10 * normal(gen), 10 * normal(gen), 10 * normal(gen));
        // The noise of 0.05 is small against the spread of 10, so the fit should lie near truth
        // without matching it.
        const VPoint3D q = truth.apply(p) + VPoint3D(0.05 * normal(gen), 0.05 * normal(gen), 0.05 * normal(gen));
        from.set(0, i, p.x), from.set(1, i, p.y), from.set(2, i, p.z);
        to.set(0, i, q.x), to.set(1, i, q.y), to.set(2, i, q.z);
        ef.col(i) << p.x, p.y, p.z;
        et.col(i) << q.x, q.y, q.z;
    }
    VTransform3DEuc fitted;
    ASSERT_TRUE(fitted.compute(from, to));
    // The last argument turns scale estimation off, since compute fits only a rotation and a
    // translation. The result is a 4 x 4 with R upper left and t in column 3.
    const Eigen::Matrix4d reference = Eigen::umeyama(ef, et, false);
    // compute keeps a reflection when the data hold one, as the mirrored case below shows, so the
    // two fits are comparable only where the answer is a proper rotation.
    ASSERT_GT(reference.block(0, 0, 3, 3).determinant(), 0.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(fitted.rotation_matrix.inq(r, c), reference(r, c), 1e-10);
        EXPECT_NEAR(fitted.translation_vector.inq(r), reference(r, 3), 1e-9);
    }
    // Averaging 1000 points brings the noise of 0.05 down to about 0.05 / sqrt(1000) = 0.0016 in
    // the translation, well within 0.01.
    EXPECT_TRUE(fitted.inq_is_close(truth, 0.01));

    // Exact data gives the transform back, also through point lists.
    VTransform3DEuc exact;
    // The column range is inclusive, so 0 to 2 is three points, the fewest that compute accepts.
    // The targets come from truth without noise, which allows 1e-12.
    ASSERT_TRUE(exact.compute(VPoint3D::array_to_point_vector(from.inq_cols(0, 2)),
                              VPoint3D::array_to_point_vector(truth * from.inq_cols(0, 2))));
    EXPECT_TRUE(exact.inq_is_close(truth, 1e-12));

    // Mirrored data: the fit keeps the reflection.
    const VArray mirror = transform_matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, -1});
    VTransform3DEuc mirrored;
    // Negating z cannot be done by turning points that fill space, so the best orthogonal matrix
    // is the mirror itself. A caller who needs a proper rotation has to check the determinant.
    ASSERT_TRUE(mirrored.compute(from, mirror * from));
    EXPECT_NEAR(determinant(mirrored.rotation_matrix), -1.0, 1e-12);
    EXPECT_TRUE(mirrored.rotation_matrix.inq_is_close(mirror, 1e-12));

    ReportCapture capture;
    VTransform3DEuc refused(truth);
    // Columns 0 to 1 are two points. The rigid fit refuses them, while VTransform3DRot::compute
    // makes up a third.
    EXPECT_FALSE(refused.compute(from.inq_cols(0, 1), to.inq_cols(0, 1)));
    EXPECT_TRUE(refused.is_identity());
    EXPECT_EQ(capture.single(), "VTransform3DEuc::compute - need at least 3 data points");
    capture.reset();
    EXPECT_FALSE(refused.compute(from, to.inq_cols(0, 10)));
    EXPECT_EQ(capture.single(), "VTransform3DEuc::compute -- the data must be in matching 3 x N arrays\n");
}

TEST(VTransform3DEuc, ClosestRotation)
{
    const VArray t = transform_matrix(3, 1, {1, 2, 3});
    // A noisy rotation becomes the nearest orthogonal matrix.
    const VArray r = VTransform3DRot(VPoint3D(0.3, 0.2, -0.6)).rotation_matrix;
    // The two changes together have size sqrt(1e-6 + 4e-6), about 2.2e-3, which is why the result
    // is compared with r at 3e-3 and not at rounding level.
    VArray noisy = r;
    noisy.add(0, 1, 1e-3);
    noisy.add(2, 0, -2e-3);
    VTransform3DEuc e(VArray::eye_array(3), t);
    e.set_closest(noisy);
    EXPECT_TRUE(is_rotation(e.rotation_matrix, 1e-13));
    EXPECT_TRUE(e.rotation_matrix.inq_is_close(r, 3e-3));
    EXPECT_EQ(e.translation_vector, t);
    // A reflection stays one: no determinant correction for 3 x 3.
    e.set_closest(transform_matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, -1}));
    EXPECT_NEAR(determinant(e.rotation_matrix), -1.0, 1e-14);

    // Two orthonormal columns are kept and completed by their cross product.
    const VArray columns = r.inq_cols(0, 1);
    // Because r is a proper rotation, the cross product of its first two columns is its third, so
    // the whole matrix comes back.
    e.set_closest(columns);
    EXPECT_TRUE(e.rotation_matrix.inq_is_close(r, 1e-14));
    // Two rows likewise, also when they are only nearly orthonormal.
    VArray rows = r.inq_sub_array(0, 1, 0, 2) * 2.0;
    // The rows are orthogonal but of length 2. The scale must be removed before the third row is
    // formed, or the result would not be orthonormal.
    e.set_closest(rows);
    EXPECT_TRUE(e.rotation_matrix.inq_is_close(r, 1e-14));
    // Mirrored pairs still give a rotation.
    const VArray swapped = transform_matrix(3, 2, {0, 1, 1, 0, 0, 0});
    // The columns are (0, 1, 0) and (1, 0, 0), whose cross product is (0, 0, -1). That sign makes
    // the determinant +1 while both given columns stay as they are.
    e.set_closest(swapped);
    EXPECT_TRUE(is_rotation(e.rotation_matrix, 1e-14));
    EXPECT_TRUE(e.rotation_matrix.inq_cols(0, 1).inq_is_close(swapped, 1e-14));

    ReportCapture capture;
    const VArray before = e.rotation_matrix;
    // A refused set_closest leaves the matrix alone, unlike a refused set, which resets the
    // transform to the identity.
    e.set_closest(VArray::eye_array(4));
    EXPECT_EQ(e.rotation_matrix, before);
    EXPECT_EQ(capture.single(), "VTranform3DEuc::set_closest -- input matrix must be 3x3, 2x3 or 3x2\n");
}

TEST(VTransform3D, XmlParameters)
{
    const VTransform3DEuc e(VTransform3DRot(VPoint3D(0.2, 0.7, -0.4)).rotation_matrix, VPoint3D(1, -2, 3));
    VXmlDoc doc;
    const VXmlNode node = through_document(e.write_params_to_xml(&doc, VString()), doc);
    EXPECT_EQ(node.inq_name(), VString("VTransform3DEuc"));
    VTransform3DEuc read;
    ASSERT_TRUE(read.read_params_from_xml(node));
    // Six decimals are stored.
    EXPECT_TRUE(read.inq_is_close(e, 1e-6));

    const VTransform3DRot r(VPoint3D(-0.5, 0.1, 0.3));
    VXmlDoc rot_doc;
    const VXmlNode rot_node = through_document(r.write_params_to_xml(&rot_doc, VString()), rot_doc);
    EXPECT_EQ(rot_node.inq_name(), VString("VTransform3DRot"));
    VTransform3DRot rot_read;
    ASSERT_TRUE(rot_read.read_params_from_xml(rot_node));
    // Rounding to six decimals moves a stored value by at most 5e-7, so 1e-6 is the closest
    // agreement to ask for.
    EXPECT_TRUE(rot_read.is_close(r, 1e-6));

    // Without a translation: false, the translation kept, R read.
    VXmlNode partial(VString("VTransform3DEuc"));
    partial.add_property(VString("rotation_matrix"), quarter_turn_z(), nullptr);
    VXmlDoc partial_doc;
    const VXmlNode partial_node = through_document(partial, partial_doc);
    // The starting rotation and translation both differ from what a full read or a reset would
    // leave, so each half shows whether it was read or kept. A false result therefore does not
    // mean that the transform is unchanged.
    VTransform3DEuc kept(VArray::eye_array(3), VPoint3D(7, 8, 9));
    ReportCapture capture;
    EXPECT_FALSE(kept.read_params_from_xml(partial_node));
    EXPECT_EQ(kept.rotation_matrix, quarter_turn_z());
    EXPECT_EQ(kept.translation_vector, transform_matrix(3, 1, {7, 8, 9}));
    EXPECT_EQ(capture.single(), "VXmlNode::inq_prop_val -- Could not find translation_vector in xml file\n");

    // A file's matrix of another shape is refused, leaving the transform
    // whole: every mapping reads nine elements.
    capture.reset();
    VXmlNode wrong(VString("VTransform3DRot"));
    wrong.add_property(VString("rotation_matrix"), VArray(2, 2), nullptr);
    VXmlDoc wrong_doc;
    const VXmlNode wrong_node = through_document(wrong, wrong_doc);
    // A copy of r, which is not the identity, so a reset would show up as clearly as a partial
    // read.
    VTransform3DRot untouched(r);
    EXPECT_FALSE(untouched.read_params_from_xml(wrong_node));
    EXPECT_EQ(untouched, r);
    EXPECT_FALSE(capture.none());
    VTransform3DEuc euc_untouched(e);
    // This node has no translation either, so false alone would prove little. The equality that
    // follows matters: the 2 x 2 must not replace the rotation, whereas the valid matrix above was
    // taken even though the read failed.
    EXPECT_FALSE(euc_untouched.read_params_from_xml(wrong_node));
    EXPECT_EQ(euc_untouched, e);
}
