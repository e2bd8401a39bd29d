// VOptMethodBase: the best point, reports before the start and after the
// end, and the search log.
#include "vision/framework/optimise/VOptMethodBrute.h"
#include "vision/framework/optimise/VOptMethodConst.h"

#include "vision/core/files/VFile.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"
#include "tests/vision/support/ReportCapture.h"

#include <cfloat>

using namespace TavikVisionLib;

namespace {

// Checks what the search methods share, through two concrete ones: brute force, which moves at
// each report, and the constant method, which stays on its point. get_first sets the starting
// point, and get_next takes the fitness of the current point, keeps it if it is the best so far,
// logs it and then moves. Tests that compare a whole log let the method go out of scope before
// they read the file.
class VOptMethodBaseTest : public OptSearchTest {};

// The most negative finite float, held as a double. In fixed notation it fills the long number
// seen in the logs.
constexpr double invalid_fitness = -3.4028234663852886e38;

}  // namespace

TEST_F(VOptMethodBaseTest, BestFitnessChangesOnlyOnAStrictlyLargerReport)
{
    const auto ranges = make_ranges({{5, true}, {5, true}});
    VOptMethodBrute method(ranges.data(), 2, VString(""));
    // The starting best lies far below the range of a float, so even a report of invalid_fitness
    // replaces it and gives the search a best point.
    EXPECT_EQ(method.inq_best_fitness(), -1e101);

    // Before the start a report is neither kept nor followed by a move.
    ASSERT_NE(method.get_next(7.0), nullptr);
    EXPECT_EQ(method.inq_best_fitness(), -1e101);
    // Zero lies outside the ranges, which start at 1, so the point is not usable until get_first
    // has been called.
    EXPECT_EQ(point_of(method.inq_current(), 2), std::vector<double>({0.0, 0.0}));

    method.get_first(nullptr);  // (1, 1)
    // The most negative float, given for invalid points, beats the start.
    method.get_next(invalid_fitness);  // reports (1, 1)
    EXPECT_EQ(method.inq_best_fitness(), invalid_fitness);
    EXPECT_EQ(point_of(method.inq_best(), 2), std::vector<double>({1.0, 1.0}));

    struct Step {
        double fitness;
        double best_fitness;
        std::vector<double> best;
    };
    // Each row reports for the point that the previous call moved to, so the fitness in a row
    // belongs to the point named beside it.
    const Step steps[] = {
        {-1.0, -1.0, {1.0, 2.0}},  // reports (1, 2)
        {-1.0, -1.0, {1.0, 2.0}},  // (1, 3): a tie keeps the earlier point
        {-5.0, -1.0, {1.0, 2.0}},  // (1, 4): worse
        {2.5, 2.5, {1.0, 5.0}},    // (1, 5)
    };
    for (const Step& s : steps) {
        method.get_next(s.fitness);
        EXPECT_EQ(method.inq_best_fitness(), s.best_fitness);
        EXPECT_EQ(point_of(method.inq_best(), 2), s.best);
    }
}

TEST_F(VOptMethodBaseTest, AFinishedMethodStillLogsAndKeepsReports)
{
    const auto ranges = make_ranges({{1, true}});
    {
        VOptMethodBrute method(ranges.data(), 1, VString("after.txt"));
        ASSERT_NE(method.get_first(nullptr), nullptr);
        // With a single value in the range, the first report already exhausts the grid.
        EXPECT_EQ(method.get_next(1.0), nullptr);
        EXPECT_EQ(method.get_next(3.0), nullptr);
        // The late report of 3.0 beats 1.0 and becomes the best, so an owner that goes on
        // reporting after the end can still change the result.
        EXPECT_EQ(method.inq_best_fitness(), 3.0);
        EXPECT_EQ(method.inq_percent_done(), 100);
    }
    // After the end the point stays where the odometer left it.
    EXPECT_EQ(bytes_of(path("after.txt")), QByteArray("d0\tFitness\n"
                                                      "1.000000   1.000000\n"
                                                      "2.000000   3.000000\n"));
}

TEST_F(VOptMethodBaseTest, LogHoldsTheNamesThenOneLinePerReport)
{
    // The middle dimension is not quantitative, and its column is written like the others.
    auto ranges = make_ranges({{4, true}, {4, false}, {4, true}});
    ranges[0].name = VString("alpha");
    ranges[1].name = VString("kernel");
    ranges[2].name = VString("depth");
    {
        // This method proposes the same point again after each report, so the three lines differ
        // in their fitness alone.
        VOptMethodConst method(ranges.data(), 3, VString("search.txt"));
        EXPECT_TRUE(method.inq_is_log_open());
        const double start[] = {1.0, 2.0, 4.0};
        method.get_first(start);
        method.get_next(0.5);
        method.get_next(-12.25);
        method.get_next(invalid_fitness);
    }
    const QByteArray log = bytes_of(path("search.txt"));
    EXPECT_EQ(log, QByteArray("alpha\tkernel\tdepth\tFitness\n"
                              "1.000000   2.000000   4.000000   0.500000\n"
                              "1.000000   2.000000   4.000000   -12.250000\n"
                              "1.000000   2.000000   4.000000   "
                              "-340282346638528859811704183484516925440.000000\n"));
    // Read back as text, every line after the header holds four numbers.
    VFile file(VString(path("search.txt")), 4);
    VString line;
    // Takes the header off first: it is separated by tabs and holds names, so the count of numbers
    // does not apply to it.
    ASSERT_TRUE(file.read(line));
    int lines = 0;
    while (file.read(line)) {
        ++lines;
        // The columns are separated by three spaces, so without SkipEmptyParts the split would
        // also count empty strings.
        EXPECT_EQ(line.to_q_string().split(' ', Qt::SkipEmptyParts).size(), 4) << line.to_std_string();
    }
    EXPECT_EQ(lines, 3);
}

TEST_F(VOptMethodBaseTest, EmptyLogNameWritesNothingAndSaysNothing)
{
    const auto ranges = make_ranges({{3, true}});
    ReportCapture reports;
    {
        VOptMethodBrute method(ranges.data(), 1, VString(""));
        EXPECT_FALSE(method.inq_is_log_open());
        method.get_first(nullptr);
        method.get_next(1.0);
    }
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    // The temporary directory is new for each test, so any file in it would have come from this
    // method.
    EXPECT_TRUE(QDir(path(".")).entryList(QDir::Files).isEmpty());
}

TEST_F(VOptMethodBaseTest, LogThatCannotBeOpenedIsReportedAndTheSearchRuns)
{
    const auto ranges = make_ranges({{3, true}});
    ReportCapture reports;
    // The constructor reports the failure and still leaves a working method, so a missing log
    // costs the record and not the search.
    VOptMethodBrute method(ranges.data(), 1, VString("no/such/folder/log.txt"));
    EXPECT_FALSE(method.inq_is_log_open());
    EXPECT_TRUE(reports.single().startsWith("VFile::open -- Could not open file: ")) << reports.single().toStdString();
    method.get_first(nullptr);
    ASSERT_NE(method.get_next(1.0), nullptr);
    // The move from 1 to 2 shows that the report was processed as usual without a log.
    EXPECT_EQ(method.inq_current()[0], 2.0);
}
