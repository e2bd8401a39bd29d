// VArray built from 3-D points, quads, camera intrinsics and rigid
// transforms of space.
#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/quad/VQuad.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Takes the elements row by row, so the expected matrices below read as they would on paper.
VArray geometry_matrix(int rows, int cols, std::initializer_list<double> values)
{
    return VArray(rows, cols, std::vector<double>(values).data());
}

}  // namespace

TEST(VArrayGeometry, FromPointsInSpace)
{
    EXPECT_EQ(VArray(VPoint3D(1, 2, 3)), geometry_matrix(3, 1, {1, 2, 3}));

    const std::vector<VPoint3D> first = {VPoint3D(1, 2, 3), VPoint3D(4, 5, 6)};
    const std::vector<VPoint3D> second = {VPoint3D(7, 8, 9)};
    // Each point becomes a column: the x values 1, 4 form the first row, then the y values, then
    // the z values.
    EXPECT_EQ(VArray(first), geometry_matrix(3, 2, {1, 4, 2, 5, 3, 6}));
    // Lists side by side, in order, empty lists skipped.
    EXPECT_EQ(VArray(std::vector<std::vector<VPoint3D>>{first, {}, second}),
              geometry_matrix(3, 3, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // With no points there is nothing to give three rows to, so the result is wholly empty, even
    // when the outer list holds empty lists.
    EXPECT_TRUE(VArray(std::vector<VPoint3D>{}).inq_is_empty());
    EXPECT_TRUE(VArray(std::vector<std::vector<VPoint3D>>{}).inq_is_empty());
    EXPECT_TRUE(VArray(std::vector<std::vector<VPoint3D>>{{}, {}}).inq_is_empty());
}

TEST(VArrayGeometry, FromQuadIntrinsicAndRigidTransform)
{
    const VQuad quad(VPoint2D(1, 2), VPoint2D(3, 4), VPoint2D(5, 6), VPoint2D(7, 8));
    EXPECT_EQ(VArray(quad), geometry_matrix(2, 4, {1, 3, 5, 7, 2, 4, 6, 8}));

    // The first two arguments land on the diagonal, the next two in the last column, and the fifth
    // beside the first diagonal entry.
    EXPECT_EQ(VArray(VIntrinsic(800.0, 700.0, 400.0, 300.0, 0.5)),
              geometry_matrix(3, 3, {800, 0.5, 400, 0, 700, 300, 0, 0, 1}));

    // A quarter turn about the z axis. It is not symmetric, so a transposed rotation part would
    // show up in the comparison.
    const VArray r = geometry_matrix(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    const VTransform3DEuc t(r, VPoint3D(4, 5, 6));
    // The rotation fills the first three columns and the translation 4, 5, 6 the fourth.
    EXPECT_EQ(VArray(t), geometry_matrix(3, 4, {0, -1, 0, 4, 1, 0, 0, 5, 0, 0, 1, 6}));
    // The 3 x 4 form is one of the transform's own setter forms.
    EXPECT_EQ(VTransform3DEuc(VArray(t)), t);
}
