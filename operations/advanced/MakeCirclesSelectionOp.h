// Select Circles: passes the picture through and adds a named selection made
// of up to 64 soft discs. Each disc has a centre, a radius in per cent of the
// picture's width and a softness (the fraction of the radius over which it
// fades out); the mask is the largest value over the discs in use.
//
// On the canvas a press adds a circle at the pointer and the drag after it
// pulls out its radius (one undo step, "Add Circle Selection"); each circle
// has an item to move, resize, re-soften and delete it. initialise_red_eye
// places circles on red eyes found in a picture.
//
// Threads. The operation and its parameters belong to the editor thread; the
// circle items live on the GUI thread (the thread of create_canvas_items).
// Count changes rebuild the items there through a queued call; a trash-can
// deletion is queued back to the editor thread through the editor interface
// of the canvas's top-level item.
#pragma once

#include "operations/advanced/MakeCirclesSelectionInternal.h"
#include "operations/canvas/CircleDeleter.h"
#include "operations/canvas/MouseInterface.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include "foundation/math/ZIntRect.h"

#include <QList>

#include <functional>
#include <memory>

class CircleSelectionUi;
class MetaMakeCirclesSelectionOp;
class QThread;
class ZGeneralPixelMap;

class MakeCirclesSelectionOp : public MouseInterface, public CircleDeleter {
    Q_OBJECT

public:
    static constexpr int max_circles = MakeCirclesSelectionInternal::max_circles;
    struct CanvasLink;

    explicit MakeCirclesSelectionOp(MetaMakeCirclesSelectionOp* meta);
    ~MakeCirclesSelectionOp() override;

    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int output) const override;
    int inq_n_parameters() const override;
    Parameter* inq_parameter(int index) override;
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    void create_canvas_items(QGraphicsItem* parent) override;
    // Without an input picture these do nothing and answer false.
    bool mouse_press(float x, float y, int32_t extra) override;
    bool mouse_move(float x, float y, int32_t extra) override;
    // Ends the press's undo group.
    bool mouse_release(float x, float y, int32_t extra) override;
    bool hover_enter(float x, float y) override;
    bool hover_leave(float x, float y) override;

    // From a circle's trash can (GUI thread): queued to the editor thread.
    void delete_circle(int index) override;
    // The deletion itself (editor thread): the circles after index move down
    // one place, as one undo step "Delete circle"; the result is the net's
    // end_macro answer.
    bool remove_circle(int index);

    // Places circles on red discs of picture (bgra8 or bgra16), the input
    // picture at mip level `level`; true when the operation has circles
    // afterwards. Nothing happens when it has circles already.
    bool initialise_red_eye(const ZGeneralPixelMap& picture, int level);
    // The red-eye command: the search over input 0's picture at full
    // resolution, rendered through the net (editor thread); false without a
    // picture.
    Q_INVOKABLE bool initialise_red_eye_from_input();

    // The circles in use: the count held to 0 .. 64.
    int inq_n_circles() const;
    MakeCirclesSelectionInternal* inq_kernel() const { return kernel.get(); }
    // The items (GUI thread).
    QList<CircleSelectionUi*> inq_canvas_items() const;
    // The square circle i covers, one pixel beyond its radius, in level-0
    // pixels of the input picture, from the parameter values.
    ZIntRect calc_circle_extent(int i);

    ParameterString name;
    ParameterComponent component;
    ParameterTyped<int> n_circles;
    std::unique_ptr<ParameterPoint> centres[max_circles];
    std::unique_ptr<ParameterPixels> radii[max_circles];
    std::unique_ptr<ParameterTyped<float>> softnesses[max_circles];

public slots:
    void run_pending_deletions();

private:
    void rebuild_canvas_items();
    void delete_canvas_items();
    void run_on_canvas_thread(std::function<void()> work);
    void refresh_extents();
    void set_int(ParameterTyped<int>* p, int value);
    void set_float(ParameterTyped<float>* p, float value);
    void set_point(ParameterPoint* p, double x, double y);

    std::shared_ptr<CanvasLink> link;
    QList<CircleSelectionUi*> canvas_items;
    QGraphicsItem* canvas_parent = nullptr;
    QThread* canvas_thread = nullptr;
    std::unique_ptr<MakeCirclesSelectionInternal> kernel;
    // Each circle's extent as last computed, so that a change dirties its old
    // square as well as its new one.
    ZIntRect extents[max_circles];
    bool press_group_open = false;
};
