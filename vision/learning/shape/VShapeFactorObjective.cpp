// The objectives of the factor shape model and their derivatives.
//
// Free points: the prior sees m = T(p) with T(p) = s R(theta) p + t, so its
// gradient g with respect to m reaches point j as s R^T (g_2j, g_2j+1).
// Subspace: the maps see r = T^-1(z) = R^T (z - t) / s, so their gradient f
// with respect to r reaches z as R (f_2i, f_2i+1) / s. The maps' own
// gradients are forward differences with the optimiser's step.

#include "vision/learning/shape/VShapeFactor.h"

#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// The forward-difference gradient of log L at (x, y) and the value there.
double map_gradient(const VConfidenceMapBase& map, double x, double y, double step, double& dx, double& dy)
{
    const double c = VShapeLogLikelihood(map, x, y);
    dx = (VShapeLogLikelihood(map, x + step, y) - c) / step;
    dy = (VShapeLogLikelihood(map, x, y + step) - c) / step;
    return c;
}

}  // namespace

double VShapeFactor::compute_cost()
{
    VTransform2DSim t;
    inq_opt_param(0, t);
    if (!constrain_to_subspace_flag) {
        VPoint2DVec p;
        inq_opt_param(1, p);
        double total = shape_data_ratio * factor_analyser.inq_one_log_prob(t.apply(p).inq_xy_column());
        for (size_t i = 0; i < p.size(); ++i)
            total += VShapeLogLikelihood(*maps[i], p[i].x, p[i].y);
        return -total;
    }
    VArray hidden;
    inq_opt_param(1, hidden);
    const VArray z = factor_analyser.inq_observed(hidden);
    const VPoint2DVec r = t.invert_new().apply(VShapeColumnToPoints(z));
    double total = shape_data_ratio * factor_analyser.inq_one_log_prob(z);
    for (size_t i = 0; i < r.size(); ++i)
        total += VShapeLogLikelihood(*maps[i], r[i].x, r[i].y);
    return -total;
}

void VShapeFactor::compute_derivatives()
{
    if (use_finite_differences)
        return;
    if (constrain_to_subspace_flag)
        supply_subspace_derivatives();
    else
        supply_free_point_derivatives();
}

void VShapeFactor::supply_free_point_derivatives()
{
    VTransform2DSim t;
    VPoint2DVec p;
    inq_opt_param(0, t);
    inq_opt_param(1, p);
    const double s = t.scale, c = std::cos(t.angle), n = std::sin(t.angle);
    const double lambda = shape_data_ratio;
    const VArray g = factor_analyser.inq_log_prob_derivative(t.apply(p).inq_xy_column());

    VPoint2DVec points_derivative(int(p.size()));
    VTransform2DSim similarity_derivative(0.0, 0.0, 0.0, 0.0);
    for (size_t j = 0; j < p.size(); ++j) {
        double dx = 0.0, dy = 0.0;
        map_gradient(*maps[j], p[j].x, p[j].y, fd_step, dx, dy);
        const double gx = g.inq(int(2 * j)), gy = g.inq(int(2 * j + 1));
        points_derivative[j] = VPoint2D(-dx - lambda * s * (c * gx + n * gy), -dy - lambda * s * (-n * gx + c * gy));
        const double x = p[j].x, y = p[j].y;
        similarity_derivative.angle -= lambda * (gx * (-s * n * x - s * c * y) + gy * (s * c * x - s * n * y));
        similarity_derivative.scale -= lambda * (gx * (c * x - n * y) + gy * (n * x + c * y));
        similarity_derivative.x_offset -= lambda * gx;
        similarity_derivative.y_offset -= lambda * gy;
    }
    set_opt_param_derivative(0, similarity_derivative);
    set_opt_param_derivative(1, points_derivative);
}

void VShapeFactor::supply_subspace_derivatives()
{
    VTransform2DSim t;
    VArray hidden;
    inq_opt_param(0, t);
    inq_opt_param(1, hidden);
    const double s = t.scale, c = std::cos(t.angle), n = std::sin(t.angle);
    const VArray z = factor_analyser.inq_observed(hidden);
    const VPoint2DVec r = t.invert_new().apply(VShapeColumnToPoints(z));

    VArray u(z.inq_count(), 1);
    VTransform2DSim similarity_derivative(0.0, 0.0, 0.0, 0.0);
    for (size_t i = 0; i < r.size(); ++i) {
        double fx = 0.0, fy = 0.0;
        map_gradient(*maps[i], r[i].x, r[i].y, fd_step, fx, fy);
        u.set(int(2 * i), (c * fx - n * fy) / s);
        u.set(int(2 * i + 1), (n * fx + c * fy) / s);
        const double dx = z.inq(int(2 * i)) - t.x_offset, dy = z.inq(int(2 * i + 1)) - t.y_offset;
        similarity_derivative.scale -= fx * (-r[i].x / s) + fy * (-r[i].y / s);
        similarity_derivative.angle -= fx * (-n * dx + c * dy) / s + fy * (-c * dx - n * dy) / s;
        similarity_derivative.x_offset -= fx * (-c / s) + fy * (n / s);
        similarity_derivative.y_offset -= fx * (-n / s) + fy * (-c / s);
    }
    const VArray g = factor_analyser.inq_log_prob_derivative(z);
    const VArray phi_t = factor_analyser.inq_phi().inq_transpose();
    const VArray hidden_derivative = (phi_t * u + phi_t * g * shape_data_ratio) * -1.0;
    set_opt_param_derivative(0, similarity_derivative);
    set_opt_param_derivative(1, hidden_derivative);
}

}  // namespace TavikVisionLib
