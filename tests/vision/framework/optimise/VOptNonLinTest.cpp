// VOptNonLin: Rosenbrock minimisation beside a direct liblbfgs run, the
// result codes, progress lines, maximising, the L1 (sparse) variant, the
// supplied-derivative bookkeeping and the refused calls.
#include "vision/framework/optimise/VOptNonLin.h"

#include "vision/core/array/VArray.h"
#include "vision/framework/optimise/VOptNonLinParamBase.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The chained Rosenbrock function sum 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2
// and its gradient (two variables give the plain form).
double rosenbrock(const double* x, double* g, int n)
{
    double f = 0.0;
    if (g != nullptr)
        for (int i = 0; i < n; ++i)
            g[i] = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double t1 = 1.0 - x[i];
        const double t2 = x[i + 1] - x[i] * x[i];
        f += t1 * t1 + 100.0 * t2 * t2;
        if (g != nullptr) {
            g[i] += -2.0 * t1 - 400.0 * x[i] * t2;
            g[i + 1] += 200.0 * t2;
        }
    }
    return f;
}

std::vector<double> rosenbrock_start(int n)
{
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = i % 2 == 0 ? -1.2 : 1.0;
    return x;
}

// The variables are one column array; every point at which the cost is
// asked for is recorded.
class Rosenbrock : public VOptNonLin {
public:
    Rosenbrock(int n, bool analytic, int max_iterations = -1, int every = -1) : analytic(analytic)
    {
        const std::vector<double> start = rosenbrock_start(n);
        x = VArray(start.data(), n, 1);
        reset(max_iterations, every);
        add_parameter_array(&x, 0.0);
    }
    double compute_cost() override
    {
        if (analytic)
            visited.emplace_back(x.inq_data_ptr(), x.inq_data_ptr() + x.inq_count());
        return rosenbrock(x.inq_data_ptr(), nullptr, x.inq_count());
    }
    void compute_derivatives() override
    {
        if (!analytic)
            return;
        VArray g(x.inq_count(), 1);
        rosenbrock(x.inq_data_ptr(), g.inq_data_ptr(), x.inq_count());
        set_opt_param_derivative(0, g);
    }
    void set_step(double step) { fd_step = step; }

    VArray x;
    bool analytic;
    std::vector<std::vector<double>> visited;
};

struct DirectRun {
    std::vector<std::vector<double>> visited;
    std::vector<double> x;
    int code = 0;
};

lbfgsfloatval_t direct_evaluate(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, int n,
                                lbfgsfloatval_t)
{
    static_cast<DirectRun*>(instance)->visited.emplace_back(x, x + n);
    return rosenbrock(x, g, n);
}

int direct_progress(void*, const lbfgsfloatval_t*, const lbfgsfloatval_t*, lbfgsfloatval_t, lbfgsfloatval_t,
                    lbfgsfloatval_t, lbfgsfloatval_t, int, int, int)
{
    return 0;
}

DirectRun run_direct(int n, int max_iterations)
{
    DirectRun run;
    lbfgs_parameter_t settings;
    lbfgs_parameter_init(&settings);
    if (max_iterations != -1)
        settings.max_iterations = max_iterations;
    const std::vector<double> start = rosenbrock_start(n);
    lbfgsfloatval_t* x = lbfgs_malloc(n);
    for (int i = 0; i < n; ++i)
        x[i] = start[size_t(i)];
    lbfgsfloatval_t fx = 0.0;
    run.code = lbfgs(n, x, &fx, direct_evaluate, direct_progress, &run, &settings);
    run.x.assign(x, x + n);
    lbfgs_free(x);
    return run;
}

// One double, cost (x - 3)^2; the derivative can be given with the wrong
// sign, or not at all.
class Parabola : public VOptNonLin {
public:
    enum Derivative { none, right, wrong };
    Parabola(double start, Derivative d, int every = -1) : x(start), derivative(d)
    {
        reset(-1, every);
        add_parameter_double(&x, 0.0);
    }
    double compute_cost() override { return sign * (x - 3.0) * (x - 3.0); }
    void compute_derivatives() override
    {
        if (derivative == right)
            set_opt_param_derivative(0, sign * 2.0 * (x - 3.0));
        else if (derivative == wrong)
            set_opt_param_derivative(0, -sign * 2.0 * (x - 3.0));
    }
    double x;
    double sign = 1.0;
    Derivative derivative;
};

// The iteration numbers of the progress lines.
std::vector<int> progress_iterations(const QStringList& texts)
{
    std::vector<int> k;
    for (const QString& t : texts) {
        int i = 0;
        if (std::sscanf(t.toStdString().c_str(), "%d: fx = ", &i) == 1)
            k.push_back(i);
    }
    return k;
}

}  // namespace

TEST(VOptNonLin, RosenbrockReachesTheMinimumAsDirectLiblbfgs)
{
    for (int n : {2, 100}) {
        SCOPED_TRACE(n);
        Rosenbrock analytic(n, true);
        ReportCapture reports;
        EXPECT_EQ(analytic.minimise(), 0);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(analytic.x.inq(i), 1.0, 1e-5);
        // The same settings and callbacks visit exactly the same points.
        const DirectRun direct = run_direct(n, -1);
        EXPECT_EQ(direct.code, 0);
        ASSERT_EQ(analytic.visited.size(), direct.visited.size());
        EXPECT_EQ(analytic.visited, direct.visited);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(analytic.x.inq(i), direct.x[size_t(i)]);

        // Forward differences end at the same point, judged by the point:
        // their bias (half the step times the curvature) is kept below the
        // tolerance by a smaller step.
        Rosenbrock differenced(n, false);
        differenced.set_step(1e-9);
        differenced.minimise();
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(differenced.x.inq(i), 1.0, 1e-5);
    }
}

// Learners and handles are deleted through their bases.
static_assert(std::has_virtual_destructor<VOptNonLin>::value, "VOptNonLin needs a virtual destructor");
static_assert(std::has_virtual_destructor<VOptNonLinParamBase>::value, "handles need a virtual destructor");

TEST(VOptNonLin, ResetAndCopies)
{
    // Deleting a learner through the base frees its own members too (the
    // leak checker of the sanitiser build would see them otherwise).
    std::unique_ptr<VOptNonLin> owned(new Rosenbrock(100, true));
    EXPECT_EQ(owned->minimise(), 0);
    owned.reset();

    Rosenbrock r(2, true, 7, 3);
    EXPECT_EQ(r.inq_lbfgs_settings().max_iterations, 7);
    EXPECT_EQ(r.inq_print_every(), 3);
    EXPECT_EQ(r.inq_no_parameters(), 1);
    EXPECT_EQ(r.inq_no_variables(), 2);

    // The copy takes the settings, never the handles.
    const Rosenbrock copy(r);
    EXPECT_EQ(copy.inq_lbfgs_settings().max_iterations, 7);
    EXPECT_EQ(copy.inq_print_every(), 3);

    // reset(-1, -1): no limit, silent, no handles.
    EXPECT_TRUE(r.reset(-1, -1));
    EXPECT_EQ(r.inq_lbfgs_settings().max_iterations, 0);
    EXPECT_EQ(r.inq_print_every(), -1);
    EXPECT_EQ(r.inq_no_parameters(), 0);
    r.add_parameter_array(&r.x, 0.0);
    ReportCapture reports;
    EXPECT_EQ(r.minimise(), 0);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TEST(VOptNonLin, ProgressLines)
{
    // One line per iteration with 1; iteration 1 and every tenth with 10.
    Rosenbrock every(2, true, -1, 1);
    ReportCapture all;
    every.minimise();
    const std::vector<int> each = progress_iterations(all.texts());
    ASSERT_GT(each.size(), 20u);
    for (size_t i = 0; i < each.size(); ++i)
        EXPECT_EQ(each[i], int(i) + 1);

    Rosenbrock tenth(2, true, -1, 10);
    ReportCapture some;
    tenth.minimise();
    std::vector<int> expected = {1};
    for (int k = 10; k <= int(each.size()); k += 10)
        expected.push_back(k);
    EXPECT_EQ(progress_iterations(some.texts()), expected);
    ASSERT_FALSE(some.texts().isEmpty());
    EXPECT_TRUE(some.texts().front().contains(", xnorm = "));
    EXPECT_TRUE(some.texts().front().endsWith("\n"));
}

TEST(VOptNonLin, ResultCodes)
{
    // The iteration limit: 2 after its line, the last point written back.
    Rosenbrock limited(2, true, 3, -1);
    ReportCapture reports;
    EXPECT_EQ(limited.minimise(), 2);
    EXPECT_EQ(reports.single().toStdString(), "Reached maximum iterations\n");
    const DirectRun direct = run_direct(2, 3);
    EXPECT_EQ(direct.code, LBFGSERR_MAXIMUMITERATION);
    EXPECT_EQ(limited.x.inq(0), direct.x[0]);
    EXPECT_EQ(limited.x.inq(1), direct.x[1]);
    reports.reset();

    // A start at the minimum (liblbfgs's "already minimised", 2) succeeds.
    Parabola at_minimum(3.0, Parabola::right);
    EXPECT_EQ(at_minimum.minimise(), 0);
    EXPECT_EQ(at_minimum.x, 3.0);

    // A gradient of the wrong sign fails the line search: -1, the start kept.
    Parabola uphill(0.0, Parabola::wrong);
    EXPECT_EQ(uphill.minimise(), -1);
    EXPECT_EQ(uphill.x, 0.0);

    // No variables at all: liblbfgs refuses the run.
    Parabola empty(0.0, Parabola::none);
    empty.clear_parameters();
    EXPECT_EQ(empty.minimise(), -1);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TEST(VOptNonLin, MaximiseShowsTheObjectivesOwnValues)
{
    for (Parabola::Derivative d : {Parabola::none, Parabola::right}) {
        Parabola p(0.0, d, 1);
        p.sign = -1.0;  // -(x - 3)^2
        ReportCapture reports;
        EXPECT_EQ(p.maximise(), 0);
        EXPECT_NEAR(p.x, 3.0, 1e-4);
        ASSERT_FALSE(reports.texts().isEmpty());
        for (const QString& t : reports.texts()) {
            double fx = 1.0;
            ASSERT_EQ(std::sscanf(t.toStdString().c_str(), "%*d: fx = %lf", &fx), 1) << t.toStdString();
            EXPECT_LE(fx, 0.0) << t.toStdString();
        }
        // The next minimise runs in the usual direction again.
        p.sign = 1.0;
        p.reset(-1, -1);
        p.add_parameter_double(&p.x, 0.0);
        p.x = 0.0;
        EXPECT_EQ(p.minimise(), 0);
        EXPECT_NEAR(p.x, 3.0, 1e-4);
    }
}

namespace {

// Least squares over sparse coefficients a (L1 weight w): the cost is
// |A a - y|^2, the optimiser adds w sum |a|.
class SparseFit : public VOptNonLin {
public:
    SparseFit(const VArray& design, const VArray& targets, const VArray& start, double weight)
        : design(design), targets(targets), a(start)
    {
        reset(-1, -1);
        add_parameter_sprase(&a, weight);
    }
    double compute_cost() override
    {
        const VArray r = design * a - targets;
        double c = 0.0;
        for (int i = 0; i < r.inq_count(); ++i)
            c += r.inq(i) * r.inq(i);
        return c;
    }
    void compute_derivatives() override
    {
        const VArray r = design * a - targets;
        set_opt_param_derivative(0, design.inq_transpose() * r * 2.0);
    }
    VArray design, targets, a;
};

}  // namespace

TEST(VOptNonLin, SparseVariablesAllCarryTheL1Penalty)
{
    // One sparse variable: (a - 0.3)^2 + |a| is least at exactly 0.
    {
        SparseFit one(VArray::ones_array(1, 1, 1), VArray::ones_array(1, 1, 1) * 0.3, VArray::ones_array(1, 1, 1),
                      1.0);
        one.minimise();
        EXPECT_EQ(one.a.inq(0), 0.0);
        EXPECT_EQ(one.inq_lbfgs_settings().orthantwise_start, 0);
        EXPECT_EQ(one.inq_lbfgs_settings().orthantwise_end, 1);
    }
    // Four coefficients whose last is truly 0, its column correlated with
    // the first: the shrinking of the others would move an unpenalised last
    // coefficient off 0.
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    VArray design(30, 4);
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 3; ++c)
            design.set(r, c, normal(gen));
        design.set(r, 3, 0.8 * design.inq(r, 0) + 0.2 * normal(gen));
    }
    const double truth[] = {1.0, -2.0, 0.5, 0.0};
    const VArray targets = design * VArray(truth, 4, 1);
    SparseFit four(design, targets, VArray::ones_array(4, 1, 1), 2.0);
    four.minimise();
    EXPECT_EQ(four.a.inq(3), 0.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(four.a.inq(i), truth[i], 0.2);
    EXPECT_EQ(four.inq_lbfgs_settings().orthantwise_end, 4);
    EXPECT_EQ(four.inq_lbfgs_settings().linesearch, LBFGS_LINESEARCH_BACKTRACKING);
    EXPECT_EQ(four.inq_lbfgs_settings().orthantwise_c, 1.0);
    // The sparse handle leaves its array a column.
    EXPECT_EQ(four.a.inq_no_cols(), 1);

    // Five sparse elements: the L1 run is 0 .. 5; dense handles alone use
    // the default line search and no L1 term.
    SparseFit five(VArray::ones_array(1, 5, 1), VArray::ones_array(1, 1, 1), VArray::ones_array(5, 1, 1), 0.1);
    five.minimise();
    EXPECT_EQ(five.inq_lbfgs_settings().orthantwise_end, 5);
    Parabola dense(0.0, Parabola::right);
    dense.minimise();
    EXPECT_EQ(dense.inq_lbfgs_settings().orthantwise_c, 0.0);
    EXPECT_EQ(dense.inq_lbfgs_settings().orthantwise_end, 0);
    EXPECT_EQ(dense.inq_lbfgs_settings().linesearch, LBFGS_LINESEARCH_DEFAULT);
}

TEST(VOptNonLin, SparseWeightsThatCannotScaleTheVariablesAreRefused)
{
    // The variables are the elements times the weight: a zero weight would
    // read every element back as NaN after a run reported as a success.
    for (const double weight : {0.0, -0.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(weight);
        ReportCapture reports;
        SparseFit fit(VArray::ones_array(1, 1, 1), VArray::ones_array(1, 1, 1) * 0.3, VArray::ones_array(1, 1, 1),
                      weight);
        EXPECT_EQ(reports.single().toStdString(),
                  "VOptNonLin::add_parameter_sprase -- the weight must be finite and not zero\n");
        EXPECT_EQ(fit.inq_no_parameters(), 0);
        EXPECT_NE(fit.minimise(), 0);
        EXPECT_EQ(fit.a.inq(0), 1.0);
    }
    // A negative weight is a penalty like any other.
    SparseFit negative(VArray::ones_array(1, 1, 1), VArray::ones_array(1, 1, 1) * 0.3, VArray::ones_array(1, 1, 1),
                       -1.0);
    EXPECT_EQ(negative.inq_no_parameters(), 1);
    negative.minimise();
    EXPECT_EQ(negative.a.inq(0), 0.0);
}

namespace {

// Two parameters: the first with a supplied derivative, the second
// differenced. Records whether any flag was still set when the hook ran.
class Mixed : public VOptNonLin {
public:
    Mixed()
    {
        reset(-1, -1);
        add_parameter_double(&a, 0.5);
        add_parameter_array(&b, 0.0);
    }
    double compute_cost() override { return (a - 1.0) * (a - 1.0) + (b.inq(0) - 2.0) * (b.inq(0) - 2.0); }
    void compute_derivatives() override
    {
        ++calls;
        for (const VOptNonLinParamBase* p : parameters)
            stale_flag = stale_flag || p->is_derivative_set();
        set_opt_param_derivative(0, 2.0 * (a - 1.0));
    }
    double a = 0.0;
    VArray b = VArray::zeros_array(1, 1, 1);
    int calls = 0;
    bool stale_flag = false;
};

}  // namespace

TEST(VOptNonLin, SuppliedAndDifferencedParametersTogether)
{
    Mixed m;
    EXPECT_EQ(m.minimise(), 0);
    EXPECT_GT(m.calls, 1);
    EXPECT_FALSE(m.stale_flag);
    // (a - 1)^2 + 0.5 a^2 is least at 2/3; b at 2.
    EXPECT_NEAR(m.a, 2.0 / 3.0, 1e-5);
    EXPECT_NEAR(m.b.inq(0), 2.0, 1e-5);
    EXPECT_DOUBLE_EQ(m.inq_total_cost(), m.compute_cost() + 0.5 * m.a * m.a);
}

TEST(VOptNonLin, RefusedCalls)
{
    Mixed m;
    ReportCapture reports;
    // A sparse parameter after a dense one is refused.
    VArray sparse = VArray::ones_array(3, 1, 1);
    m.add_parameter_sprase(&sparse, 1.0);
    EXPECT_EQ(reports.single().toStdString(),
              "VOptNonLin::add_parameter_sprase -- must add all sparse parameters before non-sparse ones\n");
    EXPECT_EQ(m.inq_no_parameters(), 2);
    reports.reset();

    // An index equal to the number of parameters: reported, nothing written.
    double value = 42.0;
    m.inq_opt_param(2, value);
    EXPECT_EQ(reports.single().toStdString(), "VOptNonLin::inq_opt_param -- parameter out of bounds\n");
    EXPECT_EQ(value, 42.0);
    reports.reset();
    m.set_opt_param_derivative(5, 1.0);
    EXPECT_EQ(reports.single().toStdString(), "VOptNonLin::inq_opt_param -- parameter out of bounds\n");
    reports.reset();

    // In range, of the right kind, the value comes out.
    m.a = 0.25;
    m.inq_opt_param(0, value);
    EXPECT_EQ(value, 0.25);
    VArray b;
    m.inq_opt_param(1, b);
    EXPECT_TRUE(b.inq_is_equal(m.b));
    EXPECT_TRUE(reports.none());
}

TEST(VOptNonLin, DerivativeOfTheWrongSizeFallsBackToDifferences)
{
    // A two-element derivative for a one-variable handle is reported and
    // replaced by forward differences; nothing is written past the run.
    class Oversized : public Parabola {
    public:
        Oversized() : Parabola(0.0, none) {}
        void compute_derivatives() override
        {
            const double d[2] = {2.0 * (x - 3.0), 7.0};
            set_opt_param_derivative(0, VArray(d, 2, 1));
        }
    } p;
    ReportCapture reports;
    EXPECT_EQ(p.minimise(), 0);
    EXPECT_NEAR(p.x, 3.0, 1e-4);
    ASSERT_FALSE(reports.texts().isEmpty());
    EXPECT_EQ(reports.texts().front().toStdString(),
              "VOptNonLin::fill_gradient -- the derivative of parameter 0 has 2 elements, not 1\n");
}
