/*
 * Pairs two keypoint lists one first keypoint at a time: the window around its mapped position
 * selects the candidates, and the best descriptor score among them decides. The result is kept as
 * two parallel position lists, replaced by each call to match, where entry i of one belongs to
 * entry i of the other. The tolerances that set the window can come from set_tolerances, from the
 * configuration or from the optimisable parameters, which define_opt_parameters must have set up
 * before SetOptParameters reads them.
 */
#include "vision/framework/keypoints/VKeypointMatcher.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/transform/VTransform2DEuc.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// The order counts: SetOptParameters reads parameter 0 as the x tolerance and parameter 1 as the y
// tolerance.
const char* const tolerance_names[] = {"x_tolerance", "y_tolerance"};

}  // namespace

VString VKeypointMatcher::inq_component_name() const { return VString("VKeypointMatcher"); }

VString VKeypointMatcher::inq_component_sub_type() const { return VString("VKeypointMatcher"); }

bool VKeypointMatcher::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    const VArray candidates(std::vector<double>{50.0, 100.0, 200.0, 300.0, 400.0});
    for (const char* name : tolerance_names) {
        VOptParam p;
        p.set_values_random_start(VString(name), candidates);
        add_parameter(p);
    }
    return true;
}

bool VKeypointMatcher::SetOptParameters()
{
    if (parameters.size() < 2) {
        VError("VKeypointMatcher::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    parameters[0].inq_value(x_tolerance);
    parameters[1].inq_value(y_tolerance);
    return true;
}

VXmlNode VKeypointMatcher::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VKeypointMatcher"));
    node.add_property(VString("x_tolerance"), x_tolerance);
    node.add_property(VString("y_tolerance"), y_tolerance);
    return node;
}

bool VKeypointMatcher::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("x_tolerance"), x_tolerance);
    node.inq_prop_val(VString("y_tolerance"), y_tolerance);
    return true;
}

void VKeypointMatcher::set_tolerances(double x, double y)
{
    x_tolerance = x;
    y_tolerance = y;
}

void VKeypointMatcher::match(const std::vector<VKeypointFeature>& first, const std::vector<VKeypointFeature>& second)
{
    VTransform2DEuc identity;
    identity.set_identity();
    match(first, second, identity);
}

void VKeypointMatcher::match(const std::vector<VKeypointFeature>& first, const std::vector<VKeypointFeature>& second,
                             const VTransform2DBase& transform)
{
    matched_first.clear();
    matched_second.clear();
    bool length_reported = false;
    for (const VKeypointFeature& a : first) {
        // Only the window test uses the mapped point; the stored result keeps the original
        // position.
        const VPoint2D p = transform.apply(a.keypoint.position);
        const VKeypointFeature* best = nullptr;
        double best_score = 0.0;
        for (const VKeypointFeature& b : second) {
            // Both bounds are strict: with a tolerance of 50 an offset of 49.9 passes and 50 does
            // not, and a tolerance of 0 lets nothing through. Being a negated test, it also drops
            // NaN positions.
            if (!(std::fabs(b.keypoint.position.x - p.x) < x_tolerance &&
                  std::fabs(b.keypoint.position.y - p.y) < y_tolerance))
                continue;
            if (b.descriptor.inq_count() != a.descriptor.inq_count()) {
                if (!length_reported)
                    VError("VKeypointMatcher::match -- descriptors of different lengths are not compared\n");
                length_reported = true;
                continue;
            }
            const double score = inq_similarity(a, b);
            // Scores do not rise above 0, so the first candidate has to be taken by the null test;
            // against the initial 0.0 it would lose.
            if (best == nullptr || score > best_score) {
                best = &b;
                best_score = score;
            }
        }
        if (best == nullptr)
            continue;
        matched_first.emplace_back(a.keypoint.position.x, a.keypoint.position.y);
        matched_second.emplace_back(best->keypoint.position.x, best->keypoint.position.y);
    }
}

double VKeypointMatcher::inq_similarity(const VKeypointFeature& a, const VKeypointFeature& b)
{
    const int n = a.descriptor.inq_count();
    if (b.descriptor.inq_count() != n) {
        VError("VKeypointMatcher::inq_similarity -- the descriptors differ in length\n");
        // Minus infinity ranks below every finite score, so such a pair cannot win a comparison.
        return -HUGE_VAL;
    }
    const double* x = a.descriptor.inq_data_ptr();
    const double* y = b.descriptor.inq_data_ptr();
    double distance = 0.0;
    // Descriptors {1, 5} and {3, 4} give 2 + 1 = 3, returned as -3, so that a larger score means a
    // closer match.
    for (int i = 0; i < n; ++i)
        distance += std::fabs(x[i] - y[i]);
    return -distance;
}

}  // namespace TavikVisionLib
