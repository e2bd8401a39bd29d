/*
 * Turns a set of confidence maps into one point per map by alternating two steps: estimating the
 * similarity from the current points to the mean shape, and letting the derived class choose a
 * candidate per map under it. Training or reading parameters must come first, since both set the
 * mean shape and point count that fitting checks. During a fit the maps are held as raw pointers,
 * and the candidate, confidence and state helpers all index into them in the same order.
 */
#include "vision/learning/shape/VShapeGraphBase.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cmath>
#include <cstdio>

namespace TavikVisionLib {

VXmlNode VShapeGraphBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_property("shape_data_ratio", shape_data_ratio);
    node.add_property("no_shape_fit_iterations", no_shape_fit_iterations);
    return node;
}

bool VShapeGraphBase::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("shape_data_ratio", shape_data_ratio);
    node.inq_prop_val("no_shape_fit_iterations", no_shape_fit_iterations);
    return true;
}

VXmlNode VShapeGraphBase::write_params_element(VXmlDoc* destination, const VString& file_name,
                                               bool (*write_side)(const VShapeGraphBase&, const VString&)) const
{
    VXmlNode node(destination, inq_component_sub_type() + VString("Params"));
    node.add_property("mean_shape", mean_shape, destination);
    // A parameters file shape.xml gives shape.bin and then shape_probs.bin. If the writer fails,
    // the element keeps its mean shape but gets no "src" entry.
    const VString side = file_name.inq_change_suffix("bin").inq_insert_before_suffix("_probs");
    if (write_side(*this, side))
        VSideFileAddSource(node, "src", side);
    else
        VError(inq_component_sub_type() + VString("::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VShapeGraphBase::read_params_element(const VXmlNode& node, VString& side)
{
    // Read into a local, so the current mean shape is replaced only when the property is found.
    std::vector<VPoint2D> mean;
    if (node.inq_prop_val("mean_shape", mean))
        mean_shape = mean;
    // A model read from its files fits as many maps as its mean shape has
    // points.
    no_points = int(mean_shape.size());
    return VSideFileInqSource(node, "src", side);
}

VArray VShapeGraphBase::align_training_data(const VArray& data)
{
    // Each point takes two rows, x then y, so 10 rows give 5 points; each column is one training
    // shape.
    no_points = data.inq_no_rows() / 2;
    procrustes.train(VArray(data));
    VArray aligned = procrustes.align(data);
    // A single point has no shape to align (the aligner says so): it is
    // modelled where it stands.
    if (aligned.inq_is_empty())
        aligned = data;
    mean_shape = VShapeColumnToPoints(aligned.mean1());
    return aligned;
}

VPoint2DVec VShapeGraphBase::predict_missing_points(const VPoint2DVec& shape)
{
    VTransform2DSim similarity;
    return VShapeFillFromMean(shape, mean_shape, similarity);
}

std::vector<VPoint2D> VShapeGraphBase::candidates(size_t i) const
{
    std::vector<VPoint2D> positions;
    const VConfidenceMapBase* map = maps[i];
    for (int j = 0; j < map->inq_no_estimates(); ++j)
        positions.push_back(map->inq_estimate_position(j));
    // The list never comes back empty, so state 0 is a valid index for every map.
    if (positions.empty())
        positions.push_back(map->inq_best_position());
    return positions;
}

std::vector<int> VShapeGraphBase::states_of(const VArray& labelling) const
{
    std::vector<int> states;
    int k = 0;
    // The index k advances only at maps with a real choice. Candidate counts 3, 1, 2 with
    // labelling (2, 1) give states (2, 0, 1).
    for (size_t i = 0; i < maps.size(); ++i)
        states.push_back(candidates(i).size() >= 2 && k < labelling.inq_count() ? int(labelling.inq(k++)) : 0);
    return states;
}

VArray VShapeGraphBase::log_confidences(size_t i) const
{
    const VConfidenceMapBase* map = maps[i];
    const int s = map->inq_no_estimates();
    // Row j belongs to position j of candidates(i), including the single row used when the map has
    // no estimates.
    VArray values(s > 0 ? s : 1, 1);
    if (s == 0)
        values.set(0, std::log(map->inq_confidence(map->inq_best_position(), 0)));
    for (int j = 0; j < s; ++j)
        values.set(j, std::log(map->inq_estimate(j)));
    return values;
}

VPoint2DVec VShapeGraphBase::fit(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (new_maps.empty()) {
        VError(inq_component_sub_type() + VString("::fit -- there are no confidence maps\n"));
        return VPoint2DVec();
    }
    // Both tests are needed: the point count comes from the mean shape, while covers() asks the
    // derived class about its own learnt tables, which are loaded separately.
    if (int(new_maps.size()) != no_points || !covers(new_maps.size())) {
        VError(inq_component_sub_type() +
               VString("::fit -- the number of confidence maps differs from the number of points\n"));
        return VPoint2DVec();
    }
    maps = new_maps;
    VPoint2DVec current = VShapeBestPositions(maps);
    double best_log_prob = -1e30;
    VPoint2DVec best;
    for (int iteration = 0; iteration < no_shape_fit_iterations; ++iteration) {
        VTransform2DSim similarity;
        similarity.compute_from_point_vector(current, mean_shape);
        std::vector<int> chosen;
        double after = 0.0, before = 0.0;
        solve(similarity, chosen, after, before);
        std::printf("Log prob before = %f, after = %f\n", before, after);
        for (size_t i = 0; i < maps.size(); ++i)
            current[i] = candidates(i)[size_t(chosen[i])];
        // Equal scores stop the loop, and so does NaN, because the comparison is negated. Scores
        // of -12, -9, -9 end in the third pass and return the points of the second, as best is
        // copied only after this test.
        if (!(after > best_log_prob))
            break;
        best_log_prob = after;
        best = current;
    }
    return best;
}

void VShapeGraphBase::copy_config(const VShapeBase& other)
{
    // The cast below checks nothing itself, so the class names are compared first. Only settings
    // are copied; the learnt shape stays as it is.
    if (other.inq_component_sub_type() != inq_component_sub_type()) {
        VError(inq_component_sub_type() + VString("::copy_config -- the pointer is not valid\n"));
        return;
    }
    const VShapeGraphBase& o = static_cast<const VShapeGraphBase&>(other);
    shape_data_ratio = o.shape_data_ratio;
    no_shape_fit_iterations = o.no_shape_fit_iterations;
}

}  // namespace TavikVisionLib
