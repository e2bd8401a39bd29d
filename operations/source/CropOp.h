// Crop: cuts an axis-aligned rectangle out of the image and out of every
// selection layer that travels with it. The rectangle is given by four
// corner points the user drags on the canvas; the corners named "Bottom ..."
// have the smaller y. While "Active" is off the input passes through
// unchanged and corner edits only move the handles.
//
// Output pixel (x, y) is input pixel (x + o.x, y + o.y) at every mip level,
// o being the rounded "Bottom left" corner rounded down to the level's grid.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPoint.h"

class ZVirtualGeneralPixelMapComponent;

class MetaCropOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaCropOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 31; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool passes_effect_mask() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterPoint bottom_left_meta;
    MetaParameterPoint top_right_meta;
    MetaParameterPoint bottom_right_meta;
    MetaParameterPoint top_left_meta;
    MetaParameterApply active_meta;
};

class CropOp : public MeshMouseInterface {
    Q_OBJECT

public:
    explicit CropOp(MetaCropOp* meta);
    ~CropOp() override;

    Parameter* inq_parameter(int index) override;
    void parameter_set_by_user(Parameter* parameter) override;
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The handles: the corners once around the rectangle (bottom left,
    // bottom right, top right, top left), each joined to the next.
    int inq_n_points() override { return 4; }
    ParameterPoint* inq_point_parameter(int index) override;
    int inq_n_edges() override { return 4; }
    void inq_edge(int index, int* from, int* to) override;

    // Moves p, through an undoable change, so that it lies at least one
    // pixel beyond q in the direction (sx, sy) on both axes.
    void constrain_corner(ParameterPoint* p, ParameterPoint* q, float sx, float sy);

    // The corners "Bottom left" and "Top right" rounded to whole pixels
    // (halves to even): the level-0 rectangle cut out.
    ZIntRect inq_crop_rect() const;
    // The crop origin at a level: the rounded bottom-left corner rounded
    // down to the level's grid of the input.
    ZIntPoint inq_origin(int level) const;

    ParameterPoint* bottom_left_parameter() { return &bottom_left; }
    ParameterPoint* top_right_parameter() { return &top_right; }
    ParameterPoint* bottom_right_parameter() { return &bottom_right; }
    ParameterPoint* top_left_parameter() { return &top_left; }
    ParameterApply* active_parameter() { return &active; }

private:
    bool copy_layer(ZVirtualGeneralPixelMapComponent* out_layer, ZVirtualGeneralPixelMapComponent* in_layer,
                    const ZIntRect& requested, int level, const ZIntPoint& origin);

    ParameterPoint bottom_left;
    ParameterPoint top_right;
    ParameterPoint bottom_right;
    ParameterPoint top_left;
    ParameterApply active;
};
