// RemoveObjectOp: Remove Object, the operation that paints out objects.
//
// The user's work is an ordered list of destination areas painted over the
// unwanted content (RemoveObjectDestArea), each divided into source areas
// (RemoveObjectSourceArea) that copy texture from elsewhere in the photo.
// The output is the input with every area filled: a disabled area copies at
// fixed offsets; an enabled one lays each source's texture, as detail, over
// a colour membrane interpolated from the area's surroundings.
//
// Labels: the source areas of all destination areas are numbered 1, 2, 3,
// ... in list order (at most 60 in all, so a label fits a byte). The label
// map, an opaque grey picture of the input's size, holds under every pixel
// the label of the source area whose piece covers it (0 for none; a later
// piece wins). It is painted level by level, where it is stale, and every
// renumbering makes all of it stale. A render pass numbers the copy records
// of the kernel the same way, so label k always finds record k.
//
// Kernel inputs: 0 the picture, 1 the label map, then per enabled area its
// membrane followed by its source areas' textures (pass inputs, handed to
// the kernel whole).
//
// Stored data: a big-endian int32 length N, then N bytes of a QDataStream
// (version Qt 5.15): the area count, then each area's record with its
// source areas. Reading refuses damaged data (false) and keeps the areas in
// hand.
//
// Threads: the operation, its records, the label map and its undo commands
// belong to the editor thread, where the net renders, undoes and reads
// files; the render's worker threads only read them during a kernel run.
#pragma once

#include "operations/advanced/removal/RemoveObjectAreaCopy.h"
#include "operations/advanced/removal/RemoveObjectLink.h"
#include "operations/advanced/removal/RemoveObjectPlacement.h"
#include "operations/canvas/MouseInterface.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QVector>

#include <memory>

class MetaRemoveObjectOp;
class PixelMapContainer;
class QIODevice;
class QPainterPath;
class RemoveObjectSourceArea;
class RemoveObjectDestArea;
class RemoveObjectInternal;
class RemoveObjectUi;
struct RemoveObjectCanvasLink;
class ZVirtualGeneralPixelMapComponent;

class RemoveObjectOp : public MouseInterface, public RemoveObjectLink {
    Q_OBJECT

public:
    // All destination areas together hold at most this many source areas.
    static constexpr int max_source_areas = 60;

    explicit RemoveObjectOp(MetaRemoveObjectOp* meta);
    ~RemoveObjectOp() override;

    // ---- The kind's operations --------------------------------------------------------------

    int inq_n_inputs() const override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int) override { return nullptr; }
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    // The canvas items come with the canvas controller; until then there
    // are none, and every pointer event is left to the canvas.
    // With a parent: the canvas controller under it (once); with none: the
    // controller goes. Runs on the canvas's (GUI) thread.
    void create_canvas_items(QGraphicsItem* parent) override;
    // Pointer events go to the controller; false without one.
    bool mouse_press(float x, float y, int32_t extra) override;
    bool mouse_double_click(float x, float y, int32_t extra) override;
    bool mouse_release(float x, float y, int32_t extra) override;
    bool mouse_move(float x, float y, int32_t extra) override;
    bool hover_move(float x, float y) override;

    // ---- Services to the records and the canvas ----------------------------------------------

    RemoveObjectDestArea* add_area(bool painted);
    // Deletes the record; the labels are numbered anew and its region is
    // rendered again.
    void remove_area(RemoveObjectDestArea* area);
    int inq_n_areas() const { return areas.size(); }
    RemoveObjectDestArea* inq_area(int i) const { return i >= 0 && i < areas.size() ? areas[i] : nullptr; }
    int inq_n_source_areas() const;

    void request_render(const QRectF& rect) override;
    void invalidate_labels() override;
    bool is_full() const override;
    QRectF inq_image_rect() const override;
    // The place whose surroundings match the area's best, searched over the
    // whole picture (RemoveObjectPlacer); dx and dy stay as they are when no
    // place is good enough.
    void find_source_offset(const QRectF& rect, int* dx, int* dy) override;
    // The last search's outcome, its offset in the pixels of the level it
    // settled at.
    const RemoveObjectPlacement& inq_placement() const { return placement; }
    void push_undo_step() override;

    // Passed on to the controller when there is one (GUI thread).
    void set_brush_radius(float radius);
    float inq_brush_radius() const { return brush_radius; }
    void set_tool(int t);
    int inq_tool() const { return tool; }
    // Ends a line of the line tool; false without a controller or another
    // tool.
    bool finish_line();
    RemoveObjectUi* inq_ui() const;

    // ---- The canvas's gesture steps, carried out on the operation's thread ---------------------

    const std::shared_ptr<RemoveObjectCanvasLink>& inq_canvas_link() const { return canvas_link; }
    // Runs the steps the canvas has queued, then hands the controller a copy
    // of the areas.
    Q_INVOKABLE void run_canvas_steps();
    // A copy of the areas as the canvas draws them.
    RemoveObjectAreasCopy make_areas_copy() const;
    // Queues the copy to the controller's thread, when there is one.
    void send_canvas_copy();

    // The steps themselves (the records change here).
    void begin_paint_stroke();
    void paint_dab(const QPainterPath& dab);
    void end_paint_stroke();
    void begin_restore_stroke();
    void restore_dab(const QPainterPath& dab);
    void end_restore_stroke();
    // The split stroke and the bounding rectangle of its item.
    void split_stroke(const QPainterPath& stroke, const QRectF& rect);
    // A line's band region (already shaped by the controller).
    void add_band(const QPainterPath& band);
    void add_pin_at(const QPointF& p);
    void press_source(int area, int source);
    void set_source_transform(int area, int source, const QTransform& transform);
    void move_pin(int area, int source, int index, const QPointF& p, bool is_source);
    void set_area_setting(int area, RemoveObjectSetting which, float value);
    // Paints region into the areas: merging the areas it touches into the
    // last one touched, or a new area (the first one when full).
    void add_painted_region(const QPainterPath& region, bool painted);

    // The areas in their stored form: the count, then each record.
    void write_areas(QIODevice* device) const;
    // Replaces the areas by the stored ones; false, keeping the areas in
    // hand, when the data is damaged (counts beyond what the bytes hold or
    // the limits allow, a failed stream, records that do not read).
    bool read_areas(QIODevice* device);

    // ---- What the tests look at ---------------------------------------------------------------

    RemoveObjectInternal* inq_kernel() const { return kernel.get(); }
    ZVirtualGeneralPixelMapComponent* inq_label_map() const { return label_map.get(); }
    // The kernel's input flags of the last render pass (true: handed whole).
    const QVector<bool>& inq_whole_inputs() const { return whole_inputs; }
    // What the areas' membranes and textures may take in one render pass
    // (bytes); beyond it the areas are rendered one at a time, each letting
    // go of its maps when done.
    void set_cache_budget(int64_t bytes) { cache_budget = bytes; }
    static constexpr int64_t default_cache_budget = int64_t(256) << 20;

signals:
    void started_changed();

private:
    void render_labels(int level, const ZIntRect& area);
    // One kernel run over rect with the records and pass inputs set up.
    bool run_pass(const ZIntRect& rect, int level);
    void clear_areas();

    // The operation is going: the controller's gestures do nothing more.
    void detach_canvas();
    RemoveObjectSourceArea* find_source_record(int area, int source) const;

    std::unique_ptr<RemoveObjectInternal> kernel;
    QPointer<RemoveObjectUi> ui;
    std::shared_ptr<RemoveObjectCanvasLink> canvas_link;
    // The running paint stroke's area and source area; the restore stroke's
    // flag.
    RemoveObjectDestArea* current_area = nullptr;
    int current_source = -1;
    bool restored_any = false;
    QList<RemoveObjectDestArea*> areas;
    QList<PixelMapContainer*> pass_inputs;
    std::unique_ptr<ZVirtualGeneralPixelMapComponent> label_map;
    float brush_radius = 20.0f;
    int tool = 0;
    // One flag per kernel input, this operation's own.
    QVector<bool> whole_inputs;
    int64_t cache_budget = default_cache_budget;
    RemoveObjectPlacement placement;
};
