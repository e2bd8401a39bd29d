// VOptControl: the overhead of the hyper-parameter search per candidate.
// Brute force over 1,000,000 combinations spread over twenty objects of
// three parameters (six parameters of ten candidates, the rest of one) with
// a trivial fitness, beside a plain loop that writes the same states with
// VOptParam::set_state, lets the same objects apply and check them and keeps
// the best; then the same with the search log, beside the loop writing the
// same lines with fprintf. One thread on both sides; the logs go to memory
// when the system offers it. Every line runs once untimed first; the
// searches keep their objects and state between iterations on both sides,
// and the logged lines both write a new file every iteration (removed
// untimed).
#include "bench/support/BenchPeer.h"

#include "vision/framework/optimise/VOptControl.h"
#include "vision/framework/optimise/VOptMethodBase.h"
#include "vision/framework/optimise/VOptObject.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr int object_count = 20;
constexpr int parameters_per_object = 3;
constexpr int dims = object_count * parameters_per_object;

// Three numeric parameters; the first of every third object but the last
// two offers ten candidates, so six in all.
class BenchObject : public VOptObject {
public:
    explicit BenchObject(int index) : wide(index % 3 == 0 && index < 18) {}

    VString inq_name() const override { return VString("object"); }
    int inq_no_opt_parameters() const override { return parameters_per_object; }
    bool SetOptParameters() override
    {
        for (int j = 0; j < parameters_per_object; ++j)
            parameters[size_t(j)].inq_value(settings[j]);
        return true;
    }
    bool is_valid_opt_parameters() const override { return settings[2] >= 0.0; }
    bool define_opt_parameters() override
    {
        for (int j = 0; j < parameters_per_object; ++j) {
            const int n = (j == 0 && wide) ? 10 : 1;
            std::vector<double> values;
            for (int k = 0; k < n; ++k)
                values.push_back(0.5 * double(k) + double(j));
            parameters[size_t(j)].set_values(VString("p%d", j), VArray(values), values.front());
        }
        return true;
    }
    double fitness() const { return settings[0] - 0.1 * settings[1]; }

    double settings[parameters_per_object] = {};

private:
    bool wide;
};

// The objects, registered with a control whose search runs from the lower
// corner over the whole space.
struct Search {
    Search()
    {
        for (int i = 0; i < object_count; ++i) {
            objects.push_back(std::make_unique<BenchObject>(i));
            control.add_opt_object(objects.back().get());
        }
        control.set_method_type(VOptMethodBruteType);
        control.set_start_from_initial(false);
        control.set_max_iterations(2000000);
    }
    double fitness() const
    {
        double sum = 0.0;
        for (const auto& o : objects)
            sum += o->fitness();
        return sum;
    }

    VOptControl control;
    std::vector<std::unique_ptr<BenchObject>> objects;
};

QTemporaryDir& scratch()
{
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QString("/dev/shm/vopt_bench-XXXXXX")
                                                      : QDir::tempPath() + "/vopt_bench-XXXXXX");
    return dir;
}

// The search as its owner drives it; the number of evaluations.
int64_t run_control(Search& s)
{
    int64_t evaluations = 0;
    if (!s.control.get_first() || s.control.reached_max_iterations())
        return evaluations;
    do {
        ++evaluations;
    } while (s.control.apply_next_candidate(s.fitness()) && !s.control.reached_max_iterations());
    return evaluations;
}

// The plain loop: an odometer over the candidate indices of every
// parameter, the same writes, checks and best point, and optionally the
// same log lines.
int64_t run_plain(Search& s, FILE* log)
{
    std::vector<VOptParam*> params;
    std::vector<int> sizes;
    for (const auto& o : s.objects)
        for (VOptParam& p : o->inq_parameters()) {
            params.push_back(&p);
            sizes.push_back(int(p.inq_no_values()));
        }
    if (log) {
        for (VOptParam* p : params)
            std::fprintf(log, "%s\t", p->inq_name().to_std_string().c_str());
        std::fprintf(log, "Fitness\n");
    }
    std::vector<int> state(params.size(), 1);
    std::vector<int> best_state(params.size(), 1);
    double best = -1e101;
    int64_t evaluations = 0;
    for (;;) {
        for (size_t d = 0; d < params.size(); ++d)
            params[d]->set_state(double(state[d]));
        bool valid = true;
        for (const auto& o : s.objects) {
            o->SetOptParameters();
            valid = o->is_valid_opt_parameters() && valid;
        }
        if (valid) {
            ++evaluations;
            const double f = s.fitness();
            if (log) {
                for (int v : state)
                    std::fprintf(log, "%6.6f   ", double(v));
                std::fprintf(log, "%6.6f\n", f);
            }
            if (f > best) {
                best = f;
                best_state = state;
            }
        }
        size_t d = params.size();
        while (d > 0 && ++state[d - 1] > sizes[d - 1])
            state[--d] = 1;
        if (d == 0)
            break;
    }
    benchmark::DoNotOptimize(best_state.data());
    return evaluations;
}

void remove_logs()
{
    QDir dir(scratch().path());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

void BM_VOptControlBrute(benchmark::State& state)
{
    Search s;
    s.control.set_search_log(false);
    int64_t evaluations = 0;
    bench::run_timed(state, [&] { evaluations = run_control(s); });
    state.counters["candidates"] = double(evaluations);
    state.SetItemsProcessed(state.iterations() * evaluations);
}

void BM_PlainLoopBrute(benchmark::State& state)
{
    Search s;
    int64_t evaluations = 0;
    bench::run_timed(state, [&] { evaluations = run_plain(s, nullptr); });
    state.counters["candidates"] = double(evaluations);
    state.SetItemsProcessed(state.iterations() * evaluations);
}

void BM_VOptControlBruteLogged(benchmark::State& state)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch().path());
    Search s;
    int64_t evaluations = 0;
    const auto step = [&] {
        evaluations = run_control(s);
        // The log is closed when the next search replaces the method: one
        // without a log, which costs a single candidate.
        s.control.set_search_log(false);
        s.control.get_first();
        s.control.set_search_log(true);
    };
    // Once untimed (bench::run_timed cannot pause the timing for the clean-up).
    step();
    remove_logs();
    for (auto _ : state) {
        step();
        state.PauseTiming();
        remove_logs();
        state.ResumeTiming();
    }
    QDir::setCurrent(previous);
    state.counters["candidates"] = double(evaluations);
    state.SetItemsProcessed(state.iterations() * evaluations);
}

void BM_PlainLoopBruteLogged(benchmark::State& state)
{
    Search s;
    const QByteArray name = QFile::encodeName(scratch().filePath("plain.txt"));
    int64_t evaluations = 0;
    const auto step = [&] {
        FILE* log = std::fopen(name.constData(), "w");
        evaluations = run_plain(s, log);
        std::fclose(log);
    };
    step();
    remove_logs();
    for (auto _ : state) {
        step();
        state.PauseTiming();
        remove_logs();
        state.ResumeTiming();
    }
    state.counters["candidates"] = double(evaluations);
    state.SetItemsProcessed(state.iterations() * evaluations);
}

}  // namespace

BENCHMARK(BM_VOptControlBrute)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainLoopBrute)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VOptControlBruteLogged)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainLoopBruteLogged)->Unit(benchmark::kMillisecond)->Iterations(2);
