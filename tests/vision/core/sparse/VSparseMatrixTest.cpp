// VSparseMatrix: entries and their duplicates, the direct and the
// Gauss-Seidel solves, sorting, and the dense conversions; a 2-D Poisson
// system against Eigen's SimplicialLDLT.
#include "vision/core/sparse/VSparseMatrix.h"

#include "vision/core/array/VArray.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// The 2 x 2 system with x = (1/11, 7/11).
VSparseMatrix small_system()
{
    VSparseMatrix a(2);
    a.set(0, 0, 4.0);
    a.set(0, 1, 1.0);
    a.set(1, 0, 1.0);
    a.set(1, 1, 3.0);
    return a;
}

// The 5-point Laplacian on an n x n grid with Dirichlet borders, the
// diagonal gathered through add (first add appends, the rest accumulate).
VSparseMatrix poisson(int n)
{
    VSparseMatrix a(n * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const int i = r * n + c;
            for (int k = 0; k < 4; ++k)
                a.add(i, i, 1.0);
            if (r > 0)
                a.set(i, i - n, -1.0);
            if (r < n - 1)
                a.set(i, i + n, -1.0);
            if (c > 0)
                a.set(i, i - 1, -1.0);
            if (c < n - 1)
                a.set(i, i + 1, -1.0);
        }
    return a;
}

}  // namespace

TEST(VSparseMatrix, EntriesAndDuplicates)
{
    VSparseMatrix a(3);
    a.set(0, 0, 0.0);
    EXPECT_EQ(a.inq_no_entries(), 0);
    a.set(1, 1, 2.0);
    a.set(1, 1, 2.0);
    EXPECT_EQ(a.inq_no_entries(), 2);
    EXPECT_EQ(a.inq(1, 1), 2.0);  // the first entry
    a.add(1, 1, 1.0);             // only the first entry changes
    EXPECT_EQ(a.inq(1, 1), 3.0);
    EXPECT_EQ(a.to_v_array().inq(1, 1), 2.0);  // the last entry wins
    EXPECT_EQ(VArray(a).inq(1, 1), 2.0);

    a.set(unsigned(7), 5.0);
    EXPECT_EQ(a.inq(2, 1), 5.0);
    EXPECT_EQ(a.inq(unsigned(7)), 5.0);
    a.add(2, 1, -5.0);  // reaching exactly 0 erases the entry
    EXPECT_EQ(a.inq(2, 1), 0.0);
    EXPECT_EQ(a.inq_no_entries(), 2);
    a.add(0, 2, 0.0);  // nothing to add to and nothing to store
    EXPECT_EQ(a.inq_no_entries(), 2);
    a.add(0, 2, 4.0);
    EXPECT_EQ(a.inq_no_entries(), 3);
    EXPECT_EQ(a.inq_row_indices().back(), 0);
    EXPECT_EQ(a.inq_col_indices().back(), 2);

    VSparseMatrix b(2);
    b.set(1, 1, 2.0);
    b.add(1, 1, -2.0);
    EXPECT_EQ(b.inq_no_entries(), 0);
    EXPECT_EQ(b.inq(1, 1), 0.0);
}

TEST(VSparseMatrix, IndexErrors)
{
    VSparseMatrix a(2, 3);
    ReportCapture reports;
    a.set(2, 0, 1.0);
    a.set(0, -1, 1.0);
    a.set(unsigned(6), 1.0);
    EXPECT_EQ(reports.texts(), QStringList({"VSparseMatrix::set -- index out of range\n",
                                            "VSparseMatrix::set -- index out of range\n",
                                            "VSparseMatrix::set -- index out of range\n"}));
    reports.reset();
    a.add(0, 3, 1.0);
    EXPECT_EQ(reports.single(), "VSparseMatrix::add -- index out of range\n");
    reports.reset();
    EXPECT_EQ(a.inq(-1, 0), -1.0);
    EXPECT_EQ(reports.single(), "VSparseMatrix::inq -- index out of range\n");
    EXPECT_EQ(a.inq_no_entries(), 0);
}

TEST(VSparseMatrix, DenseConversions)
{
    const VArray dense = matrix(2, 3, {0, 5, 0, 7, 0, 9});
    const VSparseMatrix s(dense);
    EXPECT_EQ(s.inq_no_rows(), 2);
    EXPECT_EQ(s.inq_no_cols(), 3);
    EXPECT_EQ(s.inq_row_indices(), std::vector<int>({0, 1, 1}));
    EXPECT_EQ(s.inq_col_indices(), std::vector<int>({1, 0, 2}));
    EXPECT_EQ(s.inq_values(), std::vector<double>({5, 7, 9}));
    EXPECT_EQ(values_of(VArray(s)), values_of(dense));
    EXPECT_EQ(VArray(s).inq_no_rows(), 2);
}

TEST(VSparseMatrix, SortsByRowOrColumn)
{
    VSparseMatrix a(3, 4);
    a.set(2, 0, 1.0);
    a.set(0, 3, 2.0);
    a.set(1, 1, 3.0);
    a.set(0, 1, 4.0);
    a.sort_row_major();
    EXPECT_EQ(a.inq_values(), std::vector<double>({4, 2, 3, 1}));
    EXPECT_EQ(a.inq_row_indices(), std::vector<int>({0, 0, 1, 2}));
    a.sort_col_major();
    EXPECT_EQ(a.inq_values(), std::vector<double>({1, 4, 3, 2}));
    EXPECT_EQ(a.inq_col_indices(), std::vector<int>({0, 1, 1, 3}));
}

TEST(VSparseMatrix, DirectSolve)
{
    const VArray x = small_system().solve_equations(column({1, 2}));
    ASSERT_EQ(x.inq_no_rows(), 2);
    EXPECT_NEAR(x.inq(0), 1.0 / 11, 1e-15);
    EXPECT_NEAR(x.inq(1), 7.0 / 11, 1e-15);

    // Duplicates are summed: 2 + 2 on the diagonal.
    VSparseMatrix d(2);
    d.set(0, 0, 1.0);
    d.set(1, 1, 2.0);
    d.set(1, 1, 2.0);
    EXPECT_EQ(values_of(d.solve_equations(column({1, 8}))), std::vector<double>({1, 2}));

    ReportCapture reports;
    for (const VArray& b : {column({1, 2, 3}), row({1, 2})}) {
        reports.reset();
        EXPECT_TRUE(small_system().solve_equations(b).inq_is_empty());
        EXPECT_EQ(reports.single(),
                  "VSparseMatrix::solve_equations -- the right hand side does not match the number of equations");
    }
    reports.reset();
    EXPECT_TRUE(VSparseMatrix(2, 3).solve_equations(column({1, 2})).inq_is_empty());
    EXPECT_EQ(reports.single(), "VSparseMatrix::solve_equations -- the matrix must be square\n");
    reports.reset();
    VSparseMatrix singular(2);
    singular.set(0, 0, 1.0);
    EXPECT_TRUE(singular.solve_equations(column({1, 2})).inq_is_empty());
    EXPECT_TRUE(reports.none());
}

TEST(VSparseMatrix, PoissonAgainstSimplicialLdlt)
{
    const int n = 64;
    const VSparseMatrix a = poisson(n);
    const VArray b = random_cube(n * n, 1, 1, 91u);
    const VArray x = a.solve_equations(b);
    ASSERT_EQ(x.inq_no_rows(), n * n);

    std::vector<Eigen::Triplet<double>> triplets;
    for (int k = 0; k < a.inq_no_entries(); ++k)
        triplets.emplace_back(a.inq_row_indices()[size_t(k)], a.inq_col_indices()[size_t(k)],
                              a.inq_values()[size_t(k)]);
    Eigen::SparseMatrix<double> e(n * n, n * n);
    e.setFromTriplets(triplets.begin(), triplets.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(e);
    ASSERT_EQ(ldlt.info(), Eigen::Success);
    const Eigen::VectorXd expected = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.inq_data_ptr(), n * n));
    const Eigen::Map<const Eigen::VectorXd> got(x.inq_data_ptr(), n * n);
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-10);
}

TEST(VSparseMatrix, GaussSeidel)
{
    // The first sweep's squared changes, 1/16 + 49/144, are below 1: it stops.
    VSparseMatrix a = small_system();
    const VArray x = a.solve_equations_GaussSeidel(column({1, 2}), VArray(), 1.0);
    ASSERT_EQ(x.inq_no_rows(), 2);
    EXPECT_DOUBLE_EQ(x.inq(0), 0.25);
    EXPECT_DOUBLE_EQ(x.inq(1), 7.0 / 12);

    // From a far start it sweeps on until a sweep changes little, with the
    // entries sorted by row as a side effect.
    VSparseMatrix c(2);
    c.set(1, 1, 3.0);
    c.set(1, 0, 1.0);
    c.set(0, 1, 1.0);
    c.set(0, 0, 4.0);
    const VArray far = c.solve_equations_GaussSeidel(column({1, 2}), column({100, -100}), 1.0);
    EXPECT_NEAR(far.inq(0), 1.0 / 11, 0.1);
    EXPECT_NEAR(far.inq(1), 7.0 / 11, 0.1);
    EXPECT_EQ(c.inq_row_indices(), std::vector<int>({0, 0, 1, 1}));

    // A short start seeds only its own values; nothing beyond it is touched.
    const VArray seeded = small_system().solve_equations_GaussSeidel(column({1, 2}), column({0.5}), 1.0);
    ASSERT_EQ(seeded.inq_no_rows(), 2);
    EXPECT_DOUBLE_EQ(seeded.inq(0), 0.25);
    EXPECT_DOUBLE_EQ(seeded.inq(1), 7.0 / 12);

    ReportCapture reports;
    EXPECT_TRUE(VSparseMatrix(2, 3).solve_equations_GaussSeidel(column({1, 2}), VArray(), 1.0).inq_is_empty());
    EXPECT_EQ(reports.single(), "VSparseMatrix::solve_equations_GaussSeidel -- matrix should be square");
    reports.reset();
    EXPECT_TRUE(a.solve_equations_GaussSeidel(column({1, 2, 3}), VArray(), 1.0).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VSparseMatrix::solve_equations_GaussSeidel -- the right hand side does not match the number of "
              "equations");
}

// A zero on the diagonal stops at the first non-finite value with a report,
// instead of running every sweep on NaN.
TEST(VSparseMatrix, GaussSeidelStopsOnNonFiniteValues)
{
    VSparseMatrix zero_diagonal(2);
    zero_diagonal.set(0, 1, 1.0);
    zero_diagonal.set(1, 0, 1.0);
    VSparseMatrix diverging(2);  // not diagonally dominant: the sweeps grow
    diverging.set(0, 0, 1.0);
    diverging.set(0, 1, 10.0);
    diverging.set(1, 0, 10.0);
    diverging.set(1, 1, 1.0);
    // The report names the sweep it stopped in: the steps taken, where a
    // solver that ran on would take all its million sweeps. The zero
    // diagonal divides by zero in the first row of the first sweep; the
    // diverging pair grows about a hundredfold a sweep (1, 81, 8101, ...
    // for the first unknown), so it leaves the doubles' range (10^308)
    // within some 160 sweeps.
    const struct {
        VSparseMatrix* matrix;
        int first_sweep, last_sweep;
    } cases[] = {{&zero_diagonal, 1, 1}, {&diverging, 140, 170}};
    for (const auto& c : cases) {
        ReportCapture reports;
        EXPECT_TRUE(c.matrix->solve_equations_GaussSeidel(column({1, 2}), VArray(), 1.0).inq_is_empty());
        ASSERT_EQ(reports.texts().size(), 1);
        const QString report = reports.single();
        EXPECT_TRUE(report.startsWith(
            "VSparseMatrix::solve_equations_GaussSeidel -- the iteration gave a value that is not finite"));
        const QRegularExpressionMatch sweep = QRegularExpression("sweep (\\d+)\\)").match(report);
        ASSERT_TRUE(sweep.hasMatch()) << report.toStdString();
        EXPECT_GE(sweep.captured(1).toInt(), c.first_sweep) << report.toStdString();
        EXPECT_LE(sweep.captured(1).toInt(), c.last_sweep) << report.toStdString();
    }
}
