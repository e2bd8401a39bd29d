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

#include "operations/advanced/removal/RemoveObjectLink.h"
#include "operations/canvas/MouseInterface.h"

#include <QList>
#include <QRectF>
#include <QVector>

#include <memory>

class MetaRemoveObjectOp;
class PixelMapContainer;
class QIODevice;
class QPainterPath;
class RemoveObjectDestArea;
class RemoveObjectInternal;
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
    void create_canvas_items(QGraphicsItem* parent) override;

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
    void find_source_offset(const QRectF& rect, int* dx, int* dy) override;
    void push_undo_step() override;

    void set_brush_radius(float radius) { brush_radius = radius; }
    float inq_brush_radius() const { return brush_radius; }
    void set_tool(int t) { tool = t; }
    int inq_tool() const { return tool; }
    // Ends a line of the line tool; false while there is no controller.
    bool finish_line() { return false; }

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

signals:
    void started_changed();

private:
    void render_labels(int level, const ZIntRect& area);
    void clear_areas();

    std::unique_ptr<RemoveObjectInternal> kernel;
    QList<RemoveObjectDestArea*> areas;
    QList<PixelMapContainer*> pass_inputs;
    std::unique_ptr<ZVirtualGeneralPixelMapComponent> label_map;
    float brush_radius = 20.0f;
    int tool = 0;
    // One flag per kernel input, this operation's own.
    QVector<bool> whole_inputs;
};
