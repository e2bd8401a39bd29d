// The clustered shape models: one member per Procrustes cluster trained on
// its shapes, routing of queries to the nearest template, the prototype's
// configuration, the file layout with numbered member files, and models
// without clusters.
#include "vision/learning/shape/VShapeClustered.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/shape/VShapeStarts.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// count shapes of each of the three classes as a data matrix.
VArray class_data(int count, unsigned seed)
{
    const std::vector<VArray> shapes = class_examples({0, 1, 2}, count, 0.05, seed);
    VArray data(14, int(shapes.size()));
    for (size_t c = 0; c < shapes.size(); ++c)
        data.set_col(int(c), VKProcrustes::flatten(shapes[c]));
    return data;
}

}  // namespace

TEST(VShapeClusteredTest, TrainsOneMemberPerClusterOnItsShapes)
{
    // Seeding VRandom before training makes whatever the clustering draws from it repeat, while
    // the shapes have their own seed, 62. Later tests reuse both numbers to get the same three
    // clusters.
    VRandSeed(61u);
    const VArray data = class_data(120, 62);
    VShapeClusteredIndependent model;
    ASSERT_TRUE(model.train(data));
    ASSERT_EQ(model.inq_no_models(), 3);
    EXPECT_EQ(model.inq_no_points(), 7);
    VArray assignment;
    // align writes one cluster index per column into assignment; comparing that with k gives the
    // mask that picks the cluster's columns out of data.
    model.inq_clustering().align(data, assignment);
    for (int k = 0; k < 3; ++k) {
        // Each member learnt from exactly its cluster's 120 shapes: its
        // Gaussians are those of a model trained on them alone.
        const VArray own = data.inq_cols(assignment == double(k));
        EXPECT_EQ(own.inq_no_cols(), 120);
        VShapeIndependent alone;
        alone.train(own);
        // The cast proves that the right kind of member was created and gives access to its
        // distributions. The null check must be an ASSERT, as the next statement dereferences the
        // pointer.
        const auto* member = dynamic_cast<const VShapeIndependent*>(model.inq_model(k));
        ASSERT_NE(member, nullptr);
        EXPECT_NEAR(member->inq_prob_dists()[3].inq_mean(), alone.inq_prob_dists()[3].inq_mean(), 1e-12);
    }
}

// Two facts together show the routing: the clustered model must answer just as the member at
// inq_cluster_index does, and the three classes must reach three different members.
TEST(VShapeClusteredTest, QueriesGoToTheMemberOfTheNearestTemplate)
{
    VRandSeed(61u);
    VShapeClusteredChain model;
    ASSERT_TRUE(model.train(class_data(120, 62)));
    ASSERT_EQ(model.inq_no_models(), 3);
    std::vector<int> routed;
    for (int c = 0; c < 3; ++c) {
        VPoint2DVec shape(VPoint2D::array_to_point_vector(class_examples({c}, 1, 0.01, 70 + c).front()));
        // With point 2 unset, the cluster has to be chosen from the six remaining points, and the
        // prediction has something to fill in.
        shape[2].set_flag = false;
        const int k = model.inq_clustering().inq_cluster_index(shape);
        routed.push_back(k);
        EXPECT_EQ(model.predict_missing_points(shape), model.inq_model(k)->predict_missing_points(shape));
        VTransform2DSim to_template;
        // The maps are to cover all seven points, so the unset one is first taken from the chosen
        // template.
        const VPoint2DVec filled = VShapeFillFromMean(
            shape, VPoint2D::array_to_point_vector(model.inq_clustering().inq_template_array(unsigned(k))),
            to_template);
        MapSet maps = maps_at(filled, 1.0);
        testing::internal::CaptureStdout();
        const VPoint2DVec fitted = model.fit(maps.pointers);
        const VPoint2DVec direct = model.inq_model(k)->fit(maps.pointers);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fitted, direct);
    }
    // Without these checks, a model that sent each shape to one and the same member would pass the
    // loop above.
    EXPECT_NE(routed[0], routed[1]);
    EXPECT_NE(routed[1], routed[2]);
    EXPECT_NE(routed[0], routed[2]);
}

TEST(VShapeClusteredTest, TwoHundredShapesAreTheFewestThatCluster)
{
    std::vector<VArray> shapes = class_examples({0, 1}, 100, 0.05, 65);
    // The first 199 of the 200 shapes go in here; the second half of the test adds just the last
    // one, so the data differ by a single column.
    VArray data(14, 199);
    for (int c = 0; c < 199; ++c)
        data.set_col(c, VKProcrustes::flatten(shapes[size_t(c)]));
    VShapeClusteredPPCA model;
    {
        // The two reports are compared in order: first the clustering's refusal, then the model's
        // own. A model without members must still answer both calls, with empty results.
        ReportCapture reports;
        EXPECT_FALSE(model.train(data));
        EXPECT_EQ(reports.texts(),
                  QStringList({"VKProcrustes::train -- insuffient examples for desired cluster size",
                               "VShapeClusteredPPCA::train -- the clustering found no clusters\n"}));
        EXPECT_EQ(model.inq_no_models(), 0);
        EXPECT_TRUE(model.predict_missing_points(VPoint2DVec(7)).empty());
        EXPECT_TRUE(model.fit(std::vector<VConfidenceMapBase*>()).empty());
    }
    VArray enough(14, 200);
    for (int c = 0; c < 200; ++c)
        enough.set_col(c, VKProcrustes::flatten(shapes[size_t(c)]));
    VRandSeed(66u);
    EXPECT_TRUE(model.train(enough));
    EXPECT_GE(model.inq_no_models(), 1);
    VArray assignment;
    model.inq_clustering().align(enough, assignment);
    // The masks are disjoint, so at least 100 columns per cluster out of 200 allows two members at
    // the most; the test leaves open whether it is one or two.
    for (int k = 0; k < model.inq_no_models(); ++k)
        EXPECT_GE(enough.inq_cols(assignment == double(k)).inq_no_cols(), 100);
}

TEST(VShapeClusteredTest, MembersTakeThePrototypesSettingsWhenCreated)
{
    VShapeClusteredFactor model;
    auto* prototype = dynamic_cast<VShapeFactor*>(model.inq_prototype());
    ASSERT_NE(prototype, nullptr);
    prototype->set_no_factors(2);
    VRandSeed(61u);
    ASSERT_TRUE(model.train(class_data(120, 62)));
    ASSERT_EQ(model.inq_no_models(), 3);
    EXPECT_EQ(dynamic_cast<VShapeFactor*>(model.inq_model(1))->inq_no_factors(), 2);
    // Changing the prototype after training must not reach members already made: member 1 keeps 2
    // factors while the prototype now holds 4.
    prototype->set_no_factors(4);
    EXPECT_EQ(dynamic_cast<VShapeFactor*>(model.inq_model(1))->inq_no_factors(), 2);

    // The configuration written here comes from the prototype, so the copy reads back 4, not the 2
    // of the trained members.
    VXmlDoc doc;
    doc.add_root(model.write_config_to_xml(&doc));
    const VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("VShapeClusteredBase"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("VKProcrustes"));
    EXPECT_EQ(root.inq_first_child().inq_next_sibling().inq_name(), VString("VShapeFactor"));
    VShapeClusteredFactor copy;
    EXPECT_TRUE(copy.read_config_from_xml(root));
    EXPECT_EQ(dynamic_cast<VShapeFactor*>(copy.inq_prototype())->inq_no_factors(), 4);
}

TEST(VShapeClusteredTest, ThreeClustersWriteTheClusteringAndThreeNumberedMembers)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("shape.xml"));
    VRandSeed(61u);
    VShapeClusteredChain model;
    ASSERT_TRUE(model.train(class_data(120, 62)));
    ASSERT_EQ(model.inq_no_models(), 3);
    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    for (const char* side : {"shape_0_probs.bin", "shape_1_probs.bin", "shape_2_probs.bin"})
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(side))) << side;
    VXmlDoc doc(file);
    // The root's first child is the configuration; the trained parameters are its next sibling,
    // with the clustering first and the members after it in order.
    const VXmlNode params = doc.inq_root().inq_first_child().inq_next_sibling();
    EXPECT_EQ(params.inq_name(), VString("VShapeClusteredChain"));
    VXmlNode child = params.inq_first_child();
    EXPECT_EQ(child.inq_name(), VString("VKProcrustesParams"));
    for (int i = 0; i < 3; ++i) {
        child = child.inq_next_sibling();
        EXPECT_EQ(child.inq_name(), VString("VShapeChainParams"));
    }
    EXPECT_TRUE(child.inq_next_sibling().inq_is_empty());

    auto* copy = dynamic_cast<VShapeClusteredChain*>(read.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->inq_no_models(), 3);
    EXPECT_EQ(copy->inq_no_points(), 7);
    // A chain over seven points has one edge model between neighbours, hence six.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(dynamic_cast<VShapeChain*>(copy->inq_model(k))->inq_edge_models().size(), 6u);
}
