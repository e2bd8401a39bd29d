// The sparse solve of a 2-D Poisson system beside Eigen's SparseLU on the
// same triplets, the dense inverse beside Eigen's PartialPivLU, and the
// integral image beside cv::integral, on the same doubles.
#include "bench/support/BenchPeer.h"
#include "vision/core/array/VArray.h"
#include "vision/core/sparse/VSparseMatrix.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Times three library operations against Eigen or OpenCV: a sparse solve, a dense inverse and an
// integral image. The inputs are built before the timing by helpers that give the same result on
// each call, so the two benchmarks of a pair can build them separately and still work on equal
// values. The peers read VArray memory through Eigen maps or a cv::Mat header without copying, so
// the VArray has to outlive them.
constexpr int grid = 256;  // 65,536 unknowns

// The 5-point Laplacian with Dirichlet borders, as the coordinate list.
VSparseMatrix poisson_matrix()
{
    VSparseMatrix a(grid * grid);
    for (int r = 0; r < grid; ++r)
        for (int c = 0; c < grid; ++c) {
            // Unknowns are numbered row by row: r = 1, c = 2 is number 258, with neighbours 2 and
            // 514 above and below and 257 and 259 beside it.
            const int i = r * grid + c;
            a.set(i, i, 4.0);
            if (r > 0)
                a.set(i, i - grid, -1.0);
            if (r < grid - 1)
                a.set(i, i + grid, -1.0);
            // Without this check the first cell of a row would be coupled to the last cell of the
            // row before, which is a valid index but no neighbour.
            if (c > 0)
                a.set(i, i - 1, -1.0);
            if (c < grid - 1)
                a.set(i, i + 1, -1.0);
        }
    return a;
}

VArray random_array(int rows, int cols, double lo, double hi)
{
    // The generator is made afresh with a fixed seed, so calls with the same arguments return the
    // same array.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(lo, hi);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

void BM_VSparseMatrixSolvePoisson256(benchmark::State& state)
{
    const VSparseMatrix a = poisson_matrix();
    const VArray b = random_array(grid * grid, 1, -1.0, 1.0);
    bench::run_timed(state, [&] {
        VArray x = a.solve_equations(b);
        benchmark::DoNotOptimize(x.inq_data_ptr());
    });
}

// The peers run serial, as the library's Eigen calls do.
void BM_EigenSparseLUPoisson256(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const VSparseMatrix a = poisson_matrix();
    const VArray b = random_array(grid * grid, 1, -1.0, 1.0);
    std::vector<Eigen::Triplet<double>> triplets;
    for (int k = 0; k < a.inq_no_entries(); ++k)
        triplets.emplace_back(a.inq_row_indices()[size_t(k)], a.inq_col_indices()[size_t(k)],
                              a.inq_values()[size_t(k)]);
    const Eigen::Map<const Eigen::VectorXd> rhs(b.inq_data_ptr(), grid * grid);
    bench::run_timed(state, [&] {
        // Assembly, ordering, factorisation and solve are all timed, because the library's solve
        // also starts from the coordinate list.
        Eigen::SparseMatrix<double> m(grid * grid, grid * grid);
        m.setFromTriplets(triplets.begin(), triplets.end());
        Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
        lu.analyzePattern(m);
        lu.factorize(m);
        // The explicit vector type forces the solve to run; with auto this would be an unevaluated
        // expression.
        Eigen::VectorXd x = lu.solve(rhs);
        benchmark::DoNotOptimize(x.data());
    });
}

VArray inverse_input()
{
    VArray a = random_array(200, 200, -1.0, 1.0);
    // Diagonal entries end up between 9 and 11. The random part alone has eigenvalues up to about
    // sqrt(200 / 3) = 8.2 in size, so the shift of 10 keeps the matrix away from singular.
    a.add_to_diagonal(10.0);
    return a;
}

void BM_VArrayInverse200(benchmark::State& state)
{
    const VArray a = inverse_input();
    bench::run_timed(state, [&] {
        VArray inverse = a.inq_inverse();
        benchmark::DoNotOptimize(inverse.inq_data_ptr());
    });
}

void BM_EigenPartialPivLUInverse200(benchmark::State& state)
{
    Eigen::setNbThreads(1);
    const VArray a = inverse_input();
    // Eigen stores by columns unless told otherwise, so the map states RowMajor to read the
    // VArray's layout.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> m(
        a.inq_data_ptr(), 200, 200);
    bench::run_timed(state, [&] {
        Eigen::MatrixXd inverse = Eigen::PartialPivLU<Eigen::MatrixXd>(m).inverse();
        benchmark::DoNotOptimize(inverse.data());
    });
}

// 4000 x 3000: 3000 rows of 4000 columns. The in-place table starts from
// the same values each time; the copy back is not timed.
void BM_VArrayIntegralImage(benchmark::State& state)
{
    const VArray source = random_array(3000, 4000, 0.0, 255.0);
    VArray image = source;
    for (auto _ : state) {
        image.integral_image();
        benchmark::DoNotOptimize(image.inq_data_ptr());
        state.PauseTiming();
        image.set_data(source.inq_data_ptr());
        state.ResumeTiming();
    }
}

void BM_CvIntegral(benchmark::State& state)
{
    const VArray source = random_array(3000, 4000, 0.0, 255.0);
    // The header wraps the source without copying. The const_cast is needed because the
    // constructor takes a non-const pointer; cv::integral only reads its input.
    const cv::Mat m(3000, 4000, CV_64F, const_cast<double*>(source.inq_data_ptr()));
    // OpenCV's table has an extra row and column of zeros at the top and left. Allocating it here
    // keeps the allocation out of the timing.
    cv::Mat sum(3001, 4001, CV_64F);
    bench::run_timed(state, [&] {
        cv::integral(m, sum, CV_64F);
        benchmark::DoNotOptimize(sum.data);
    });
}

}  // namespace

BENCHMARK(BM_VSparseMatrixSolvePoisson256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenSparseLUPoisson256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VArrayInverse200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenPartialPivLUInverse200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VArrayIntegralImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvIntegral)->Unit(benchmark::kMillisecond);
