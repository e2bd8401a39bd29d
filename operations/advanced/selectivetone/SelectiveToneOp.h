// Selective Tone: recolours a photo through a palette. 512 colours
// (clusters) are sampled once from the picture, at the mip level where it
// measures about 100 pixels on its geometric-mean side; the user brushes
// over the picture and the clusters under the brush join the current tone
// edit (BaseToneEdit.h); the edits, in list order, turn the source palette
// into the output palette; every pixel becomes the weighted mix of its
// three nearest clusters' output colours (SelectiveToneInternal.h).
//
// The operation has no parameters: its palette, its edit list and the
// current edit are its record in the net file:
//   128 bucket rows, each up to and including its -1 (64 ids without one);
//   the source palette, 512 x (blue, green, red);
//   the current edit; the number of edits; per edit its kind, its
//   selection record and its settings record (BaseToneEdit.h);
// all big-endian int32 unless the edit's records say otherwise. A record
// whose bucket rows hold no id is an operation that had not sampled its
// palette yet. A damaged record (ids or colours out of range, unknown edit
// kinds, counts beyond the bytes left, too short) leaves a palette to be
// sampled anew and one empty edit, and the user is told.
//
// The brush: a press that finds only clusters the current edit refuses
// starts a new edit (with Auto Create on). A stroke, press to release, is
// one undo step; so is each change of the edit list or of an edit's
// settings made through the operation's entries. The steps swap the whole
// record (SelectiveToneCommand).
//
// Threads. The operation, its tables and edits belong to the editor
// thread; the kernel's workers read the tables during a run. The brush
// circle lives on the GUI thread (the thread of create_canvas_items): the
// pointer events arrive there, move the circle at once and queue copies of
// the brush steps to the editor thread through the canvas's editor
// interface; what changes the circle from the editor thread is queued to
// the GUI thread.
#pragma once

#include "operations/advanced/selectivetone/BaseToneEdit.h"
#include "operations/advanced/selectivetone/SelectiveToneInternal.h"
#include "operations/canvas/MouseInterface.h"

#include <QString>

#include <memory>
#include <vector>

class MetaSelectiveToneOp;
class QGraphicsEllipseItem;
class ZData;
class ZGeneralPixelMap;

class SelectiveToneOp : public MouseInterface, public ToneEditOwner {
    Q_OBJECT

public:
    static constexpr int n_clusters = SelectiveToneInternal::n_clusters;
    static constexpr int n_rows = SelectiveToneInternal::n_rows;
    static constexpr int row_entries = SelectiveToneInternal::row_entries;
    // What the canvas shares with the operation.
    struct CanvasLink;

    explicit SelectiveToneOp(MetaSelectiveToneOp* meta);
    ~SelectiveToneOp() override;

    // ---- The kind's operations (editor thread) ---------------------------------------------------

    Parameter* inq_parameter(int) override { return nullptr; }
    bool has_canvas_items() const override { return true; }
    bool write_data(ZWStream& stream) override;
    // False only when the record's end cannot be found; a damaged record
    // that could be read to its end answers true, reset and reported.
    bool read_data(ZRStream& stream) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    bool has_same_data(PixelMapOperation* other) override;

    // The mip level the palette of a w x h picture is sampled at.
    static int palette_level_for_size(int width, int height);

    // ---- Edits ---------------------------------------------------------------------------------------

    // A new edit of the kind (0, 1 or 2) on the operation's tables, not in
    // the list; null for another kind.
    std::unique_ptr<BaseToneEdit> create_edit(int kind);
    // Appends an empty colour-and-contrast edit and makes it current.
    void new_edit();
    void delete_current_edit();
    // Replaces the current edit by one of the kind that keeps its clusters
    // and falloff; nothing for the kind it has.
    void set_current_edit_kind(int kind);
    void set_current_edit(int index);
    void rebuild_output_palette();
    void refresh_output() override;
    int inq_max_value() const override;

    // The current edit's settings, each one undo step.
    void set_colour_contrast(int blue, int green, int red, int amount, int contrast);
    void set_falloff(float falloff);
    void set_strength(float strength);
    // The swatch of a "From Picture" edit: a net image (bgra8 or bgra16).
    bool set_swatch(const ZGeneralPixelMap& picture);

    void write_edits(ZWStream& stream) const;
    // Replaces the edits by stored ones; a refused record leaves one empty
    // edit and is reported. notify: refresh and tell the editor.
    bool read_edits(ZRStream& stream, bool notify);
    // Puts a written record back (undo and redo), refreshing the output and
    // telling the editor and the canvas.
    void restore_record(const ZData& record);

    int inq_n_edits() const { return static_cast<int>(edits.size()); }
    BaseToneEdit* inq_edit(int i) const;
    int inq_current_edit() const { return current_edit; }
    int inq_edit_kind(int i) const;
    QString inq_edit_label(int i) const;
    bool is_brush_adds() const { return brush_adds; }
    void set_brush_adds(bool on) { brush_adds = on; }
    bool is_auto_create() const { return auto_create; }
    void set_auto_create(bool on) { auto_create = on; }

    // ---- Brush ---------------------------------------------------------------------------------------

    // Any thread: the radius of the next strokes; the circle takes its
    // size and the picture's centre on the GUI thread.
    void set_brush_radius(float radius);
    float inq_brush_radius() const;

    // The steps of a stroke (editor thread): the press (true when a
    // cluster was accepted, perhaps in a new edit), drags and the release.
    bool brush_press(float x, float y, float radius);
    void brush_drag(float x, float y, float radius);
    void brush_release();

    // GUI thread.
    void create_canvas_items(QGraphicsItem* parent) override;
    bool mouse_press(float x, float y, int32_t extra) override;
    bool mouse_release(float x, float y, int32_t extra) override;
    bool mouse_move(float x, float y, int32_t extra) override;
    bool hover_move(float x, float y) override;
    bool hover_enter(float x, float y) override;
    bool hover_leave(float x, float y) override;
    // The circle while it exists (GUI thread).
    QGraphicsEllipseItem* inq_brush_circle() const;

    // ---- What the tests look at ------------------------------------------------------------------------

    SelectiveToneInternal* inq_kernel() const { return kernel.get(); }
    bool is_palette_built() const { return palette_built; }
    int inq_palette_level() const { return palette_level; }
    // The level the palette was last sampled at, -1 before.
    int inq_palette_sample_level() const { return palette_sample_level; }
    const int32_t* inq_bucket_table() const { return bucket_table; }
    const ColourSample* inq_source_palette() const { return source_palette; }
    const ColourSample* inq_output_palette() const { return output_palette; }
    // Tests and tools may set the palette directly (editor thread); the
    // output palette is rebuilt.
    void set_palette(const int32_t* buckets, const ColourSample* palette);

signals:
    void edits_changed();
    void brush_mouse_up();

public slots:
    // Carries out the canvas's queued brush steps, in order (editor thread).
    void run_canvas_requests();

private:
    // One undo step around a change of the record: the record before is
    // kept at the outermost bracket and pushed with the change at its end
    // when the record changed.
    void begin_step();
    void end_step(const QString& text);
    bool brush_step(float x, float y, float radius);
    // Fresh palette (to be sampled) and one empty edit.
    void reset_record();
    void report_damaged_record();
    void queue_request(int kind, float x, float y);
    void update_canvas();
    // Brings the palette to the kernel's depth.
    void match_palette_to_kernel();

    std::unique_ptr<SelectiveToneInternal> kernel;
    int palette_level = -1;
    int palette_sample_level = -1;
    int32_t bucket_table[n_rows * row_entries];
    ColourSample source_palette[n_clusters] = {};
    ColourSample output_palette[n_clusters] = {};
    bool palette_built = false;
    bool palette_16bit = false;
    std::vector<std::unique_ptr<BaseToneEdit>> edits;
    int current_edit = 0;
    float brush_radius = 32.0f;
    bool brush_adds = true;
    bool auto_create = true;
    std::shared_ptr<CanvasLink> link;
    int step_depth = 0;
    std::unique_ptr<ZData> step_before;
    bool in_stroke = false;
};
