// VKProcrustes: the example-count rule, recovery of three shape classes
// moved by random similarities, nearest-template queries on partial point
// sets with their ties and refusals, templates that lose every member, and
// the XML forms.
#include "vision/learning/shape/VKProcrustes.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// Must equal the default length of class_outline; a flattened template then has 2 * 7 = 14 values.
constexpr int points = 7;

// The distance of a to b once a is moved onto b by a similarity.
double aligned_distance(const VArray& a, const VArray& b)
{
    // The similarity is computed from a to b, so what remains is measured in the size of b. The
    // two arguments are therefore not interchangeable, and a limit has to suit the size of the
    // second.
    VTransform2DSim t;
    t.compute(a, b);
    return (t.apply(a) - b).inq_frobenius_norm();
}

// A model holding the given templates, through its parameter element.
void set_templates(VKProcrustes& model, const std::vector<VArray>& templates)
{
    VXmlDoc doc;
    VKProcrustes source;
    VXmlNode node(&doc, VString("VKProcrustesParams"));
    // The count must agree with the numbered template properties that follow, which start at
    // template_0. The coordinates pass through text, so the model receives them rounded.
    node.add_property("no_templates", int(templates.size()));
    for (size_t i = 0; i < templates.size(); ++i)
        node.add_property(VString("template_%d", int(i)), VPoint2D::array_to_point_vector(templates[i]), &doc);
    doc.add_root(node);
    model.read_params_from_xml(doc.inq_root());
}

}  // namespace

TEST(VKProcrustesTest, NeedsTwiceTheMinimumClusterSize)
{
    VRandSeed(1u);
    std::vector<VArray> too_few = class_examples({0, 1}, 100, 0.01, 1);
    // Two classes of 100 make 200 shapes, exactly twice the default minimum of 100. Removing one
    // leaves 199, which must be refused.
    too_few.pop_back();
    VKProcrustes model;
    {
        ReportCapture reports;
        model.train(too_few);
        EXPECT_EQ(reports.single(), "VKProcrustes::train -- insuffient examples for desired cluster size");
        EXPECT_EQ(model.inq_no_templates(), 0);
    }
    // Made afresh because train takes its shapes by reference and may change them.
    std::vector<VArray> enough = class_examples({0, 1}, 100, 0.01, 1);
    ReportCapture reports;
    model.train(enough);
    // Other reports are allowed here; just the refusal must be absent.
    EXPECT_FALSE(reports.texts().contains("VKProcrustes::train -- insuffient examples for desired cluster size"));
    EXPECT_GE(model.inq_no_templates(), 1);
}

TEST(VKProcrustesTest, RecoversThreeClassesMovedBySimilarities)
{
    VRandSeed(5u);
    // With 120 examples, each class is above the default minimum cluster size of 100. The model is
    // not told how many classes there are.
    std::vector<VArray> shapes = class_examples({0, 1, 2}, 120, 1e-4, 2);
    VKProcrustes model;
    model.train(shapes);
    ASSERT_EQ(model.inq_no_templates(), 3);
    // Every class matches one template, each template one class.
    std::vector<int> matched(3, -1);
    for (int c = 0; c < 3; ++c) {
        // The truth is normalised like the templates, so both have size 1 and the limit of 1e-3 is
        // relative to that. Templates come in any order and rotation, hence the search over k
        // after alignment.
        const VArray truth = VKProcrustes::normalise_template(class_outline(c));
        for (unsigned k = 0; k < 3; ++k)
            if (aligned_distance(truth, model.inq_template_array(k)) < 1e-3)
                matched[size_t(c)] = int(k);
        EXPECT_GE(matched[size_t(c)], 0) << "class " << c;
    }
    // Three classes with three different indices among three templates make the matching one to
    // one.
    EXPECT_NE(matched[0], matched[1]);
    EXPECT_NE(matched[1], matched[2]);
    EXPECT_NE(matched[0], matched[2]);
    // Every template is normalised.
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NEAR(model.inq_template_array(k).inq_frobenius_norm(), 1.0, 1e-12);
    // New examples go to their class's template.
    for (int c = 0; c < 3; ++c) {
        // The seeds 10 to 12 differ from the training seed, so these examples are new to the
        // model.
        const VArray s = class_examples({c}, 1, 1e-4, 10 + c).front();
        EXPECT_EQ(model.inq_cluster_index(VPoint2DVec(VPoint2D::array_to_point_vector(s))), matched[size_t(c)]);
        int cluster = -1;
        // The result is the example itself moved onto the template, so moving it back recovers it
        // up to rounding. Returning the template instead would miss by the noise of 1e-4, far
        // above the limit of 2e-8.
        EXPECT_LT(aligned_distance(model.align_to_best_template(s, cluster), s), 1e-9 * 20.0);
        EXPECT_EQ(cluster, matched[size_t(c)]);
    }
    // The shapes were left globally aligned: all of one size.
    EXPECT_NEAR(VKProcrustes::normalise_template(shapes[0]).inq_frobenius_norm(), 1.0, 1e-12);
}

TEST(VKProcrustesTest, ATemplateThatLosesEveryMemberKeepsItsShape)
{
    // Identical shapes: k-means makes two equal centres and every example
    // then ties between them and goes to the first.
    std::vector<VArray> shapes(12, class_outline(1));
    VKProcrustes model;
    // A minimum of 0 lets a cluster without members survive, which is the case under test.
    model.set_min_examples_per_cluster(0);
    model.set_no_desired_clusters(2);
    VRandSeed(3u);
    model.train(shapes);
    ASSERT_EQ(model.inq_no_templates(), 2);
    for (unsigned k = 0; k < 2; ++k) {
        // Averaging no members would divide zero by zero, so a finite template shows that the
        // empty cluster kept its earlier shape.
        EXPECT_TRUE(model.inq_template_array(k).inq_is_finite()) << "template " << k;
        EXPECT_LT(aligned_distance(VKProcrustes::normalise_template(class_outline(1)), model.inq_template_array(k)),
                  1e-6);
    }
    // With a minimum above 0 the empty cluster is pruned.
    VKProcrustes pruned;
    pruned.set_min_examples_per_cluster(1);
    pruned.set_no_desired_clusters(2);
    // The same seed as above, so the minimum cluster size is the one setting that differs between
    // the two runs.
    VRandSeed(3u);
    pruned.train(shapes);
    EXPECT_EQ(pruned.inq_no_templates(), 1);
}

TEST(VKProcrustesTest, RefusesADesiredClusterCountItCannotRun)
{
    // There are 2 * 6 = 12 shapes, so 0 and 12 are the nearest counts outside the permitted range
    // of 1 to 11.
    for (const unsigned clusters : {0u, 12u}) {
        SCOPED_TRACE(clusters);
        std::vector<VArray> shapes = class_examples({0, 1}, 6, 0.01, 4);
        VKProcrustes model;
        // The model starts with one template, so a count of 0 afterwards shows that a refused
        // training also drops what was there.
        set_templates(model, {class_outline(0)});
        // Twice this minimum is 2, so the 12 shapes pass the example-count rule and the cluster
        // count is what gets refused.
        model.set_min_examples_per_cluster(1);
        model.set_no_desired_clusters(clusters);
        ReportCapture reports;
        model.train(shapes);
        EXPECT_TRUE(reports.texts().contains("VKProcrustes::train -- the desired number of clusters must be at "
                                             "least 1 and below the number of examples\n"));
        EXPECT_EQ(model.inq_no_templates(), 0);
    }
}

TEST(VKProcrustesTest, PartialPointSetsCompareOnTheirSetPoints)
{
    VKProcrustes model;
    set_templates(model, {VKProcrustes::normalise_template(class_outline(0)),
                          VKProcrustes::normalise_template(class_outline(1))});
    // The query is turned, scaled and shifted, so it matches its template only after alignment.
    const VTransform2DSim t(0.8, 30.0, 5.0, -7.0);
    VPoint2DVec star(VPoint2D::array_to_point_vector(t.apply(class_outline(1))));
    EXPECT_EQ(model.inq_cluster_index(star), 1);

    // Points 0, 2 and 4 lie on the ellipse's template as well as on the
    // star's (both have radius 1 there but the ellipse is stretched), so
    // take points 1, 3 and 5, where only the star matches; the rest unset
    // and far off.
    VPoint2DVec partial(star);
    // Three points stay set. The others are moved out to 1e6 so that using even one of them would
    // ruin the alignment and show up in the answer.
    for (int j : {0, 2, 4, 6}) {
        partial[size_t(j)].set_flag = false;
        partial[size_t(j)].x = 1e6;
    }
    EXPECT_EQ(model.inq_cluster_index(partial), 1);

    struct Refusal {
        VPoint2DVec points;
        const char* report;
    };
    // Points 1 and 3 remain. A similarity can carry any two distinct points onto any other two, so
    // two points cannot tell templates apart.
    VPoint2DVec two(partial);
    two[5].set_flag = false;
    VPoint2DVec shorter(star);
    shorter.pop_back();
    const Refusal refusals[] = {
        {two, "VKProcrustes::inq_cluster_index -- the input vector does not have enough defined points\n"},
        {shorter, "VKProcustes::inq_cluster_index -- the input vector is not the correct length\n"}};
    for (const Refusal& r : refusals) {
        ReportCapture reports;
        // A refusal returns 0, which is also the index of a real template, so a caller can tell
        // them apart only by the report.
        EXPECT_EQ(model.inq_cluster_index(r.points), 0);
        EXPECT_EQ(reports.single(), r.report);
    }
    ReportCapture reports;
    EXPECT_EQ(VKProcrustes().inq_cluster_index(star), 0);
    EXPECT_EQ(reports.single(), "VKProcrustes::inq_cluster_index -- the clusters do not exist\n");
}

TEST(VKProcrustesTest, EqualTemplatesGoToTheLowerIndex)
{
    VKProcrustes model;
    const VArray t = VKProcrustes::normalise_template(class_outline(2));
    // Templates 1 and 2 come from the same array through the same text, so they are identical and
    // the tie is exact.
    set_templates(model, {VKProcrustes::normalise_template(class_outline(0)), t, t});
    const VArray s = VTransform2DSim(1.0, 9.0, 2.0, 3.0).apply(class_outline(2));
    EXPECT_EQ(model.inq_cluster_index(VPoint2DVec(VPoint2D::array_to_point_vector(s))), 1);
    int cluster = -1;
    model.align_to_best_template(s, cluster);
    EXPECT_EQ(cluster, 1);
    VArray assignment;
    // The shapes go in flattened, one per column, and the template index comes back as a
    // floating-point entry for that column.
    const VArray aligned = model.align(VKProcrustes::flatten(s), assignment);
    EXPECT_EQ(assignment.inq(0), 1.0);
    EXPECT_LT((VKProcrustes::unflatten(aligned) - t).inq_frobenius_norm(), 1e-5);  // six decimals in the file

    ReportCapture reports;
    // Four rows do not fit templates of 14 values, so the result must be empty, with one report.
    EXPECT_TRUE(model.align(VArray(4, 2), assignment).inq_is_empty());
    EXPECT_EQ(reports.single(), "VProcrustes::align -- data must be 2D x N\n");
}

TEST(VKProcrustesTest, TemplatesAndSettingsSurviveTheirElements)
{
    VKProcrustes model;
    model.set_no_iterations(4);
    model.set_min_examples_per_cluster(7);
    model.set_no_desired_clusters(5);
    set_templates(model, {VKProcrustes::normalise_template(class_outline(0)),
                          VKProcrustes::normalise_template(class_outline(2))});
    QTemporaryDir dir;
    {
        // The writing document has its own scope and is saved before the file is opened again for
        // reading.
        VXmlDoc written;
        written.add_root(model.write_trained_component_to_xml(&written, VString(dir.filePath("k.xml"))));
        ASSERT_TRUE(written.save(VString(dir.filePath("k.xml"))));
    }
    // The class belongs to no family: its elements are read directly.
    VXmlDoc doc(VString(dir.filePath("k.xml")));
    VKProcrustes copy;
    // The settings come first below the root and the templates follow as the next sibling; this
    // order is what the reads below depend on.
    const VXmlNode config = doc.inq_root().inq_first_child();
    EXPECT_EQ(config.inq_name(), VString("VKProcrustes"));
    EXPECT_TRUE(copy.read_config_from_xml(config));
    EXPECT_TRUE(copy.read_params_from_xml(config.inq_next_sibling()));
    EXPECT_EQ(copy.inq_no_iterations(), 4u);
    EXPECT_EQ(copy.inq_min_examples_per_cluster(), 7);
    EXPECT_EQ(copy.inq_no_desired_clusters(), 5u);
    ASSERT_EQ(copy.inq_no_templates(), 2);
    // Six decimals are written, so rounding moves a coordinate by at most half a unit in the last
    // place, 5e-7.
    for (unsigned k = 0; k < 2; ++k)
        for (int i = 0; i < 2 * points; ++i)
            EXPECT_NEAR(copy.inq_template_array(k).inq(i), model.inq_template_array(k).inq(i), 5e-7);

    ReportCapture reports;
    // With two templates the valid indices are 0 and 1, so 2 is the first one out of range. Both
    // forms return something empty and report in the order they are called.
    EXPECT_TRUE(copy.inq_template(2).empty());
    EXPECT_TRUE(copy.inq_template_array(2).inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VKProcrustes::inq_template -- argument exceeds number of clusters\n",
                                            "VKProcrustes::inq_template_array -- argument exceeds number of "
                                            "clusters\n"}));
}
