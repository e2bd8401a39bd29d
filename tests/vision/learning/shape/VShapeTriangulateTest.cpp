// VShapeTriangulate: the N x N links and their side file, the mesh of the
// mean shape, random three-point problems against brute-force enumeration,
// and its configuration.
#include "vision/learning/shape/VShapeTriangulate.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/shape/VShapeChain.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// Fits with the fit's stdout lines swallowed.
VPoint2DVec quiet_fit(VShapeBase& model, const MapSet& maps)
{
    // Google Test allows one stdout capture at a time, so each start needs the matching call
    // below, which ends the capture; its text is dropped.
    testing::internal::CaptureStdout();
    const VPoint2DVec fitted = model.fit(maps.pointers);
    testing::internal::GetCapturedStdout();
    return fitted;
}

}  // namespace

TEST(VShapeTriangulateTest, TrainsAGaussianForEveryOrderedPairAndStoresThemAll)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("tri.xml"));
    VShapeTriangulate model;
    model.set_no_shape_fit_iterations(2);
    ASSERT_TRUE(model.train(training_shapes(5, 50, 51)));
    ASSERT_EQ(model.inq_edge_models().size(), 5u);
    for (const auto& row : model.inq_edge_models())
        EXPECT_EQ(row.size(), 5u);
    // The diagonal links a point with itself.
    const VArray diagonal_mean = model.inq_edge_models()[2][2].inq_mean();
    EXPECT_EQ(diagonal_mean.inq(0), diagonal_mean.inq(2));

    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    // The Gaussians go to a side file named after the XML file: tri.xml gives tri_probs.bin.
    QFile side(dir.filePath("tri_probs.bin"));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QByteArray bytes = side.readAll();
    // The two counts take 8 bytes, so the size is checked before they are copied out.
    ASSERT_GE(bytes.size(), 8);
    int32_t count[2];
    std::memcpy(count, bytes.constData(), 8);
    EXPECT_EQ(count[0], 5);  // rows
    EXPECT_EQ(count[1], 5);  // the first row's Gaussians
    auto* copy = dynamic_cast<VShapeTriangulate*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inq_no_shape_fit_iterations(), 2);
    EXPECT_EQ(copy->inq_no_points(), 5);
    ASSERT_EQ(copy->inq_edge_models().size(), 5u);
    // Equality is exact here, since the side file is binary and loses no decimals. Entry [4][1]
    // lies off the diagonal, so swapped rows and columns would be noticed.
    EXPECT_TRUE(copy->inq_edge_models()[4][1].inq_covariance() == model.inq_edge_models()[4][1].inq_covariance());
}

TEST(VShapeTriangulateTest, ThreePointsMakeOneTriangle)
{
    VShapeTriangulate model;
    model.set_no_shape_fit_iterations(1);
    ASSERT_TRUE(model.train(training_shapes(3, 50, 52, 0.1)));
    const std::vector<std::pair<int, int>> links = model.inq_mesh_links();
    ASSERT_EQ(links.size(), 3u);
    MapSet maps = maps_at(VTransform2DSim(0.1, 40.0, 0.0, 0.0).apply(model.inq_mean_shape()), 1.0);
    // The fit builds the graph, so the counts below can only be asked for after it.
    EXPECT_EQ(quiet_fit(model, maps).size(), 3u);
    // Three variables, three observed vertices, three unary edges and the
    // triangle's three.
    EXPECT_EQ(model.inq_model().inq_no_vertices(), 6);
    EXPECT_EQ(model.inq_model().inq_no_edges(), 6);
    EXPECT_EQ(model.inq_model().inq_no_unobserved(), 3);
}

TEST(VShapeTriangulateTest, RandomTrianglesMatchBruteForceEnumeration)
{
    VShapeTriangulate model;
    model.set_no_shape_fit_iterations(1);
    ASSERT_TRUE(model.train(training_shapes(3, 80, 53, 0.1)));
    // The fixed seed repeats the same problems on each run, which the count of matches at the end
    // relies on.
    std::mt19937 gen(54);
    std::uniform_real_distribution<double> offset(-6.0, 6.0);
    std::uniform_real_distribution<double> weight(0.3, 3.0);
    int matches = 0;
    for (int problem = 0; problem < 100; ++problem) {
        const VPoint2DVec truth = VTransform2DSim(offset(gen) / 6.0, 40.0, 0.0, 0.0).apply(model.inq_mean_shape());
        MapSet maps;
        for (const VPoint2D& p : truth) {
            GaussMap& m = maps.add(p.x, p.y, 1.0);
            // The map was added with an estimate at the true point; overwriting it with an empty
            // one leaves just the three random estimates, so each point has the labels 0 to 2. The
            // reference keeps the map in its place in the set.
            m = GaussMap();
            for (int e = 0; e < 3; ++e)
                m.add_estimate(p.x + offset(gen), p.y + offset(gen), 1.0, weight(gen));
        }
        const VPoint2DVec fitted = quiet_fit(model, maps);
        ASSERT_EQ(fitted.size(), 3u);
        VTransform2DSim t;
        // The pairwise costs depend on the similarity. With a single iteration the fit works from
        // the best positions, so the same similarity is rebuilt here, from them to the mean shape.
        t.compute_from_point_vector(VShapeBestPositions(maps.pointers), model.inq_mean_shape());
        const std::vector<std::pair<int, int>> links = model.inq_mesh_links();
        auto cost = [&](const int l[3]) {
            double c = 0.0;
            for (int i = 0; i < 3; ++i)
                c += model.build_unary_costs(size_t(i)).inq(l[i]);
            // The pairwise table has the second point's label as its row and the first point's as
            // its column; swapping them would score a different labelling.
            for (const std::pair<int, int>& e : links)
                c += model.build_pairwise_costs(t, e.first, e.second).inq(l[e.second], l[e.first]);
            return c;
        };
        int best[3] = {0, 0, 0}, independent[3], found[3];
        double least = 1e300;
        // Each code is a labelling written in base 3, and 3 labels for 3 points give 27. Code 14
        // becomes (2, 1, 1), as 2 + 1 * 3 + 1 * 9 = 14. The strict comparison keeps the first of
        // equal costs.
        for (int code = 0; code < 27; ++code) {
            const int l[3] = {code % 3, code / 3 % 3, code / 9};
            if (cost(l) < least) {
                least = cost(l);
                std::copy(l, l + 3, best);
            }
        }
        for (int i = 0; i < 3; ++i) {
            // The cheapest label of each point with the links left out, as a baseline for the fit.
            independent[i] = model.build_unary_costs(size_t(i)).inq_arg_min_index();
            found[i] = 0;
            // The fit returns positions, not labels, so the label is found again by exact
            // comparison with the map's estimates. Without a match it would stay 0.
            for (int e = 0; e < 3; ++e)
                if (maps.owned[size_t(i)]->inq_estimate_position(e) == fitted[size_t(i)])
                    found[i] = e;
        }
        // This holds for every problem, even one where the optimum is missed: taking the links
        // into account must not end up worse than ignoring them.
        EXPECT_LE(cost(found), cost(independent) + 1e-9) << "problem " << problem;
        matches += std::equal(found, found + 3, best);
    }
    // Loopy max-product on one triangle finds the optimum nearly always.
    EXPECT_GE(matches, 95);
}

TEST(VShapeTriangulateTest, TheShapeDataRatioLeavesTheFitAlone)
{
    VShapeTriangulate a, b;
    // Both models train on the same shapes from the same seed, so the ratio is the only difference
    // between them.
    ASSERT_TRUE(a.train(training_shapes(5, 60, 55, 0.03)));
    ASSERT_TRUE(b.train(training_shapes(5, 60, 55, 0.03)));
    b.set_shape_data_ratio(9.0);
    const VPoint2DVec truth = VTransform2DSim(0.3, 40.0, 10.0, 0.0).apply(a.inq_mean_shape());
    std::mt19937 gen(56);
    std::uniform_real_distribution<double> offset(-5.0, 5.0);
    MapSet maps;
    for (const VPoint2D& p : truth) {
        GaussMap& m = maps.add(p.x, p.y, 1.0);
        // A second, heavier estimate gives each point a real choice, so a ratio that entered the
        // costs would have a chance to change the result.
        m.add_estimate(p.x + offset(gen), p.y + offset(gen), 1.0, 1.5);
    }
    EXPECT_EQ(quiet_fit(a, maps), quiet_fit(b, maps));
}

TEST(VShapeTriangulateTest, CopiesItsSettingsOnlyFromItsOwnKind)
{
    VShapeTriangulate source, target;
    source.set_shape_data_ratio(2.0);
    source.set_no_shape_fit_iterations(6);
    target.copy_config(source);
    EXPECT_EQ(target.inq_shape_data_ratio(), 2.0);
    EXPECT_EQ(target.inq_no_shape_fit_iterations(), 6);
    // A chain is another kind of shape model, so the copy has to be refused with a report.
    VShapeChain chain;
    ReportCapture reports;
    target.copy_config(chain);
    EXPECT_EQ(reports.single(), "VShapeTriangulate::copy_config -- the pointer is not valid\n");
    VXmlDoc doc;
    doc.add_root(target.write_config_to_xml(&doc));
    EXPECT_EQ(doc.inq_root().inq_name(), VString("VShapeTriangulate"));
}
