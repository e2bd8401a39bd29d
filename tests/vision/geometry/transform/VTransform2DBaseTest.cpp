// The transform family's base: type codes and creation, the flag rules of
// point lists, array mapping, the generic mesh warps of images against
// OpenCV, automatic boxes, the fitting front-ends and the XML forms of the
// four parametric kinds.
#include "vision/geometry/transform/VTransform2DBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/geometry/warp/VWarpImage.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <memory>

using namespace TavikVisionLib;

namespace {

// A transform that keeps every base body: the affine map of points only, so
// its images go through the mesh warp.
class MeshWarpedAffine : public VTransform2DBase {
public:
    explicit MeshWarpedAffine(const VTransform2DAff& a) : affine(a) {}
    using VTransform2DBase::apply;
    void set_identity() override { affine.set_identity(); }
    // The affine code is reported although the class does not derive from VTransform2DAff, so the
    // code alone does not justify a cast to that class here.
    int inq_type() const override { return VTransform2DAffine; }
    // Only the single-point form is overridden. An override hides the base's other overloads of
    // the same name, and the using-declaration above brings the list and array forms back.
    VPoint2D apply(const VPoint2D& p) const override { return affine.apply(p); }
    VXmlNode write_params_to_xml(VXmlDoc* d, const VString& f) const override
    {
        return affine.write_params_to_xml(d, f);
    }
    bool read_params_from_xml(const VXmlNode& node) override { return affine.read_params_from_xml(node); }

    VTransform2DAff affine;
};

// A shift that cannot map two places: (30, 20) has no image and (40, 10)
// goes to infinity.
class ShiftWithHoles : public MeshWarpedAffine {
public:
    ShiftWithHoles() : MeshWarpedAffine(VTransform2DAff(1, 0, 0, 1, 10, 0)) {}
    using VTransform2DBase::apply;
    VPoint2D apply(const VPoint2D& p) const override
    {
        // Exact comparison of doubles works because the tests pass these very coordinates as
        // literals. A point a fraction away takes the ordinary shift.
        if (p.x == 30.0 && p.y == 20.0)
            return VPoint2D();
        if (p.x == 40.0 && p.y == 10.0)
            return VPoint2D(std::numeric_limits<double>::infinity(), 10.0);
        return affine.apply(p);
    }
};

// A smooth grey image: bilinear samplings of it differ little between
// sample positions a fraction of a pixel apart.
VImage smooth_image(int rows, int cols)
{
    // The values stay between about 28 and 228, so the cast to eight bits never wraps and no pixel
    // is 0. The warp tests rely on this: a 0 in their output marks a place no source pixel
    // reached.
    VImage image(rows, cols, 1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.set(r, c, uint8_t(std::lround(127.5 + 100.0 * std::sin(c / 9.0) * std::cos(r / 13.0))));
    return image;
}

// The element as a reader sees it: placed in a document and read back from
// the document's root.
VXmlNode through_document(const VXmlNode& built, VXmlDoc& doc)
{
    // The caller owns the document, which therefore stays alive while the returned node is read.
    // Each element gets a fresh document, so the root read back is the one just added.
    doc.add_root(built);
    return doc.inq_root();
}

}  // namespace

TEST(VTransform2DBase, TypeTable)
{
    // Code, name written, classes built in this library.
    struct Row {
        int code;
        const char* name;
        bool built;
    };
    // The last two rows lie just outside the valid codes on either side. Both must give the name
    // \"Unknown\" and no object.
    const Row rows[] = {{0, "Euclidean", true},      {1, "Similarity", true},  {2, "Affine", true},
                        {3, "Projective", true},     {4, "MLS_Euclidean", true}, {5, "MLS_Affine", true},
                        {6, "MLS_Similarity", true}, {7, "Unknown", false},    {-1, "Unknown", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(VTransform2DBase::inq_type_name(row.code), VString(row.name));
        // The way back from name to code is checked for valid codes only, because an unrecognised
        // name gives 0 and so cannot lead back to 7 or -1.
        if (row.code >= 0 && row.code <= 6) {
            EXPECT_EQ(VTransform2DBase::inq_type_from_name(VString(row.name)), row.code);
        }
        std::unique_ptr<VTransform2DBase> t(VTransform2DBase::new_instance(row.code));
        EXPECT_EQ(t != nullptr, row.built);
        if (t) {
            EXPECT_EQ(t->inq_type(), row.code);
            // The moving-least-squares kinds never call themselves the
            // identity: their map lives in their control points.
            EXPECT_EQ(t->is_identity(), row.code <= 3);
        }
    }
    EXPECT_EQ(VTransform2DBase::inq_type_from_name(VString("Projective")), 3);
    // Lookup ignores case. An unrecognised name such as \"shear\" gives 0, the same code as
    // Euclidean, so the result alone does not tell a caller that the name was unknown.
    EXPECT_EQ(VTransform2DBase::inq_type_from_name(VString("PROJECTIVE")), 3);
    EXPECT_EQ(VTransform2DBase::inq_type_from_name(VString("mls_affine")), 5);
    EXPECT_EQ(VTransform2DBase::inq_type_from_name(VString("shear")), 0);
    std::unique_ptr<VTransform2DBase> by_name(VTransform2DBase::new_instance_from_name(VString("similarity")));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->inq_type(), 1);

    // The arguments are the type code and the count. The caller owns every object in the returned
    // vector, hence the delete in the loop.
    std::vector<VTransform2DBase*> many = VTransform2DBase::new_instances(2, 3);
    ASSERT_EQ(many.size(), 3u);
    for (VTransform2DBase* t : many) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->inq_type(), 2);
        delete t;
    }
    for (VTransform2DBase* t : VTransform2DBase::new_instances(7, 2)) EXPECT_EQ(t, nullptr);
}

TEST(VTransform2DBase, PointFlagRules)
{
    const VTransform2DEuc euc(M_PI / 2, 1.0, 0.0);
    const VTransform2DSim sim(0.3, 2.0, 1.0, -1.0);
    const VTransform2DAff aff(1, 2, 3, 4, 5, 6);
    const VTransform2DProj proj(1, 0, 1, 0, 2, 0, 0.01, 0, 1);
    // Calls go through base pointers, so the same rules are checked against the overrides of all
    // four parametric kinds. The pointers refer to the locals above and own nothing.
    const VTransform2DBase* all[] = {&euc, &sim, &aff, &proj};
    // The missing point keeps real coordinates, (5, 5). That tells the two rules apart: a skipped
    // point comes out as (0, 0), a mapped one as the image of (5, 5), for the projective map (6 /
    // 1.05, 10 / 1.05).
    VPoint2D missing(5.0, 5.0);
    missing.set_flag = false;
    for (const VTransform2DBase* t : all) {
        SCOPED_TRACE(t->inq_type());
        // One point always comes out present.
        EXPECT_TRUE(t->apply(missing).set_flag);
        // In a list a missing point stays missing, as (0, 0), in its place.
        const std::vector<VPoint2D> mapped = t->apply(std::vector<VPoint2D>{VPoint2D(1.0, 2.0), missing});
        // The size is asserted before indexing. Keeping the missing entry in its place lets
        // callers go on pairing source and mapped points by index.
        ASSERT_EQ(mapped.size(), 2u);
        EXPECT_TRUE(mapped[0].set_flag);
        EXPECT_EQ(mapped[0], t->apply(VPoint2D(1.0, 2.0)));
        EXPECT_FALSE(mapped[1].set_flag);
        EXPECT_EQ(mapped[1], VPoint2D(0.0, 0.0));
        const VPoint2DVec vec = t->apply(VPoint2DVec(VPoint2D(1.0, 2.0), missing));
        ASSERT_EQ(vec.size(), 2u);
        EXPECT_FALSE(vec[1].set_flag);
        EXPECT_TRUE(t->apply(VPoint2DVec()).empty());
        // The every-point form maps the missing point too.
        const std::vector<VPoint2D> every = t->apply_to_points({missing});
        EXPECT_TRUE(every[0].set_flag);
        EXPECT_EQ(every[0], t->apply(VPoint2D(5.0, 5.0)));
        // Array columns are all present points.
        const double xy[] = {1, 5, 2, 5};
        // The values are stored row by row, so the x values are {1, 5} and the y values {2, 5}.
        // Column 1 is the point (5, 5). An array has no presence flag, so it must be mapped.
        const VArray out = t->apply(VArray(2, 2, xy));
        EXPECT_EQ(VPoint2D(out.inq(0, 1), out.inq(1, 1)), t->apply(VPoint2D(5.0, 5.0)));
    }
}

TEST(VTransform2DBase, ArraysMustBeTwoByN)
{
    const VTransform2DAff aff(2, 0, 0, 3, 1, 1);
    ReportCapture reports;
    // One array has three rows, the other a third dimension. Each refusal returns an empty array
    // and writes one report, which gives the count of two.
    EXPECT_TRUE(aff.apply(VArray(3, 4)).inq_is_empty());
    EXPECT_TRUE(aff.apply(VArray(2, 4, 2)).inq_is_empty());
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VTransform2DBase::apply -- data must be 2xN");

    // The operator keeps extra rows and maps rows 0 and 1.
    const double values[] = {1, 2, 3, 4, 7, 8};
    // Column 0 is the point (1, 3) with 7 below it, column 1 is (2, 4) with 8. The map gives 2 * 1
    // + 1 = 3 and 3 * 4 + 1 = 13, and the 8 passes through unchanged.
    const VArray moved = aff * VArray(3, 2, values);
    EXPECT_EQ(moved.inq_no_rows(), 3);
    EXPECT_DOUBLE_EQ(moved.inq(0, 0), 3.0);
    EXPECT_DOUBLE_EQ(moved.inq(1, 1), 13.0);
    EXPECT_DOUBLE_EQ(moved.inq(2, 1), 8.0);
}

TEST(VTransform2DBase, MeshWarpMatchesOpenCvAwayFromTheBorder)
{
    const VImage image = smooth_image(120, 160);
    const VTransform2DAff affine(0.9, -0.2, 0.15, 1.05, 12.0, -6.0);
    const MeshWarpedAffine mesh_warp(affine);
    const VRect box(VPoint2D(0.0, 0.0), VPoint2D(160.0, 120.0));
    const VImage ours = mesh_warp.apply_to_image(image, box);
    ASSERT_EQ(ours.inq_no_rows(), 120);
    ASSERT_EQ(ours.inq_no_cols(), 160);

    cv::Mat map(2, 3, CV_32F);
    // OpenCV wants the 2x3 matrix row by row, so each offset follows its own row's two factors
    // instead of coming last as in the six-value constructor.
    const float m[] = {0.9f, -0.2f, 12.0f, 0.15f, 1.05f, -6.0f};
    std::copy(m, m + 6, map.ptr<float>());
    cv::Mat reference;
    // Without the inverse-map flag OpenCV takes the matrix as the forward map from source to
    // output, the same direction as our transform, so it is passed without inverting it first.
    cv::warpAffine(image.to_cv_mat_uchar(), reference, map, cv::Size(160, 120),
                   cv::INTER_LINEAR | cv::WARP_FILL_OUTLIERS, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Compared where the source point lies well inside the input.
    const VTransform2DAff inverse = affine.invert_new();
    int compared = 0, worst = 0;
    for (int r = 0; r < 120; ++r)
        for (int c = 0; c < 160; ++c) {
            const VPoint2D p = inverse.apply(VPoint2D(c, r));
            // The output pixel is traced back to its source. Source columns run to 159 and rows to
            // 119, so these bounds keep a margin of three pixels on every side and leave border
            // handling out of the comparison.
            if (p.x < 3 || p.y < 3 || p.x > 156 || p.y > 116) continue;
            worst = std::max(worst, std::abs(int(ours.inq(r, c)) - int(reference.at<uint8_t>(r, c))));
            ++compared;
        }
    // The worst difference starts at 0 and would pass if nothing were compared. Asking for more
    // than 10000 of the 19200 pixels keeps the next check meaningful.
    EXPECT_GT(compared, 10000);
    EXPECT_LE(worst, 2);

    // The array form goes through the same 8-bit warp.
    const VArray as_array = mesh_warp.apply_to_image(VArray(image), box);
    EXPECT_TRUE(VImage(as_array) == ours);
}

TEST(VTransform2DBase, IdentityMeshWarpReproducesTheImage)
{
    const VImage image = smooth_image(50, 70);
    // The braces matter: with round brackets this line would declare a function taking a function,
    // not an object.
    const MeshWarpedAffine identity{VTransform2DAff()};
    EXPECT_TRUE(identity.apply_to_image(image, VRect(image)) == image);
    // With a user grid and extra points.
    const VArray warped = identity.apply_to_image_with_grid(VArray(image), VRect(image), 5, 4,
                                                            {VPoint2D(10.5, 20.25), VPoint2D(33.0, 7.0)});
    // The identity must return each pixel exactly however the area is cut into triangles, so the
    // extra vertices, one of them at fractional coordinates, may not leave a trace.
    EXPECT_TRUE(VImage(warped) == image);
}

TEST(VTransform2DBase, MeshFormsOfTheWarp)
{
    const VImage image = smooth_image(40, 60);
    const MeshWarpedAffine shift{VTransform2DAff(1, 0, 0, 1, 10, 0)};
    VMesh mesh{VRect(image)};
    mesh.add_point(VPoint2D(30.0, 20.0));
    // The points are taken from the mesh itself, so their mapped copies below match its vertices
    // in number and order, as the form with explicit target points needs.
    const std::vector<VPoint2D> before = mesh.inq_points(true);
    const VImage through = shift.apply_to_image_through_mesh(image, mesh, VRect(image));
    // Moved right by 10: column c shows the input's column c - 10.
    ASSERT_EQ(through.inq_no_cols(), 60);
    // Column 5 would need the input's column -5, which does not exist, so the pixel stays 0.
    // Column 35 takes its value from column 25, give or take one grey level of rounding.
    EXPECT_EQ(through.inq(20, 5), 0);
    EXPECT_NEAR(through.inq(20, 35), image.inq(20, 25), 1);

    const VImage with_mesh = shift.apply_to_image_with_mesh(image, mesh, shift.apply(before), VRect(image));
    // Mapping the vertices inside the call, passing mapped points, or passing a mapped mesh
    // describes the same warp. The pixels must be identical, not just close.
    EXPECT_TRUE(with_mesh == through);
    const VImage between = shift.apply_to_image_between_meshes(image, mesh, shift * mesh, VRect(image));
    EXPECT_TRUE(between == through);

    ReportCapture reports;
    // A single target point cannot be paired with the mesh's vertices. The mismatch gives an empty
    // image and a report.
    EXPECT_TRUE(shift.apply_to_image_with_mesh(image, mesh, {VPoint2D(1, 1)}, VRect(image)).inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DBase::apply to image -- number of points in mesh and in "
                                              "vector points_after doesn't match\n");
}

TEST(VTransform2DBase, WarpWithValidPointsLeavesOutWhatCannotBeMapped)
{
    const VImage image = smooth_image(40, 60);
    const ShiftWithHoles shift;
    const VRect r(image);
    // Only (15, 12) and (45, 30) survive. (30, 20) gets no image, the default point is missing to
    // begin with, (40, 10) maps to infinity and the last one has a NaN coordinate.
    const std::vector<VPoint2D> points = {VPoint2D(15.0, 12.0), VPoint2D(30.0, 20.0), VPoint2D(),
                                          VPoint2D(40.0, 10.0), VPoint2D(45.0, 30.0),
                                          VPoint2D(std::nan(""), 5.0)};
    const VImage warped = shift.apply_to_image_with_valid_points(image, points, r);
    ASSERT_EQ(warped.inq_no_rows(), 40);
    ASSERT_EQ(warped.inq_no_cols(), 60);

    // The same as the warp over the frame and the two mappable points.
    const std::vector<VPoint2D> kept = {r.inq_top_left(), r.inq_top_right(), r.inq_bottom_right(),
                                        r.inq_bottom_left(), VPoint2D(15.0, 12.0), VPoint2D(45.0, 30.0)};
    EXPECT_TRUE(warped == VWarpImage::non_linear_warp(image, kept, shift.apply(kept), r));
    // Everywhere a plain shift right by 10: column c shows the input's c - 10.
    int worst = 0;
    // The outermost rows and columns are skipped, and starting at column 11 makes the first source
    // column 1. Output columns below 10 have no source, as the zero at column 5 shows.
    for (int row = 1; row < 39; ++row)
        for (int c = 11; c < 59; ++c)
            worst = std::max(worst, std::abs(int(warped.inq(row, c)) - int(image.inq(row, c - 10))));
    EXPECT_LE(worst, 1);
    EXPECT_EQ(warped.inq(20, 5), 0);

    // Kept in the mesh, the missing image (taken as the origin) tears the
    // picture apart around (30, 20).
    std::vector<VPoint2D> all = kept, mapped = shift.apply(kept);
    all.push_back(VPoint2D(30.0, 20.0));
    mapped.push_back(VPoint2D(0.0, 0.0));
    const VImage torn = VWarpImage::non_linear_warp(image, all, mapped, r);
    // Under the plain shift, output column 40 would show input column 30. A gap of more than 10
    // grey levels proves that leaving the point out changes the picture, so the comparison above
    // is not trivially true.
    EXPECT_GT(std::abs(int(torn.inq(20, 40)) - int(image.inq(20, 30))), 10);

    // A corner without an image keeps the frame; its triangles stay empty.
    class CornerLost : public MeshWarpedAffine {
    public:
        CornerLost() : MeshWarpedAffine(VTransform2DAff()) {}
        using VTransform2DBase::apply;
        VPoint2D apply(const VPoint2D& p) const override
        {
            // Exactly the origin loses its image; all other points stay where they are. Pixel (2,
            // 2) next to that corner is then empty, while (37, 57) near the opposite corner is
            // still copied exactly.
            return p.x == 0.0 && p.y == 0.0 ? VPoint2D() : affine.apply(p);
        }
    };
    const VImage cornered = CornerLost().apply_to_image_with_valid_points(image, {VPoint2D(30.0, 20.0)}, r);
    EXPECT_EQ(cornered.inq(2, 2), 0);
    EXPECT_EQ(cornered.inq(37, 57), image.inq(37, 57));

    ReportCapture reports;
    EXPECT_TRUE(shift.apply_to_image_with_valid_points(VImage(), points, r).inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(), "VTransform2DBase::apply to image -- image is empty\n");
}

TEST(VTransform2DBase, EmptyImagesAndClipModes)
{
    const MeshWarpedAffine identity{VTransform2DAff()};
    {
        // The capture sits in its own block so that its two reports do not mix with the one
        // expected from the clipping call further down.
        ReportCapture reports;
        EXPECT_TRUE(identity.apply_to_image(VArray(), VRect(10, 10)).inq_is_empty());
        EXPECT_TRUE(identity.apply_to_image(VImage(), VRect(10, 10)).inq_is_empty());
        ASSERT_EQ(reports.texts().size(), 2);
        EXPECT_EQ(reports.texts()[1].toStdString(), "VTransform2DBase::apply to image -- image is empty\n");
    }
    const VArray image(VImage(smooth_image(20, 30)));
    {
        ReportCapture reports;
        // Mode 2 is refused with an empty result and a report, unlike modes 0 and 1 below, which
        // return an image.
        EXPECT_TRUE(identity.apply_to_image_clipped(image, 2).inq_is_empty());
        EXPECT_EQ(reports.single().toStdString(),
                  "VTrannsform2DAff::apply to image - internal clipping not yet implemented");
    }
    // A half-size scaling: mode 0 keeps the input's box, mode 1 and the
    // automatic box take the mapped image's bounding box.
    const MeshWarpedAffine half{VTransform2DAff(0.5, 0, 0, 0.5, 0, 0)};
    // The input is 30 columns by 20 rows. Mode 0 keeps that size although the picture covers only
    // a quarter of it; mode 1 shrinks the box to 15 by 10.
    const VArray kept = half.apply_to_image_clipped(image, 0);
    EXPECT_EQ(kept.inq_no_cols(), 30);
    EXPECT_EQ(kept.inq_no_rows(), 20);
    const VArray fitted = half.apply_to_image_clipped(image, 1);
    EXPECT_EQ(fitted.inq_no_cols(), 15);
    EXPECT_EQ(fitted.inq_no_rows(), 10);
    EXPECT_TRUE(half.apply_to_image_auto_box(image).inq_is_equal(fitted));
}

TEST(VTransform2DBase, ComputeFrontEnds)
{
    // Same centre, the second rectangle twice as wide.
    VTransform2DAff aff;
    // The rectangles are given by centre, width and height. Width 4 becoming 8 gives a11 = 2, and
    // since the centre (10, 20) must stay put, the x offset has to be 10 - 2 * 10 = -10.
    ASSERT_TRUE(aff.compute(VRect(VPoint2D(10, 20), 4, 6), VRect(VPoint2D(10, 20), 8, 6)));
    EXPECT_NEAR(aff.a11, 2.0, 1e-12);
    EXPECT_NEAR(aff.a22, 1.0, 1e-12);
    EXPECT_NEAR(aff.a12, 0.0, 1e-12);
    EXPECT_NEAR(aff.a21, 0.0, 1e-12);
    const VPoint2D centre = aff.apply(VPoint2D(10, 20));
    EXPECT_NEAR(centre.x, 10.0, 1e-12);
    EXPECT_NEAR(centre.y, 20.0, 1e-12);

    ReportCapture reports;
    EXPECT_FALSE(aff.compute(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1)},
                             std::vector<VPoint2D>{VPoint2D(0, 0)}));
    EXPECT_EQ(reports.single().toStdString(),
              "VTransform2DBase::compute -- the two points vectors must be the same size\n");
    // The base fits nothing.
    MeshWarpedAffine base{VTransform2DAff()};
    // The class does not override the fit, so the base's version answers: it returns false and
    // names 0 as the minimum number of points.
    EXPECT_FALSE(base.compute(VArray(2, 3), VArray(2, 3)));
    EXPECT_EQ(base.inq_min_no_points(), 0);

    // The four-point convenience.
    VTransform2DEuc euc;
    // Both source points come first, then both targets: (0, 0) goes to (1, 1) and (1, 0) to (1,
    // 2). The direction (1, 0) turns into (0, 1), a quarter turn.
    EXPECT_TRUE(euc.compute(VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(1, 1), VPoint2D(1, 2)));
    EXPECT_NEAR(euc.angle, M_PI / 2, 1e-12);
}

TEST(VTransform2DBase, XmlRoundTripsOfTheFourKinds)
{
    VTransform2DEuc euc(0.25, -3.5, 7.125);
    VTransform2DSim sim(-1.5, 0.75, 2.0, 4.5);
    VTransform2DAff aff(1.0 / 3.0, 0.5, -0.25, 2.0, 10.0, -20.0);
    VTransform2DProj proj(1.5, 0.25, 3, -0.5, 2, 4, 0.001, -0.002, 1);
    // The written pointer only borrows one of the locals above, while the read object is owned.
    // The unique_ptr makes a case impossible to copy, so the loop has to take it by reference.
    struct Case {
        VTransform2DBase* written;
        const char* element;
        std::unique_ptr<VTransform2DBase> read;
    };
    Case cases[] = {{&euc, "VTransform2DEuc", std::make_unique<VTransform2DEuc>()},
                    {&sim, "VTransform2DSim", std::make_unique<VTransform2DSim>()},
                    {&aff, "VTransform2DAff", std::make_unique<VTransform2DAff>()},
                    {&proj, "VTransform2DProj", std::make_unique<VTransform2DProj>()}};
    const std::vector<VPoint2D> probes = {VPoint2D(0, 0), VPoint2D(13, -7), VPoint2D(100, 50)};
    for (Case& c : cases) {
        SCOPED_TRACE(c.element);
        VXmlDoc doc;
        const VXmlNode node = through_document(c.written->write_params_to_xml(&doc, VString("unused.xml")), doc);
        EXPECT_EQ(node.inq_name(), VString(c.element));
        EXPECT_TRUE(c.read->read_params_from_xml(node));
        // Six decimals survive.
        for (const VPoint2D& p : probes) {
            const VPoint2D a = c.written->apply(p), b = c.read->apply(p);
            // The tolerance allows for the six decimals kept. In the affine case 1/3 is read as
            // 0.333333, about 3.3e-7 too small, which at x = 100 shifts the result by 3.3e-5.
            EXPECT_NEAR(a.x, b.x, 1e-4);
            EXPECT_NEAR(a.y, b.y, 1e-4);
        }
    }
    VTransform2DAff read_aff;
    VXmlDoc aff_doc;
    read_aff.read_params_from_xml(through_document(aff.write_params_to_xml(&aff_doc, VString()), aff_doc));
    // Exact equality is intended: the value must be the one parsed from the six decimals, not the
    // original 1/3.
    EXPECT_EQ(read_aff.a11, 0.333333);
    EXPECT_EQ(read_aff.y_offset, -20.0);

    // Missing attributes leave their values.
    VXmlNode built(VString("VTransform2DProj"));
    built.add_property(VString("h11"), 5.0);
    VXmlDoc partial_doc;
    const VXmlNode partial = through_document(built, partial_doc);
    // Nine different start values make an overwritten entry recognisable. Only h11 is in the
    // element, so entry (0, 0) changes from 1 to 5 and entry (1, 2) keeps its 6.
    VTransform2DProj kept(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_TRUE(kept.read_params_from_xml(partial));
    EXPECT_EQ(kept.inq(0, 0), 5.0);
    EXPECT_EQ(kept.inq(1, 2), 6.0);
    VTransform2DSim sim_kept(0.5, 2.0, 3.0, 4.0);
    // A similarity is read from an element named for the projective kind, with none of its own
    // values present. It still returns true, so success does not mean that anything was read.
    EXPECT_TRUE(sim_kept.read_params_from_xml(partial));
    EXPECT_EQ(sim_kept, VTransform2DSim(0.5, 2.0, 3.0, 4.0));
}
