// k-means beside cv::kmeans from the same start, and the dictionary's word
// map with the pruned nearest-word search beside the exhaustive one, and
// the texton words of a real photo at the segmentation's working size.
#include "bench/support/BenchPeer.h"
#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/descriptors/words/VWordsTexton.h"
#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/framework/features/FeatureTestMembers.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

// Times k-means training against cv::kmeans, and accelerated nearest-word searches against the
// exhaustive one, with both sides of a pair working on the same input. The inputs come from
// fixture functions whose function-local static is built on the first call and then shared, so a
// benchmark fetches its fixture before bench::run_timed and the building stays out of the timed
// lambda. word_map_features draws on word_map_set_up, so the map and search benchmarks use one
// learned dictionary. Descriptors are state held by the words object: compute has to run on a
// picture before inq_descriptor can read its pixels.
constexpr int kmeans_dims = 17;
constexpr int kmeans_points = 100000;
constexpr int kmeans_clusters = 100;
constexpr int kmeans_rounds = 20;
constexpr unsigned kmeans_seed = 7;

// 100,000 points around 100 random centres, float-exact, so both sides see
// the same values.
struct KMeansData {
    VArray data;
    cv::Mat rows;
    cv::Mat start_labels;  // the nearest of the starting centres our training draws
};

const KMeansData& kmeans_data()
{
    static const KMeansData d = [] {
        KMeansData k;
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> centre(0.0f, 100.0f);
        std::normal_distribution<float> spread(0.0f, 8.0f);
        std::vector<float> centres(size_t(kmeans_clusters) * kmeans_dims);
        for (float& c : centres)
            c = centre(gen);
        // The two copies are transposed: the VArray holds one point per column (17 x 100000), the
        // cv::Mat one point per row, as cv::kmeans expects its samples. Hence the swapped indices
        // in the two writes below.
        k.data = VArray(kmeans_dims, kmeans_points);
        k.rows = cv::Mat(kmeans_points, kmeans_dims, CV_32F);
        for (int i = 0; i < kmeans_points; ++i) {
            // Points go round the centres in turn, so point 205 belongs to centre 5 and each
            // centre gets exactly 1000 points.
            const int c = i % kmeans_clusters;
            for (int r = 0; r < kmeans_dims; ++r) {
                const float v = centres[size_t(c) * kmeans_dims + r] + spread(gen);
                k.data.set(r, i, v);
                k.rows.at<float>(i, r) = v;
            }
        }
        VDimRedKMeans start;
        start.set_no_clusters(kmeans_clusters);
        // The generator is seeded right before initialise, just as the timed loop seeds it right
        // before train. A draw in between would shift the sequence, and the labels would no longer
        // stand for the same starting centres.
        VRandSeed(kmeans_seed);
        start.initialise(k.data);
        const VArray labels = start.inq_cluster_indices(k.data);
        // cv::kmeans takes initial labels as one 32-bit integer per sample, so the indices are
        // converted from the VArray's values.
        k.start_labels = cv::Mat(kmeans_points, 1, CV_32S);
        for (int i = 0; i < kmeans_points; ++i)
            k.start_labels.at<int>(i) = int(labels.inq(i));
        return k;
    }();
    return d;
}

void BM_KMeans100kInto100(benchmark::State& state)
{
    const KMeansData& d = kmeans_data();
    VDimRedKMeans k;
    k.set_no_clusters(kmeans_clusters);
    k.set_max_iterations(kmeans_rounds);
    bench::run_timed(state, [&] {
        VRandSeed(kmeans_seed);  // the same start every time
        benchmark::DoNotOptimize(k.train(d.data));
    });
}
// UseRealTime goes by wall-clock time. The default is the CPU time of the main thread, which would
// miss work done on other threads.
BENCHMARK(BM_KMeans100kInto100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KMeans100kInto100_OpenCV(benchmark::State& state)
{
    const KMeansData& d = kmeans_data();
    // A plain cv::Mat copy would share its pixels with the fixture, and cv::kmeans would then
    // write its result over the shared starting labels.
    cv::Mat labels = d.start_labels.clone();
    cv::Mat centres;
    bench::run_timed(state, [&] {
        // cv::kmeans overwrites the labels with its result, so they are put back before each run;
        // otherwise the second run would start from a finished clustering. The buffer already has
        // the right size and type, so nothing is allocated here.
        d.start_labels.copyTo(labels);
        // The supplied labels serve only the first attempt, so the attempt count stays at 1; a
        // further one would start from centres of OpenCV's own choosing. With MAX_ITER alone in
        // the criteria type, the 0.0 is not used as a threshold.
        benchmark::DoNotOptimize(cv::kmeans(d.rows, kmeans_clusters, labels,
                                            cv::TermCriteria(cv::TermCriteria::MAX_ITER, kmeans_rounds, 0.0), 1,
                                            cv::KMEANS_USE_INITIAL_LABELS, centres));
    });
}
BENCHMARK(BM_KMeans100kInto100_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 640 x 400 photo-like picture and a dictionary of 100 words over its
// colour and position.
struct WordMapSetUp {
    VArray image;
    std::unique_ptr<TestWords> words;
};

WordMapSetUp& word_map_set_up()
{
    static WordMapSetUp s = [] {
        WordMapSetUp w;
        w.image = VArray(400, 640, 3);
        // The modulo keeps values in 0 to 255 and the layers differ in slope. At x = 10, y = 20
        // the shared term is 200 % 37 = 15, so the layers get 10 + 120 + 15 = 145, 20 + 80 + 15 =
        // 115 and 30 + 40 + 15 = 85.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                for (int l = 0; l < 3; ++l)
                    w.image.set(y, x, l, double((x * (l + 1) + y * (3 - l) * 2 + (x * y) % 37) % 256));
        w.words = std::make_unique<TestWords>(100);
        w.words->set_no_training_examples(200000);  // a tenth of it: 20,000 pixels
        w.words->set_max_kmean_iterations(20);
        VRandSeed(1u);
        w.words->learn_dictionary_from_image(w.image);
        return w;
    }();
    return s;
}

void BM_WordMap640x400Pruned(benchmark::State& state)
{
    WordMapSetUp& s = word_map_set_up();
    VArray map;
    bench::run_timed(state, [&] { map = s.words->feature_map(s.image); });
}
BENCHMARK(BM_WordMap640x400Pruned)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same word map with every word found by the exhaustive search.
void BM_WordMap640x400Exhaustive(benchmark::State& state)
{
    WordMapSetUp& s = word_map_set_up();
    TestWords& w = *s.words;
    const int rows = s.image.inq_no_rows();
    const int cols = s.image.inq_no_cols();
    VArray map(rows, cols);
    // Holds the descriptors of one picture row, one pixel per column, and is refilled for each
    // row.
    VArray features(int(w.inq_descriptor_length()), cols);
    bench::run_timed(state, [&] {
        // This has to come before the inq_descriptor calls, and it is inside the lambda, so the
        // time covers the descriptors as well as the search.
        w.compute(s.image);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x)
                features.set_col(x, w.inq_descriptor(x, y));
            map.set_row(y, w.inq_kmeans().inq_cluster_indices(features));
        }
    });
}
BENCHMARK(BM_WordMap640x400Exhaustive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The searches alone, on every pixel's features of the same picture.
const VArray& word_map_features()
{
    static const VArray f = [] {
        WordMapSetUp& s = word_map_set_up();
        TestWords& w = *s.words;
        const int rows = s.image.inq_no_rows();
        const int cols = s.image.inq_no_cols();
        w.compute(s.image);
        VArray all(int(w.inq_descriptor_length()), rows * cols);
        // Pixels are laid out row by row: x = 5, y = 2 goes to column 5 + 2 * 640 = 1285 of the
        // 256,000.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                all.set_col(x + y * cols, w.inq_descriptor(x, y));
        return all;
    }();
    return f;
}

void BM_NearestWordPruned(benchmark::State& state)
{
    const VArray& f = word_map_features();
    const VDimRedKMeans& k = word_map_set_up().words->inq_kmeans();
    VArray words;
    bench::run_timed(state, [&] { words = k.inq_cluster_indices_accelerated(f); });
}
BENCHMARK(BM_NearestWordPruned)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the same features and the same k-means object as the pruned benchmark, so the two differ
// only in the search method called.
void BM_NearestWordExhaustive(benchmark::State& state)
{
    const VArray& f = word_map_features();
    const VDimRedKMeans& k = word_map_set_up().words->inq_kmeans();
    VArray words;
    bench::run_timed(state, [&] { words = k.inq_cluster_indices(f); });
}
BENCHMARK(BM_NearestWordExhaustive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The segmentation's texton words of a real photo at its working size (750
// wide): the committed dictionary, the filter bank's whitened responses of
// every pixel, one row per search as the word map runs them, all on the
// calling thread, so the time is the CPU the word map spends searching.
struct TextonSetUp {
    std::unique_ptr<VWordsTexton> words;
    std::vector<VArray> rows;  // 17 x 750 whitened responses per picture row
};

const TextonSetUp& texton_set_up()
{
    static const TextonSetUp s = [] {
        TextonSetUp t;
        t.words = std::make_unique<VWordsTexton>(100);
        // The result of loading is not looked at here; a dictionary that failed to load shows
        // later as empty cluster centres.
        t.words->load_dictionary_from_file(VString(std::string(inq_source_folder()) + "/data/VisionConfig/settings_trained_dict_VWordsTexton.bin"));
        VArray photo(VString(std::string(inq_source_folder()) + "/data/training/photos/EveningGlow.jpg"));
        photo.resize_image(750.0, 469.0);
        t.words->compute(photo);
        const VArray& mean = t.words->inq_whitening_means();
        const VArray& dev = t.words->inq_whitening_deviations();
        const int d = int(t.words->inq_descriptor_length());
        for (int y = 0; y < photo.inq_no_rows(); ++y) {
            VArray row(d, photo.inq_no_cols());
            for (int x = 0; x < photo.inq_no_cols(); ++x) {
                const VArray f = t.words->inq_descriptor(x, y);
                // Whitening subtracts the mean and divides by the deviation: a response of 3 with
                // mean 1 and deviation 0.5 becomes 4. A deviation of 0 is replaced by 1, which
                // avoids dividing by zero and leaves the plain difference, here 2.
                for (int r = 0; r < d; ++r)
                    row.set(r, x, (f.inq(r) - mean.inq(r)) / (dev.inq(r) != 0.0 ? dev.inq(r) : 1.0));
            }
            t.rows.push_back(std::move(row));
        }
        return t;
    }();
    return s;
}

void BM_TextonWordsEveningGlow750(benchmark::State& state)
{
    const TextonSetUp& s = texton_set_up();
    const VDimRedKMeans& k = s.words->inq_kmeans();
    // Without centres there would be no search to time. SkipWithError only marks the run as failed
    // and does not leave the function, so the return is needed.
    if (k.inq_cluster_centers().inq_is_empty()) {
        state.SkipWithError("the committed dictionary did not load");
        return;
    }
    bench::run_timed(state, [&] {
        for (const VArray& row : s.rows)
            benchmark::DoNotOptimize(k.project(row));
    });
}
BENCHMARK(BM_TextonWordsEveningGlow750)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs over the same whitened rows as the benchmark above, with inq_cluster_indices in place of
// project.
void BM_TextonWordsEveningGlow750Exhaustive(benchmark::State& state)
{
    const TextonSetUp& s = texton_set_up();
    const VDimRedKMeans& k = s.words->inq_kmeans();
    bench::run_timed(state, [&] {
        for (const VArray& row : s.rows)
            benchmark::DoNotOptimize(k.inq_cluster_indices(row));
    });
}
BENCHMARK(BM_TextonWordsEveningGlow750Exhaustive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
