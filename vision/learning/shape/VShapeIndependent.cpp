/*
 * Learns a separate Gaussian for each aligned coordinate and fits points by minimising a cost that
 * adds map evidence to this prior. The fit registers a similarity and a point vector with the
 * inherited optimiser, which evaluates them through compute_cost(). That method reads the maps and
 * Gaussians from members, so both must be in place before minimising starts. The similarity member
 * is shared working state, written by the start predictions as well as by each cost evaluation.
 */
#include "vision/learning/shape/VShapeIndependent.h"

#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VString VShapeIndependent::inq_component_sub_type() const { return VString("VShapeIndependent"); }

VXmlNode VShapeIndependent::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VShapeIndependent"));
    node.add_property("shape_data_ratio", shape_data_ratio);
    return node;
}

VXmlNode VShapeIndependent::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VShapeIndependentParams"));
    node.add_property("prob_dists", prob_dists, destination);
    return node;
}

bool VShapeIndependent::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("shape_data_ratio", shape_data_ratio);
    return true;
}

bool VShapeIndependent::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("prob_dists", prob_dists);
    // Two Gaussians make one point, so 6 of them give 3 points.
    no_points = int(prob_dists.size()) / 2;
    return true;
}

bool VShapeIndependent::train(const VArray& data)
{
    if (data.inq_is_empty())
        return false;
    no_points = data.inq_no_rows() / 2;
    procrustes.train(VArray(data));
    const VArray aligned = procrustes.align(data);
    prob_dists.clear();
    // Rows keep their interleaved order: entry 2i models x of point i and entry 2i + 1 models y.
    // The mean shape and the cost both rely on this.
    for (int r = 0; r < aligned.inq_no_rows(); ++r) {
        VProbModelGauss gauss;
        gauss.fit_ml(aligned.inq_row(r));
        prob_dists.push_back(gauss);
    }
    return true;
}

VPoint2DVec VShapeIndependent::inq_mean_shape() const
{
    VPoint2DVec mean;
    for (size_t i = 0; i + 1 < prob_dists.size(); i += 2)
        mean.push_back(VPoint2D(prob_dists[i].inq_mean(), prob_dists[i + 1].inq_mean()));
    return mean;
}

VPoint2DVec VShapeIndependent::predict_missing_points(const VPoint2DVec& shape)
{
    return VShapeFillFromMean(shape, inq_mean_shape(), similarity);
}

VPoint2DVec VShapeIndependent::fit(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (new_maps.size() < 2) {
        VError("VShapeIndependent::fit -- need at least two confidence maps to fit\n");
        return VPoint2DVec();
    }
    const VPoint2DVec best = VShapeBestPositions(new_maps);
    maps = new_maps;
    const VPoint2DVec mean = inq_mean_shape();
    const std::vector<std::pair<int, int>> pairs = VShapeIndexPairs(int(new_maps.size()));

    VPoint2DVec kept = best;
    double best_cost = 1e20;
    // Attempt -1 is the predicted start and the rest take one pair each; 4 maps give 6 pairs and
    // so 7 attempts.
    for (int attempt = -1; attempt < int(pairs.size()); ++attempt) {
        // Either branch also sets the similarity member, which is why it is copied into t only
        // afterwards.
        VPoint2DVec start = attempt < 0 ? predict_missing_points(best)
                                        : VShapeTwoPointStart(best, mean, pairs[size_t(attempt)].first,
                                                              pairs[size_t(attempt)].second, similarity);
        reset(500, -1);
        fd_step = 1e-10;
        // The optimised similarity is a separate object because compute_cost() overwrites the
        // member each time it runs.
        VTransform2DSim t = similarity;
        // The order of registration matters: compute_cost() reads the similarity as parameter 0
        // and the points as parameter 1.
        add_parameter_2d_sim(&t);
        add_parameter_point_vec(&start);
        compute_cost();
        minimise();
        const double cost = compute_cost();
        // A NaN cost fails this test and is passed over. If no attempt gets below 1e20, the maps'
        // best positions are returned.
        if (cost < best_cost) {
            best_cost = cost;
            kept = start;
        }
    }
    return kept;
}

void VShapeIndependent::copy_config(const VShapeBase& other)
{
    if (other.inq_component_sub_type() != VString("VShapeIndependent")) {
        VError("VShapeIndependent::copy_config -- the pointer is not valid\n");
        return;
    }
    shape_data_ratio = static_cast<const VShapeIndependent&>(other).shape_data_ratio;
}

double VShapeIndependent::compute_cost()
{
    VPoint2DVec p;
    inq_opt_param(0, similarity);
    inq_opt_param(1, p);
    double total = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        // Map evidence is taken at the image position p[i], the prior at its model-frame position
        // m. Point 2 uses Gaussians 4 and 5.
        const VPoint2D m = similarity.apply(p[i]);
        total += VShapeLogLikelihood(*maps[i], p[i].x, p[i].y) +
                 shape_data_ratio * (prob_dists[2 * i].inq_log_prob(m.x) + prob_dists[2 * i + 1].inq_log_prob(m.y));
    }
    // The sum is a log likelihood to be maximised, so its sign is turned for the minimiser.
    return -total;
}

}  // namespace TavikVisionLib
