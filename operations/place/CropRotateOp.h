// Crop And Rotate: cuts a rotated rectangle (the frame) out of the picture
// and makes it the new, upright picture, selections included. The frame is
// edited on the canvas with the move/rotate/scale items. While "Active" is
// off the input passes through and the frame only marks what will be cut
// (drawn with a rule-of-thirds grid); while it is on, the output is the
// frame resampled into a picture of the frame's width and height, its x
// axis along the edge from corner 0 ("Bottom left") to corner 1 ("Bottom
// right") and its y axis along the edge from corner 0 to corner 3 ("Top
// left"). Drags then run against the pointer, so the picture under the
// fixed output moves with it.
//
// Input point p lands at output point T(p) = R(-angle) (p - c0), c0 being
// corner 0. An unrotated frame (angle exactly 0) copies whole pixels from
// the rounded corner 0; any other angle samples bilinearly, and output
// pixels whose source lies outside the input are opaque black (0 in
// selections).
#pragma once

#include "operations/canvas/MoveRotateScalePMO.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPoint.h"

class ZVirtualGeneralPixelMapComponent;

class MetaCropRotateOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaCropRotateOp();
    ~MetaCropRotateOp() override;

    int inq_n_parameters() const override { return 5; }
    // 0 "Top left", 1 "Bottom right", 2 "Bottom left", 3 "Top right",
    // 4 "Active".
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 130; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool passes_effect_mask() const override { return true; }
    PixelMapOperation* create_operation() override;

    const MetaParameterPoint* inq_bottom_left() const { return &bottom_left_meta; }
    const MetaParameterPoint* inq_top_right() const { return &top_right_meta; }
    const MetaParameterPoint* inq_bottom_right() const { return &bottom_right_meta; }
    const MetaParameterPoint* inq_top_left() const { return &top_left_meta; }
    const MetaParameterApply* inq_active() const { return &active_meta; }

    MetaParameterPoint bottom_left_meta;
    MetaParameterPoint top_right_meta;
    MetaParameterPoint bottom_right_meta;
    MetaParameterPoint top_left_meta;
    MetaParameterApply active_meta;
};

class CropRotateOp : public MoveRotateScalePMO {
    Q_OBJECT

public:
    static constexpr OpTypeId type_id = 8;

    explicit CropRotateOp(MetaCropRotateOp* meta);
    ~CropRotateOp() override;

    Parameter* inq_parameter(int index) override;
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterPoint* inq_corner_parameter(int i) override;
    // The rule-of-thirds grid.
    void paint_frame_decoration(QPainter* painter, double width, double height) override;
    bool is_reversed() override;
    bool allows_small_size() override { return false; }
    void frame_changed() override;

    // The output size the corners give: the frame's sides truncated, at
    // least one pixel each.
    void inq_output_size(int& width, int& height) const;
    // The frame angle as the corners hold it (radians).
    double inq_corner_angle() const;

    ParameterPoint* bottom_left_parameter() { return &bottom_left; }
    ParameterPoint* top_right_parameter() { return &top_right; }
    ParameterPoint* bottom_right_parameter() { return &bottom_right; }
    ParameterPoint* top_left_parameter() { return &top_left; }
    ParameterApply* active_parameter() { return &active; }

private:
    // One layer of the input into the same layer of the output over area
    // (level-0 output pixels) at a level.
    bool compute_layer(ZVirtualGeneralPixelMapComponent* out_layer, ZVirtualGeneralPixelMapComponent* in_layer,
                       const ZIntRect& area, int level);
    // Output point to input point, exact.
    QPointF map_to_input(const QPointF& p) const;

    ParameterPoint bottom_left;
    ParameterPoint top_right;
    ParameterPoint bottom_right;
    ParameterPoint top_left;
    ParameterApply active;
};
