#pragma once
// VTransform2DMLSBase: the moving-least-squares deformations of the plane.
// Control points p_j (sources) move onto q_j (destinations), and every
// point v_i of a separate list of mesh points is moved by its own map,
// fitted by least squares with the weights w_ij = min(1 / |v_i - p_j|^2,
// 100), raised to the power alpha when alpha is not 1. The rigid,
// similarity and affine variants fit that map in their own class; all of
// them work on the control points centred on the weighted centroids p*_i
// and q*_i, so that moving every pair by the same vector moves every mesh
// point by it, and q_j = p_j leaves the mesh where it is.
//
// The mapping is reached through the class's own operations (mesh points
// in, warped points out); the generic point operations of the transform
// family return their input unchanged.
//
// Where the sources near a mesh point have no spread (one control pair,
// coincident sources, collinear sources for the affine fit, or no rotation
// to read for the rigid fit) the local map is undetermined: such a mesh
// point moves by q*_i - p*_i, and the warp reports it once.
//
// The weight tables and the coefficient tables depend on the sources, the
// mesh points and alpha only; they are built on demand and kept until one
// of those changes.

#include "vision/core/numerics/VParallel.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <QList>
#include <QPointF>

#include <vector>

namespace TavikVisionLib {

class VTransform2DMLSBase : public VTransform2DBase {
public:
    VTransform2DMLSBase();
    VTransform2DMLSBase(const VTransform2DMLSBase&) = default;
    VTransform2DMLSBase& operator=(const VTransform2DMLSBase&) = default;
    ~VTransform2DMLSBase() override;

    using VTransform2DBase::apply;
    using VTransform2DBase::compute;

    // Both control sets become four copies of (0, 0).
    void set_identity() override;
    VPoint2D apply(const VPoint2D& p) const override;
    std::vector<VPoint2D> apply(const std::vector<VPoint2D>& points) const override;
    // "MLS_Params (not_implemented yet)", empty: the control points are not
    // stored.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Reported; false.
    bool read_params_from_xml(const VXmlNode& node) override;
    // Two 2 x N arrays: the sources and the destinations. True.
    bool compute(const VArray& from, const VArray& to) override;

    // Builds the weights and the coefficient tables of the variant; the
    // number of mesh points done, 0 when a list is empty.
    virtual int preprocess() = 0;
    // The warped mesh points in mesh order (also kept as the output
    // points); none, with a report, without matching control points.
    virtual std::vector<VPoint2D> transform() = 0;
    // The variant's method line, then "Alpha = <alpha>\n".
    virtual VString inq_description() const;

    // ---- Settings -----------------------------------------------------------
    // A change of value clears the tables.
    void set_alpha(double a);
    double inq_alpha() const { return alpha; }
    void set_control_points(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    void set_source_points(const std::vector<VPoint2D>& points);
    void set_source_points(const QList<QPointF>& points);
    // A count other than the sources' is reported; the list is still stored.
    void set_destination_points(const std::vector<VPoint2D>& points);
    void set_destination_points(const QList<QPointF>& points);
    void add_source_points(const QList<QPointF>& points);
    void add_destination_points(const QList<QPointF>& points);
    // Every mesh point on the border of a width x height image becomes a
    // control pair that stays in place.
    void add_border_points(int width, int height);
    void add_mesh_point(const VPoint2D& p);
    void clear_mesh_points();
    // Column by column, every step pixels, with the last row and column of
    // the image added where the step does not reach them.
    void set_mesh_grid(int width, int height, int step);
    // columns x rows points spread evenly from 0 to width - 1 and
    // height - 1, truncated, column by column.
    void set_mesh_grid_count(int width, int height, int columns, int rows);
    // With an empty region the points are the mesh. Otherwise only the
    // points inside the region are warped; the others come back unchanged
    // from inq_output_points, in their places.
    void set_mesh_points(const std::vector<VPoint2D>& points, const VRect& region);
    void set_output_points(const std::vector<VPoint2D>& points) { output_points = points; }

    // ---- Queries ------------------------------------------------------------
    std::vector<VPoint2D> inq_source_points() const { return source_points; }
    std::vector<VPoint2D> inq_destination_points() const { return destination_points; }
    std::vector<VPoint2D> inq_mesh_points() const { return mesh_points; }
    // Runs the warp; the mesh points warped, or with a region every given
    // point (warped inside it). Empty when the warp fails.
    std::vector<VPoint2D> inq_output_points();
    // The warp of one point, or of a list, as the whole mesh; a failed
    // warp gives the input back.
    VPoint2D transform_point(const VPoint2D& p);
    std::vector<VPoint2D> transform_points(const std::vector<VPoint2D>& points);
    VPoint2DVec transform_points(const VPoint2DVec& points);
    bool is_preprocessed() const { return preprocessed; }

protected:
    // The weight table, n_mesh rows of n_src; reported and false (the old
    // table kept) when either count is 0.
    bool compute_weights();
    // The same in two steps, for variants that fill each row's weights and
    // coefficients together while the row is in cache: the table sized (or
    // reported and false), then row i filled.
    bool allocate_weights();
    void compute_weight_row(int i);
    // The weighted centroids of the sources and of the destinations for
    // mesh point i, from the current weight table.
    VPoint2D inq_source_centroid(int i) const;
    VPoint2D inq_destination_centroid(int i) const;
    // Whether mesh point i was found without a determined local map, and
    // how many were.
    bool is_degenerate(int i) const { return degenerate[size_t(i)] != 0; }
    int inq_no_degenerate() const;
    // Whether the sources have too little spread around their centroid for
    // mesh point i: sum_j w_ij |p_j - p*_i|^2 at most 1e-12 times
    // sum_j w_ij |p_j - v_i|^2. *spread receives the former.
    bool has_no_spread(int i, const VPoint2D& source_centroid, double* spread) const;
    // The common checks of a warp: control points present and paired
    // (else the message is reported and false returned), tables built.
    bool prepare_transform(const char* mismatch_message);
    // One report per warp that met undetermined mesh points.
    void report_degenerate(const char* class_name, int count) const;

    // Whether a table of n_mesh x n_src entries is worth the worker threads:
    // waking a team costs more than a few thousand entries' work, and a
    // call inside another parallel region stays on its thread.
    static bool worth_threads(int n_mesh, size_t n_src)
    {
        return VParallelThreads(int64_t(n_mesh) * int64_t(n_src), 16384) > 1;
    }

    // The rigid and similarity variants share their tables: per mesh point
    // i and control point j, the 2 x 2 matrix A_ij of the centred fit.
    int preprocess_rotation_tables(const char* empty_message, bool divide_by_spread);
    std::vector<VPoint2D> transform_rotation_tables(const char* class_name, const char* mismatch_message,
                                                    bool rigid);

    std::vector<VPoint2D> source_points;
    std::vector<VPoint2D> destination_points;
    std::vector<VPoint2D> mesh_points;
    std::vector<VPoint2D> output_points;
    std::vector<VPoint2D> all_points;
    std::vector<VPoint2D> result_points;
    double alpha = 1.0;
    bool preprocessed = false;
    std::vector<double> weights;
    VRect region;
    // One entry per mesh point: non-zero where the local map is undetermined.
    std::vector<char> degenerate;
    // The tables of the rigid and similarity variants.
    std::vector<double> a11, a12, a21, a22;
    // Whether the last transform produced a result.
    bool last_transform_done = false;
};

}  // namespace TavikVisionLib
