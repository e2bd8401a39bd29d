// Straighten: levels a tilted horizon and makes two marked lines vertical in
// one resampling of the picture and of every selection layer. The user marks
// the horizon and a left and a right line that should stand upright; the
// operation finds the quadrilateral inside the picture whose top and bottom
// run parallel to the horizon and whose sides follow the two lines, and
// stretches it over the whole output, so the output keeps the input's size
// without empty corners. Nothing changes while "Active" is off.
//
// While a handle is dragged the lines stay consistent: until the user moves
// a vertical line, both verticals turn with the horizon; a vertical end
// moved so that the two lines would meet inside (or close to) the picture
// slides back until they meet on the border of that neighbourhood.
#pragma once

#include "operations/advanced/StraightenInternal.h"
#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPoint.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QTransform>

#include <memory>

class MetaStraightenOp;

// Replaces the two marked lines by lines through the rectangle's corners
// that keep their vanishing point (each from the row y + h to the row y).
void fit_verticals_to_rect(QLineF& left, QLineF& right, double x, double y, double w, double h);
// Moves bottom and top, copies of the horizon, between the fitted lines a
// and b: bottom from the first ends, top from the second ends.
void fit_parallels_between(QLineF a, QLineF b, QLineF& bottom, QLineF& top);
// Where the foot of point on the line lies, as a multiple of the line.
double projection_parameter(const QLineF& line, const QPointF& point);

class StraightenOp : public MeshMouseInterface {
    Q_OBJECT

public:
    explicit StraightenOp(MetaStraightenOp* meta);
    ~StraightenOp() override;

    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void parameter_set_by_user(Parameter* parameter) override;
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    int inq_n_points() override { return 6; }
    ParameterPoint* inq_point_parameter(int i) override;
    int inq_n_edges() override { return 3; }
    void inq_edge(int i, int* first, int* second) override;
    QString inq_edge_label(int i) override;
    double inq_scale_factor() override;

    // The resampling kernel (null without a picture of 8 or 16 bits).
    StraightenInternal* inq_kernel() const { return kernel.get(); }
    bool is_verticals_moved() const { return verticals_moved; }
    // False when the geometry cannot be resampled (a picture under three
    // pixels, a degenerate quadrilateral): the picture then passes through.
    bool is_geometry_valid() const { return geometry_valid; }

    ParameterPoint horizon_left;
    ParameterPoint horizon_right;
    ParameterPoint left_bottom;
    ParameterPoint left_top;
    ParameterPoint right_bottom;
    ParameterPoint right_top;
    ParameterApply active;

private:
    void update_transform();
    void add_frame_crossings(const QLineF& line, QList<QPointF>& list);
    void snap_to_nearest_crossing(ParameterPoint* moved, ParameterPoint* partner, const QList<QPointF>& list);
    void set_point(ParameterPoint* point, const QPointF& value);

    std::unique_ptr<StraightenInternal> kernel;
    std::unique_ptr<PMOInternal> copy_kernel;
    bool verticals_moved = false;
    bool geometry_valid = true;
    int current_layer = 0;
    QTransform transform;
};
