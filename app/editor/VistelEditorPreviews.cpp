// Preset previews: while the editor thread is idle it renders, one per pass,
// a small picture of the photo with each preset applied. The preset goes to
// the preview sections, twins of the main sections that drive a copy of
// the edit chain in the Parallel net; the region around the section's
// subject is rendered at a coarse level; the preset is undone there again.
// The Parallel net follows the main net only when the main net changed
// (preview_net_stale), so a pass costs one small render.
//
// The picture: the render's pixel map turned into the display's 8-bit RGB32
// form (a 16-bit map keeps its high bytes, as the window's display does),
// between the preview width and twice that wide, in the region's
// proportions; QML scales it.
#include "app/editor/VistelEditor.h"

#include "app/editor/PresetPreviewImageProvider.h"
#include "app/item/DisplayImage.h"
#include "app/presets/PresetReader.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/PresetEntry.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "scene/segmentation/SegmentationOp.h"

#include <QMutexLocker>

#include <algorithm>
#include <new>

namespace {

// The level at which the subject's selection is measured.
constexpr int framing_level = 3;
// The share of the selection the framing holds.
constexpr double framing_mass = 0.99;

// The preview render gives way to whatever the editor thread is asked.
class PreviewWatch : public RenderProgress {
public:
    explicit PreviewWatch(const std::function<bool()>& check) : check(check) {}
    bool is_cancel_requested() override
    {
        if (!cancelled && check && check())
            cancelled = true;
        return cancelled;
    }
    void set_progress(double) override {}
    bool cancelled = false;

private:
    const std::function<bool()>& check;
};

} // namespace

void VistelEditor::set_preview_cancel_check(std::function<bool()> check)
{
    QMutexLocker lock(&editor_mutex);
    preview_cancel_check = std::move(check);
}

ZIntRect VistelEditor::fit_preview_region(ZIntRect region, const ZIntRect& full, int preview_width,
                                          int preview_height)
{
    if (preview_width <= 0 || preview_height <= 0 || full.is_empty())
        return ZIntRect();
    if (region.is_empty()) {
        region = full;
        region.inflate(-(full.inq_width() / 10));
    }
    const int w = region.inq_width();
    const int h = region.inq_height();
    if (w * preview_height > h * preview_width)
        region.inflate(ZIntPoint(0, (w * preview_height / preview_width - h) / 2));
    else
        region.inflate(ZIntPoint((h * preview_width / preview_height - w) / 2, 0));
    region.intersect(full);
    return region;
}

int VistelEditor::preview_level(int region_width, int preview_width)
{
    int level = 0;
    while (level < 30 && (region_width >> level) > 2 * preview_width)
        ++level;
    return level;
}

bool VistelEditor::frame_preview(EditorSection* section, ZIntRect& region, int& level)
{
    const int pw = preview_width;
    const int ph = preview_height;
    if (!segmentation_op || !main_net || pw <= 0 || ph <= 0)
        return false;
    ZVirtualGeneralPixelMap* segmentation = segmentation_op->inq_output(0);
    if (!segmentation)
        return false;
    const ZIntRect full = segmentation->inq_rect();
    ZIntRect subject;
    const int component = section ? section->inq_component_id() : 0;
    if (component != 0) {
        // Measured at the framing level itself, whatever finer levels other
        // renders left valid: a preset's frame stays the same from pass to
        // pass.
        const int coarse = std::max(0, std::min(framing_level, segmentation->inq_n_levels() - 1));
        const LockedPixelMap selection = main_net->render_to_pixel_map(coarse, segmentation_op, component);
        if (const ZGeneralPixelMap* map = selection.inq_map()) {
            subject = map->calc_mass_bounds(static_cast<float>(framing_mass));
            if (!subject.is_empty()) {
                subject.shift_left(coarse);
                subject.intersect(full);
                if (!subject.is_empty())
                    segmentation->expand_rect_to_level(subject, coarse);
            }
            if (!subject.is_empty())
                subject.inflate(subject.inq_height() / 20);
        }
    }
    region = fit_preview_region(subject, full, pw, ph);
    if (region.is_empty())
        return false;
    level = std::min(preview_level(region.inq_width(), pw), std::max(0, segmentation->inq_n_levels() - 1));
    segmentation->expand_rect_to_level(region, level);
    return !region.is_empty();
}

void VistelEditor::synchronise_preview_net()
{
    // Cleared before the copy: a change made while it runs marks the net
    // stale again and is copied on the next pass.
    preview_net_stale = false;
    const QList<EditorSection*> main_list = inq_sections(false);
    const QList<EditorSection*> twin_list = inq_sections(true);
    for (EditorSection* section : main_list)
        for (PresetEntry* entry : section->inq_presets())
            entry->invalidate_preview();
    sync_twin_wiring();
    preview_op_map.clear();
    preview_component_ids.clear();
    preview_component_names.clear();
    const QString main_name = QString::fromLatin1(main_net->inq_name());
    const QString preview_name = QString::fromLatin1(parallel_net->inq_name());
    const QMap<QString, int> ids = main_net->inq_component_ids();
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        QString name = it.key();
        int id = it.value();
        if (!main_name.isEmpty() && name.endsWith(main_name)) {
            name.remove(main_name);
            name += preview_name;
            id = parallel_net->inq_component_id(name);
        }
        preview_component_ids.insert(it.value(), id);
        preview_component_names.insert(it.key(), name);
    }
    main_net->map_matching_operations(main_chain_end, preview_chain_end, preview_op_map);
    for (int i = 0; i < main_list.size() && i < twin_list.size(); ++i) {
        const QList<PixelMapOperation*> mine = main_list[i]->inq_section_ops();
        const QList<PixelMapOperation*> theirs = twin_list[i]->inq_section_ops();
        for (int j = 0; j < mine.size() && j < theirs.size(); ++j)
            main_net->map_matching_operations(mine[j], theirs[j], preview_op_map);
    }
    for (auto it = preview_op_map.cbegin(); it != preview_op_map.cend(); ++it)
        it.value()->copy_mapped_from(it.key(), preview_op_map, &preview_component_ids, false,
                                     &preview_component_names);
    // The wiring steps above are no preset's to undo.
    parallel_net->clear_undo_stack();
    previews_complete = false;
    preview_failed_once.clear();
}

void VistelEditor::render_preset_previews()
{
    // Stand down while an edit is under way; QML hears it once.
    const auto stand_down = [this] {
        if (!previews_stood_down) {
            previews_stood_down = true;
            emit stop_preset_animation();
        }
    };
    {
        QMutexLocker lock(&editor_mutex);
        if (!main_net || !parallel_net)
            return;
        if (main_net->inq_open_group() || main_net->inq_macro_depth() > 0) {
            lock.unlock();
            stand_down();
            return;
        }
    }
    if (previews_held) {
        stand_down();
        return;
    }
    previews_stood_down = false;
    if (preview_width <= 0 || preview_height <= 0 || inq_n_sections() < 3)
        return;
    if (preview_net_stale) {
        QMutexLocker lock(&editor_mutex);
        if (!main_net || !main_chain_end || !preview_chain_end)
            return;
        synchronise_preview_net();
    }
    if (previews_complete)
        return;

    // The preset: the next request whose preview is missing, else the first
    // missing one in list order. Requests are taken before any editor lock.
    EditorSection* section = nullptr;
    PresetEntry* entry = nullptr;
    const QList<EditorSection*> main_list = inq_sections(false);
    for (;;) {
        const PreviewRequest request = PresetPreviewImageProvider::take_request();
        if (!request.section)
            break;
        // Only compared until it is known to be listed: it may be gone.
        if (!main_list.contains(request.section))
            continue;
        PresetEntry* asked = request.section->inq_preset(request.index);
        if (!asked)
            break;
        if (!asked->has_preview()) {
            section = request.section;
            entry = asked;
            break;
        }
    }
    for (int i = 0; !entry && i < main_list.size(); ++i)
        for (PresetEntry* candidate : main_list[i]->inq_presets())
            if (!candidate->has_preview()) {
                section = main_list[i];
                entry = candidate;
                break;
            }
    if (!entry) {
        previews_complete = true;
        emit all_presets_rendered();
        return;
    }

    QMutexLocker lock(&editor_mutex);
    if (!main_net || !parallel_net || !preview_chain_end)
        return;
    // The render-control values the main net carries.
    parallel_net->set_source_size_hint(main_net->inq_source_size_hint_width(),
                                       main_net->inq_source_size_hint_height());
    const bool global = dynamic_cast<EditorSectionGlobal*>(section) != nullptr;
    bool grouped = false;
    // The preset leaves the preview net again however the pass ends.
    struct GroupEnd {
        SecondaryOperationNet* net;
        bool& grouped;
        bool open = true;
        void close()
        {
            if (open) {
                open = false;
                grouped = net->end_group();
            }
        }
        ~GroupEnd()
        {
            close();
            if (grouped)
                net->undo();
        }
    } group_end{parallel_net, grouped};
    parallel_net->begin_group(QStringLiteral("preset"));
    if (global && entry->inq_name() == QLatin1String("Reset To Original")) {
        restore_initial_states(true);
    } else {
        // A preset that cannot be read shows whatever was applied of it.
        try {
            if (preset_name_problem(entry->inq_name()).isEmpty()) {
                const ZFilePath path = preset_file_path(section, entry->inq_name());
                if (global)
                    restore_initial_states(true);
                ZRFile file;
                if (file.open(path)) {
                    PresetReader reader(this, true);
                    reader.read_stream(file, true);
                }
            }
        } catch (...) {
        }
    }
    if (editor_interface)
        editor_interface->run_preset_queue();
    group_end.close();

    // A render that fails for good would fail on every idle pass: the
    // previews rest until the main net changes, and the log says why.
    const auto give_up = [&](const QString& why) {
        if (!why.isEmpty())
            qWarning("Preset preview of %s failed: %s", qUtf8Printable(entry->inq_name()), qUtf8Printable(why));
        previews_complete = true;
        stand_down();
    };
    QImage picture;
    bool framed = false;
    bool cancelled = false;
    try {
        picture = render_preview_picture(section, framed, cancelled);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const ZException& e) {
        give_up(e.inq_description().to_qstring());
        return;
    } catch (const std::exception& e) {
        give_up(QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        give_up(QStringLiteral("unknown error"));
        return;
    }
    if (!picture.isNull()) {
        preview_failed_once.remove(entry);
        section->set_preset_preview(entry, picture);
    } else if (!framed) {
        give_up(QString());
    } else if (!cancelled) {
        // A render that delivers nothing may have met the net in a state
        // of passing (an operation whose picture or layer is not made yet,
        // an output left half-written by a render given up before): the
        // preset is tried once more on a later pass, after whatever the
        // editor thread does between passes. Nothing the second time is a
        // failure.
        if (!preview_failed_once.contains(entry)) {
            preview_failed_once.insert(entry);
            return;
        }
        preview_failed_once.remove(entry);
        give_up(QStringLiteral("nothing was rendered"));
    }
}

QImage VistelEditor::render_preview_picture(EditorSection* section, bool& framed, bool& cancelled)
{
    cancelled = false;
    ZIntRect region;
    int level = 0;
    framed = frame_preview(section, region, level);
    if (!framed)
        return QImage();
    PreviewWatch watch(preview_cancel_check);
    ZVirtualGeneralPixelMap* rendered =
        parallel_net->render_output(level, preview_chain_end, 0, OutputAreaMap(region), &watch);
    cancelled = watch.cancelled;
    if (!rendered || watch.cancelled)
        return QImage();
    PixelMapContainerWrapper* view = rendered->inq_area_container(region, level, 0);
    ZGeneralPixelMap* map = view ? view->lock() : nullptr;
    if (!map)
        return QImage();
    struct Unlock {
        PixelMapContainerWrapper* view;
        ~Unlock() { view->unlock(); }
    } unlock{view};
    return display_copy(*map);
}
