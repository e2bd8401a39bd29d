#include "vision/learning/shape/VShapeChain.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace TavikVisionLib {

VString VShapeChain::inq_component_sub_type() const { return VString("VShapeChain"); }

VXmlNode VShapeChain::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VShapeChain"));
    node.add_property("shape_data_ratio", shape_data_ratio);
    node.add_property("no_shape_fit_iterations", no_shape_fit_iterations);
    return node;
}

VXmlNode VShapeChain::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VShapeChainParams"));
    node.add_property("mean_shape", mean_shape, destination);
    const VString side = file_name.inq_change_suffix("bin").inq_insert_before_suffix("_probs");
    VFile file(side, 1);
    if (file.inq_is_open() && file.write(edge_models) && file.close())
        VSideFileAddSource(node, "src", side);
    else
        VError(VString("VShapeChain::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VShapeChain::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("shape_data_ratio", shape_data_ratio);
    node.inq_prop_val("no_shape_fit_iterations", no_shape_fit_iterations);
    return true;
}

bool VShapeChain::read_params_from_xml(const VXmlNode& node)
{
    std::vector<VPoint2D> mean;
    if (node.inq_prop_val("mean_shape", mean))
        mean_shape = mean;
    // A model read from its files fits as many maps as its mean shape has
    // points.
    no_points = int(mean_shape.size());
    VString side;
    if (VSideFileInqSource(node, "src", side)) {
        VFile file(side, 0);
        if (!file.inq_is_open() || !file.read(edge_models))
            edge_models.clear();
    }
    return true;
}

bool VShapeChain::train(const VArray& data)
{
    if (data.inq_is_empty())
        return false;
    no_points = data.inq_no_rows() / 2;
    procrustes.train(VArray(data));
    VArray aligned = procrustes.align(data);
    // A single point has no shape to align (the aligner says so): it is
    // modelled where it stands.
    if (aligned.inq_is_empty())
        aligned = data;
    const VArray means = aligned.mean1();
    mean_shape = VShapeColumnToPoints(means);
    edge_models.clear();
    for (int k = 0; k + 1 < no_points; ++k) {
        VProbModelMVarGauss link;
        link.fit_ml(aligned.inq_rows(2 * k, 2 * k + 3), full, 0.0);
        edge_models.push_back(link);
    }
    return true;
}

VPoint2DVec VShapeChain::predict_missing_points(const VPoint2DVec& shape)
{
    VTransform2DSim similarity;
    return VShapeFillFromMean(shape, mean_shape, similarity);
}

std::vector<VPoint2D> VShapeChain::candidates(size_t i) const
{
    std::vector<VPoint2D> positions;
    const VConfidenceMapBase* map = maps[i];
    for (int j = 0; j < map->inq_no_estimates(); ++j)
        positions.push_back(map->inq_estimate_position(j));
    if (positions.empty())
        positions.push_back(map->inq_best_position());
    return positions;
}

std::vector<VArray> VShapeChain::build_unary_tables() const
{
    std::vector<VArray> tables;
    for (size_t i = 0; i < maps.size(); ++i) {
        const VConfidenceMapBase* map = maps[i];
        const int s = map->inq_no_estimates();
        VArray row(1, s > 0 ? s : 1);
        if (s == 0)
            row.set(0, std::log(map->inq_confidence(map->inq_best_position(), 0)));
        for (int j = 0; j < s; ++j)
            row.set(j, std::log(map->inq_estimate(j)));
        tables.push_back(row);
    }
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
                const double p = sum > 0.0 ? table.inq(b, a) / sum : 0.0;
                table.set(b, a, std::log(std::max(p, DBL_MIN)) * shape_data_ratio);
            }
        }
        tables.push_back(table);
    }
    return tables;
}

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

std::vector<int> VShapeChain::states_of(const VArray& labelling) const
{
    std::vector<int> states;
    int k = 0;
    for (size_t i = 0; i < maps.size(); ++i)
        states.push_back(candidates(i).size() >= 2 && k < labelling.inq_count() ? int(labelling.inq(k++)) : 0);
    return states;
}

VArray VShapeChain::labelling_of(const std::vector<int>& states) const
{
    std::vector<double> free;
    for (size_t i = 0; i < maps.size(); ++i)
        if (candidates(i).size() >= 2)
            free.push_back(states[i]);
    return VArray(free);
}

VPoint2DVec VShapeChain::fit(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (new_maps.empty()) {
        VError("VShapeChain::fit -- there are no confidence maps\n");
        return VPoint2DVec();
    }
    if (int(new_maps.size()) != no_points || new_maps.size() > edge_models.size() + 1) {
        VError("VShapeChain::fit -- the number of confidence maps differs from the number of points\n");
        return VPoint2DVec();
    }
    maps = new_maps;
    VPoint2DVec current = VShapeBestPositions(maps);
    double best_log_prob = -1e30;
    VPoint2DVec best;
    for (int iteration = 0; iteration < no_shape_fit_iterations; ++iteration) {
        VTransform2DSim similarity;
        similarity.compute_from_point_vector(current, mean_shape);
        const std::vector<VArray> unary = build_unary_tables();
        build_model(unary, build_pairwise_tables(similarity));
        const std::vector<int> chosen = states_of(model.inq_map_solution());
        std::vector<int> independent;
        for (const VArray& u : unary)
            independent.push_back(u.inq_arg_max_index());
        const double after = model.inq_log_prob(labelling_of(chosen));
        const double before = model.inq_log_prob(labelling_of(independent));
        std::printf("Log prob before = %f, after = %f\n", before, after);
        for (size_t i = 0; i < maps.size(); ++i)
            current[i] = candidates(i)[size_t(chosen[i])];
        if (!(after > best_log_prob))
            break;
        best_log_prob = after;
        best = current;
    }
    return best;
}

void VShapeChain::copy_config(const VShapeBase& other)
{
    if (other.inq_component_sub_type() != VString("VShapeChain")) {
        VError("VShapeChain::copy_config -- the pointer is not valid\n");
        return;
    }
    const VShapeChain& o = static_cast<const VShapeChain&>(other);
    shape_data_ratio = o.shape_data_ratio;
    no_shape_fit_iterations = o.no_shape_fit_iterations;
}

}  // namespace TavikVisionLib
