// EditorSectionSky: the "Sky" section. It re-renders the photo's sky inside
// the Lighting section's chain and lets the user keep the photo's own
// clouds, take them away ("None") or put the clouds of a replacement photo
// (folder "CloudReplacements") in their place, then light them with an
// edge texture (folder "CloudTextures") and recolour them.
//
// Three chains, fifteen operations added one after another (a loaded net
// finds them in that order):
//   sky:    Lighting's Combine Selections -> atmosphere Recolor -> Sky ->
//           Lighting's renderer (its input 0 is taken over)
//   clouds: Sky output 1 (or the replacement Sky's output 1) -> switch ->
//           Scale (to the picture) -> Lighting's cloud renderer (with the
//           edge texture) -> cloud Recolor
//   output: Merge of the clouds over the section's input, limited to the
//           sky label and the clouds selection.
// The replacement branch (Load Image -> Noise Control -> Sky) is reached
// from the output only while a file is picked; inq_section_ops lists its
// Sky operation so the preview twin pairs it.
//
// Threads: constructors, build_widget_nodes and remove_ops run on the
// editor thread and change the net directly; the slots run on the GUI
// thread (queued when a preset sets a node on the editor thread) and
// change parameters by the parameter-setting rule. A picked replacement's
// average colour is read on the editor thread, behind the pick's requests.
#pragma once

#include "app/nodes/DirectCallGuard.h"
#include "app/nodes/FileSwitchMediator.h"
#include "app/sections/EditorSection.h"
#include "foundation/math/ZIntRect.h"

#include <QMap>
#include <atomic>
#include <QMutex>
#include <QPointer>
#include <QString>

class BaseSliderNode;
class BlurOp;
class DifferentiateOp;
class DummyOp;
class EditorThreadCall;
class LabelNode;
class LoadImageOp;
class MergeOp;
class NoiseControlOp;
class OverlayMoveAndScale;
class ScaleOp;
class SegmentationOp;
class SelectionToImageOp;
class SkyOp;
class SwatchOp;

class EditorSectionSky : public EditorSection {
    Q_OBJECT

public:
    // Adds and wires the fifteen operations. relight_op, source_op,
    // cloud_relight_op and strength_node are the Lighting section's of the
    // same net: its renderer, its Combine Selections, its cloud renderer and
    // its "Strength" slider.
    EditorSectionSky(ThreadedOpNetEditor* editor, SegmentationOp* segmentation_op, PixelMapOperation* input_op,
                     int component_id, PixelMapOperation* relight_op, PixelMapOperation* source_op,
                     PixelMapOperation* cloud_relight_op, BaseSliderNode* strength_node);
    // Finds them in a loaded net and changes nothing; throws a
    // SectionBindingError naming the first one missing.
    EditorSectionSky(ThreadedOpNetEditor* editor, SegmentationOp* segmentation_op, PixelMapOperation* input_op,
                     int component_id, PixelMapOperation* relight_op, PixelMapOperation* source_op,
                     PixelMapOperation* cloud_relight_op, BaseSliderNode* strength_node, int);
    // Gives the Lighting renderer its input 0 back while the source exists.
    ~EditorSectionSky() override;

    Q_INVOKABLE QString inq_name() override;
    PixelMapOperation* inq_output_op() override;
    QList<PixelMapOperation*> inq_section_ops() override;
    Q_INVOKABLE Overlay* inq_overlay() override;
    void build_widget_nodes() override;
    void connect_input(PixelMapOperation* source) override;
    // The Lighting renderer gets its input 0 back, then every operation of
    // the section leaves the net.
    void remove_ops() override;

    // The section's operations, in the order they were added.
    SwatchOp* inq_atmosphere_op() const { return atmosphere_op; }
    SkyOp* inq_sky_op() const { return sky_op; }
    DummyOp* inq_cloud_switch_op() const { return cloud_switch_op; }
    LoadImageOp* inq_texture_load_op() const { return texture_load_op; }
    ScaleOp* inq_texture_scale_op() const { return texture_scale_op; }
    SelectionToImageOp* inq_cloud_mask_op() const { return cloud_mask_op; }
    DifferentiateOp* inq_cloud_edge_op() const { return cloud_edge_op; }
    BlurOp* inq_cloud_edge_blur_op() const { return cloud_edge_blur_op; }
    MergeOp* inq_texture_merge_op() const { return texture_merge_op; }
    SwatchOp* inq_cloud_colour_op() const { return cloud_colour_op; }
    MergeOp* inq_output_merge_op() const { return output_merge_op; }
    LoadImageOp* inq_replacement_load_op() const { return replacement_load_op; }
    NoiseControlOp* inq_replacement_noise_op() const { return replacement_noise_op; }
    ScaleOp* inq_cloud_scale_op() const { return cloud_scale_op; }
    SkyOp* inq_replacement_sky_op() const { return replacement_sky_op; }
    FileSwitchMediator* inq_mediator() { return &mediator; }
    OverlayMoveAndScale* inq_move_and_scale_overlay() const { return overlay; }
    LabelNode* inq_atmosphere_label() const { return atmosphere_label; }
    LabelNode* inq_colours_label() const { return colours_label; }
    // The rectangle the replacement clouds must cover: the sky's bounds, or
    // the whole picture without a sky selection; measured again whenever
    // the sky's selection changes.
    ZIntRect inq_keep_within() const;

    // The prompts, by the "desktop_mode" setting.
    static QString prompt_for(bool desktop_mode);

private slots:
    void object_deleted(QObject* object);
    void setup_matched_ops();
    void seperate_atmosphere_toggled(bool seperate);
    void sky_changed_by_user(int value);

private:
    // A watched slider was set (on whichever thread set it): the sky's
    // precision follows the largest of them.
    void slider_value_set(QObject* node, double value);
    void set_up_switch_and_overlay(PixelMapOperation* cloud_relight_op, PixelMapOperation* source,
                                   int component, ThreadedOpNetEditor* editor);
    // The sky's bounds, or the whole picture without a sky; empty without
    // a picture.
    ZIntRect measure_keep_within(PixelMapOperation* source, int component) const;
    // The sky's bounds (measured a sixteenth of the size); empty without a
    // sky selection or without a picture.
    ZIntRect measure_sky_bounds(PixelMapOperation* source, int component) const;
    // Any thread: the sky's selection changed; one measure is queued for
    // the editor thread until it has run.
    void sky_area_invalidated();
    // Editor thread: the rectangle measured again and handed to the overlay.
    void measure_sky_area();
    // Editor thread: the picked replacement's average colour becomes the
    // sky's "Target Sky Color"; an unreadable file leaves it and says why.
    void read_replacement_colour();
    void restore_relight_input();

    SegmentationOp* segmentation_op = nullptr;
    SwatchOp* atmosphere_op = nullptr;
    SkyOp* sky_op = nullptr;
    DummyOp* cloud_switch_op = nullptr;
    LoadImageOp* replacement_load_op = nullptr;
    NoiseControlOp* replacement_noise_op = nullptr;
    ScaleOp* cloud_scale_op = nullptr;
    SkyOp* replacement_sky_op = nullptr;
    SelectionToImageOp* cloud_mask_op = nullptr;
    DifferentiateOp* cloud_edge_op = nullptr;
    BlurOp* cloud_edge_blur_op = nullptr;
    LoadImageOp* texture_load_op = nullptr;
    ScaleOp* texture_scale_op = nullptr;
    MergeOp* texture_merge_op = nullptr;
    SwatchOp* cloud_colour_op = nullptr;
    MergeOp* output_merge_op = nullptr;
    FileSwitchMediator mediator;
    QMutex slider_values_mutex;
    QMap<QObject*, double> slider_values;
    OverlayMoveAndScale* overlay = nullptr;
    BaseSliderNode* lighting_strength_node = nullptr;
    LabelNode* atmosphere_label = nullptr;
    LabelNode* colours_label = nullptr;
    // Both go null when the source operation is destroyed.
    QPointer<PixelMapOperation> source_op;
    // The net's direct calls (the source's changes and its end).
    DirectCallGuard guard;
    QPointer<PixelMapOperation> relight_op;
    EditorThreadCall* colour_call = nullptr;
    EditorThreadCall* measure_call = nullptr;
    std::atomic<bool> measure_queued{false};
    QMutex pending_mutex;
    QString pending_colour_file;
};
