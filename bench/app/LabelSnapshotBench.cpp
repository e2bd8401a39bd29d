// The Scene step's queries: what the window asks about the labels (count,
// places, classes, colours, the highlight) answered from the editor's label
// snapshot, 1,000 at a time, beside the budget of one frame (16.7 ms). The
// photo carries 24 labels over the program's own trained data.
#include "bench/app/AppBenchPhoto.h"

#include "app/editor/VistelEditor.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "tests/support/SourceFolder.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <memory>

namespace {

void BM_ThousandLabelQueriesFromTheSnapshot(benchmark::State& state)
{
    const QString photo = inq_source_path("/data/examples/by_the_water.jpg");
    if (!QFile::exists(photo)) {
        state.SkipWithError("the example photo is missing");
        return;
    }
    register_all_ops();
    const ZFilePath previous = inq_data_directory();
    use_program_data();
    auto editor = std::make_unique<VistelEditor>(nullptr);
    editor->load(photo);
    editor->inq_source_image();
    editor->initialise_segmentation();
    const LabelSnapshot start = editor->inq_label_snapshot();
    if (!start.ready) {
        set_data_directory(previous);
        state.SkipWithError("the segmentation's data did not load");
        return;
    }
    const char* classes[] = {"Sky", "Water", "Tree", "Building", "Grass", "Rock"};
    for (int i = 0; i < 24; ++i)
        editor->add_label(start.width * (i % 6 + 1) / 8, start.height * (i / 6 + 1) / 6, QString::fromLatin1(classes[i % 6]));
    editor->select_label(3);
    for (auto _ : state) {
        int sum = 0;
        const int n = editor->inq_n_labels();
        for (int q = 0; q < 1000; q += 5) {
            const int k = q % n;
            sum += editor->inq_label_x_pos(k) + editor->inq_label_y_pos(k);
            sum += editor->inq_label_type(k).size();
            sum += editor->inq_label_colour(k).red();
            sum += editor->inq_label_higlighted(k) ? 1 : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    editor.reset();
    set_data_directory(previous);
}
BENCHMARK(BM_ThousandLabelQueriesFromTheSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
