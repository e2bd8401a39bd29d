// VKeypointRandom: configuration and the random scatter.
#include "vision/descriptors/keypoints/VKeypointRandom.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

#include "vision/core/numerics/VRandom.h"

#include <algorithm>

namespace TavikVisionLib {

// Scatters keypoints at random positions, with a seed that can make a run repeatable.
// SetOptParameters and read_config_from_xml both end in reseed, and inq_keypoints then takes two
// draws per point. Detection itself does not reseed, so a second detection without reconfiguring
// continues the random sequence.
void VKeypointRandom::reseed() const
{
    if (seed != 0)
        VRandSeed(unsigned(seed));
}

bool VKeypointRandom::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    // The initial value is the range's minimum, 250, not the field's default of 1000.
    VKeypointAddOptRange(*this, "no_points", 250.0, 1750.0, 500.0);
    VKeypointAddOptValues(*this, "border_size", {10.0});
    return true;
}

bool VKeypointRandom::SetOptParameters()
{
    if (parameters.size() >= 2) {
        parameters[0].inq_value(no_points);
        parameters[1].inq_value(border_size);
    }
    reseed();
    return true;
}

VXmlNode VKeypointRandom::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("keypoint_config"));
    node.add_property("no_points", no_points);
    node.add_property("border_size", border_size);
    node.add_property("seed", seed);
    return node;
}

bool VKeypointRandom::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_points", no_points);
    node.inq_prop_val("border_size", border_size);
    node.inq_prop_val("seed", seed);
    reseed();
    return true;
}

std::vector<VKeypoint> VKeypointRandom::inq_keypoints(const VArray& image)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    if (rows <= 0 || cols <= 0)
        return {};
    // A border wider than half the image leaves no place for a point.
    const double border = std::max(border_size, 0.0);
    // With 640 columns and a border of 10 the span is 640 - 1 - 20 = 619, so x runs from 10 to
    // 629.
    const double span_x = double(cols) - 1.0 - 2.0 * border;
    const double span_y = double(rows) - 1.0 - 2.0 * border;
    // A span of 0 still works and puts all points on one coordinate. The negated form also rejects
    // a NaN border.
    if (!(span_x >= 0.0 && span_y >= 0.0))
        return {};
    std::vector<VKeypoint> points;
    points.reserve(no_points);
    for (unsigned i = 0; i < no_points; ++i) {
        // Separate statements fix the order of the draws, x before y, which a repeatable result
        // depends on.
        const double x = border + span_x * VRandRaw() / double(VRandMax);
        const double y = border + span_y * VRandRaw() / double(VRandMax);
        points.emplace_back(VPoint2D(x, y), 1.0, 0.0, 0.0, 0);
    }
    return points;
}

}  // namespace TavikVisionLib
