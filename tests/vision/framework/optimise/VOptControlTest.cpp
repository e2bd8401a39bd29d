// VOptControl: registration, the search space, invalid combinations, the
// iteration limit, the "optimiser" element, the result log and a search
// driven the way a pipeline drives it.
#include "vision/framework/optimise/VOptControl.h"

#include "vision/framework/optimise/VOptMethodBrute.h"
#include "vision/framework/optimise/VOptMethodClimb.h"
#include "vision/framework/optimise/VOptMethodSimAnn.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/optimise/OptSearchFixtures.h"
#include "tests/vision/support/ReportCapture.h"

#include <cstdio>
#include <memory>
#include <utility>

using namespace TavikVisionLib;

namespace {

class VOptControlTest : public OptSearchTest {
protected:
    // Reads an "optimiser" element (or another) from a document text.
    bool read_text(VOptControl& control, const QByteArray& text)
    {
        // Opening with WriteOnly truncates, so a test may call this in a loop and each call sees
        // its own text.
        put(path("opt.xml"), text);
        VXmlDoc doc;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns bool.
        EXPECT_TRUE(doc.load(VString(path("opt.xml"))));
        return control.read_from_xml(doc.inq_root());
    }
    // Returns void so that ASSERT_TRUE can be used inside. A failed assertion leaves this function
    // and not the calling test.
    static void put(const QString& name, const QByteArray& bytes)
    {
        // The destructor of f closes the file, so the bytes are on disk before a caller reads the
        // file.
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The attributes of the element a control writes, as saved.
    QByteArray written(const VOptControl& control)
    {
        EXPECT_TRUE(control.save(VString(path("written.xml"))));
        return bytes_of(path("written.xml"));
    }
};

// What the owner of a search saw: the combinations it evaluated.
struct Drive {
    // Values of the two parameters, not candidate numbers, in the order of evaluation.
    std::vector<std::pair<double, double>> evaluated;
    // Stays false when the search ends by itself, that is when apply_next_candidate returns false.
    bool stopped_by_limit = false;
};

// Runs a search over one object of two parameters as the pipeline base
// does, with a fitness that is a known function of the parameters.
Drive drive(VOptControl& control, GridObject& object)
{
    Drive result;
    control.get_first();
    // get_first already counts as iteration 1, so with a limit of 1 the owner evaluates nothing.
    if (control.reached_max_iterations()) {
        result.stopped_by_limit = true;
        return result;
    }
    for (;;) {
        control.print_parameters();
        const double a = object.applied[0], b = object.applied[1];
        result.evaluated.emplace_back(a, b);
        // The peak is 0 at (3, 14) and the value falls with the squared distance: (1, 11) gives -4
        // - 9 = -13.
        const double fitness = -(a - 3.0) * (a - 3.0) - (b - 14.0) * (b - 14.0);
        // The fitness belongs to the combination in force before the call. On true, object.applied
        // already holds the next one.
        if (!control.apply_next_candidate(fitness))
            break;
        // The combination just applied is dropped here without being evaluated, which is why a
        // limit of n gives n - 1 evaluations.
        if (control.reached_max_iterations()) {
            result.stopped_by_limit = true;
            break;
        }
    }
    return result;
}

}  // namespace

TEST_F(VOptControlTest, ControlThatReadNoFileClimbsFromTheInitialValues)
{
    VOptControl control;
    // Type 3 together with the start from initial values is what the file format calls
    // "climb_init", as the check on the written element shows.
    EXPECT_EQ(control.inq_method_type(), 3);
    EXPECT_TRUE(control.inq_start_from_initial());
    EXPECT_EQ(control.inq_max_iterations(), 10000u);
    EXPECT_EQ(control.inq_iteration(), 0u);
    // The method object does not exist before get_first, so callers must expect null here.
    EXPECT_EQ(control.inq_search_method(), nullptr);

    // The candidates are 1 to 4, 11 to 16 and 21 to 23, so each initial value is itself a
    // candidate.
    GridObject object("net", {4, 6, 3}, {3.0, 15.0, 21.0});
    ASSERT_TRUE(control.add_opt_object(&object));
    ASSERT_TRUE(control.get_first());
    EXPECT_NE(dynamic_cast<const VOptMethodClimb*>(control.inq_search_method()), nullptr);
    EXPECT_EQ(control.inq_iteration(), 1u);
    // The candidates nearest the initial values are in force.
    EXPECT_EQ(object.applied, std::vector<double>({3.0, 15.0, 21.0}));
    // The state is the candidate number counted from 1: 15 is the fifth of 11, 12, 13, 14, 15, 16.
    EXPECT_EQ(object.inq_parameters()[1].inq_state(), 5);
    EXPECT_NE(written(control).indexOf("method=\"climb_init\" max_iterations=\"10000\""), -1)
        << written(control).toStdString();
}

TEST_F(VOptControlTest, MethodKeysAreReadAndWrittenBack)
{
    struct Case {
        const char* key;
        int type;
        bool from_initial;
    };
    const Case cases[] = {
        {"brute", 0, false}, {"sa", 1, false},         {"sa_init", 1, true}, {"random", 2, false},
        {"climb", 3, false}, {"climb_init", 3, true}, {"const", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        VOptControl control;
        // Starts from a type other than the expected one, so that a read which changes nothing
        // cannot pass: "const" starts from 0, the others from 4.
        control.set_method_type(c.type == 4 ? 0 : 4);
        ASSERT_TRUE(read_text(control, QByteArray("<optimiser method=\"") + c.key +
                                           "\" max_iterations=\"250\"/>"));
        EXPECT_EQ(control.inq_method_type(), c.type);
        EXPECT_EQ(control.inq_start_from_initial(), c.from_initial);
        EXPECT_EQ(control.inq_max_iterations(), 250u);
        // Compares the start of the element up to the limit, so attributes that follow would not
        // disturb the test.
        EXPECT_NE(written(control).indexOf(QByteArray("<optimiser method=\"") + c.key +
                                           "\" max_iterations=\"250\""),
                  -1);
    }
}

TEST_F(VOptControlTest, UnreadableMethodIsRefusedAndClearsTheStartFromInitialValues)
{
    struct Case {
        const char* text;
        unsigned int limit;  // afterwards
    };
    // In order: an unknown key, a known key in the wrong case, no method at all, and a wrong
    // element name. The limit is taken even when the method is refused, but not from an element of
    // another name, where it stays at 10000.
    const Case cases[] = {
        {"<optimiser method=\"annealing\" max_iterations=\"40\"/>", 40u},
        {"<optimiser method=\"Brute\"/>", 10000u},
        {"<optimiser max_iterations=\"7\"/>", 7u},
        {"<optimizer method=\"brute\" max_iterations=\"40\"/>", 10000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VOptControl control;
        ReportCapture reports;
        EXPECT_FALSE(read_text(control, c.text));
        EXPECT_EQ(reports.single(), QString("VOptControl::read_from_xml -- could not read the method type\n"));
        // The type keeps its default while the start flag is cleared, so a refused read turns
        // "climb_init" into plain "climb".
        EXPECT_EQ(control.inq_method_type(), 3);
        EXPECT_FALSE(control.inq_start_from_initial());
        EXPECT_EQ(control.inq_max_iterations(), c.limit);
    }
}

TEST_F(VOptControlTest, ObjectsWithoutParametersAreNotCountedAndTheTwentyFirstIsRefused)
{
    VOptControl control;
    GridObject empty("empty", {});
    GridObject first("first", {2});
    // Adding an object without parameters succeeds and sets its name, but it takes up none of the
    // 20 places and is not asked to define anything.
    ASSERT_TRUE(control.add_opt_object(&empty));
    EXPECT_EQ(control.inq_no_objects(), 0u);
    EXPECT_EQ(empty.inq_object_name(), VString("empty"));
    EXPECT_EQ(empty.definitions, 0);
    ASSERT_TRUE(control.add_opt_object(&first));
    EXPECT_EQ(control.inq_no_objects(), 1u);
    EXPECT_EQ(control.inq_object(0), &first);
    EXPECT_EQ(first.definitions, 1);

    // The control hands back the very pointer it was given, so the objects are held through
    // unique_ptr: their addresses stay the same while the vector grows.
    std::vector<std::unique_ptr<GridObject>> more;
    // The object "first" already holds one place, so 19 more fill the 20.
    for (int i = 1; i < 20; ++i) {
        more.push_back(std::make_unique<GridObject>("more", std::vector<int>{2}));
        ASSERT_TRUE(control.add_opt_object(more.back().get()));
    }
    EXPECT_EQ(control.inq_no_objects(), 20u);

    GridObject extra("extra", {2});
    ReportCapture reports;
    EXPECT_FALSE(control.add_opt_object(&extra));
    EXPECT_EQ(reports.single(), QString("VOptControl::add_opt_object -- Too many optimisation objects already added"));
    // Clears the first message, so that single() sees just the one from store_opt_object. Both
    // entry points check the limit and word their refusal differently.
    reports.reset();
    EXPECT_FALSE(control.store_opt_object(&extra));
    EXPECT_EQ(reports.single(), QString("VOptControl::store_opt_object -- maximum number of objects reached\n"));
    EXPECT_EQ(control.inq_no_objects(), 20u);
    EXPECT_EQ(control.inq_object(19), more.back().get());
    // The refusal comes before define_opt_parameters, so a refused object is left undefined.
    EXPECT_EQ(extra.definitions, 0);
}

TEST_F(VOptControlTest, ObjectsGiveOneDimensionPerParameterInOrder)
{
    VOptControl control;
    GridObject a("a", {3, 2});
    GridObject b("b", {4, 1, 5});
    control.add_opt_object(&a);
    control.add_opt_object(&b);
    ASSERT_TRUE(control.get_first());
    ASSERT_EQ(control.inq_no_parameters(), 5);
    const auto& ranges = control.inq_ranges();
    ASSERT_EQ(ranges.size(), 5u);
    const char* names[] = {"a_p0", "a_p1", "b_p0", "b_p1", "b_p2"};
    // The upper bounds are candidate counts. A dimension runs over candidate numbers from 1,
    // whatever values the candidates have, so a_p1 with values 11 and 12 has the range 1 to 2.
    const double uppers[] = {3, 2, 4, 1, 5};
    for (size_t d = 0; d < 5; ++d) {
        EXPECT_EQ(ranges[d].name, VString(names[d]));
        EXPECT_EQ(ranges[d].lower, 1.0);
        EXPECT_EQ(ranges[d].upper, uppers[d]);
        EXPECT_EQ(ranges[d].step, 1.0);
        EXPECT_TRUE(ranges[d].quantitative);
    }
    EXPECT_EQ(control.inq_search_method()->inq_no_dims(), 5);

    // 3.0 and 3.9 both select the third candidate of the 4.
    for (double value : {3.0, 3.9}) {
        // One flat point covers all objects in the order they were added: the first two numbers go
        // to a, the last three to b.
        const double point[] = {1.0, 2.0, value, 1.0, 5.0};
        EXPECT_TRUE(control.set_parameter_values(point));
        EXPECT_EQ(b.inq_parameters()[0].inq_state(), 3);
        // Candidate 3 of 1 to 4 is 3, candidate 1 of 11 is 11, and candidate 5 of 21 to 25 is 25.
        EXPECT_EQ(b.applied, std::vector<double>({3.0, 11.0, 25.0}));
        EXPECT_EQ(a.applied, std::vector<double>({1.0, 12.0}));
    }
}

TEST_F(VOptControlTest, EveryObjectIsWrittenAndAskedEvenAfterOneRefuses)
{
    VOptControl control;
    GridObject a("a", {3});
    GridObject b("b", {3});
    // Refuses the second of the candidates 1, 2 and 3.
    a.valid = [](const std::vector<double>& v) { return v[0] != 2.0; };
    control.add_opt_object(&a);
    control.add_opt_object(&b);
    const double point[] = {2.0, 3.0};
    // One refusal makes the whole combination invalid, yet the loop over the objects goes on.
    // Stopping early would leave b with the values of an earlier point.
    EXPECT_FALSE(control.set_parameter_values(point));
    EXPECT_EQ(b.applied, std::vector<double>({3.0}));
    EXPECT_EQ(b.applications, 1);
    EXPECT_EQ(b.validity_checks, 1);
    // A null point counts as valid and applies nothing, so the number of applications stays at 1.
    EXPECT_TRUE(control.set_parameter_values(nullptr));
    EXPECT_EQ(b.applications, 1);
}

TEST_F(VOptControlTest, InvalidCombinationsNeverReachTheOwnerAndCostNoIteration)
{
    GridObject object("obj", {5});
    // Candidates 1, 3 and 4 are refused.
    object.valid = [](const std::vector<double>& v) { return v[0] == 2.0 || v[0] == 5.0; };
    {
        VOptControl control;
        ASSERT_TRUE(read_text(control, "<optimiser method=\"brute\" max_iterations=\"100\"/>"));
        control.add_opt_object(&object);
        // Candidate 1 is refused inside get_first, which moves on to 2 by itself. The skipped
        // proposal is not counted, so the iteration is 1.
        ASSERT_TRUE(control.get_first());
        EXPECT_EQ(control.inq_iteration(), 1u);
        EXPECT_EQ(object.applied[0], 2.0);
        // Reports 0.25 for candidate 2, then passes over 3 and 4 and stops at 5, again for a
        // single iteration.
        ASSERT_TRUE(control.apply_next_candidate(0.25));
        EXPECT_EQ(control.inq_iteration(), 2u);
        EXPECT_EQ(object.applied[0], 5.0);
        // The report for the last candidate ends the search but still counts, which brings the
        // iteration to 3.
        EXPECT_FALSE(control.apply_next_candidate(0.5));
        EXPECT_EQ(control.inq_iteration(), 3u);
        EXPECT_EQ(control.inq_search_method()->inq_best_fitness(), 0.5);
    }
    // The search log, complete once the search is over, shows that the
    // method was told the worst float for each refused candidate.
    const QStringList logs = search_logs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(bytes_of(path(logs.front())), QByteArray("obj_p0\tFitness\n"
                                                       "1.000000   -340282346638528859811704183484516925440.000000\n"
                                                       "2.000000   0.250000\n"
                                                       "3.000000   -340282346638528859811704183484516925440.000000\n"
                                                       "4.000000   -340282346638528859811704183484516925440.000000\n"
                                                       "5.000000   0.500000\n"));
}

TEST_F(VOptControlTest, NoValidCombinationEndsTheSearch)
{
    struct Case {
        const char* method;
        unsigned int limit;
    };
    // Brute force runs out; a fixed point that is refused would be proposed
    // for ever, so its refusals are bounded by the limit.
    const Case cases[] = {{"brute", 10000u}, {"const", 50u}, {"random", 50u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        VOptControl control;
        ASSERT_TRUE(read_text(control, QByteArray("<optimiser method=\"") + c.method + "\" max_iterations=\"" +
                                           QByteArray::number(c.limit) + "\"/>"));
        GridObject object("obj", {3, 2});
        // Refuses everything, so get_first can never hand a combination to the owner.
        object.valid = [](const std::vector<double>&) { return false; };
        control.add_opt_object(&object);
        ReportCapture reports;
        EXPECT_FALSE(control.get_first());
        if (c.limit == 10000u) {
            // The grid has 3 x 2 = 6 combinations. Brute force tries each once and then ends,
            // which is a normal end and gives no report.
            EXPECT_EQ(object.applications, 6);
            EXPECT_TRUE(reports.none());
        } else {
            // These methods do not end by themselves, so the number of refused proposals, here 50,
            // equals the limit and the give-up is reported.
            EXPECT_EQ(object.applications, int(c.limit));
            EXPECT_EQ(reports.single(), QString("VOptControl::get_first -- no valid combination among %1 proposals\n")
                                            .arg(c.limit));
        }
    }
}

TEST_F(VOptControlTest, GetFirstWithoutObjectsIsReported)
{
    VOptControl control;
    ReportCapture reports;
    // Fails before anything is set up: no iteration is counted, no method is made and no log file
    // appears.
    EXPECT_FALSE(control.get_first());
    EXPECT_EQ(reports.single(), QString("VOptObject::get_first - There are no objects to optimise"));
    EXPECT_EQ(control.inq_iteration(), 0u);
    EXPECT_EQ(control.inq_search_method(), nullptr);
    EXPECT_TRUE(search_logs().isEmpty());
}

TEST_F(VOptControlTest, LimitOfOneIsReachedRightAfterGetFirst)
{
    VOptControl control;
    control.set_max_iterations(1);
    GridObject object("obj", {3});
    control.add_opt_object(&object);
    ASSERT_TRUE(control.get_first());
    // This message goes to standard output and not through the reports, so ReportCapture would not
    // show it.
    testing::internal::CaptureStdout();
    const bool reached = control.reached_max_iterations();
    std::fflush(stdout);
    EXPECT_TRUE(reached);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reached max iterations\n");

    // The limit is compared at each call, so raising it during a search takes effect at once:
    // iteration 1 is below 2, and nothing is printed.
    control.set_max_iterations(2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(control.reached_max_iterations());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(VOptControlTest, PrintParametersShowsEveryNameAndValue)
{
    VOptControl control;
    GridObject a("a", {2});
    GridObject b("b", {3, 2}, {2.0, 12.0});
    control.add_opt_object(&a);
    control.add_opt_object(&b);
    ASSERT_TRUE(control.get_first());
    // Created after get_first, so it holds just the lines of print_parameters. They show parameter
    // values, 12 for b_p1, and not the candidate number 2.
    ReportCapture reports;
    control.print_parameters();
    EXPECT_EQ(reports.texts(), QStringList({"Object 0, Param 0, name = a_p0, val = 1.000000\n",
                                            "Object 1, Param 0, name = b_p0, val = 2.000000\n",
                                            "Object 1, Param 1, name = b_p1, val = 12.000000\n"}));
}

TEST_F(VOptControlTest, PipelineDrivenBruteForceVisitsEveryCombinationOnce)
{
    // The initial values are given to show that plain "brute" ignores them: the first combination
    // expected is (1, 11) and not (2, 13).
    GridObject object("stage", {4, 5}, {2.0, 13.0});
    {
        VOptControl control;
        ASSERT_TRUE(read_text(control, "<optimiser method=\"brute\" max_iterations=\"10000\"/>"));
        control.add_opt_object(&object);
        ReportCapture reports;
        const Drive run = drive(control, object);
        EXPECT_FALSE(run.stopped_by_limit);
        std::vector<std::pair<double, double>> expected;
        // The last parameter turns fastest, which gives 4 x 5 = 20 combinations in a fixed order.
        for (int a = 1; a <= 4; ++a)
            for (int b = 11; b <= 15; ++b)
                expected.emplace_back(a, b);
        EXPECT_EQ(run.evaluated, expected);
        // One iteration for get_first and one for each of the 20 reports, the last of which ends
        // the search.
        EXPECT_EQ(control.inq_iteration(), 21u);
        EXPECT_EQ(control.inq_search_method()->inq_best_fitness(), 0.0);
        // The best point is kept as candidate numbers: the peak at (3, 14) is candidate 3 of the
        // first parameter and candidate 4 of 11 to 15.
        EXPECT_EQ(point_of(control.inq_search_method()->inq_best(), 2), std::vector<double>({3.0, 4.0}));
        EXPECT_EQ(control.inq_search_method()->inq_percent_done(), 100);
    }
    // The search log: the header and one line per evaluated combination.
    const QStringList logs = search_logs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(bytes_of(path(logs.front())).count('\n'), 21);
}

TEST_F(VOptControlTest, LimitOfTenLetsTheOwnerEvaluateNine)
{
    VOptControl control;
    ASSERT_TRUE(read_text(control, "<optimiser method=\"brute\" max_iterations=\"10\"/>"));
    GridObject object("stage", {4, 5});
    control.add_opt_object(&object);
    testing::internal::CaptureStdout();
    const Drive run = drive(control, object);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reached max iterations\n");
    EXPECT_TRUE(run.stopped_by_limit);
    ASSERT_EQ(run.evaluated.size(), 9u);
    // Index 8 is the ninth combination. Five belong to the first value 1, so this is the fourth
    // with the first value 2, whose second value is 14.
    EXPECT_EQ(run.evaluated[8], std::make_pair(2.0, 14.0));

    // Every other method is held to the same limit.
    for (int type : {1, 2, 3, 4}) {
        // Seeding anew for each type keeps random proposals repeatable and independent of the
        // types run before.
        VRandSeed(2);
        VOptControl other;
        other.set_method_type(type);
        other.set_max_iterations(10);
        GridObject o("stage", {4, 5});
        other.add_opt_object(&o);
        testing::internal::CaptureStdout();
        EXPECT_EQ(drive(other, o).evaluated.size(), 9u) << type;
        // Google Test allows one capture of standard output at a time, so this one has to be
        // closed before the next round opens another.
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(VOptControlTest, SaveAndLoadKeepMethodAndLimit)
{
    VOptControl control;
    ASSERT_TRUE(read_text(control, "<optimiser method=\"sa_init\" max_iterations=\"321\"/>"));
    ReportCapture reports;
    ASSERT_TRUE(control.save(VString(path("saved.xml"))));
    EXPECT_EQ(reports.single(), QString("Saving optimisation details"));
    VOptControl loaded;
    ASSERT_TRUE(loaded.LoadVOptControl(VString(path("saved.xml"))));
    EXPECT_EQ(loaded.inq_method_type(), 1);
    // The key "sa_init" is held as two settings, type 1 and the start flag, and both must survive
    // the round trip.
    EXPECT_TRUE(loaded.inq_start_from_initial());
    EXPECT_EQ(loaded.inq_max_iterations(), 321u);
}

TEST_F(VOptControlTest, SaveAndLoadTellWhenTheyFail)
{
    VOptControl control;
    ReportCapture reports;
    EXPECT_FALSE(control.save(VString(path("no/such/folder/saved.xml"))));

    reports.reset();
    VOptControl loaded;
    EXPECT_FALSE(loaded.LoadVOptControl(VString(path("missing.xml"))));
    // Looks for the message among all the texts, since the failed document load may add reports of
    // its own.
    EXPECT_TRUE(reports.texts().contains("VOptControl::LoadVOptControl - Could not load Xml document"))
        << reports.single().toStdString();

    // A document that holds no readable "optimiser" element is a failed load.
    put(path("other.xml"), "<optimiser method=\"simplex\" max_iterations=\"5\"/>");
    reports.reset();
    EXPECT_FALSE(loaded.LoadVOptControl(VString(path("other.xml"))));
    EXPECT_EQ(reports.single(), QString("VOptControl::read_from_xml -- could not read the method type\n"));
    EXPECT_EQ(loaded.inq_method_type(), 3);
    // A failed load is not without effect: the limit of 5 has been taken over although the method
    // was refused.
    EXPECT_EQ(loaded.inq_max_iterations(), 5u);
}

TEST_F(VOptControlTest, ResultLogGetsAHeaderOnceAndOneRowPerCall)
{
    VOptControl control;
    GridObject object("res", {3, 4}, {2.0, 14.0});
    control.add_opt_object(&object);
    ASSERT_TRUE(control.get_first());
    // The row holds candidate numbers, so the initial value 14 appears as 4, the fourth of 11 to
    // 14.
    ASSERT_TRUE(control.write_result_log(VString(path("results.txt")), 0.5));
    EXPECT_EQ(bytes_of(path("results.txt")), QByteArray("res_p0\tres_p1\tFitness\n"
                                                        "2.000000   4.000000   0.500000\n"));
    const double point[] = {3.0, 1.0};
    // No search step is involved. The next row simply follows the parameters now in force.
    control.set_parameter_values(point);
    ASSERT_TRUE(control.write_result_log(VString(path("results.txt")), -1.25));

    VFile file(VString(path("results.txt")), 4);
    std::vector<std::string> lines;
    VString line;
    while (file.read(line))
        lines.push_back(line.to_std_string());
    // The second call appends to the existing file and leaves out the header.
    EXPECT_EQ(lines, std::vector<std::string>({"res_p0\tres_p1\tFitness", "2.000000   4.000000   0.500000",
                                               "3.000000   1.000000   -1.250000"}));

    ReportCapture reports;
    EXPECT_FALSE(control.write_result_log(VString(path("no/such/folder/results.txt")), 1.0));
}

TEST_F(VOptControlTest, EachSearchStartsANewMethod)
{
    VOptControl control;
    control.set_method_type(0);
    GridObject object("obj", {2});
    control.add_opt_object(&object);
    ASSERT_TRUE(control.get_first());
    EXPECT_TRUE(control.apply_next_candidate(1.0));
    EXPECT_FALSE(control.apply_next_candidate(2.0));
    // Reporting after the end still returns false but is counted: get_first gives 1 and the three
    // reports bring it to 4.
    EXPECT_FALSE(control.apply_next_candidate(3.0));
    EXPECT_EQ(control.inq_iteration(), 4u);
    // The objects stay registered, while the iteration count and the method start afresh, so the
    // finished search does not block a new one.
    ASSERT_TRUE(control.get_first());
    EXPECT_EQ(control.inq_iteration(), 1u);
    EXPECT_EQ(object.applied[0], 1.0);
    EXPECT_NE(dynamic_cast<const VOptMethodBrute*>(control.inq_search_method()), nullptr);
}

TEST_F(VOptControlTest, SearchLogCanBeTurnedOff)
{
    VOptControl control;
    control.set_search_log(false);
    GridObject object("obj", {3});
    control.add_opt_object(&object);
    ASSERT_TRUE(control.get_first());
    EXPECT_TRUE(control.apply_next_candidate(1.0));
    EXPECT_FALSE(control.inq_search_method()->inq_is_log_open());
    EXPECT_TRUE(search_logs().isEmpty());

    // The setting is used when get_first makes the next method, so it does not open a log for the
    // search already running.
    control.set_search_log(true);
    ASSERT_TRUE(control.get_first());
    EXPECT_TRUE(control.inq_search_method()->inq_is_log_open());
    control.set_search_log(false);
    ASSERT_TRUE(control.get_first());
    // The one file comes from the second search. Turning the log off stops new files but leaves
    // existing ones alone.
    EXPECT_EQ(search_logs().size(), 1);
}
