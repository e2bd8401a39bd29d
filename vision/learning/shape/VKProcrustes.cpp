/*
 * Groups shapes by form and keeps one template per group. The train overloads all end in the one
 * taking a vector of arrays: it aligns the shapes, seeds templates from k-means and lets refine
 * alternate assignment and re-estimation, dropping thin clusters one at a time. The align
 * overloads and refine share align_to_best_template for the nearest-template search, while
 * inq_cluster_index runs its own search over the points that are set. Apart from the settings,
 * templates is the only state kept, and a cluster index is a position in it, so removing a
 * template renumbers those after it.
 */
#include "vision/learning/shape/VKProcrustes.h"

#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/framework/families/VProcrustes.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <cmath>

namespace TavikVisionLib {

// The caller's shapes are overwritten with their globally aligned versions; the other two
// constructors work on copies.
VKProcrustes::VKProcrustes(std::vector<VArray>& shapes) { train(shapes); }

VKProcrustes::VKProcrustes(const VArray& data) { train(data); }

VKProcrustes::VKProcrustes(const std::vector<VPoint2DVec>& shapes)
{
    std::vector<VArray> arrays;
    for (const VPoint2DVec& s : shapes)
        arrays.push_back(VPoint2D::point_vector_to_array(s));
    train(arrays);
}

VString VKProcrustes::inq_component_name() const { return VString("VKProcrustes"); }

VString VKProcrustes::inq_component_sub_type() const { return VString("VKProcrustes"); }

VXmlNode VKProcrustes::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VKProcrustes"));
    node.add_property("no_iterations", no_iterations);
    node.add_property("min_examples_per_cluster", min_examples_per_cluster);
    node.add_property("no_desired_clusters", no_desired_clusters);
    return node;
}

VXmlNode VKProcrustes::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VKProcrustesParams"));
    node.add_property("no_templates", int(templates.size()));
    for (size_t i = 0; i < templates.size(); ++i)
        node.add_property(VString("template_%d", int(i)), inq_template(unsigned(i)), destination);
    return node;
}

bool VKProcrustes::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_iterations", no_iterations);
    unsigned int minimum = 0;
    if (node.inq_prop_val("min_examples_per_cluster", minimum))
        min_examples_per_cluster = int(minimum);
    node.inq_prop_val("no_desired_clusters", no_desired_clusters);
    return true;
}

bool VKProcrustes::read_params_from_xml(const VXmlNode& node)
{
    int count = 0;
    node.inq_prop_val("no_templates", count);
    // Emptied first, so the templates read replace the present ones instead of being added to
    // them.
    templates.clear();
    for (int i = 0; i < count; ++i) {
        std::vector<VPoint2D> points;
        node.inq_prop_val(VString("template_%d", i), points);
        templates.push_back(VPoint2D::point_vector_to_array(points));
    }
    return true;
}

// Needs at least two distinct points, or the norm is 0. Points (0, 0) and (2, 0) have centroid (1,
// 0); centred they are (-1, 0) and (1, 0) with norm sqrt(2), giving x values of -0.707 and 0.707.
VArray VKProcrustes::normalise_template(const VArray& shape)
{
    const int n = shape.inq_no_cols();
    double cx = 0.0, cy = 0.0;
    for (int j = 0; j < n; ++j) {
        cx += shape.inq(0, j);
        cy += shape.inq(1, j);
    }
    cx /= n;
    cy /= n;
    VArray out(2, n);
    double norm = 0.0;
    for (int j = 0; j < n; ++j) {
        out.set(0, j, shape.inq(0, j) - cx);
        out.set(1, j, shape.inq(1, j) - cy);
        norm += out.inq(0, j) * out.inq(0, j) + out.inq(1, j) * out.inq(1, j);
    }
    return out / std::sqrt(norm);
}

// Interleaves the rows: x values 1, 2 and y values 3, 4 become 1, 3, 2, 4. unflatten is the exact
// inverse, and the two must keep the same order.
VArray VKProcrustes::flatten(const VArray& shape)
{
    const int n = shape.inq_no_cols();
    VArray column(2 * n, 1);
    for (int j = 0; j < n; ++j) {
        column.set(2 * j, shape.inq(0, j));
        column.set(2 * j + 1, shape.inq(1, j));
    }
    return column;
}

VArray VKProcrustes::unflatten(const VArray& column)
{
    const int n = column.inq_count() / 2;
    VArray shape(2, n);
    for (int j = 0; j < n; ++j) {
        shape.set(0, j, column.inq(2 * j));
        shape.set(1, j, column.inq(2 * j + 1));
    }
    return shape;
}

VArray VKProcrustes::align_to_best_template(const VArray& shape, int& cluster) const
{
    double best = 1e30;
    cluster = 0;
    VArray best_shape;
    for (size_t k = 0; k < templates.size(); ++k) {
        // The transform is fitted from the shape to the template, so distances are measured at the
        // template's scale whatever the size of the input.
        VTransform2DSim t;
        t.compute(shape, templates[k]);
        const VArray moved = t.apply(shape);
        const double norm = (moved - templates[k]).inq_frobenius_norm();
        const double distance = norm * norm;
        // A NaN distance fails this comparison, so such a template is never chosen. If none is
        // chosen, the result stays empty with cluster 0, which callers have to check.
        if (distance < best) {
            best = distance;
            best_shape = moved;
            cluster = int(k);
        }
    }
    return best_shape;
}

VArray VKProcrustes::align(const VArray& data, VArray& assignment) const
{
    if (templates.empty() || data.inq_no_rows() != templates.front().inq_count()) {
        VError("VProcrustes::align -- data must be 2D x N\n");
        return VArray();
    }
    const int m = data.inq_no_cols();
    assignment = VArray(1, m);
    // The result is built in its own array, which lets refine assign it back to the matrix it
    // passed in.
    VArray result(data.inq_no_rows(), m);
    for (int c = 0; c < m; ++c) {
        int cluster = 0;
        const VArray aligned = align_to_best_template(unflatten(data.inq_col(c)), cluster);
        assignment.set(c, cluster);
        if (!aligned.inq_is_empty())
            result.set_col(c, flatten(aligned));
    }
    return result;
}

std::vector<VArray> VKProcrustes::align(const std::vector<VArray>& shapes, std::vector<int>& clusters) const
{
    std::vector<VArray> result;
    clusters.clear();
    for (const VArray& s : shapes) {
        int cluster = 0;
        result.push_back(align_to_best_template(s, cluster));
        clusters.push_back(cluster);
    }
    return result;
}

std::vector<VPoint2DVec> VKProcrustes::align(const std::vector<VPoint2DVec>& shapes, std::vector<int>& clusters) const
{
    std::vector<VPoint2DVec> result;
    clusters.clear();
    for (const VPoint2DVec& s : shapes) {
        int cluster = 0;
        result.push_back(align(s, cluster));
        clusters.push_back(cluster);
    }
    return result;
}

VPoint2DVec VKProcrustes::align(const VPoint2DVec& shape, int& cluster) const
{
    const VArray aligned = align_to_best_template(VPoint2D::point_vector_to_array(shape), cluster);
    return aligned.inq_is_empty() ? VPoint2DVec() : VPoint2DVec(VPoint2D::array_to_point_vector(aligned));
}

// Needs at least one template, since the point count comes from the first. train also relies on
// no_iterations being at least 1: with 0 passes the assignment would stay empty and every cluster
// would count as having no members.
void VKProcrustes::refine(VArray& data, VArray& assignment, VArray& previous)
{
    for (unsigned int it = 0; it < no_iterations; ++it) {
        const int n = templates.front().inq_no_cols();
        std::vector<VArray> sums(templates.size(), VArray(2, n));
        std::vector<int> members(templates.size(), 0);
        // The shapes are replaced by their aligned versions, so the sums below add up shapes that
        // already share their template's pose.
        data = align(data, assignment);
        for (int c = 0; c < data.inq_no_cols(); ++c) {
            const size_t k = size_t(assignment.inq(c));
            sums[k] += unflatten(data.inq_col(c));
            ++members[k];
        }
        // A template without members keeps its shape, so that every
        // comparison with it stays defined.
        for (size_t k = 0; k < templates.size(); ++k)
            if (members[k] > 0)
                templates[k] = normalise_template(sums[k]);
        // Compared after the templates are updated, so that on a repeated assignment they already
        // match it when the loop stops.
        if (assignment == previous)
            break;
        previous = assignment;
    }
}

void VKProcrustes::train(std::vector<VArray>& shapes)
{
    const size_t m = shapes.size();
    // With the default minimum of 100, 199 shapes are refused and 200 accepted. The test for 0
    // protects shapes.front() below when the minimum is 0.
    if (m == 0 || double(m) < 2.0 * min_examples_per_cluster) {
        VError("VKProcrustes::train -- insuffient examples for desired cluster size");
        return;
    }
    const int n = shapes.front().inq_no_cols();
    VProcrustes global;
    global.train(shapes);
    // Must precede k-means, which compares coordinates directly and would otherwise group shapes
    // by position, rotation and size. The point count n is taken from the first shape, so all
    // shapes need the same number of points.
    shapes = global.align(shapes);
    VArray data(2 * n, int(m));
    for (size_t c = 0; c < m; ++c)
        data.set_col(int(c), flatten(shapes[c]));

    templates.clear();
    if (no_desired_clusters == 0 || no_desired_clusters >= m) {
        VError("VKProcrustes::train -- the desired number of clusters must be at least 1 and below the number of "
               "examples\n");
        return;
    }
    VDimRedKMeans kmeans;
    kmeans.set_no_clusters(int(no_desired_clusters));
    kmeans.train(data);
    for (unsigned int k = 0; k < no_desired_clusters; ++k) {
        const VArray centre = kmeans.inq_cluster_center(k);
        // An empty centre gives no template, so there can be fewer templates than desired
        // clusters. The centres are not normalised here; refine does that for those that gain
        // members.
        if (!centre.inq_is_empty())
            templates.push_back(unflatten(centre));
    }
    if (templates.empty())
        return;

    VArray assignment;
    VArray previous(1, n);
    refine(data, assignment, previous);
    // Each round either returns or erases one template, so the loop ends. Only one goes per round
    // because its members move to the remaining templates: with counts 150, 60 and 40 and a
    // minimum of 100, index 2 is removed, and index 1 may then gain enough to stay.
    for (;;) {
        int removed = -1;
        // The scan runs from the highest index down and stops at the first cluster that is too
        // small.
        for (int k = int(templates.size()) - 1; k >= 0 && removed < 0; --k) {
            int count = 0;
            for (int c = 0; c < assignment.inq_count(); ++c)
                count += assignment.inq(c) == double(k);
            if (count < min_examples_per_cluster)
                removed = k;
        }
        if (removed < 0)
            return;
        templates.erase(templates.begin() + removed);
        // refine reads the first template, so it must not be called once the last one is gone.
        if (templates.empty())
            return;
        previous = assignment;
        refine(data, assignment, previous);
    }
}

void VKProcrustes::train(const VArray& data)
{
    if (data.inq_is_empty())
        VError("VProcrustes::train -- the data matrix is empty\n");
    // The shapes are unpacked into a local vector, so the caller's matrix is not changed and the
    // aligned shapes are dropped after training.
    std::vector<VArray> shapes;
    for (int c = 0; c < data.inq_no_cols(); ++c)
        shapes.push_back(unflatten(data.inq_col(c)));
    train(shapes);
}

int VKProcrustes::inq_cluster_index(const VPoint2DVec& points) const
{
    if (templates.empty()) {
        VError("VKProcrustes::inq_cluster_index -- the clusters do not exist\n");
        return 0;
    }
    const int n = templates.front().inq_no_cols();
    // The vector must have one entry per template point, including unset ones, because a point is
    // matched to the template by its index.
    if (int(points.size()) != n) {
        VError("VKProcustes::inq_cluster_index -- the input vector is not the correct length\n");
        return 0;
    }
    std::vector<int> set;
    for (int j = 0; j < n; ++j)
        if (points[size_t(j)].set_flag)
            set.push_back(j);
    // A similarity transform can map any two distinct points exactly onto any other two, so with
    // two points every template would fit equally well. The third point is what tells them apart.
    if (set.size() < 3) {
        VError("VKProcrustes::inq_cluster_index -- the input vector does not have enough defined points\n");
        return 0;
    }
    const int k_points = int(set.size());
    VArray source(2, k_points);
    for (int j = 0; j < k_points; ++j) {
        source.set(0, j, points[size_t(set[size_t(j)])].x);
        source.set(1, j, points[size_t(set[size_t(j)])].y);
    }
    double best = 1e30;
    int index = 0;
    for (size_t k = 0; k < templates.size(); ++k) {
        VArray target(2, k_points);
        for (int j = 0; j < k_points; ++j) {
            // Picks the same point indices as the source, so that columns correspond. With points
            // 0, 2 and 5 set, column 1 holds point 2 in both arrays.
            target.set(0, j, templates[k].inq(0, set[size_t(j)]));
            target.set(1, j, templates[k].inq(1, set[size_t(j)]));
        }
        VTransform2DSim t;
        t.compute(source, target);
        // The norm is not squared here, unlike in align_to_best_template; this does not change
        // which template is nearest.
        const double distance = (target - t.apply(source)).inq_frobenius_norm();
        if (distance < best) {
            best = distance;
            index = int(k);
        }
    }
    return index;
}

VPoint2DVec VKProcrustes::inq_template(unsigned int index) const
{
    // The index is unsigned, so a negative argument converts to a huge value and is refused here
    // as well.
    if (index >= templates.size()) {
        VError("VKProcrustes::inq_template -- argument exceeds number of clusters\n");
        return VPoint2DVec();
    }
    return VPoint2DVec(VPoint2D::array_to_point_vector(templates[index]));
}

VArray VKProcrustes::inq_template_array(unsigned int index) const
{
    if (index >= templates.size()) {
        VError("VKProcrustes::inq_template_array -- argument exceeds number of clusters\n");
        return VArray();
    }
    return templates[index];
}

}  // namespace TavikVisionLib
