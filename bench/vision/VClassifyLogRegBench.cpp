// Logistic regression beside its peers: training on 20,000 synthetic
// 105-dimensional vectors (the segmentation's descriptor length) against the
// same method done plainly, liblbfgs on the same objective (standardised
// columns, the same L2 penalty, start and iteration limit) with the data
// terms as Eigen products, with the log-likelihood each reaches as a
// counter. cv::ml::LogisticRegression (fixed-rate batch gradient descent)
// stays as a reference for the likelihood a different method reaches in
// the same iterations, not as a speed peer. And classify_one over 1,000,000
// columns against the same weights applied by one Eigen matrix-vector
// product per block of columns (and the same logistic). Everything runs on
// one thread.
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/learning/classify/VClassifyLogReg.h"

#include "bench/support/BenchPeer.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <lbfgs.h>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int dimensions = 105;
constexpr int training_samples = 20000;
constexpr int block_columns = 2000;  // about the superpixels of one photo
constexpr int blocks = 500;          // 1,000,000 columns classified per iteration
constexpr int iterations = 300;
// Ours minimises -sum log p + c sum r^2; OpenCV (its lambda fixed at 1)
// minimises (1/m)(-sum log p) + (1/(2m)) sum theta^2: the same for c = 0.5.
constexpr double regularisation = 0.5;

struct TrainingSet {
    VArray data;    // D x N
    VArray labels;  // 1 x N
    cv::Mat cv_data;    // N x D, float
    cv::Mat cv_labels;  // N x 1, float
};

const TrainingSet& training_set()
{
    static const TrainingSet set = [] {
        TrainingSet s;
        std::mt19937 generator(2024);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> truth(dimensions);
        for (double& w : truth)
            w = 0.3 * normal(generator);
        s.data.zeros(dimensions, training_samples);
        s.labels.zeros(1, training_samples);
        s.cv_data.create(training_samples, dimensions, CV_32F);
        s.cv_labels.create(training_samples, 1, CV_32F);
        for (int i = 0; i < training_samples; ++i) {
            double a = 0.2;
            for (int j = 0; j < dimensions; ++j) {
                // Rounded to float so that both sides see the same numbers.
                const double x = double(float(normal(generator)));
                s.data.set(j, i, x);
                s.cv_data.at<float>(i, j) = float(x);
                a += truth[size_t(j)] * x;
            }
            const double y = uniform(generator) < 1.0 / (1.0 + std::exp(-a)) ? 1.0 : 0.0;
            s.labels.set(i, y);
            s.cv_labels.at<float>(i, 0) = float(y);
        }
        return s;
    }();
    return set;
}

// The log-likelihood of the training labels under activations
// bias + sum_j w_j x_j.
double log_likelihood(double bias, const std::vector<double>& w)
{
    const TrainingSet& s = training_set();
    double sum = 0.0;
    for (int i = 0; i < training_samples; ++i) {
        double a = bias;
        for (int j = 0; j < dimensions; ++j)
            a += w[size_t(j)] * s.data.inq(j, i);
        const double p = 1.0 / (1.0 + std::exp(-a));
        sum += std::log(s.labels.inq(i) != 0.0 ? p : 1.0 - p);
    }
    return sum;
}

void single_thread()
{
    cv::setNumThreads(1);
    Eigen::setNbThreads(1);
}

void BM_VClassifyLogRegTrain(benchmark::State& state)
{
    single_thread();
    const TrainingSet& s = training_set();
    VClassifyLogReg model;
    model.set_opt_value(0, regularisation);
    model.set_opt_value(1, iterations);
    bench::run_timed(state, [&] {
        VRandSeed(1);
        model.train_classifier(s.data, s.labels, 2);
    });
    std::vector<double> w(dimensions);
    for (int j = 0; j < dimensions; ++j)
        w[size_t(j)] = model.inq_coefficients()[size_t(j)] * model.inq_scale()[size_t(j)];
    state.counters["log_likelihood"] = log_likelihood(model.inq_bias(), w);
}

// The objective ours minimises, over b and c with w_j = c_j / sd_j:
// -sum log p_i + r sum c_j^2, p clipped to [1e-6, 1 - 1e-6] in the cost as
// ours does.
struct PlainLogReg {
    using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    RowMatrix x;  // N x D
    Eigen::VectorXd y, scale, a, e;

    static lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* v, lbfgsfloatval_t* g, int n,
                                    lbfgsfloatval_t)
    {
        PlainLogReg& m = *static_cast<PlainLogReg*>(instance);
        const int d = n - 1;
        const Eigen::Map<const Eigen::VectorXd> c(v + 1, d);
        const Eigen::VectorXd w = m.scale.cwiseProduct(c);
        m.a.noalias() = m.x * w;
        m.a.array() += v[0];
        double cost = 0.0;
        for (Eigen::Index i = 0; i < m.a.size(); ++i) {
            const double s = 1.0 / (1.0 + std::exp(-m.a[i]));
            const double p = std::min(std::max(s, 0.000001), 0.999999);
            cost -= std::log(m.y[i] != 0.0 ? p : 1.0 - p);
            m.e[i] = s - m.y[i];
        }
        g[0] = m.e.sum();
        Eigen::Map<Eigen::VectorXd> gc(g + 1, d);
        gc.noalias() = m.x.transpose() * m.e;
        gc = gc.cwiseProduct(m.scale) + 2.0 * regularisation * c;
        return cost + regularisation * c.squaredNorm();
    }
};

void BM_LiblbfgsEigenLogRegTrain(benchmark::State& state)
{
    single_thread();
    const TrainingSet& s = training_set();
    PlainLogReg m;
    m.x.resize(training_samples, dimensions);
    m.y.resize(training_samples);
    for (int i = 0; i < training_samples; ++i) {
        m.y[i] = s.labels.inq(i);
        for (int j = 0; j < dimensions; ++j)
            m.x(i, j) = s.data.inq(j, i);
    }
    m.scale = ((m.x.rowwise() - m.x.colwise().mean()).colwise().squaredNorm() / double(training_samples))
                  .cwiseSqrt()
                  .cwiseInverse()
                  .transpose();
    m.a.resize(training_samples);
    m.e.resize(training_samples);
    lbfgs_parameter_t settings;
    lbfgs_parameter_init(&settings);
    settings.max_iterations = iterations;
    std::vector<double> v(dimensions + 1);
    double fx = 0.0;
    bench::run_timed(state, [&] {
        // Ours starts from the same kind of tiny random coefficients.
        VRandSeed(1);
        v[0] = 0.0;
        for (int j = 0; j < dimensions; ++j)
            v[size_t(j) + 1] = double(VRandRaw() % 255) * 0.002 / 255.0 - 0.001;
        lbfgs(dimensions + 1, v.data(), &fx, &PlainLogReg::evaluate, nullptr, &m, &settings);
    });
    std::vector<double> w(dimensions);
    for (int j = 0; j < dimensions; ++j)
        w[size_t(j)] = v[size_t(j) + 1] * m.scale[j];
    state.counters["log_likelihood"] = log_likelihood(v[0], w);
}

void BM_OpenCVLogisticRegressionTrain(benchmark::State& state)
{
    single_thread();
    const bench::PeerThreads serial(1);
    const TrainingSet& s = training_set();
    cv::Ptr<cv::ml::LogisticRegression> model;
    bench::run_timed(state, [&] {
        model = cv::ml::LogisticRegression::create();
        model->setLearningRate(1.0);
        model->setIterations(iterations);
        // Its default criterion also stops once theta moves by less than the
        // learning rate; the same iteration count as ours instead.
        model->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT, iterations, 0.0));
        model->setRegularization(cv::ml::LogisticRegression::REG_L2);
        model->setTrainMethod(cv::ml::LogisticRegression::BATCH);
        model->train(cv::ml::TrainData::create(s.cv_data, cv::ml::ROW_SAMPLE, s.cv_labels));
    });
    const cv::Mat theta = model->get_learnt_thetas();  // 1 x (D + 1), bias first
    std::vector<double> w(dimensions);
    for (int j = 0; j < dimensions; ++j)
        w[size_t(j)] = theta.at<float>(0, j + 1);
    state.counters["log_likelihood"] = log_likelihood(theta.at<float>(0, 0), w);
}

// A trained model and one block of columns to classify.
struct Classification {
    VClassifyLogReg model;
    std::vector<VArray> columns;
    Eigen::MatrixXd block;  // D x block_columns
    Eigen::VectorXd weights;
    double bias = 0.0;
};

const Classification& classification()
{
    static const Classification c = [] {
        Classification out;
        std::mt19937 generator(77);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::vector<double> coefficients(dimensions), scales(dimensions);
        for (int j = 0; j < dimensions; ++j) {
            coefficients[size_t(j)] = 0.3 * normal(generator);
            scales[size_t(j)] = 0.5 + std::abs(normal(generator));
        }
        out.bias = 0.1;
        out.model.set_model(out.bias, coefficients, scales);
        out.block.resize(dimensions, block_columns);
        out.weights.resize(dimensions);
        for (int j = 0; j < dimensions; ++j)
            out.weights(j) = scales[size_t(j)] * coefficients[size_t(j)];
        for (int i = 0; i < block_columns; ++i) {
            VArray column(dimensions, 1);
            for (int j = 0; j < dimensions; ++j) {
                const double x = normal(generator);
                column.set(j, x);
                out.block(j, i) = x;
            }
            out.columns.push_back(column);
        }
        return out;
    }();
    return c;
}

void BM_VClassifyLogRegClassifyOne(benchmark::State& state)
{
    single_thread();
    Classification& c = const_cast<Classification&>(classification());
    double sum = 0.0;
    bench::run_timed(state, [&] {
        sum = 0.0;
        for (int b = 0; b < blocks; ++b)
            for (const VArray& column : c.columns)
                sum += c.model.classify_one(column).inq(1);
        benchmark::DoNotOptimize(sum);
    });
    state.counters["mean_p"] = sum / (double(blocks) * block_columns);
    state.SetItemsProcessed(int64_t(state.iterations()) * blocks * block_columns);
}

void BM_EigenMatrixVectorLogistic(benchmark::State& state)
{
    single_thread();
    const Classification& c = classification();
    Eigen::VectorXd activations(block_columns), p(block_columns);
    double sum = 0.0;
    bench::run_timed(state, [&] {
        sum = 0.0;
        for (int b = 0; b < blocks; ++b) {
            activations.noalias() = c.block.transpose() * c.weights;
            p = ((-(activations.array() + c.bias)).exp() + 1.0).inverse().matrix();
            sum += p.sum();
        }
        benchmark::DoNotOptimize(sum);
    });
    state.counters["mean_p"] = sum / (double(blocks) * block_columns);
    state.SetItemsProcessed(int64_t(state.iterations()) * blocks * block_columns);
}

}  // namespace

BENCHMARK(BM_VClassifyLogRegTrain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LiblbfgsEigenLogRegTrain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenCVLogisticRegressionTrain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_VClassifyLogRegClassifyOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenMatrixVectorLogistic)->Unit(benchmark::kMillisecond);
