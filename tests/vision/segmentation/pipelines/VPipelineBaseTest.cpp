/*
 * Tests saving, loading and optimising a pipeline without the command line. Files are either
 * written by one pipeline and read by another, or put together by hand to reach cases that a saved
 * file would not show. A load puts the pipeline itself in the first place of its list, whatever
 * the first element holds, and appends the components that follow. The optimiser tests rely on the
 * rising scores of TestPipeline, where a later run beats an earlier one.
 */
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/segmentation/pipelines/TestPipeline.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace TavikVisionLib;

namespace {

// The element of a configured test component.
QByteArray test_component(int size)
{
    // The two names select the class to build when the file is loaded, and the size tells the
    // loaded components apart.
    return "<VPipelineComponent component_name=\"VTestFamily\" component_sub_type=\"VTestComponent\">"
           "<test_config size=\"" +
           QByteArray::number(size) + "\"/></VPipelineComponent>";
}

class VPipelineBaseTest : public XmlTestFiles {
protected:
    // Loading builds components by their family name, so the test family has to be registered
    // before a file is read; an unregistered name ends the load.
    void SetUp() override { register_test_family(); }
};

} // namespace

TEST_F(VPipelineBaseTest, ASavedPipelineWithScoresLoadsBackEveryComponent)
{
    TestPipeline p;
    // Adds the components of sizes 3 and 8 directly; the pipeline is not in its own list here, as
    // it would be after a load.
    p.configure_interactively({});
    p.set_results(VPipelineResults(0.5));
    ASSERT_TRUE(p.save(VString(path("trained.xml"))));
    const QByteArray bytes = bytes_of(path("trained.xml"));
    // Two components and the scores make 3; without scores the same pipeline is written with a
    // count of 2.
    EXPECT_TRUE(bytes.contains("<configuration_file number_of_components=\"3\">"));
    EXPECT_TRUE(bytes.contains("<Results score=\"0.500000\""));

    // Loading takes the first element as the pipeline's own and the trailing
    // scores as no component.
    TestPipeline q;
    ReportCapture capture;
    ASSERT_TRUE(q.load(VString(path("trained.xml")), true));
    // The element of size 3 was taken as the pipeline's own, so what remains is the pipeline at
    // index 0 and size 8 at index 1.
    ASSERT_EQ(q.inq_components().size(), 2u);
    EXPECT_EQ(q.inq_components()[0], &q);
    EXPECT_EQ(q.size_of(1), 8);
}

TEST_F(VPipelineBaseTest, LoadReadsEveryElementAfterThePipelinesOwnAndIgnoresTheCount)
{
    // The count claims 7, but the file holds three components and the scores. The list ends up
    // with three entries: the pipeline, size 4 and size 6.
    const QByteArray text = "<configuration_file number_of_components=\"7\">"
                            "<VPipelineComponent component_name=\"Main application\" "
                            "component_sub_type=\"Main application\"><Application_config/><Application_params/>"
                            "</VPipelineComponent>" +
                            test_component(4) + test_component(6) +
                            "<Results score=\"1.000000\" run_number=\"2.000000\"/></configuration_file>";
    load_text(text, "pipeline.xml");
    TestPipeline p;
    ReportCapture capture;
    ASSERT_TRUE(p.load(VString(path("pipeline.xml")), false));
    ASSERT_EQ(p.inq_components().size(), 3u);
    EXPECT_EQ(p.inq_components()[0], &p);
    EXPECT_EQ(p.size_of(1), 4);
    EXPECT_EQ(p.size_of(2), 6);
}

TEST_F(VPipelineBaseTest, AnUnknownComponentEndsTheLoadKeepingThoseRead)
{
    // The first element has no names at all and is still accepted, because it stands for the
    // pipeline. The load then reads size 4, stops at VNoFamily and does not reach size 5, which
    // leaves two entries.
    const QByteArray text = "<configuration_file number_of_components=\"3\">"
                            "<VPipelineComponent><Application_config/></VPipelineComponent>" +
                            test_component(4) +
                            "<VPipelineComponent component_name=\"VNoFamily\" component_sub_type=\"X\"/>" +
                            test_component(5) + "</configuration_file>";
    load_text(text, "broken.xml");
    TestPipeline p;
    ReportCapture capture;
    EXPECT_FALSE(p.load(VString(path("broken.xml")), false));
    ASSERT_EQ(p.inq_components().size(), 2u);
    EXPECT_EQ(p.size_of(1), 4);
}

TEST_F(VPipelineBaseTest, AnUnreadableFileIsReportedAndClearsThePipeline)
{
    TestPipeline p;
    // Gives the pipeline options beforehand; otherwise the empty option list at the end would
    // prove nothing.
    p.define_options();
    const QString missing = path("missing.xml");
    ReportCapture capture;
    EXPECT_FALSE(p.load(VString(missing), true));
    EXPECT_TRUE(capture.texts().contains("VPipelineBase::load pipeline-- could not read XML file: " + missing + "\n"))
        << capture.texts().join("|").toStdString();
    EXPECT_TRUE(p.inq_components().empty());
    EXPECT_TRUE(p.inq_option_names().empty());
}

TEST_F(VPipelineBaseTest, TheConfigurationFileListsTheComponents)
{
    TestPipeline p;
    p.configure_interactively({});
    ASSERT_TRUE(p.write_config_file(VString(path("config.xml")), {}));
    const QByteArray bytes = bytes_of(path("config.xml"));
    EXPECT_TRUE(bytes.startsWith("<?xml")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("<configuration_file number_of_components=\"2\">"));
    // One element for each of the two components, with their configuration but without trained
    // parameters.
    EXPECT_EQ(bytes.count("<test_config size="), 2);
    EXPECT_FALSE(bytes.contains("test_params"));
}

TEST_F(VPipelineBaseTest, AnOptimisationFileReadsBackComponentsAndOptimiser)
{
    TestPipeline p;
    p.configure_interactively({});
    // An unusual number, so that finding it again after the load shows that it came from the file.
    p.inq_opt_control().set_max_iterations(17);
    ASSERT_TRUE(p.write_opt_config_file(VString(path("opt.xml")), {}));
    const QByteArray bytes = bytes_of(path("opt.xml"));
    EXPECT_TRUE(bytes.contains("<opt_configuration_file number_of_components=\"2\">"));
    EXPECT_TRUE(bytes.contains("<optimiser method=\"climb_init\" max_iterations=\"17\""));

    TestPipeline q;
    ReportCapture capture;
    EXPECT_TRUE(q.load(VString(path("opt.xml")), false));
    EXPECT_EQ(q.inq_opt_control().inq_max_iterations(), 17u);
    // As with a plain configuration, the first of the two elements becomes the pipeline's own
    // place and only size 8 is read as a component.
    ASSERT_EQ(q.inq_components().size(), 2u);
    EXPECT_EQ(q.inq_components()[0], &q);
}

TEST_F(VPipelineBaseTest, OptimiseAtItsLimitEvaluatesNothing)
{
    TestPipeline p;
    p.configure_interactively({});
    // The limit is one higher than the number of evaluations: 1 allows none, and 3 in the next
    // test allows two. Optimising still returns true when there was nothing to do.
    p.inq_opt_control().set_max_iterations(1);
    p.set_results_directory(VString(path("out")));
    ReportCapture capture;
    EXPECT_TRUE(p.optimise());
    EXPECT_EQ(p.runs, 0);
    EXPECT_EQ(p.trained, 0);
}

TEST_F(VPipelineBaseTest, OptimiseTrainsRunsAndSavesEachImprovement)
{
    TestPipeline p;
    p.configure_interactively({});
    p.inq_opt_control().set_max_iterations(3);
    // The candidate files go to the test's own directory, where path() looks for them.
    p.set_results_directory(VString(dir.path()));
    p.set_save_all_candidates(true);
    ReportCapture capture;
    EXPECT_TRUE(p.optimise());
    // With a limit of 3 there are two rounds, and each one trains once and runs once.
    EXPECT_EQ(p.runs, 2);
    EXPECT_EQ(p.trained, 2);
    // The scores are 1 and then 2, so both candidates were the best of their time and both numbers
    // have a BestParams file.
    for (const char* name : {"BestParams_0.xml", "BestParams_1.xml", "OptParams_0.xml", "OptParams_1.xml"})
        EXPECT_TRUE(QFile::exists(path(name))) << name;
    EXPECT_TRUE(capture.texts().contains("Best results so far = 2.000000\n"));
    // The second run adds 10.0 * 2 under "run number"; the blank in the name has become an
    // underscore.
    EXPECT_TRUE(capture.texts().contains("\trun_number = 20.000000\n"));
    EXPECT_TRUE(bytes_of(path("BestParams_1.xml")).contains("<Results score=\"2.000000\" run_number=\"20.000000\""));
}
