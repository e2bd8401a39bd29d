// The application benchmarks' photo: a 6000 x 4000 JPEG made once per run
// from a Debian wallpaper (plasma-workspace-wallpapers, imagemagick).
#pragma once

#include "app/item/QmlVistelItem.h"

#include <QElapsedTimer>
#include <QString>

#include <vector>

class ImageToSelectionOp;
class OperationNet;
class PixelMapOperation;
class QmlVistelItem;
namespace benchmark {
class State;
}

// The photo's path, or an empty string when it cannot be made.
QString big_photo();
// Sets the data folder the built program reads (its own folder: the trained
// data with the face finder's cascades, the presets, the styles and skies
// beside it), as the program runs. The source tree's data/ lacks the
// cascades, which the build copies from opencv-data, and a segmentation
// opened over it reports its data as damaged.
void use_program_data();
// The photo's path with every kind registered and the program's data
// folder set, as the program runs; an empty string, the benchmark skipped
// with the reason, when the photo cannot be made.
QString big_photo_over_data(benchmark::State& state);
// The photo at source resized to width x height, a JPEG of quality 90 in a
// folder that lasts the run; an empty string when it cannot be made.
QString resized_photo(const QString& source, int width, int height);

// The photo opened once in an item for every benchmark of a run (the
// editor's cycles run on the calling thread), with every kind registered
// and the program's data folder; released with the application.
struct BenchSession {
    QmlVistelItem item;
    bool loaded = false;
    VistelEditor* editor() { return static_cast<VistelEditor*>(item.inq_vistel_editor()); }
};
// Null when the photo cannot be made or opened.
BenchSession* bench_session();
// Fit to a 1920 x 1080 window: 6000 x 4000 shown 1620 x 1080 (mip level 1).
void fit_view(QmlVistelItem& item, double x = 0.0);
// 100 %: the window shows 1920 x 1080 picture pixels at level 0.
void full_size_view(QmlVistelItem& item, double x = 0.0);
// Opens path (a photo or a project) in a fresh item fitted to the window,
// timed by bench::run_timed, until its view stands complete at the zoom's
// level: coarse first when the estimate says so, then refined.
void open_to_complete_view(benchmark::State& state, const QString& path);
// The milliseconds a step takes.
template <typename Step>
double timed_ms(Step&& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}
// A selection named name of picture from one of its channels (0 red, 1
// green, 2 blue), standing in for a labelled class.
ImageToSelectionOp* channel_selection(OperationNet* net, PixelMapOperation* picture, const QString& name, int channel);
// The processor time of the whole process so far, in ms.
double process_cpu_ms();
// The q-quantile (0 to 1) of a run's step times, by the nearest rank.
double percentile(std::vector<double> v, double q);
// A run's step times as counters: median and p90 in milliseconds, p90 in
// frames of 16.7 ms.
void report_steps(benchmark::State& state, const std::vector<double>& times);
// The editor's cycles run on this thread until its queue is empty and no
// refinement waits (at most 32), then the events the window would handle,
// deferred deletions included.
void run_cycles(QmlVistelItem& item);
// Runs the editor until it has rendered once more than passes (at most ten
// seconds).
void until_rendered(QmlVistelItem& item, int passes);
// Opens the 24-megapixel photo in item (every kind registered and the data
// folder set first) and, once its segmentation is ready, labels a Sky at the
// top and Water at the bottom; false, having said why, when it cannot.
bool open_labelled_photo(QmlVistelItem& item);
