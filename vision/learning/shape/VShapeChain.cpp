/*
 * Learns how neighbouring points lie relative to each other and uses that to pick one candidate
 * per confidence map. Training aligns the shapes and fits one Gaussian per link; these link models
 * are the state that fitting and the side file share. To solve, the maps become evidence tables
 * and the links transition tables, both in logs, from which a discrete chain is built and
 * maximised. The pairwise tables need a link for each neighbouring pair of maps, which covers()
 * checks.
 */
#include "vision/learning/shape/VShapeChain.h"

#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cfloat>
#include <cmath>

namespace TavikVisionLib {

VString VShapeChain::inq_component_sub_type() const { return VString("VShapeChain"); }

VXmlNode VShapeChain::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // The downcast needs the model handed to the writer to be a VShapeChain. close counts towards
    // the result, so a failure there is reported.
    return write_params_element(destination, file_name, [](const VShapeGraphBase& model, const VString& side) {
        VFile file(side, 1);
        return file.inq_is_open() && file.write(static_cast<const VShapeChain&>(model).edge_models) && file.close();
    });
}

bool VShapeChain::read_params_from_xml(const VXmlNode& node)
{
    VString side;
    if (read_params_element(node, side)) {
        VFile file(side, 0);
        // An unreadable side file leaves no links though the read still returns true; covers()
        // then accepts at most one map.
        if (!file.inq_is_open() || !file.read(edge_models))
            edge_models.clear();
    }
    return true;
}

bool VShapeChain::train(const VArray& data)
{
    if (data.inq_is_empty())
        return false;
    const VArray aligned = align_training_data(data);
    edge_models.clear();
    // Neighbouring links share a point: three points give two links, on rows 0 to 3 and 2 to 5. A
    // single point gives none.
    for (int k = 0; k + 1 < no_points; ++k) {
        VProbModelMVarGauss link;
        link.fit_ml(aligned.inq_rows(2 * k, 2 * k + 3), full, 0.0);
        edge_models.push_back(link);
    }
    return true;
}

std::vector<VArray> VShapeChain::build_unary_tables() const
{
    std::vector<VArray> tables;
    for (size_t i = 0; i < maps.size(); ++i)
        tables.push_back(log_confidences(i).inq_transpose());
    return tables;
}

std::vector<VArray> VShapeChain::build_pairwise_tables(const VTransform2DSim& similarity) const
{
    std::vector<VArray> tables;
    for (size_t i = 0; i + 1 < maps.size(); ++i) {
        const std::vector<VPoint2D> from = candidates(i), to = candidates(i + 1);
        const int cols = int(from.size()), rows = int(to.size());
        VArray table(rows, cols);
        VArray pair(4, 1);
        for (int b = 0; b < rows; ++b) {
            const VPoint2D q = similarity.apply(to[size_t(b)]);
            double sum = 0.0;
            for (int a = 0; a < cols; ++a) {
                const VPoint2D p = similarity.apply(from[size_t(a)]);
                // Same order as the rows in train: x and y of point i, then x and y of point i +
                // 1.
                pair.set(0, p.x);
                pair.set(1, p.y);
                pair.set(2, q.x);
                pair.set(3, q.y);
                const double density = std::exp(edge_models[i].inq_one_log_prob(pair));
                table.set(b, a, density);
                sum += density;
            }
            // A row whose densities all underflow gets the floor throughout
            // instead of 0/0; single entries are floored likewise, so that no
            // table holds minus infinity.
            for (int a = 0; a < cols; ++a) {
                // Densities 3 and 1 in a row become 0.75 and 0.25, and their logs are then
                // weighted. The floor's log is about -708.4.
                const double p = sum > 0.0 ? table.inq(b, a) / sum : 0.0;
                table.set(b, a, std::log(std::max(p, DBL_MIN)) * shape_data_ratio);
            }
        }
        tables.push_back(table);
    }
    return tables;
}

// Points get the even vertices and their evidence the odd ones, so the order of the calls fixes
// the parent indices. For n = 3, vertices 0, 2 and 4 are points and 1, 3 and 5 their evidence.
// Needs at least one map.
void VShapeChain::build_model(const std::vector<VArray>& unary, const std::vector<VArray>& pairwise)
{
    model.clear();
    const int n = int(unary.size());
    model.add_vertex(unary[0].inq_count());
    for (int i = 0; i + 1 < n; ++i) {
        model.add_variable_one_parent(2 * i, unary[size_t(i)]);
        model.add_variable_one_parent(2 * i, pairwise[size_t(i)]);
    }
    model.add_variable_one_parent(2 * n - 2, unary[size_t(n - 1)]);
}

// With 3, 1 and 2 candidates, the states (2, 0, 1) become the labelling (2, 1).
VArray VShapeChain::labelling_of(const std::vector<int>& states) const
{
    std::vector<double> free;
    for (size_t i = 0; i < maps.size(); ++i)
        if (candidates(i).size() >= 2)
            free.push_back(states[i]);
    return VArray(free);
}

void VShapeChain::solve(const VTransform2DSim& similarity, std::vector<int>& chosen, double& chosen_log_prob,
                        double& independent_log_prob)
{
    const std::vector<VArray> unary = build_unary_tables();
    build_model(unary, build_pairwise_tables(similarity));
    chosen = states_of(model.inq_map_solution());
    // The best candidate of each map by itself, scored under the same model so that the two log
    // probabilities can be compared.
    std::vector<int> independent;
    for (const VArray& u : unary)
        independent.push_back(u.inq_arg_max_index());
    chosen_log_prob = model.inq_log_prob(labelling_of(chosen));
    independent_log_prob = model.inq_log_prob(labelling_of(independent));
}

}  // namespace TavikVisionLib
