// Draw shape: fills one regular polygon or star, antialiased, over a copy of
// the image. The user drags its Center and one outer Corner on the canvas;
// the corners can be rounded and a star's inner radius set. Only the old and
// the new bounds of the shape are redrawn after a change.
#pragma once

#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QPainterPath>

class MetaDrawShapeOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDrawShapeOp();
    ~MetaDrawShapeOp() override;

    int inq_n_parameters() const override { return 8; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 70; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> sides_meta;
    MetaParameterEnum type_meta;
    MetaParameterPoint center_meta;
    MetaParameterPoint corner_meta;
    MetaParameterTyped<float> outer_rounding_meta;
    MetaParameterTyped<float> inner_rounding_meta;
    MetaParameterTyped<float> inner_radius_meta;
    MetaParameterColour fill_meta;
};

class DrawShapeOp : public MeshMouseInterface {
    Q_OBJECT

public:
    enum Type : int { regular_polygon = 0, star = 1 };

    explicit DrawShapeOp(MetaDrawShapeOp* meta);
    ~DrawShapeOp() override;

    Parameter* inq_parameter(int index) override;
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The handles: Corner (point 0) and Center, joined by one line.
    int inq_n_points() override { return 2; }
    ParameterPoint* inq_point_parameter(int index) override;
    int inq_n_edges() override { return 1; }
    void inq_edge(int index, int* from, int* to) override;

    // The outline in painting coordinates: centre and corner already there.
    QPainterPath make_path(const QPointF& centre, const QPointF& corner) const;
    // The square the shape lies in after the last change (level 0).
    ZIntRect inq_last_square() const { return last_square; }

    ParameterTyped<int>* sides_parameter() { return &sides; }
    ParameterEnum* type_parameter() { return &type; }
    ParameterPoint* center_parameter() { return &center; }
    ParameterPoint* corner_parameter() { return &corner; }
    ParameterTyped<float>* outer_rounding_parameter() { return &outer_rounding; }
    ParameterTyped<float>* inner_rounding_parameter() { return &inner_rounding; }
    ParameterTyped<float>* inner_radius_parameter() { return &inner_radius; }
    ParameterTyped<ZF_Pixel>* fill_parameter() { return &fill; }

private:
    ParameterTyped<int> sides;
    ParameterEnum type;
    ParameterPoint center;
    ParameterPoint corner;
    ParameterTyped<float> outer_rounding;
    ParameterTyped<float> inner_rounding;
    ParameterTyped<float> inner_radius;
    ParameterTyped<ZF_Pixel> fill;
    ZIntRect last_square;
};
