/*
 * Chooses one candidate per map by solving a discrete model whose edges follow a triangulation of
 * the mean shape. Training stores a Gaussian for each ordered pair of points, and the
 * triangulation picks the ones to use when a model is built. Each solve() call rebuilds the whole
 * model, because the pairwise costs depend on the similarity of the current iteration. The base
 * class runs these iterations and compares the scores returned.
 */
#include "vision/learning/shape/VShapeTriangulate.h"

#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/files/VFile.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

VString VShapeTriangulate::inq_component_sub_type() const { return VString("VShapeTriangulate"); }

VXmlNode VShapeTriangulate::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // The lambda captures nothing, so it converts to the plain function pointer the base class
    // expects; the object arrives as base, which makes the downcast valid.
    return write_params_element(destination, file_name, [](const VShapeGraphBase& base, const VString& side) {
        const auto& rows = static_cast<const VShapeTriangulate&>(base).edge_models;
        VFile file(side, 1);
        bool ok = file.inq_is_open() && file.write(int32_t(rows.size()));
        for (const std::vector<VProbModelMVarGauss>& row : rows)
            ok = ok && file.write(row);
        // The file is closed first so that this happens even after a failed write.
        return file.close() && ok;
    });
}

bool VShapeTriangulate::read_params_from_xml(const VXmlNode& node)
{
    VString side;
    if (read_params_element(node, side)) {
        VFile file(side, 0);
        int32_t count = 0;
        if (file.inq_is_open() && file.read(count)) {
            edge_models.clear();
            // A row that cannot be read ends the loop with the earlier rows kept. covers() then
            // turns down fits with more maps than there are rows.
            for (int32_t i = 0; i < count; ++i) {
                std::vector<VProbModelMVarGauss> row;
                if (!file.read(row))
                    break;
                edge_models.push_back(row);
            }
        }
    }
    return true;
}

bool VShapeTriangulate::train(const VArray& data)
{
    if (data.inq_is_empty())
        return false;
    const VArray aligned = align_training_data(data);
    edge_models.assign(size_t(no_points), std::vector<VProbModelMVarGauss>());
    for (int i = 0; i < no_points; ++i) {
        // Both orders of a pair are learnt, so a link can be looked up in whichever direction the
        // mesh lists it; 5 points give 25 Gaussians.
        for (int j = 0; j < no_points; ++j) {
            VProbModelMVarGauss link;
            // The four rows are x and y of point i, then x and y of point j.
            // build_pairwise_costs() must fill its vector in this same order.
            link.fit_ml(aligned.inq_rows(2 * i, 2 * i + 1).inq_concat_below(aligned.inq_rows(2 * j, 2 * j + 1)), full,
                        0.0);
            edge_models[size_t(i)].push_back(link);
        }
    }
    return true;
}

VArray VShapeTriangulate::build_unary_costs(size_t i) const { return log_confidences(i) * -1.0; }

VArray VShapeTriangulate::build_pairwise_costs(const VTransform2DSim& similarity, int a, int b) const
{
    const std::vector<VPoint2D> from = candidates(size_t(a)), to = candidates(size_t(b));
    VArray table(int(to.size()), int(from.size()));
    VArray pair(4, 1);
    for (size_t q = 0; q < to.size(); ++q) {
        const VPoint2D mq = similarity.apply(to[q]);
        for (size_t p = 0; p < from.size(); ++p) {
            const VPoint2D mp = similarity.apply(from[p]);
            pair.set(0, mp.x);
            pair.set(1, mp.y);
            pair.set(2, mq.x);
            pair.set(3, mq.y);
            // A density that underflows (or is undefined) is floored: costs
            // stay finite.
            const double density = std::exp(edge_models[size_t(a)][size_t(b)].inq_one_log_prob(pair));
            // The floor limits a cost to about 708.4, which is -log(DBL_MIN).
            table.set(int(q), int(p), -std::log(density > DBL_MIN ? density : DBL_MIN));
        }
    }
    return table;
}

std::vector<std::pair<int, int>> VShapeTriangulate::inq_mesh_links() const
{
    VRect bounds(mean_shape);
    // The enlarged rectangle leaves a margin, so the outermost mean points do not lie on its
    // border.
    bounds.scale(1.5);
    VMesh mesh(bounds);
    mesh.add_point(mean_shape);
    std::vector<std::pair<int, int>> links;
    // Vertices 0 to 3 are the mesh's corners, so mean point k is vertex k + 4. Edge (4, 6) becomes
    // link (0, 2), while edge (2, 5) is dropped.
    for (const VIndexPair& e : mesh.inq_edges())
        if (e.i0 > 3 && e.i1 > 3)
            links.emplace_back(e.i0 - 4, e.i1 - 4);
    return links;
}

void VShapeTriangulate::build_model(const VTransform2DSim& similarity)
{
    model.clear();
    const int n = int(maps.size());
    for (int i = 0; i < n; ++i)
        model.add_variable(int(candidates(size_t(i)).size()));
    // Variables 0 to n - 1 are the points' choices and n to 2n - 1 their single-state
    // observations, which carry the unary costs. With 5 maps, point 2 is tied to variable 7.
    for (int i = 0; i < n; ++i) {
        model.add_observed_variable(1);
        model.add_edge(i, n + i, build_unary_costs(size_t(i)));
    }
    // The model's edge cost has a row per state of its first end.
    for (const std::pair<int, int>& link : inq_mesh_links())
        model.add_edge(link.first, link.second,
                       build_pairwise_costs(similarity, link.first, link.second).inq_transpose());
}

void VShapeTriangulate::solve(const VTransform2DSim& similarity, std::vector<int>& chosen, double& chosen_log_prob,
                              double& independent_log_prob)
{
    build_model(similarity);
    // The solver labels the variables with two or more states; the model's
    // log probability takes one state for every variable.
    chosen = states_of(model.inq_map_solution());
    VArray labelling(int(maps.size()), 1), independent(int(maps.size()), 1);
    for (size_t i = 0; i < maps.size(); ++i) {
        labelling.set(int(i), chosen[i]);
        // Costs are negated logs, so the smallest marks the most confident candidate: costs 0.7,
        // 0.2, 1.6 give state 1. This labelling ignores the links and serves only as the
        // comparison score.
        independent.set(int(i), build_unary_costs(i).inq_arg_min_index());
    }
    chosen_log_prob = model.inq_log_prob(labelling);
    independent_log_prob = model.inq_log_prob(independent);
}

}  // namespace TavikVisionLib
