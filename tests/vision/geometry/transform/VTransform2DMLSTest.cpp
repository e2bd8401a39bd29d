// The moving-least-squares warps: exact reproduction of the maps each
// variant can represent, the control points' own centring (translations move
// the mesh by the same vector), the undetermined cases without spread,
// weights, tables, mesh grids, regions and the family's interface.
#include "vision/geometry/transform/VTransform2DMLSAff.h"
#include "vision/geometry/transform/VTransform2DMLSEuc.h"
#include "vision/geometry/transform/VTransform2DMLSSim.h"

#include "vision/core/array/VArray.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace TavikVisionLib;

namespace {

// Pairs a label with a factory, so a test can run the same checks on each warp through the
// base-class pointer. The factory hands ownership to the caller, and each call builds a fresh
// object, so no control points or tables carry over between cases.
struct Variant {
    const char* name;
    std::function<std::unique_ptr<VTransform2DMLSBase>()> make;
};

const std::vector<Variant>& variants()
{
    // Built once, on the first call. The order matters: FamilyInterface pairs its expected
    // descriptions and type numbers with these entries by position, and
    // LargeWarpsOnTheWorkerThreads picks entries 1 and 2 by index.
    static const std::vector<Variant> all = {
        {"rigid", [] { return std::unique_ptr<VTransform2DMLSBase>(new VTransform2DMLSEuc()); }},
        {"similarity", [] { return std::unique_ptr<VTransform2DMLSBase>(new VTransform2DMLSSim()); }},
        {"affine", [] { return std::unique_ptr<VTransform2DMLSBase>(new VTransform2DMLSAff()); }},
    };
    return all;
}

void expect_mls_point(const VPoint2D& a, const VPoint2D& b, double tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// Draws both coordinates from the same range. The two draws are arguments of one call, and their
// order of evaluation is left to the compiler, so tests should compute their expectations from the
// returned points and not write down fixed coordinates.
std::vector<VPoint2D> random_points(std::mt19937& gen, int n, double lo, double hi)
{
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<VPoint2D> points;
    for (int i = 0; i < n; ++i)
        points.emplace_back(u(gen), u(gen));
    return points;
}

// Each point through a x + b.
std::vector<VPoint2D> mapped(const std::vector<VPoint2D>& points, double a11, double a12, double a21, double a22,
                             double bx, double by)
{
    // The matrix is given row by row, and output i belongs to input i, so the result can serve
    // directly as the destinations for the input list. With 1, 0, 0, 1, 50, -20 the point (10, 0)
    // becomes (60, -20).
    std::vector<VPoint2D> out;
    for (const VPoint2D& p : points)
        out.emplace_back(a11 * p.x + a12 * p.y + bx, a21 * p.x + a22 * p.y + by);
    return out;
}

// The weighted centroid of a point list for a mesh point, with the warps'
// weights (alpha 1).
VPoint2D weighted_centroid(const std::vector<VPoint2D>& sources, const std::vector<VPoint2D>& points,
                           const VPoint2D& v)
{
    // The weights come from the distances to the sources even when the averaged points are
    // destinations, so both lists must run in parallel. Passing the sources twice gives the source
    // centroid. The sources must not be empty, or the final division is 0 / 0.
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (size_t j = 0; j < sources.size(); ++j) {
        // The cap takes effect for distances below 0.1. On a source the quotient is infinite and
        // the minimum turns it into 100, which keeps the sums finite.
        const double w = std::min(1.0 / v.inq_squared_dist(sources[j]), 100.0);
        sw += w;
        sx += w * points[j].x;
        sy += w * points[j].y;
    }
    return VPoint2D(sx / sw, sy / sw);
}

// The tables and the weight step, reachable from a test.
class ExposedAffine : public VTransform2DMLSAff {
public:
    using VTransform2DMLSBase::compute_weights;
    using VTransform2DMLSBase::weights;
};

}  // namespace

// Destinations are made by sending the sources through a known map. A variant that can represent
// that map has a fit without residual whatever the weights are, so each mesh point must land where
// the map itself sends it.
TEST(VTransform2DMLS, ReproducesTheMapsEachVariantRepresents)
{
    // A fixed seed makes a failing case repeatable with the same standard library.
    std::mt19937 gen(2);
    const std::vector<VPoint2D> sources = random_points(gen, 12, 0.0, 100.0);
    // The mesh reaches 20 units beyond the range of the sources on each side, so extrapolation is
    // checked as well as interpolation.
    const std::vector<VPoint2D> mesh = random_points(gen, 40, -20.0, 120.0);
    const double c = std::cos(0.7), s = std::sin(0.7);
    struct Case {
        const char* name;
        double a11, a12, a21, a22, bx, by;
        // There is no flag for the affine variant because it can represent all the maps below. The
        // 1.8 scaling rules out the rigid variant, and the shear and unequal scaling of the last
        // case rule out the similarity too.
        bool rigid_too, similarity_too;
    };
    const Case cases[] = {
        {"identity", 1, 0, 0, 1, 0, 0, true, true},
        {"translation", 1, 0, 0, 1, 50, -20, true, true},
        {"rotation and translation", c, -s, s, c, -13.5, 42.0, true, true},
        {"similarity", 1.8 * c, -1.8 * s, 1.8 * s, 1.8 * c, 7.0, 3.0, false, true},
        {"affine", 1.3, 0.4, -0.2, 0.7, 11.0, -5.0, false, false},
    };
    for (const Case& k : cases) {
        const std::vector<VPoint2D> destinations = mapped(sources, k.a11, k.a12, k.a21, k.a22, k.bx, k.by);
        const std::vector<VPoint2D> expected = mapped(mesh, k.a11, k.a12, k.a21, k.a22, k.bx, k.by);
        for (const Variant& variant : variants()) {
            // Wrapping one side in std::string compares the text; two plain const char pointers
            // would be compared by address.
            if ((variant.name == std::string("rigid") && !k.rigid_too) ||
                (variant.name == std::string("similarity") && !k.similarity_too))
                continue;
            SCOPED_TRACE(std::string(k.name) + " / " + variant.name);
            std::unique_ptr<VTransform2DMLSBase> t = variant.make();
            t->set_control_points(sources, destinations);
            t->set_mesh_points(mesh, VRect());
            // Created after the setup, so the check at the end of the block concerns what is
            // reported from transform() onwards.
            ReportCapture capture;
            const std::vector<VPoint2D> out = t->transform();
            // This has to be fatal, since the loop below indexes out by the mesh size.
            ASSERT_EQ(out.size(), mesh.size());
            for (size_t i = 0; i < mesh.size(); ++i) {
                expect_mls_point(out[i], expected[i], 1e-9);
                EXPECT_TRUE(out[i].set_flag);
            }
            EXPECT_TRUE(capture.none()) << capture.single().toStdString();
        }
    }
}

TEST(VTransform2DMLS, TranslatingTheControlPairsMovesTheMeshByTheSameVector)
{
    // With the raw control points the rigid variant gave (53.19, -16.07).
    const std::vector<VPoint2D> sources = {VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(0, 10), VPoint2D(10, 10)};
    // Each destination is its source plus (50, -20), so for any weights the two centroids differ
    // by exactly that vector.
    const std::vector<VPoint2D> destinations = mapped(sources, 1, 0, 0, 1, 50, -20);
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.name);
        std::unique_ptr<VTransform2DMLSBase> t = variant.make();
        t->set_control_points(sources, destinations);
        // The centroid difference carries the point: (3, 4) + (50, -20) = (53, -16).
        expect_mls_point(t->transform_point(VPoint2D(3, 4)), VPoint2D(53, -16), 1e-12);
        // A mesh point on a control point follows it.
        expect_mls_point(t->transform_point(VPoint2D(10, 0)), VPoint2D(60, -20), 1e-9);
        // With q = p a point that is not its own centroid stays.
        t->set_control_points({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(0, 10)},
                              {VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(0, 10)});
        // The weights here are 1/25, 1/25 and 1/125, which puts the centroid near (4.55, 0.91).
        // The point is well away from it, so a warp that merely returned the centroid would fail.
        expect_mls_point(t->transform_point(VPoint2D(5, 0)), VPoint2D(5, 0), 1e-12);
    }
}

// When all sources share one position, their offsets from the centroid are zero and no rotation,
// scale or matrix can be fitted. What remains is a shift by the difference of the centroids, where
// the source centroid is s itself.
TEST(VTransform2DMLS, SourcesWithoutSpreadMoveWithTheCentroids)
{
    std::mt19937 gen(87);
    std::uniform_real_distribution<double> u(-500.0, 500.0);
    for (int trial = 0; trial < 20; ++trial) {
        const VPoint2D s(u(gen), u(gen));
        const std::vector<VPoint2D> mesh = random_points(gen, 15, -500.0, 500.0);
        struct Set {
            const char* name;
            std::vector<VPoint2D> sources, destinations;
        };
        // With one pair the weight cancels and the shift is simply destination minus s. With three
        // coincident sources the weights are equal for any mesh point, so the destination centroid
        // is the plain mean of the three.
        const std::vector<Set> sets = {
            {"one pair", {s}, {VPoint2D(u(gen), u(gen))}},
            {"coincident sources", {s, s, s}, {VPoint2D(u(gen), u(gen)), VPoint2D(u(gen), u(gen)), VPoint2D(u(gen), u(gen))}},
        };
        for (const Set& set : sets)
            for (const Variant& variant : variants()) {
                SCOPED_TRACE(std::string(set.name) + " / " + variant.name + " / " + std::to_string(trial));
                std::unique_ptr<VTransform2DMLSBase> t = variant.make();
                t->set_control_points(set.sources, set.destinations);
                // The mesh includes the sources' own position.
                std::vector<VPoint2D> with_source = mesh;
                // At distance zero the inverse square is infinite, so this point exercises the
                // weight cap together with the missing spread.
                with_source.push_back(s);
                t->set_mesh_points(with_source, VRect());
                ReportCapture capture;
                const std::vector<VPoint2D> out = t->transform();
                ASSERT_EQ(out.size(), with_source.size());
                // All 16 mesh points are undetermined, yet one transform() gives a single report,
                // not one per point.
                EXPECT_EQ(capture.texts().size(), 1);
                for (size_t i = 0; i < out.size(); ++i) {
                    // Dividing by the vanished spread would show up here as NaN or infinity.
                    ASSERT_TRUE(std::isfinite(out[i].x) && std::isfinite(out[i].y));
                    const VPoint2D qs = weighted_centroid(set.sources, set.destinations, with_source[i]);
                    expect_mls_point(out[i], with_source[i] + qs - s, 1e-9);
                }
            }
    }
}

// Points on one line fix an affine map only along that line; across it the map is free, so the
// matrix has no unique solution. The expected result is again the shift by the centroid
// difference.
TEST(VTransform2DMLS, CollinearSourcesLeaveTheAffineFitUndetermined)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    for (int trial = 0; trial < 20; ++trial) {
        const VPoint2D origin(u(gen), u(gen)), direction(u(gen), u(gen));
        std::vector<VPoint2D> sources;
        for (double k : {-1.3, 0.0, 0.4, 2.2, 3.0})
            sources.push_back(origin + direction * k);
        // The destinations are random, not on a line, so no simple map links the two lists and
        // only the shift can match the expectation.
        const std::vector<VPoint2D> destinations = random_points(gen, 5, -100.0, 100.0);
        const std::vector<VPoint2D> mesh = random_points(gen, 10, -100.0, 100.0);
        VTransform2DMLSAff t;
        t.set_control_points(sources, destinations);
        t.set_mesh_points(mesh, VRect());
        ReportCapture capture;
        const std::vector<VPoint2D> out = t.transform();
        ASSERT_EQ(out.size(), mesh.size());
        EXPECT_EQ(capture.texts().size(), 1);
        for (size_t i = 0; i < mesh.size(); ++i) {
            // Unlike coincident sources, these have a centroid that changes with the weights, so
            // it must be computed anew for each mesh point.
            const VPoint2D ps = weighted_centroid(sources, sources, mesh[i]);
            const VPoint2D qs = weighted_centroid(sources, destinations, mesh[i]);
            expect_mls_point(out[i], mesh[i] + qs - ps, 1e-9);
        }
    }
}

// The counterpart of the two tests before it: ordinary random sets must not be mistaken for
// undetermined ones by too coarse a threshold.
TEST(VTransform2DMLS, GeneralControlSetsAreNeverFlagged)
{
    std::mt19937 gen(1000);
    std::uniform_int_distribution<int> count(3, 12);
    // One capture spans all trials, so a single report from any of them fails the check after the
    // loop.
    ReportCapture capture;
    for (int trial = 0; trial < 1000; ++trial) {
        const int n = count(gen);
        const std::vector<VPoint2D> sources = random_points(gen, n, 0.0, 640.0);
        const std::vector<VPoint2D> destinations = random_points(gen, n, 0.0, 640.0);
        const std::vector<VPoint2D> mesh = random_points(gen, 8, -50.0, 700.0);
        // The trials take turns: 0 is rigid, 1 similarity, 2 affine, 3 rigid again.
        const Variant& variant = variants()[size_t(trial) % 3];
        std::unique_ptr<VTransform2DMLSBase> t = variant.make();
        t->set_control_points(sources, destinations);
        t->set_mesh_points(mesh, VRect());
        for (const VPoint2D& p : t->transform())
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    EXPECT_TRUE(capture.none()) << capture.texts().value(0).toStdString();
}

TEST(VTransform2DMLS, WeightsAlphaAndTables)
{
    ExposedAffine t;
    t.set_control_points({VPoint2D(0, 0), VPoint2D(3, 4), VPoint2D(10, 0)},
                         {VPoint2D(0, 0), VPoint2D(3, 4), VPoint2D(10, 0)});
    t.set_mesh_points({VPoint2D(0, 0), VPoint2D(0.05, 0)}, VRect());
    ASSERT_TRUE(t.compute_weights());
    // Two mesh points times three control points. The table runs through the control points for
    // one mesh point before the next, so index 3 is the second mesh point against the first
    // control point.
    ASSERT_EQ(t.weights.size(), 6u);
    EXPECT_EQ(t.weights[0], 100.0);         // on a control point: the cap
    EXPECT_EQ(t.weights[1], 1.0 / 25.0);    // 1 / d^2
    EXPECT_EQ(t.weights[3], 100.0);         // 1 / 0.0025 = 400, capped
    t.set_alpha(2.0);
    ASSERT_TRUE(t.compute_weights());
    // The cap applies to 1 / d^2 before the power alpha is taken: 100 squared gives 10000. Capping
    // afterwards would leave 100.
    EXPECT_EQ(t.weights[0], 10000.0);
    // (1/25)^2 is computed from an already rounded quotient, so this allows the last few bits to
    // differ where the checks for alpha 1 are exact.
    EXPECT_DOUBLE_EQ(t.weights[1], 1.0 / 625.0);

    // Tables are built on demand and kept until sources, mesh or alpha change.
    EXPECT_FALSE(t.is_preprocessed());
    // The direct compute_weights() calls above did not mark the tables as built; a full
    // transform() does.
    t.transform();
    EXPECT_TRUE(t.is_preprocessed());
    // Setting the value alpha already has is no change, so the tables stay.
    t.set_alpha(2.0);
    EXPECT_TRUE(t.is_preprocessed());
    // The tables do not depend on the destinations. These can be moved again and again against the
    // same sources and mesh without a rebuild.
    t.set_destination_points(std::vector<VPoint2D>{VPoint2D(1, 0), VPoint2D(4, 4), VPoint2D(11, 0)});
    EXPECT_TRUE(t.is_preprocessed());
    t.set_output_points({});
    EXPECT_TRUE(t.is_preprocessed());
    t.set_alpha(1.5);
    EXPECT_FALSE(t.is_preprocessed());
    // Rebuilds the tables so that the next check starts from a valid state; otherwise it would
    // pass whatever add_mesh_point() does. The same holds for the transform() after it.
    t.transform();
    t.add_mesh_point(VPoint2D(2, 2));
    EXPECT_FALSE(t.is_preprocessed());
    t.transform();
    t.set_source_points(std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(3, 4), VPoint2D(10, 1)});
    EXPECT_FALSE(t.is_preprocessed());

    ReportCapture capture;
    ExposedAffine empty;
    // With neither mesh nor control points the table size is 0 x 0, which is refused with a
    // report.
    EXPECT_FALSE(empty.compute_weights());
    EXPECT_EQ(capture.single(), "Size of weight array will be zero");
}

TEST(VTransform2DMLS, ControlPointSettersAndBorders)
{
    VTransform2DMLSSim t;
    ReportCapture capture;
    t.set_source_points(QList<QPointF>{QPointF(0, 0), QPointF(10, 0), QPointF(0, 10)});
    // Two destinations against three sources are reported but still stored, so a caller can
    // complete the list later.
    t.set_destination_points(QList<QPointF>{QPointF(1, 0), QPointF(11, 0)});
    EXPECT_EQ(capture.single(), "VTransform2DMLSBase -- points vectors not the same size\n");
    ASSERT_EQ(t.inq_destination_points().size(), 2u);
    EXPECT_TRUE(t.inq_source_points()[2].set_flag);
    // Pairs that do not match refuse the warp rather than read past the list.
    capture.reset();
    t.add_mesh_point(VPoint2D(3, 3));
    EXPECT_TRUE(t.transform().empty());
    EXPECT_EQ(capture.single(), "VTransform2DMLSSim::transform - input control points and output points do not match");
    // The third destination completes the pairs, each now shifted by (1, 0). The warp works again
    // without setting anything anew, and (3, 3) goes to (4, 3).
    t.add_destination_points(QList<QPointF>{QPointF(1, 10)});
    capture.reset();
    ASSERT_EQ(t.transform().size(), 1u);
    expect_mls_point(t.inq_output_points().front(), VPoint2D(4, 3), 1e-12);
    t.add_source_points(QList<QPointF>{QPointF(5, 5)});
    EXPECT_FALSE(t.is_preprocessed());

    // Borders of a 5 x 5 image pinned: mesh points on an edge become fixed
    // pairs, each once; inner points do not.
    VTransform2DMLSAff pinned;
    // Step 2 on a size of 5 gives the coordinates 0, 2 and 4 on each axis, nine points in all.
    pinned.set_mesh_grid(5, 5, 2);
    pinned.transform();  // no control points yet
    // An edge point has a coordinate of 0 or 4, the size minus one. Corners lie on two edges but
    // must be added once, which gives eight points.
    pinned.add_border_points(5, 5);
    const std::vector<VPoint2D> border = pinned.inq_source_points();
    EXPECT_EQ(border.size(), 8u);  // all grid points but (2, 2)
    // Equal source and destination is what pins a point.
    EXPECT_EQ(pinned.inq_destination_points(), border);
    for (const VPoint2D& p : border)
        EXPECT_NE(p, VPoint2D(2, 2));
    EXPECT_FALSE(pinned.is_preprocessed());

    // compute from two arrays sets the pairs; set_identity collapses them.
    VTransform2DMLSEuc e;
    // Row 0 holds the x values and row 1 the y values, so the columns are the points (0, 0), (10,
    // 0) and (0, 10). Read the same way, the second array is these points moved by (1, 2).
    const double from[] = {0, 10, 0, 0, 0, 10};
    const double to[] = {1, 11, 1, 2, 2, 12};
    EXPECT_TRUE(e.compute(VArray(2, 3, from), VArray(2, 3, to)));
    ASSERT_EQ(e.inq_source_points().size(), 3u);
    EXPECT_EQ(e.inq_destination_points()[1], VPoint2D(11, 2));
    expect_mls_point(e.transform_point(VPoint2D(4, 4)), VPoint2D(5, 6), 1e-12);
    // Afterwards there are four pairs, all (0, 0) to (0, 0). The sources have no spread and the
    // centroids agree, so the shift is zero and the point below comes back exactly, hence the
    // tolerance of 0.0.
    e.set_identity();
    EXPECT_EQ(e.inq_source_points(), std::vector<VPoint2D>(4, VPoint2D(0, 0)));
    EXPECT_EQ(e.inq_destination_points().size(), 4u);
    capture.reset();
    expect_mls_point(e.transform_point(VPoint2D(4, 4)), VPoint2D(4, 4), 0.0);
}

TEST(VTransform2DMLS, MeshGrids)
{
    VTransform2DMLSAff t;
    // The y coordinate runs fastest: a whole column is listed before x advances.
    t.set_mesh_grid(5, 5, 2);
    EXPECT_EQ(t.inq_mesh_points(), (std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(0, 2), VPoint2D(0, 4),
                                                         VPoint2D(2, 0), VPoint2D(2, 2), VPoint2D(2, 4),
                                                         VPoint2D(4, 0), VPoint2D(4, 2), VPoint2D(4, 4)}));
    // The step reaches 0, 2 and 4 but not the last pixel, so 5 is added as a shorter final
    // interval. That makes four values per axis, and index 7 is column 1, row 3: (2, 5).
    t.set_mesh_grid(6, 6, 2);
    const std::vector<VPoint2D> six = t.inq_mesh_points();
    ASSERT_EQ(six.size(), 16u);
    EXPECT_EQ(six[3], VPoint2D(0, 5));
    EXPECT_EQ(six[7], VPoint2D(2, 5));
    EXPECT_EQ(six[12], VPoint2D(5, 0));
    EXPECT_EQ(six[15], VPoint2D(5, 5));

    // Here the counts are given and the spacing follows from them: three columns over 0 to 10 lie
    // 5 apart, and two rows lie 10 apart.
    t.set_mesh_grid_count(11, 11, 3, 2);
    EXPECT_EQ(t.inq_mesh_points(), (std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(0, 10), VPoint2D(5, 0),
                                                         VPoint2D(5, 10), VPoint2D(10, 0), VPoint2D(10, 10)}));
    // A single column has no interval to divide, so it sits at x = 0. The four rows span 0 to 6 at
    // a spacing of 6 / 3 = 2.
    t.set_mesh_grid_count(10, 7, 1, 4);
    EXPECT_EQ(t.inq_mesh_points(),
              (std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(0, 2), VPoint2D(0, 4), VPoint2D(0, 6)}));

    ReportCapture capture;
    // A step of zero cannot advance. The call reports and leaves an empty mesh, so the previous
    // grid does not survive it.
    t.set_mesh_grid(5, 5, 0);
    EXPECT_TRUE(t.inq_mesh_points().empty());
    EXPECT_FALSE(capture.none());
}

TEST(VTransform2DMLS, RegionsAndFailedWarps)
{
    VTransform2DMLSSim t;
    t.set_control_points({VPoint2D(0, 0), VPoint2D(10, 0), VPoint2D(0, 10)},
                         {VPoint2D(5, 5), VPoint2D(15, 5), VPoint2D(5, 15)});
    VPoint2D inside_1(2, 2), outside(50, 50), inside_2(3, 1);
    const std::vector<VPoint2D> points = {inside_1, outside, inside_2};
    // Only points inside the region become mesh points, but the output keeps the length and order
    // of the given list. The point at (50, 50) therefore appears in the output at its own index,
    // unmoved.
    t.set_mesh_points(points, VRect(VPoint2D(0, 0), VPoint2D(5, 5)));
    EXPECT_EQ(t.inq_mesh_points(), (std::vector<VPoint2D>{inside_1, inside_2}));
    // No explicit transform() is needed before reading the outputs here.
    const std::vector<VPoint2D> out = t.inq_output_points();
    ASSERT_EQ(out.size(), 3u);
    expect_mls_point(out[0], VPoint2D(7, 7), 1e-12);
    EXPECT_EQ(out[1], outside);
    expect_mls_point(out[2], VPoint2D(8, 6), 1e-12);

    // A list transformed as a whole, in both list forms.
    const std::vector<VPoint2D> list = t.transform_points(std::vector<VPoint2D>{VPoint2D(1, 1), VPoint2D(2, 3)});
    ASSERT_EQ(list.size(), 2u);
    expect_mls_point(list[1], VPoint2D(7, 8), 1e-12);
    // The pairs are shifted by (5, 5), so (1, 1) becomes (6, 6), just as in the std::vector form.
    const VPoint2DVec vec = t.transform_points(VPoint2DVec(VPoint2D(1, 1), VPoint2D(2, 3)));
    ASSERT_EQ(vec.size(), 2u);
    expect_mls_point(vec[0], VPoint2D(6, 6), 1e-12);

    // Without control points the warp reports and gives nothing.
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.name);
        std::unique_ptr<VTransform2DMLSBase> none = variant.make();
        none->add_mesh_point(VPoint2D(1, 2));
        ReportCapture capture;
        // Planting an old result first shows that a refused warp clears the outputs instead of
        // leaving stale points behind.
        none->set_output_points({VPoint2D(9, 9)});
        EXPECT_TRUE(none->transform().empty());
        // Only the tail of the message is compared because its beginning names the class, which
        // differs between variants.
        EXPECT_NE(capture.single().indexOf("::transform - input control points and output points do not match"), -1);
        EXPECT_TRUE(none->inq_output_points().empty());
        // The single-point form has no empty result to return, so without control points it gives
        // back its input.
        EXPECT_EQ(none->transform_point(VPoint2D(3, 4)), VPoint2D(3, 4));
    }
}

TEST(VTransform2DMLS, FamilyInterface)
{
    const VString lines[] = {"Method:  Euclidean Moving Least Squares\nAlpha = 1\n",
                             "Method:  Similarity Moving Least Squares\nAlpha = 1\n",
                             "Method:  Affine Moving Least Squares\nAlpha = 1\n"};
    // Listed in the order of variants(), which is not ascending: the similarity is 6 and the
    // affine warp 5.
    const int types[] = {4, 6, 5};
    for (size_t k = 0; k < variants().size(); ++k) {
        SCOPED_TRACE(variants()[k].name);
        std::unique_ptr<VTransform2DMLSBase> t = variants()[k].make();
        EXPECT_EQ(t->inq_description(), lines[k]);
        EXPECT_EQ(t->inq_type(), types[k]);
        EXPECT_FALSE(t->is_identity());
        EXPECT_EQ(t->inq_min_no_points(), 0);
        t->set_alpha(2.5);
        EXPECT_TRUE(t->inq_description().to_q_string().endsWith("Alpha = 2.5\n"));
        // The description prints six significant digits, so 1.23456789 reads 1.23457. It cannot be
        // used to recover alpha exactly.
        t->set_alpha(1.23456789);
        EXPECT_TRUE(t->inq_description().to_q_string().endsWith("Alpha = 1.23457\n"));

        // The generic point operations leave points where they are.
        t->set_control_points({VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(0, 1)},
                              {VPoint2D(5, 0), VPoint2D(6, 0), VPoint2D(5, 1)});
        VPoint2D unset(3, 4);
        unset.set_flag = false;
        // The control pairs set above would shift a point by (5, 0). That apply() returns its
        // input, unset flag included, shows that it does not go through the warp;
        // transform_point() and transform_points() do.
        EXPECT_FALSE(t->apply(unset).set_flag);
        EXPECT_EQ(t->apply(unset), unset);
        const std::vector<VPoint2D> kept = t->apply(std::vector<VPoint2D>{unset, VPoint2D(1, 1)});
        EXPECT_EQ(kept, (std::vector<VPoint2D>{unset, VPoint2D(1, 1)}));
        EXPECT_FALSE(kept[0].set_flag);

        VXmlDoc doc;
        doc.add_root(t->write_params_to_xml(&doc, VString()));
        EXPECT_EQ(doc.inq_root().inq_name(), VString("MLS_Params (not_implemented yet)"));
        ReportCapture capture;
        EXPECT_FALSE(t->read_params_from_xml(VXmlNode(VString("MLS_Params"))));
        EXPECT_EQ(capture.single(), "VTransform2DMLSBase::read_params_from_xml");
    }
}

TEST(VTransform2DMLS, LargeWarpsOnTheWorkerThreads)
{
    // Tables large enough for the worker threads: the same exact
    // reproduction, and one report for all undetermined points.
    std::mt19937 gen(9);
    const std::vector<VPoint2D> sources = random_points(gen, 40, 0.0, 400.0);
    const double c = std::cos(-0.4), s = std::sin(-0.4);
    const std::vector<VPoint2D> destinations = mapped(sources, 1.5 * c, -1.5 * s, 1.5 * s, 1.5 * c, -30.0, 12.0);
    // The map scales by 1.5, which the rigid variant cannot represent, so it is left out.
    for (const Variant& variant : {variants()[1], variants()[2]}) {
        SCOPED_TRACE(variant.name);
        std::unique_ptr<VTransform2DMLSBase> t = variant.make();
        t->set_control_points(sources, destinations);
        // With the last row and column added this makes 81 x 61 = 4941 mesh points, and 197640
        // weights for 40 control points.
        t->set_mesh_grid(400, 300, 5);
        const std::vector<VPoint2D> mesh = t->inq_mesh_points();
        // Guards the purpose of the test: were the grid made coarser, the comparisons would still
        // pass without tables of the intended size.
        ASSERT_GE(mesh.size() * sources.size(), 16384u * 4);
        const std::vector<VPoint2D> expected = mapped(mesh, 1.5 * c, -1.5 * s, 1.5 * s, 1.5 * c, -30.0, 12.0);
        const std::vector<VPoint2D> out = t->inq_output_points();
        ASSERT_EQ(out.size(), mesh.size());
        for (size_t i = 0; i < mesh.size(); ++i)
            expect_mls_point(out[i], expected[i], 1e-9);

        // Collapsing all sources to one position makes each mesh point undetermined. The new
        // sources also invalidate the tables, so transform() has to rebuild them at full size.
        t->set_control_points(std::vector<VPoint2D>(40, VPoint2D(7, 8)), destinations);
        ReportCapture capture;
        const std::vector<VPoint2D> moved = t->transform();
        ASSERT_EQ(moved.size(), mesh.size());
        EXPECT_EQ(capture.texts().size(), 1);
        // Checks every 97th point, 51 in all, which spreads the samples over the whole mesh
        // without recomputing a 40-term centroid for each point.
        for (size_t i = 0; i < mesh.size(); i += 97) {
            const VPoint2D qs = weighted_centroid(std::vector<VPoint2D>(40, VPoint2D(7, 8)), destinations, mesh[i]);
            expect_mls_point(moved[i], mesh[i] + qs - VPoint2D(7, 8), 1e-9);
        }
    }
}
