/*
 * Learns a low-dimensional prior over aligned shapes and uses it to fill in missing points and to
 * find the shape that best explains a set of confidence maps. Training aligns the shape columns
 * and hands them to the factor analyser, whose mean defines the model frame. Prediction aligns a
 * query to that mean, lets the analyser complete it and maps the result back. Fitting stores the
 * maps, optimises from one or more starts and returns the cheapest result. The similarity and maps
 * members carry state between these steps, so a call changes the object even when it only answers
 * a query.
 */
#include "vision/learning/shape/VShapeFactor.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"

#include "foundation/system/ZProgressTrackerStepper.h"

#include <algorithm>
#include <memory>

namespace TavikVisionLib {

bool VShapeFactor::SetOptParameters()
{
    // Index 0 is the ratio entered by define_opt_parameters, which must have run first.
    VOptObject::parameters[0].inq_value(shape_data_ratio);
    return true;
}

bool VShapeFactor::define_opt_parameters()
{
    VOptObject::parameters.clear();
    no_parameters = 0;
    // The candidates double from one to the next around the default of 1.0, where the prior and
    // the maps weigh equally in compute_cost. At 4.0 the prior's log probability counts four
    // times.
    const double ratios[] = {0.25, 0.5, 1.0, 2.0, 4.0};
    VOptParam ratio;
    ratio.set_values_random_start(VString("shape_data_ratio"), VArray(ratios, 5));
    add_parameter(ratio);
    return true;
}

VString VShapeFactor::inq_component_sub_type() const { return VString("VShapeFactor"); }

VXmlNode VShapeFactor::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VShapeFactor"));
    node.add_property("shape_data_ratio", shape_data_ratio);
    node.add_property("no_factor_analyser_iterations", no_factor_analyser_iterations);
    node.add_property("no_factors", no_factors);
    node.add_property("max_rand_starts", max_rand_starts);
    node.add_property("constrain_to_subspace_flag", constrain_to_subspace_flag);
    node.add_property("show_progress_every_n_iter", print_every);
    node.add_property("use_finite_differences", use_finite_differences);
    node.add_property("project_to_subspace_after", project_to_subspace_after);
    return node;
}

VXmlNode VShapeFactor::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VShapeFactorParams"));
    // A file name of face.xml gives face_FA.bin. The name enters the node after a successful save,
    // so a failed one leaves a node without it.
    const VString side = file_name.inq_change_suffix("bin").inq_insert_before_suffix("_FA");
    if (factor_analyser.save(side))
        VSideFileAddSource(node, "factor_analyser_filename", side);
    else
        VError(VString("VShapeFactor::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VShapeFactor::read_config_from_xml(const VXmlNode& node)
{
    // The fields are overwritten before the check below, so a refused configuration still leaves
    // its values in this object.
    node.inq_prop_val("shape_data_ratio", shape_data_ratio);
    node.inq_prop_val("no_factor_analyser_iterations", no_factor_analyser_iterations);
    node.inq_prop_val("no_factors", no_factors);
    node.inq_prop_val("max_rand_starts", max_rand_starts);
    node.inq_prop_val("constrain_to_subspace_flag", constrain_to_subspace_flag);
    node.inq_prop_val("show_progress_every_n_iter", print_every);
    node.inq_prop_val("use_finite_differences", use_finite_differences);
    node.inq_prop_val("project_to_subspace_after", project_to_subspace_after);
    // A model of no factors predicts nothing.
    if (no_factors < 1) {
        VError(VString("VShapeFactor::read_config_from_xml -- the number of factors must be at least 1, not %d\n",
                       no_factors));
        return false;
    }
    return true;
}

bool VShapeFactor::read_params_from_xml(const VXmlNode& node)
{
    VString side;
    if (!VSideFileInqSource(node, "factor_analyser_filename", side))
        return false;
    const bool ok = factor_analyser.load(side);
    // The mean holds x and y for each point, so 10 values give 5 points.
    no_points = factor_analyser.inq_mean().inq_count() / 2;
    return ok;
}

bool VShapeFactor::prepare_training(const VArray& data, const char* too_many_factors, VArray& aligned)
{
    if (data.inq_is_empty())
        return false;
    // Rows are coordinates, two per point, and columns are shapes. Five points give 10 rows and
    // allow at most 8 factors. The refusal comes before a member is changed, so an earlier model
    // survives it.
    if (data.inq_no_rows() - 2 < no_factors) {
        VError(too_many_factors);
        return false;
    }
    no_points = data.inq_no_rows() / 2;
    procrustes.train(VArray(data));
    aligned = procrustes.align(data);
    return true;
}

bool VShapeFactor::train(const VArray& data)
{
    VArray aligned;
    if (!prepare_training(data,
                          "VShapeFactor::train -- the number of factors is too large compared to the data "
                          "dimensions\n",
                          aligned))
        return false;
    factor_analyser.train(aligned, no_factors, no_factor_analyser_iterations);
    return true;
}

VPoint2DVec VShapeFactor::inq_mean_shape() const { return VShapeColumnToPoints(factor_analyser.inq_mean()); }

void VShapeFactor::align_similarity(const VPoint2DVec& shape)
{
    similarity.compute_from_point_vector(shape, inq_mean_shape());
}

// Works in the model frame: the set points are moved there by the similarity to the mean, the
// analyser estimates the rest, and the inverse similarity brings the shape back. The similarity
// member is overwritten on the way, and optimise_free_points uses it as its starting transform.
VPoint2DVec VShapeFactor::predict_missing_points(const VPoint2DVec& shape)
{
    align_similarity(shape);
    const int d = 2 * int(shape.size());
    VArray observed(d, 1), missing(d, 1);
    bool any_missing = false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // Point i occupies rows 2i and 2i + 1, so an unset point 1 marks rows 2 and 3 as missing.
        const int r = 2 * int(i);
        if (shape[i].set_flag) {
            const VPoint2D m = similarity.apply(shape[i]);
            observed.set(r, m.x);
            observed.set(r + 1, m.y);
        } else {
            missing.set(r, 1.0);
            missing.set(r + 1, 1.0);
            any_missing = true;
        }
    }
    // A complete shape comes back unchanged, but the similarity has been updated by then.
    if (!any_missing)
        return shape;
    const VArray predicted = factor_analyser.predict_missing_data(observed, missing);
    // A model that does not fit the shape (reported) predicts nothing.
    if (predicted.inq_count() != d)
        return shape;
    const VTransform2DSim back = similarity.invert_new();
    VPoint2DVec result = VShapeColumnToPoints(predicted);
    // The whole shape is read from the predicted column, so points that were set also make the
    // trip through the model frame instead of being copied from the input.
    for (VPoint2D& p : result) {
        p = back.apply(p);
        p.set_flag = true;
    }
    return result;
}

// Must run before the add_parameter calls, since it clears the handles they add. fd_step also
// serves as the forward-difference step on the maps when the analytic derivatives are computed.
void VShapeFactor::reset_fit_optimiser()
{
    reset(500, -1);
    fd_step = 1e-10;
}

VPoint2DVec VShapeFactor::optimise_free_points(const VPoint2DVec& start_shape, double* cost)
{
    // This call is virtual: in VShapeFactorClosest it re-trains the analyser around this start
    // before the prior is evaluated. It also sets the similarity that is optimised below.
    VPoint2DVec start = predict_missing_points(start_shape);
    reset_fit_optimiser();
    // The optimiser changes the similarity member through its handle, so the starting transform is
    // copied for the projection step.
    const VTransform2DSim before = similarity;
    // The order is fixed: compute_cost and the derivative methods read the similarity at index 0
    // and the points at index 1.
    add_parameter_2d_sim(&similarity);
    add_parameter_point_vec(&start);
    compute_cost();
    minimise();
    compute_cost();
    if (project_to_subspace_after) {
        const VArray projected = factor_analyser.project_to_subspace(before.apply(start).inq_xy_column());
        const VTransform2DSim back = before.invert_new();
        start = VShapeColumnToPoints(projected);
        for (VPoint2D& p : start)
            p = back.apply(p);
    }
    // Evaluated after any projection. The handle still refers to start, so the cost belongs to the
    // points that are returned.
    if (cost != nullptr)
        *cost = compute_cost();
    return start;
}

// Optimises the factor coordinates instead of the points, so the result is the image of a shape
// the model can generate. The similarity member is the starting transform and must be set before
// the call. No missing points are filled in here, so start_shape has to be complete.
VPoint2DVec VShapeFactor::optimise_subspace(const VPoint2DVec& start_shape, double* cost)
{
    reset_fit_optimiser();
    // A local copy is optimised, which leaves the similarity member as it was.
    VTransform2DSim t = similarity;
    add_parameter_2d_sim(&t);
    VArray hidden = factor_analyser.inq_hidden(similarity.apply(start_shape).inq_xy_column());
    add_parameter_array(&hidden, 0.0);
    compute_cost();
    minimise();
    compute_cost();
    // The handles point at t and hidden: the final cost is taken while
    // they live.
    if (cost != nullptr)
        *cost = compute_cost();
    const VTransform2DSim back = t.invert_new();
    VPoint2DVec result = VShapeColumnToPoints(factor_analyser.inq_observed(hidden));
    for (VPoint2D& p : result) {
        p = back.apply(p);
        p.set_flag = true;
    }
    return result;
}

VPoint2DVec VShapeFactor::fit(const VPoint2DVec& initial, const std::vector<VConfidenceMapBase*>& new_maps)
{
    // Two points are the fewest that determine a similarity: four coordinates for scale, angle and
    // two offsets.
    if (new_maps.size() < 2) {
        VError("VShapeFactor::fit -- need at least two confidence maps to fit\n");
        return VPoint2DVec();
    }
    // The pointers are stored without ownership and read by compute_cost, so the maps must outlive
    // the optimisation. Point i is scored on map i, which requires the maps to be in point order.
    maps = new_maps;
    return constrain_to_subspace_flag ? optimise_subspace(initial, nullptr) : optimise_free_points(initial, nullptr);
}

// Tries the start predicted from the maps' best positions, then up to max_rand_starts two-point
// starts, and keeps the fitted shape of lowest cost.
VPoint2DVec VShapeFactor::fit(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (new_maps.size() < 2) {
        VError("VShapeFactor::fit -- need at least two confidence maps to fit\n");
        return VPoint2DVec();
    }
    maps = new_maps;
    const VPoint2DVec best = VShapeBestPositions(new_maps);
    std::vector<double> confidence;
    for (size_t i = 0; i < new_maps.size(); ++i)
        confidence.push_back(new_maps[i]->inq_confidence(best[i], 0));
    std::vector<int> order(new_maps.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Sorts map indices by falling confidence: 0.2, 0.9, 0.5 gives the order 1, 2, 0. Being
    // stable, it leaves equal maps in index order.
    std::stable_sort(order.begin(), order.end(),
                     [&confidence](int a, int b) { return confidence[size_t(a)] > confidence[size_t(b)]; });

    const std::vector<std::pair<int, int>> pairs = VShapeIndexPairs(std::min(4, int(new_maps.size())));
    const int no_pairs = int(pairs.size());
    // The permutation is read at distinct positions, so no pair is tried twice. A max_rand_starts
    // of zero or less leaves just the predicted start.
    const int no_starts = std::min(max_rand_starts, no_pairs);
    const VRandPerm permutation{static_cast<unsigned int>(no_pairs)};
    const VPoint2DVec mean = inq_mean_shape();
    std::unique_ptr<ZProgressTrackerStepper> stepper;
    // The extra step is for the predicted start: three two-point starts make four steps, j running
    // from -1 to 2. The max keeps a negative max_rand_starts from lowering the count.
    if (!constrain_to_subspace_flag)
        stepper = std::make_unique<ZProgressTrackerStepper>(std::max(0, no_starts) + 1);

    // If no start costs less than 1e20, the maps' best positions are returned unfitted. A NaN cost
    // fails the comparison below and is passed over as well.
    VPoint2DVec kept = best;
    double best_cost = 1e20;
    for (int j = -1; j < no_starts; ++j) {
        VPoint2DVec start;
        if (j < 0) {
            start = predict_missing_points(best);
        } else {
            const std::pair<int, int>& pair = pairs[size_t(permutation.inq(j))];
            // The pair holds ranks, not map indices; order translates them, so rank 0 is the most
            // confident map.
            start = VShapeTwoPointStart(best, mean, order[size_t(pair.first)], order[size_t(pair.second)],
                                        similarity);
        }
        VPoint2DVec fitted;
        double cost = 1e30;
        if (stepper) {
            stepper->step();
            fitted = optimise_free_points(start, &cost);
        } else {
            fitted = optimise_subspace(start, &cost);
        }
        // The comparison is strict, so the earlier of two equally cheap starts wins.
        if (cost < best_cost) {
            best_cost = cost;
            kept = fitted;
        }
    }
    return kept;
}

// Copies settings but no trained state. The type name is what makes the cast below valid, so
// another kind is refused with a report and this object stays unchanged. VShapeFactorClosest has
// its own type name and is refused here too.
void VShapeFactor::copy_config(const VShapeBase& other)
{
    const VString type = other.inq_component_sub_type();
    if (type != VString("VShapeFactor") && type != VString("VShapePPCA")) {
        VError("VShapeFactor::copy_config -- the pointer is not valid\n");
        return;
    }
    const VShapeFactor& o = static_cast<const VShapeFactor&>(other);
    shape_data_ratio = o.shape_data_ratio;
    no_factor_analyser_iterations = o.no_factor_analyser_iterations;
    no_factors = o.no_factors;
    max_rand_starts = o.max_rand_starts;
    constrain_to_subspace_flag = o.constrain_to_subspace_flag;
    print_every = o.print_every;
    use_finite_differences = o.use_finite_differences;
    project_to_subspace_after = o.project_to_subspace_after;
}

}  // namespace TavikVisionLib
