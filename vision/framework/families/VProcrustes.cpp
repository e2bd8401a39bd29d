/*
 * Learns a mean shape, the template, from a set of point shapes and moves other shapes onto it by
 * a fitted shift, rotation and scale. Training starts from one normalised shape, then repeats for
 * no_iteration rounds: align every shape to the template, combine them, normalise the outcome into
 * the next template. Shapes given as arrays are taken as complete, while shapes given as point
 * vectors may have unset points, which are left out of the averages. The align methods only read
 * shape_template, so they need a trained or loaded one.
 */
#include "vision/framework/families/VProcrustes.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// Column i of a 2P x N matrix as a 2 x P array.
VArray column_shape(const VArray& data, int i)
{
    // Coordinates alternate down the column: (x0, y0, x1, y1) becomes the rows (x0, x1) and (y0,
    // y1).
    const int p = data.inq_no_rows() / 2;
    VArray shape(2, p);
    double* x = shape.inq_row_ptr(0);
    double* y = shape.inq_row_ptr(1);
    for (int j = 0; j < p; ++j) {
        x[j] = data.inq(2 * j, i);
        y[j] = data.inq(2 * j + 1, i);
    }
    return shape;
}

VPoint2DVec array_points(const VArray& shape)
{
    VPoint2DVec points(shape.inq_no_cols());
    for (int j = 0; j < shape.inq_no_cols(); ++j)
        points[size_t(j)] = VPoint2D(shape.inq(0, j), shape.inq(1, j));
    return points;
}

}  // namespace

// The shapes are passed on by reference, so the caller's arrays are replaced by their aligned
// versions. The constructors drop the result of train; a failure shows only in the report and in a
// template left as it was.
VProcrustes::VProcrustes(std::vector<VArray>& shapes) { train(shapes); }

VProcrustes::VProcrustes(const VArray& data) { train(data); }

VProcrustes::VProcrustes(std::vector<VPoint2DVec> shapes) { train(std::move(shapes)); }

VString VProcrustes::inq_component_name() const { return VString("VProcrustes"); }

VString VProcrustes::inq_component_sub_type() const { return VString("VProcrustes"); }

VXmlNode VProcrustes::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VProcrustes"));
    node.add_property(VString("no_iteration"), unsigned(no_iteration));
    return node;
}

VXmlNode VProcrustes::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VProcrustesParams"));
    // Stored as a plain vector of points, the type that read_params_from_xml reads back.
    node.add_property(VString("template"), static_cast<const std::vector<VPoint2D>&>(shape_template), destination);
    return node;
}

bool VProcrustes::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("no_iteration"), no_iteration);
    return true;
}

bool VProcrustes::read_params_from_xml(const VXmlNode& node)
{
    std::vector<VPoint2D> points;
    // Without a readable template property the present template stays, and the call still returns
    // true.
    if (node.inq_prop_val(VString("template"), points))
        shape_template = VPoint2DVec(points);
    return true;
}

VArray VProcrustes::inq_template_array() const { return VPoint2D::point_vector_to_array(shape_template); }

// The method name only goes into the report, so that it names the caller.
bool VProcrustes::has_template_size(int points, const char* method) const
{
    if (size_t(points) == shape_template.size())
        return true;
    VError("VProcrustes::%s -- the shape does not have the template's %d points\n", method,
           int(shape_template.size()));
    return false;
}

// Moves the centroid of the set points to the origin and scales them so that their squared
// distances from it sum to 1. For (0, 0) and (2, 0) the centroid is (1, 0), the sum 2 and s about
// 1.414, which gives x values of about -0.707 and 0.707. Unset points keep their coordinates and
// take no part in either step.
VPoint2DVec VProcrustes::normalise_shape(const VPoint2DVec& shape)
{
    VPoint2D c(0.0, 0.0);
    int set = 0;
    for (const VPoint2D& p : shape) {
        if (p.set_flag) {
            c.x += p.x;
            c.y += p.y;
            ++set;
        }
    }
    c.x /= set;
    c.y /= set;
    double sum = 0.0;
    for (const VPoint2D& p : shape) {
        if (p.set_flag)
            sum += (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
    }
    const double s = std::sqrt(sum);
    VPoint2DVec result(shape);
    for (VPoint2D& p : result) {
        if (p.set_flag) {
            p.x = (p.x - c.x) / s;
            p.y = (p.y - c.y) / s;
        }
    }
    return result;
}

// Works on complete shapes with one coordinate per row. Each row is centred by its own mean, but
// the sum runs over all rows, so a single divisor scales x and y alike and the proportions stay.
VArray VProcrustes::normalise_shape(const VArray& shape)
{
    VArray result(shape);
    const int rows = result.inq_no_rows(), cols = result.inq_no_cols();
    double sum = 0.0;
    for (int r = 0; r < rows; ++r) {
        double* row = result.inq_row_ptr(r);
        double mean = 0.0;
        for (int c = 0; c < cols; ++c)
            mean += row[c];
        mean /= cols;
        for (int c = 0; c < cols; ++c) {
            row[c] -= mean;
            sum += row[c] * row[c];
        }
    }
    result /= std::sqrt(sum);
    return result;
}

// The similarity from the shape onto the template, applied to the shape.
VArray VProcrustes::align_one(const VArray& shape, const VArray& template_array) const
{
    VTransform2DSim fit;
    fit.compute(shape, template_array);
    const int n = shape.inq_no_cols();
    VArray result(2, n);
    // The transform is written out here: rotate, scale, then shift. With angle 90 degrees, scale 2
    // and no offset, (1, 0) becomes (0, 2). Both arrays must have the same number of points, which
    // the callers check beforehand.
    const double c = std::cos(fit.angle), s = std::sin(fit.angle);
    const double* x = shape.inq_row_ptr(0);
    const double* y = shape.inq_row_ptr(1);
    double* rx = result.inq_row_ptr(0);
    double* ry = result.inq_row_ptr(1);
    for (int j = 0; j < n; ++j) {
        rx[j] = fit.scale * (c * x[j] - s * y[j]) + fit.x_offset;
        ry[j] = fit.scale * (s * x[j] + c * y[j]) + fit.y_offset;
    }
    return result;
}

VPoint2DVec VProcrustes::align(const VPoint2DVec& shape) const
{
    if (!has_template_size(int(shape.size()), "align"))
        return VPoint2DVec();
    VTransform2DSim fit;
    fit.compute_from_point_vector(shape, shape_template);
    // Copying the shape first keeps whatever else the points carry, such as set_flag; only x and y
    // are replaced.
    VPoint2DVec result(shape);
    for (VPoint2D& p : result) {
        const VPoint2D q = fit.apply(p);
        p.x = q.x;
        p.y = q.y;
    }
    return result;
}

std::vector<VPoint2DVec> VProcrustes::align(const std::vector<VPoint2DVec>& shapes) const
{
    std::vector<VPoint2DVec> result;
    result.reserve(shapes.size());
    // A shape of the wrong size adds an empty entry, so results and inputs keep the same indices.
    for (const VPoint2DVec& shape : shapes)
        result.push_back(align(shape));
    return result;
}

VArray VProcrustes::align(const VArray& shapes) const
{
    const int rows = shapes.inq_no_rows();
    const int p = int(shape_template.size());
    // With a template of 5 points, either one 2 x 5 shape or a 10 x N matrix with one shape per
    // column is accepted.
    if (shapes.inq_no_dims() > 2 || (rows != 2 && rows != 2 * p)) {
        VError("VProcrustes::align -- data must be 2xD or 2D x N\n");
        return VArray();
    }
    const VArray template_array = inq_template_array();
    // Two rows are taken as a single shape before the matrix form is considered, so the column
    // count must then equal the template's size.
    if (rows == 2) {
        if (!has_template_size(shapes.inq_no_cols(), "align"))
            return VArray();
        return align_one(shapes, template_array);
    }
    const int n = shapes.inq_no_cols();
    VArray result(rows, n);
    VArray shape(2, p);  // one column at a time
    double* x = shape.inq_row_ptr(0);
    double* y = shape.inq_row_ptr(1);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < p; ++j) {
            x[j] = shapes.inq(2 * j, i);
            y[j] = shapes.inq(2 * j + 1, i);
        }
        // Every column gets its own fit, so the shapes are aligned independently and the result
        // keeps the layout of the input.
        VTransform2DSim fit;
        fit.compute(shape, template_array);
        const double c = std::cos(fit.angle), s = std::sin(fit.angle);
        for (int j = 0; j < p; ++j) {
            result.set(2 * j, i, fit.scale * (c * x[j] - s * y[j]) + fit.x_offset);
            result.set(2 * j + 1, i, fit.scale * (s * x[j] + c * y[j]) + fit.y_offset);
        }
    }
    return result;
}

std::vector<VArray> VProcrustes::align(const std::vector<VArray>& shapes) const
{
    std::vector<VArray> result;
    result.reserve(shapes.size());
    for (const VArray& shape : shapes)
        result.push_back(align(shape));
    return result;
}

bool VProcrustes::train(std::vector<VArray>& shapes)
{
    if (shapes.empty()) {
        VError("VProcrustes::train -- there are no shapes to train from\n");
        return false;
    }
    const int p = shapes.front().inq_no_cols();
    // All shapes are checked before the first one is changed, so a refused set leaves both the
    // caller's arrays and the template untouched.
    for (const VArray& shape : shapes) {
        if (shape.inq_no_dims() > 2 || shape.inq_no_rows() != 2 || shape.inq_no_cols() != p) {
            VError("VProcrustes::train -- every shape must be a 2 x P array of the first shape's %d points\n", p);
            return false;
        }
    }
    // The first shape only sets the starting position, size and orientation. With no_iteration at
    // 0 it remains the template.
    shape_template = normalise_shape(array_points(shapes.front()));
    for (int iteration = 0; iteration < no_iteration; ++iteration) {
        const VArray template_array = inq_template_array();
        VArray sum;
        sum.zeros(2, p);
        for (VArray& shape : shapes) {
            // Overwrites the caller's array, and the next round starts from this aligned version.
            shape = align_one(shape, template_array);
            sum += shape;
        }
        // The sum is not divided by the number of shapes, since normalising removes any common
        // factor: the sum of three shapes is three times their mean and gives the same template.
        shape_template = normalise_shape(array_points(sum));
    }
    return true;
}

bool VProcrustes::train(const VArray& data)
{
    if (data.inq_is_empty()) {
        VError("VProcrustes::train -- the data matrix is empty\n");
        return false;
    }
    if (data.inq_no_dims() > 2 || data.inq_no_rows() % 2 != 0) {
        VError("VProcrustes::train -- data must be 2D x N\n");
        return false;
    }
    std::vector<VArray> shapes;
    shapes.reserve(size_t(data.inq_no_cols()));
    // The columns are copied out, so the aligning in train does not reach the caller's matrix.
    for (int i = 0; i < data.inq_no_cols(); ++i)
        shapes.push_back(column_shape(data, i));
    return train(shapes);
}

// Takes the shapes by value, so aligning them in place leaves the caller's own untouched.
bool VProcrustes::train(std::vector<VPoint2DVec> shapes)
{
    if (shapes.empty()) {
        VError("VProcrustes::train -- there are no shapes to train from\n");
        return false;
    }
    size_t first = 0;
    int most = -1;
    for (size_t i = 0; i < shapes.size(); ++i) {
        int set = 0;
        for (const VPoint2D& q : shapes[i])
            set += q.set_flag ? 1 : 0;
        // Starts from the shape with the most set points, and on a tie from the earliest: counts
        // of 3, 5 and 5 choose index 1. Because most begins at -1, a shape without set points can
        // still be chosen.
        if (set > most) {
            most = set;
            first = i;
        }
    }
    const size_t p = shapes[first].size();
    for (const VPoint2DVec& shape : shapes) {
        if (shape.size() != p) {
            VError("VProcrustes::train -- every shape must have the template's %d points\n", int(p));
            return false;
        }
    }
    // The template now has p points, as do all the shapes, so the size check in align passes in
    // every round.
    shape_template = normalise_shape(shapes[first]);
    for (int iteration = 0; iteration < no_iteration; ++iteration) {
        std::vector<VPoint2D> sums(p, VPoint2D(0.0, 0.0));
        std::vector<int> counts(p, 0);
        for (VPoint2DVec& shape : shapes) {
            shape = align(shape);
            for (size_t j = 0; j < p; ++j) {
                if (shape[j].set_flag) {
                    sums[j].x += shape[j].x;
                    sums[j].y += shape[j].y;
                    ++counts[j];
                }
            }
        }
        // A point that no shape has keeps its previous place.
        for (size_t j = 0; j < p; ++j) {
            // Each point is divided by its own count, because the counts can differ: one set in
            // two of three shapes is averaged over two. A plain sum, as used for arrays, would
            // push frequently set points further out.
            if (counts[j] > 0)
                shape_template[j] = VPoint2D(sums[j].x / counts[j], sums[j].y / counts[j]);
        }
        // Brings the set points back to centroid 0 and size 1, so each round aligns to a template
        // of the same scale.
        shape_template = normalise_shape(shape_template);
    }
    return true;
}

// The type text is ignored, since this class has no sub types to choose from.
std::unique_ptr<VPipelineComponentBase> VProcrustes::create_component(const VString&)
{
    return std::make_unique<VProcrustes>();
}

}  // namespace TavikVisionLib
