// The memory the program holds at its peak over the 24-megapixel photo
// (6000 x 4000, 96,000,000 bytes as BGRA8), driven as the window drives it:
// the editor's cycles run on this thread.
// - ShownPhoto: the JPEG opened in a fresh item fitted to a 1920 x 1080
//   window until its view stands complete at level 1 and its segmentation
//   is ready (the editor opens it right after every photo); goal 1.5x.
// - ScenePath/{window,whole}: the same, then a Sky and a Water label
//   placed, the sections built as the window asks when labelling ends, and
//   the Sky section drawn at level 0, its masks asking for the full refine
//   first: window, the window at 100 % over the photo's middle (what the
//   user sees); whole, the section's output over the whole photo (what an
//   export draws, every operation of the chain keeping its full-size
//   output); goal 2.5x.
// The counters: peak_MB, the peak resident memory above what the process
// held before the open (memory freed by earlier lines returned first); x_bgra8,
// that peak over the BGRA8 size; held_MB, what is still resident above the
// start once the path is done, before the item goes; idle_held_MB, the same
// once the editor has sat idle after it (the heap's free pages given back,
// as a second's pause gives them in the window); pixel_maps_MB, the part
// of held_MB that the operations' pixel maps hold in memory (their mip levels
// and selection masks), the rest being what operations and the segmentation
// keep beside them. One iteration; run the
// line alone (--benchmark_filter) for a fresh process, as the program opens
// its first photo.
#include "bench/app/AppBenchPhoto.h"

#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionSky.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainerManager.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/foundation/support/PeakMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QCoreApplication>

namespace {

constexpr double photo_bgra8_bytes = 6000.0 * 4000.0 * 4.0;

// Opens the photo in item until the fit view stands complete at level 1 and
// the segmentation is ready; false when either never comes.
bool open_shown(QmlVistelItem& item, const QString& photo)
{
    item.load_image(photo);
    item.run_editor_cycle();
    fit_view(item);
    item.show_result();
    for (int i = 0; i < 8 && item.inq_last_level() != 1; ++i)
        item.run_editor_cycle();
    run_cycles(item);
    auto* editor = static_cast<VistelEditor*>(item.inq_vistel_editor());
    return item.inq_last_level() == 1 && editor && editor->is_segmentation_ready();
}

EditorSectionSky* sky_section(VistelEditor* editor)
{
    for (EditorSection* section : editor->inq_sections(false))
        if (auto* sky = dynamic_cast<EditorSectionSky*>(section))
            return sky;
    return nullptr;
}

// How the Sky section is drawn at level 0: the 1920 x 1080 window at 100 %
// (the whole chain the window shows, over the window's part of the photo),
// or the section's output over the whole photo, as an export draws it.
enum class SkyDraw { window, whole };

// A Sky and a Water label placed and the Sky section drawn at level 0;
// false when the section is not there or does not draw.
bool draw_sky_section(QmlVistelItem& item, SkyDraw how)
{
    auto* editor = static_cast<VistelEditor*>(item.inq_vistel_editor());
    const LabelSnapshot labels = editor->inq_label_snapshot();
    editor->add_label(labels.width / 2, labels.height / 6, QStringLiteral("Sky"));
    editor->add_label(labels.width / 2, labels.height * 5 / 6, QStringLiteral("Water"));
    run_cycles(item);
    // Leaving the labels for the sections, as the window does.
    item.pre_update_section_list();
    item.update_section_list();
    run_cycles(item);
    EditorSectionSky* sky = sky_section(editor);
    if (!sky)
        return false;
    if (how == SkyDraw::window) {
        full_size_view(item, 2000.0);
        item.show_result();
        for (int i = 0; i < 16 && item.inq_last_level() != 0; ++i)
            item.run_editor_cycle();
        run_cycles(item);
        return item.inq_last_level() == 0;
    }
    PixelMapOperation* out = sky->inq_output_op();
    const ZIntRect whole = out->inq_output_rect(0);
    ZVirtualGeneralPixelMap* drawn = editor->inq_main_net()->render_output(0, out, 0, OutputAreaMap(whole), nullptr);
    return drawn != nullptr && !whole.is_empty();
}

void peak_memory(benchmark::State& state, bool scene, SkyDraw how = SkyDraw::window)
{
    const QString photo = big_photo_over_data(state);
    if (photo.isEmpty())
        return;
    int64_t peak_kb = 0, held_kb = 0, idle_held_kb = 0, pixel_map_bytes = 0;
    const PixelMapContainerManager& containers = PixelMapContainerManager::inq_global();
    for (auto _ : state) {
        QmlVistelItem item;
        malloc_trim(0);
        const int64_t start_kb = test_memory::status_kb("VmRSS:");
        const int64_t start_pixel_map_bytes = containers.inq_total_bytes();
        const test_memory::PeakMemory memory;
        if (!open_shown(item, photo)) {
            state.SkipWithError("the photo was not shown with its segmentation ready");
            return;
        }
        if (scene && !draw_sky_section(item, how)) {
            state.SkipWithError("the Sky section did not draw");
            return;
        }
        peak_kb = memory.peak_above_start_kb();
        held_kb = test_memory::status_kb("VmRSS:") - start_kb;
        pixel_map_bytes = containers.inq_total_bytes() - start_pixel_map_bytes;
        item.set_give_back_pause_ms(0);
        item.run_editor_cycle();
        idle_held_kb = test_memory::status_kb("VmRSS:") - start_kb;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
    state.counters["x_bgra8"] = double(peak_kb) * 1024.0 / photo_bgra8_bytes;
    state.counters["held_MB"] = double(held_kb) / 1024.0;
    state.counters["idle_held_MB"] = double(idle_held_kb) / 1024.0;
    state.counters["pixel_maps_MB"] = double(pixel_map_bytes) / (1024.0 * 1024.0);
}

void BM_PeakMemory_ShownPhoto(benchmark::State& state)
{
    peak_memory(state, false);
}
BENCHMARK(BM_PeakMemory_ShownPhoto)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakMemory_ScenePath(benchmark::State& state, SkyDraw how)
{
    peak_memory(state, true, how);
}
BENCHMARK_CAPTURE(BM_PeakMemory_ScenePath, window, SkyDraw::window)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory_ScenePath, whole, SkyDraw::whole)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
