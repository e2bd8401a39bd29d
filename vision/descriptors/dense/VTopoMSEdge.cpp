// VTopoMSEdge: distances to edges and gradients at them, over blurred levels.
#include "vision/descriptors/dense/VTopoMSEdge.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// The array as an 8-bit image, layer k in channel k, values truncated and
// clamped to 0-255.
cv::Mat to_bytes(const VArray& image)
{
    // Layers are read one row at a time and interleaved: with three layers, column 2 of layer 1
    // lands at byte 2 * 3 + 1 = 7 of its row.
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols(), layers = image.inq_no_layers();
    cv::Mat out(rows, cols, CV_8UC(layers));
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r) {
            const double* in = image.inq_data_ptr(r, 0, l);
            uint8_t* row = out.ptr<uint8_t>(r);
            for (int c = 0; c < cols; ++c) {
                const double v = in[c];
                // NaN is caught first because clamp would let it through and converting it to an
                // integer is undefined. Otherwise 254.7 becomes 254, -3 becomes 0 and 300 becomes
                // 255.
                row[c * layers + l] = std::isnan(v) ? 0 : uint8_t(std::clamp(std::trunc(v), 0.0, 255.0));
            }
        }
    return out;
}

// The candidates as settings, in the order of the parameter list; false
// when the list is not the eleven parameters.
bool settings_from(const std::vector<VOptParam>& p, VTopoMSEdgeSettings& s, bool& add_xy)
{
    // Guards the indexing below; a longer list passes and its extra entries are ignored.
    if (p.size() < 11)
        return false;
    // Values are taken by position, not by name, so this order must stay in step with
    // define_opt_parameters.
    p[0].inq_value(s.blue_factor);
    p[1].inq_value(s.red_factor);
    p[2].inq_value(s.clip_black_level);
    p[3].inq_value(s.clip_white_level);
    p[4].inq_value(s.pyr_levels);
    p[5].inq_value(s.image_blur_radius);
    p[6].inq_value(s.level_blur_radius);
    p[7].inq_value(s.edgeness_threshold);
    p[8].inq_value(s.weak_edge_criterion);
    p[9].inq_value(s.normalise_gradients_flag);
    p[10].inq_value(add_xy);
    return true;
}

}  // namespace

// The result of compute is dropped: after an image with a wrong layer count the engine is still
// null, and inq_descriptor reports that.
VTopoMSEdge::VTopoMSEdge(const VArray& image) { compute(image); }

// A refusal concerns the two blurs alone: the other settings are taken over even when false is
// returned. For example, blurs 0.5 and 0.4 fail, so both old radii come back while a new threshold
// stays.
bool VTopoMSEdge::apply_settings(const VTopoMSEdgeSettings& s, const char* caller)
{
    const bool blur_ok = s.is_valid_blur();
    if (!blur_ok)
        VError("%s -- image_blur_radius must be positive and level_blur_radius exceed it; the blurs are kept\n",
               caller);
    // Saved before the assignment below overwrites them; they are restored as a pair, since
    // validity depends on their relation.
    const double image = image_blur_radius, level = level_blur_radius;
    static_cast<VTopoMSEdgeSettings&>(*this) = s;
    if (!blur_ok) {
        image_blur_radius = image;
        level_blur_radius = level;
    }
    return blur_ok;
}

// Builds the list that settings_from reads by index: seven ranges at 0 to 6, the threshold at 7,
// three ranges at 8 to 10.
bool VTopoMSEdge::define_opt_parameters()
{
    // Emptying the list and its count lets a repeated call start afresh instead of appending a
    // second set.
    parameters.clear();
    no_parameters = 0;
    struct Range {
        const char* name;
        double min, max, step;
    };
    const Range before[] = {{"blue_factor", 0.0, 1.0, 0.1},       {"red_factor", 0.0, 1.0, 0.1},
                            {"clip_black_level", 0.0, 0.1, 0.02}, {"clip_white_level", 0.0, 0.1, 0.02},
                            {"pyr_levels", 2.0, 6.0, 1.0},        {"image_blur_radius", 0.1, 1.0, 0.1},
                            {"level_blur_radius", 0.1, 1.0, 0.05}};
    const Range after[] = {{"weak_edge_criterion", 0.1, 0.5, 3.0},
                           {"normalise_gradients_flag", 0.0, 1.0, 1.0},
                           {"add_xy_flag", 0.0, 1.0, 1.0}};
    auto add_ranges = [this](const Range* ranges, int n) {
        for (int i = 0; i < n; ++i) {
            VOptParam p;
            p.set_range_random_start(VString(ranges[i].name), ranges[i].min, ranges[i].max, ranges[i].step);
            add_parameter(p);
        }
    };
    add_ranges(before, 7);
    // The threshold spans three orders of magnitude, so it gets a list that doubles from 0.1 to
    // 51.2 and ends at 100 rather than a constant step. It must be added between the two range
    // groups to land at index 7.
    VOptParam threshold;
    threshold.set_values_random_start(
        VString("edgeness_threshold"),
        VArray(std::vector<double>{0.1, 0.2, 0.4, 0.8, 1.6, 3.2, 6.4, 12.8, 25.6, 51.2, 100.0}));
    add_parameter(threshold);
    add_ranges(after, 3);
    return true;
}

bool VTopoMSEdge::SetOptParameters()
{
    VTopoMSEdgeSettings s = *this;
    bool add_xy = add_xy_flag;
    if (!settings_from(parameters, s, add_xy)) {
        VError("VTopoMSEdge::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    // The flag is not part of the settings struct, so it is set here, and it changes even if the
    // blurs are then refused.
    add_xy_flag = add_xy;
    return apply_settings(s, "VTopoMSEdge::SetOptParameters");
}

// Tries the candidates on local copies, leaving the object unchanged. The ranges of the two blur
// radii overlap, so a draw such as 0.8 and 0.5 can occur and yields false. Other values are not
// checked against their ranges.
bool VTopoMSEdge::is_valid_opt_parameters() const
{
    VTopoMSEdgeSettings s = *this;
    bool add_xy = add_xy_flag;
    return settings_from(parameters, s, add_xy) && s.is_valid_blur();
}

// The property names are the keys read_config_from_xml looks up; renaming one on one side only
// would leave that setting at its old value on reading.
VXmlNode VTopoMSEdge::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("edge_feature_config"));
    node.add_property("blue_factor", blue_factor);
    node.add_property("red_factor", red_factor);
    node.add_property("clip_black_level", clip_black_level);
    node.add_property("clip_white_level", clip_white_level);
    node.add_property("pyr_levels", pyr_levels);
    node.add_property("image_blur_radius", image_blur_radius);
    node.add_property("level_blur_radius", level_blur_radius);
    node.add_property("edgeness_threshold", edgeness_threshold);
    node.add_property("weak_edge_criterion", weak_edge_criterion);
    node.add_property("normalise_gradients_flag", normalise_gradients_flag);
    node.add_property("add_xy_flag", add_xy_flag);
    return node;
}

bool VTopoMSEdge::read_config_from_xml(const VXmlNode& node)
{
    // Starting from the current settings is what lets an absent key keep its value.
    VTopoMSEdgeSettings s = *this;
    node.inq_prop_val("blue_factor", s.blue_factor);
    node.inq_prop_val("red_factor", s.red_factor);
    node.inq_prop_val("clip_black_level", s.clip_black_level);
    node.inq_prop_val("clip_white_level", s.clip_white_level);
    node.inq_prop_val("pyr_levels", s.pyr_levels);
    node.inq_prop_val("image_blur_radius", s.image_blur_radius);
    node.inq_prop_val("level_blur_radius", s.level_blur_radius);
    node.inq_prop_val("edgeness_threshold", s.edgeness_threshold);
    node.inq_prop_val("weak_edge_criterion", s.weak_edge_criterion);
    node.inq_prop_val("normalise_gradients_flag", s.normalise_gradients_flag);
    // Read straight into the member, so a new flag holds even when the blurs are refused below.
    node.inq_prop_val("add_xy_flag", add_xy_flag);
    return apply_settings(s, "VTopoMSEdge::read_config_from_xml");
}

bool VTopoMSEdge::compute(const VArray& image)
{
    const int layers = image.inq_no_layers();
    if (layers != 1 && layers != 3) {
        VError("VTopoMSEdge::compute -- array must have either one or three layers\n");
        return false;
    }
    // Frees the old levels before the new ones are built, so the two sets do not occupy memory
    // together.
    engine.reset();
    // The engine copies the settings part of this object, so later changes reach the levels only
    // with the next compute.
    engine = std::make_unique<VTopoMSEdgeEngine>(to_bytes(image), *this);
    valid_width = image.inq_no_cols();
    valid_height = image.inq_no_rows();
    return true;
}

// Follows the current settings, not the engine: four levels give 220, or 222 with the position.
// After a change of pyr_levels it can differ from what the engine holds.
int VTopoMSEdge::inq_descriptor_length() const
{
    return pyr_levels * VTopoMSEdgeLevel::no_bytes + (add_xy_flag ? 2 : 0);
}

VArray VTopoMSEdge::inq_descriptor(int x, int y) const
{
    if (!engine) {
        VError("VTopoMSEdge::inq_descriptor -- must compute descriptor first");
        return VArray();
    }
    // The engine indexes its images without a check, so the position has to be tested here.
    if (x < 0 || x >= engine->inq_cols() || y < 0 || y >= engine->inq_rows()) {
        VError("VTopoMSEdge::inq_descriptor -- x or y are outside the image\n");
        return VArray();
    }
    std::vector<uint8_t> bytes(size_t(engine->inq_no_levels() * VTopoMSEdgeLevel::no_bytes));
    engine->inq_bytes(x, y, bytes.data());
    // A negative level count would otherwise give a negative array length.
    const int length = std::max(inq_descriptor_length(), 0);
    VArray result(length, 1);
    double* out = result.inq_data_ptr();
    // Levels of an earlier setting that no longer fit are left out.
    const int stored = std::min(int(bytes.size()), length - (add_xy_flag ? 2 : 0));
    // With four levels computed and pyr_levels since lowered to 2, the flag gives length 112: 110
    // bytes are copied, and x and y take places 110 and 111.
    for (int i = 0; i < stored; ++i)
        out[i] = bytes[size_t(i)];
    if (add_xy_flag && length >= 2) {
        out[length - 2] = x;
        out[length - 1] = y;
    }
    return result;
}

}  // namespace TavikVisionLib
