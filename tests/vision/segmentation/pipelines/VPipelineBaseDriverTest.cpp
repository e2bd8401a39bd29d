/*
 * Drives the pipeline by command lines and checks the reports it prints, the files it writes and
 * how often it trained or ran. A test hands its arguments to reports_of, which captures the
 * reports while the line is parsed, and then compares them with the expected texts. CONFIG files
 * written by one pipeline are the input of TRAIN, whose output in turn feeds RUN and APPLY. Where
 * no option values are given, the answers come from a replaced console input.
 */
#include "vision/segmentation/pipelines/VPipelineBase.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/segmentation/pipelines/TestPipeline.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace TavikVisionLib;

namespace {

// Feeds the console answers for the lifetime of the object.
class ConsoleInput {
public:
    // The member order matters: input is declared first and so is built before its buffer is
    // handed to std::cin. That rdbuf call returns the buffer used until then, which saved keeps.
    explicit ConsoleInput(const std::string& text) : input(text), saved(std::cin.rdbuf(input.rdbuf())) {}
    // Runs before input is destroyed, so std::cin does not keep a pointer to a dead buffer.
    ~ConsoleInput() { std::cin.rdbuf(saved); }

private:
    std::istringstream input;
    std::streambuf* saved;
};

// The trailing "mode size " lists the option groups in the order in which TestPipeline adds them.
const QString usage_start = "\n\nTo generate configuration file use arguments: \n\n<Program.exe> CONFIG config_name.xml mode size ";

class VPipelineBaseDriverTest : public XmlTestFiles {
protected:
    void SetUp() override { register_test_family(); }

    // The reports of one command line.
    QStringList reports_of(TestPipeline& p, const std::vector<VString>& args)
    {
        // The capture lasts for this one command line, so the texts of two calls do not mix.
        ReportCapture capture;
        p.parse_command_line_arguments(args);
        return capture.texts();
    }
    VString file(const char* name) const { return VString(path(name)); }
};

} // namespace

TEST_F(VPipelineBaseDriverTest, TheUsageTextIsPrintedInFull)
{
    TestPipeline p;
    const QStringList texts = reports_of(p, {"-help"});
    // Whole lists are compared, so an extra, missing or reordered report fails as well. The two
    // last entries show a group's values in the order in which they were added.
    const QStringList expected = {
        usage_start,
        "\nor to generate config file interactively use \n\n<Program.exe> CONFIG config_name.xml\n\n",
        "To generate optimization config file file use arguments: \n\n<Program.exe> OPT_CONFIG opt_config_name.xml "
        "mode size ",
        "\nor to generate optimisation config file interactively use \n\n <Program.exe> OPT_CONFIG config_name.xml\n\n",
        "To train the pipeline use <Program.exe> TRAIN config_name.xml\n",
        "To optimise the pipeline use <Program.exe> OPT opt_config_name.xml\n",
        "To run the pipeline use <Program.exe> RUN config_name_trained.xml\n\n",
        "To apply the pipeline use <Program.exe> APPLY config_name_trained.xml\n\n",
        "mode options \n\tfast\n\texact\n\n",
        "size options \n\tsmall\n\tlarge\n\n"};
    EXPECT_EQ(texts, expected);

    // Without components to train, the usage leaves out the TRAIN line.
    p.training = false;
    EXPECT_FALSE(reports_of(p, {"-?"}).contains("To train the pipeline use <Program.exe> TRAIN config_name.xml\n"));
}

TEST_F(VPipelineBaseDriverTest, ModesAreMatchedExactlyButHelpInAnyCase)
{
    struct Case {
        std::vector<VString> args;
        // Null stands for a valid request for help, where the usage text comes first; otherwise
        // this report comes first and the usage follows it.
        const char* first_report;
    };
    // Only the long word ignores case: "-HeLp" is help, but "-H" is not, though "-h" is. Modes are
    // case sensitive too, so "run" is not understood, and so is the file ending: "a.XML" is
    // refused.
    const Case cases[] = {
        {{"-HeLp"}, nullptr},
        {{"-h"}, nullptr},
        {{"-?"}, nullptr},
        {{"-H"}, "VPipelineBase::parse_command_line_arguments -- cannot interpret arguments. \n\n"},
        {{"run", "a.xml"}, "VPipelineBase::parse_command_line_arguments -- cannot interpret arguments. \n\n"},
        {{}, "VPipelineBase::parse_command_line_arguments -- no arguments\n"},
        {{"RUN", "a.xml", "b"}, "VPipelineBase::run_called -- could not interpret command line\n"},
        {{"RUN", "a.XML"}, "VPipeline::run_called-- second argument must be configuration filename ending in '.xml'"},
        {{"APPLY", "a.txt"},
         "VPipeline::apply_called-- second argument must be configuration filename ending in '.xml'"},
        {{"OPT"}, "VPipelineBase::opt_called -- could not interpret command line\n"},
        {{"CONFIG"}, "VPipelineBase::config_called -- could not interpret command line\n"},
        {{"CONFIG", "c.xm"},
         "VPipeline::config_called-- second argument must be configuration filename ending in '.xml'\n"},
    };
    for (const Case& c : cases) {
        // A new pipeline for each case, so options or components from one command line cannot
        // affect the next.
        TestPipeline p;
        const QStringList texts = reports_of(p, c.args);
        ASSERT_FALSE(texts.isEmpty());
        if (c.first_report) {
            EXPECT_EQ(texts.front(), QString(c.first_report));
            EXPECT_EQ(texts.at(1), usage_start);
        } else {
            EXPECT_EQ(texts.front(), usage_start);
        }
    }
}

TEST_F(VPipelineBaseDriverTest, MissingFilesAreReportedWithoutUsage)
{
    struct Case {
        const char* mode;
        const char* report;
    };
    const Case cases[] = {{"RUN", "VPipeline::run_called -- configuration file doesn't exist"},
                          {"APPLY", "VPipeline::apply_called -- configuration file doesn't exist"},
                          {"OPT", "VPipeline::opt_called -- configuration file doesn't exist\n"}};
    for (const Case& c : cases) {
        TestPipeline p;
        // Comparing with a list of one entry also proves that no usage text follows.
        EXPECT_EQ(reports_of(p, {c.mode, file("none.xml")}), QStringList{c.report}) << c.mode;
        EXPECT_EQ(p.runs, 0);
        // The file name is kept even though the file could not be opened.
        EXPECT_EQ(p.inq_configuration_file(), file("none.xml"));
    }
    TestPipeline p;
    EXPECT_EQ(reports_of(p, {"TRAIN", file("none.xml")}).size(), 1);
    // This test writes no c.xml, yet the only report is about training: that check comes before
    // the one for the file.
    p.training = false;
    EXPECT_EQ(reports_of(p, {"TRAIN", file("c.xml")}),
              QStringList{"VPipelineBase::train called, but pipeline has no components that need training\n"});
}

TEST_F(VPipelineBaseDriverTest, ConfigTakesGivenValuesOrAsksOnTheConsole)
{
    TestPipeline given;
    reports_of(given, {"CONFIG", file("given.xml"), "exact", "large"});
    EXPECT_EQ(given.configured, (std::vector<VString>{"exact", "large"}));
    // The count is 2, the components of sizes 3 and 8; the pipeline itself is not counted.
    EXPECT_TRUE(bytes_of(path("given.xml")).contains("<configuration_file number_of_components=\"2\">"));

    TestPipeline asked;
    QStringList texts;
    {
        // Answers count from 1 and come in the order of the groups: 2 picks "exact" from fast and
        // exact, 1 picks "small" from small and large.
        ConsoleInput answers("2\n1\n");
        texts = reports_of(asked, {"CONFIG", file("asked.xml")});
    }
    EXPECT_EQ(texts.count("Choose mode option:\n"), 1);
    EXPECT_EQ(texts.count("Choose size option:\n"), 1);
    EXPECT_EQ(asked.configured, (std::vector<VString>{"exact", "small"}));
    EXPECT_TRUE(QFile::exists(path("asked.xml")));

    TestPipeline opt;
    // OPT_CONFIG takes the same arguments but writes another root element.
    reports_of(opt, {"OPT_CONFIG", file("opt.xml"), "fast", "small"});
    EXPECT_TRUE(bytes_of(path("opt.xml")).contains("<opt_configuration_file number_of_components=\"2\">"));
}

TEST_F(VPipelineBaseDriverTest, InvalidChoicesPrintUsageAndWriteNothing)
{
    // Too few values, a value that the group does not have, and one value too many.
    for (const std::vector<VString>& choice :
         {std::vector<VString>{"exact"}, std::vector<VString>{"exact", "huge"},
          std::vector<VString>{"exact", "large", "fast"}}) {
        TestPipeline p;
        std::vector<VString> args = {"CONFIG", file("bad.xml")};
        args.insert(args.end(), choice.begin(), choice.end());
        EXPECT_EQ(reports_of(p, args).front(), usage_start);
        EXPECT_FALSE(QFile::exists(path("bad.xml")));
        // Still empty, so the refused values did not reach configure_interactively.
        EXPECT_TRUE(p.configured.empty());
    }
}

TEST_F(VPipelineBaseDriverTest, TrainRunAndApplyWriteNamedFiles)
{
    TestPipeline maker;
    reports_of(maker, {"CONFIG", file("p.xml"), "fast", "small"});

    TestPipeline p;
    reports_of(p, {"TRAIN", file("p.xml")});
    EXPECT_EQ(p.trained, 1);
    // The output name is the input name with "_trained" put before the ending.
    EXPECT_TRUE(QFile::exists(path("p_trained.xml")));
    // Frees the components left from training before the next command fills the list again.
    p.release();

    const QStringList run_texts = reports_of(p, {"RUN", file("p_trained.xml")});
    // Training did not call run, so this is the first run and its score is 1.
    EXPECT_EQ(p.runs, 1);
    EXPECT_TRUE(run_texts.contains("\tScore = 1.000000\n"));
    EXPECT_TRUE(bytes_of(path("p_trained_results.xml")).contains("<Results score=\"1.000000\""));
    p.release();

    // The same object runs for the second time and scores 2. The results go to the same file as
    // those of RUN, so finding 2.000000 there shows that the file was written again.
    reports_of(p, {"APPLY", file("p_trained.xml")});
    EXPECT_EQ(p.runs, 2);
    EXPECT_TRUE(bytes_of(path("p_trained_results.xml")).contains("<Results score=\"2.000000\""));
}
