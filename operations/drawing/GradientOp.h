// Gradient: paints a linear, radial or conical colour gradient over a copy
// of the image, from a Start point to an End point the user drags on the
// canvas, through a list of colour stops. Transparent stops let the photo
// show through; Opacity fades the whole gradient. Qt rasterises the
// gradient; this operation feeds it and lays its result over the image at
// 8 and 16 bits.
#pragma once

#include "operations/canvas/CircleSelectionUi.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QGradient>
#include <QPointer>

#include <memory>

class MetaGradientOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaGradientOp();
    ~MetaGradientOp() override;

    int inq_n_parameters() const override { return 7; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 68; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<ZGradientStops> stops_meta;
    MetaParameterEnum type_meta;
    MetaParameterEnum spread_meta;
    MetaParameterPoint start_meta;
    MetaParameterPoint end_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> opacity_meta;
};

class CircleSelectionUi;

class GradientOp : public MeshMouseInterface {
    Q_OBJECT

public:
    enum Type : int { linear = 0, radial = 1, conical = 2 };
    enum Spread : int { pad = 0, mirror = 1, repeat = 2 };

    explicit GradientOp(MetaGradientOp* meta);
    ~GradientOp() override;

    Parameter* inq_parameter(int index) override;
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The handles: Start (point 0) and End (point 1), joined by one line.
    int inq_n_points() override { return 2; }
    ParameterPoint* inq_point_parameter(int index) override;
    int inq_n_edges() override { return 1; }
    void inq_edge(int index, int* from, int* to) override;
    // Besides the handles, the radius circle while the type is Radial.
    void create_canvas_items(QGraphicsItem* parent) override;
    void update_handles(Parameter* changed) override;
    CircleSelectionUi* inq_radius_circle() const { return radius_circle.data(); }

    // The Qt gradient for painting coordinates at a level: start and end
    // are the points there, radius_pixels the level-0 radius.
    std::unique_ptr<QGradient> make_gradient(const QPointF& start, const QPointF& end, float radius_pixels,
                                             int scale) const;
    // The conical start angle in degrees for the direction start -> end.
    static double conical_angle(const QPointF& start, const QPointF& end);

    ParameterTyped<ZGradientStops>* stops_parameter() { return &stops; }
    ParameterEnum* type_parameter() { return &type; }
    ParameterEnum* spread_parameter() { return &spread; }
    ParameterPoint* start_parameter() { return &start; }
    ParameterPoint* end_parameter() { return &end; }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }

private:
    ParameterTyped<ZGradientStops> stops;
    ParameterEnum type;
    ParameterEnum spread;
    ParameterPoint start;
    ParameterPoint end;
    ParameterPixels radius;
    ParameterTyped<float> opacity;
    QPointer<CircleSelectionUi> radius_circle;
};
