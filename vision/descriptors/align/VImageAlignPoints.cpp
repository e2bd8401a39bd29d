// VImageAlignPoints: the robust fit and the settings shared by the rigid and
// non-rigid alignments.
#include "vision/descriptors/align/VImageAlignPoints.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/transform/VTransform2DMLSBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"

#include <algorithm>
#include <memory>

namespace TavikVisionLib {

namespace {

// How many pairs map strictly within distance of their targets, with the
// flags of those that do.
int count_inliers(const std::vector<VPoint2D>& mapped, const std::vector<VPoint2D>& targets, double distance,
                  std::vector<char>& inlier)
{
    // Squared distances are compared, which saves a square root per pair. A distance of 1.5 gives
    // a limit of 2.25, so an offset of (1, 1), squared length 2, counts. A distance of 0 accepts
    // nothing.
    const double limit = distance * distance;
    // The caller reuses this vector between samples, so old flags are wiped. There is one flag per
    // target, and targets without a mapped point stay 0.
    inlier.assign(targets.size(), 0);
    int count = 0;
    for (size_t i = 0; i < targets.size() && i < mapped.size(); ++i) {
        const double dx = mapped[i].x - targets[i].x, dy = mapped[i].y - targets[i].y;
        // An offset that is not a number fails this comparison, so such a pair is never an inlier.
        if (dx * dx + dy * dy < limit) {
            inlier[i] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace

std::vector<VPoint2D> VImageAlignPoints::map_points(VTransform2DBase& t, const std::vector<VPoint2D>& points)
{
    // Without this branch a moving-least-squares transform would be scored on unmoved points,
    // whatever it was fitted to.
    if (auto* warp = dynamic_cast<VTransform2DMLSBase*>(&t))
        return warp->transform_points(points);
    return t.apply(points);
}

void VImageAlignPoints::fit(const VPoint2DVec& source, const VPoint2DVec& target)
{
    // new_instance hands over a raw pointer, owned here until the transform is installed; null
    // leaves the previous transform and pairs in place.
    std::unique_ptr<VTransform2DBase> t(VTransform2DBase::new_instance(transform_type));
    if (t == nullptr)
        return;
    t->compute(source, target);
    // The pairs are replaced together with the transform, since apply in the non-rigid class and
    // the point getters expect them to belong to it.
    stored_source = source;
    stored_target = target;
    transform = std::move(t);
}

double VImageAlignPoints::search_warp(VTransform2DBase& t, const std::vector<VPoint2D>& from,
                                      const std::vector<VPoint2D>& to, int sample_size) const
{
    const int n = int(std::min(from.size(), to.size()));
    // A sample size of 0 takes the transform's minimum, and the size is capped at the pairs
    // available: 8 wanted from 5 pairs gives k = 5, so every sample then holds all five.
    const int k = std::min(sample_size != 0 ? sample_size : t.inq_min_no_points(), n);
    if (n == 0 || k <= 0) {
        VError("VImageAlignPoints::compute_ransac -- too few matched points for the robust search\n");
        return 0.0;
    }
    int best = 0;
    std::vector<char> best_inliers(size_t(n), 0), inliers;
    for (uint32_t it = 0; it < no_ransac_iterations; ++it) {
        // A new permutation is drawn per iteration and its first k entries form the sample, so no
        // pair is picked twice within one sample.
        const VRandPerm order(static_cast<unsigned int>(n));
        std::vector<VPoint2D> sample_from, sample_to;
        for (int j = 0; j < k; ++j) {
            const size_t c = size_t(order.inq(static_cast<unsigned int>(j)));
            sample_from.push_back(from[c]);
            sample_to.push_back(to[c]);
        }
        t.compute(sample_from, sample_to);
        // The sample is fitted alone but scored against all pairs. The same object t is refitted
        // each time, so after the loop it holds the last sample's fit, not the best one.
        const int count = count_inliers(map_points(t, from), to, ransac_inlier_distance, inliers);
        // The strict comparison keeps the earlier sample on a tie, and a sample without inliers is
        // never recorded.
        if (count > best) {
            best = count;
            best_inliers = inliers;
        }
    }
    std::vector<VPoint2D> kept_from, kept_to;
    for (int i = 0; i < n; ++i) {
        if (best_inliers[size_t(i)] != 0) {
            kept_from.push_back(from[size_t(i)]);
            kept_to.push_back(to[size_t(i)]);
        }
    }
    // Replaces the last sample's fit with one over all inliers of the best sample.
    t.compute(kept_from, kept_to);
    // This is the best sample's score, taken before the refit: 45 inliers of 60 pairs give 0.75,
    // even if the refitted transform reaches a different number.
    return double(best) / double(n);
}

double VImageAlignPoints::compute_ransac(VPoint2DVec source_points, VPoint2DVec target_points,
                                        VTransform2DBase* pre_transform)
{
    // The new transform stays local until the end, so a type without a class returns with the
    // previous transform and stored pairs untouched.
    std::unique_ptr<VTransform2DBase> t(VTransform2DBase::new_instance(transform_type));
    if (t == nullptr) {
        VError("VImageAlignPoints::compute_ransac -- the transform type has no class\n");
        return 0.0;
    }
    // The cast selects the overload of apply that takes a plain point vector. Source_points itself
    // stays untransformed for the storing step.
    const std::vector<VPoint2D> search =
        pre_transform != nullptr ? pre_transform->apply(static_cast<const std::vector<VPoint2D>&>(source_points))
                                 : std::vector<VPoint2D>(source_points);
    // Moving-least-squares kinds need search_warp because their generic point mapping is the
    // identity and cannot score a sample.
    const bool warp = dynamic_cast<VTransform2DMLSBase*>(t.get()) != nullptr;
    const double fraction =
        warp ? search_warp(*t, search, target_points, inq_ransac_sample_size())
             : t->compute_robust(search, target_points, ransac_inlier_distance, int(no_ransac_iterations),
                                 inq_ransac_sample_size());

    // The transform was fitted to the searched points: with a pre-transform
    // they are the pre-transformed sources, so the inliers are judged there
    // and the untransformed sources are stored for the refit below.
    std::vector<char> inliers;
    // Inliers are counted again with the final fit, so the stored pairs can differ in number from
    // those behind the returned fraction.
    count_inliers(map_points(*t, search), target_points, ransac_inlier_distance, inliers);
    stored_source.clear();
    stored_target.clear();
    // Flags are set only where a mapped point and a target both exist, and search keeps the order
    // of source_points, so index i names the same pair in all lists.
    for (size_t i = 0; i < inliers.size(); ++i) {
        if (inliers[i] != 0) {
            stored_source.push_back(source_points[i]);
            stored_target.push_back(target_points[i]);
        }
    }
    // Example: a pre-transform shifts x by 10, a source at 0 is searched at 10, and its target is
    // 12. The search finds a shift of 2; the refit from 0 to 12 gives 12, which works on sources
    // directly.
    if (pre_transform != nullptr)
        t->compute(stored_source, stored_target);
    transform = std::move(t);
    return fraction;
}

void VImageAlignPoints::write_common_config(VXmlNode& node) const
{
    node.add_property("no_ransac_iterations", no_ransac_iterations);
    node.add_property("ransac_inlier_distance", ransac_inlier_distance);
    // The type is stored by name, so a saved configuration does not depend on the numeric values
    // of the types.
    node.add_property("transform_type", VTransform2DBase::inq_type_name(transform_type));
}

void VImageAlignPoints::read_common_config(const VXmlNode& node)
{
    node.inq_prop_val("no_ransac_iterations", no_ransac_iterations);
    node.inq_prop_val("ransac_inlier_distance", ransac_inlier_distance);
    VString name;
    node.inq_prop_val("transform_type", name);
    // Unlike the two numbers, the type is assigned even when its key is missing, so reading such a
    // node can change it.
    transform_type = VTransform2DBase::inq_type_from_name(name);
}

void VImageAlignPoints::define_common_opt_parameters(const std::vector<VString>& type_names)
{
    // Clearing first lets the parameters be defined again without duplicates, and fixes the shared
    // three at positions 0 to 2.
    parameters.clear();
    no_parameters = 0;
    VOptParam iterations;
    iterations.set_values(VString("no_ransac_iterations"), VArray(std::vector<double>{100, 200, 300, 400, 500}),
                          100.0);
    add_parameter(iterations);
    VOptParam distance;
    distance.set_values(VString("ransac_inlier_distance"), VArray(std::vector<double>{0.5, 1.0, 1.5, 2.0, 3.0}),
                        0.5);
    add_parameter(distance);
    VOptParam type;
    // The first name is also passed as the last argument, so type_names must not be empty.
    type.set_labels(VString("transform_type"), type_names, type_names.front());
    add_parameter(type);
}

bool VImageAlignPoints::set_common_opt_parameters()
{
    // The reads below index the list directly, so it must hold the three shared parameters; on
    // refusal no setting has changed.
    if (parameters.size() < 3) {
        VError("VImageAlignPoints::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    // The positions follow the order of the add_parameter calls in define_common_opt_parameters;
    // change both together.
    parameters[0].inq_value(no_ransac_iterations);
    parameters[1].inq_value(ransac_inlier_distance);
    VString name;
    parameters[2].inq_value(name);
    transform_type = VTransform2DBase::inq_type_from_name(name);
    return true;
}

}  // namespace TavikVisionLib
