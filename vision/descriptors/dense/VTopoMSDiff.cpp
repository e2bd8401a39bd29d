// VTopoMSDiff: pixel-pair differences over blurred levels, plus colour and grey.
#include "vision/descriptors/dense/VTopoMSDiff.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include <vector>

namespace TavikVisionLib {

// Answers per-pixel queries from an engine that compute builds anew for each accepted image; until
// one exists, queries report an error. Settings come from the optimiser's parameter list or from
// XML, are gathered in a local copy and are stored through apply_settings, which refuses an
// invalid pair of blurs. compute hands the engine the settings held at that moment. A descriptor
// is the engine's bytes, followed by x and y if the engine was built to add them.
VTopoMSDiff::VTopoMSDiff(const VArray& image) { compute(image); }

bool VTopoMSDiff::apply_settings(const VTopoMSDiffSettings& s, const char* caller)
{
    const bool blur_ok = s.is_valid_blur();
    if (!blur_ok)
        VError("%s -- second_level_blur must exceed first_level_blur; the blurs are kept\n", caller);
    // The whole struct is assigned at once, so the present blurs are saved first and put back as a
    // pair when the new ones are refused. The other settings are taken either way, and the false
    // result reports the refusal.
    const double first = first_level_blur, second = second_level_blur;
    static_cast<VTopoMSDiffSettings&>(*this) = s;
    if (!blur_ok) {
        first_level_blur = first;
        second_level_blur = second;
    }
    return blur_ok;
}

bool VTopoMSDiff::define_opt_parameters()
{
    // Starts from an empty list, so that a repeated call keeps the indices 0 to 9 that
    // settings_from reads.
    parameters.clear();
    no_parameters = 0;
    struct Range {
        const char* name;
        double min, max, step;
    };
    // The row order must match settings_from, which reads by index. Equal limits hold
    // first_level_step and window_radius at 2. The blur ranges overlap, so a candidate may pair
    // 2.0 for the first with 0.5 for the second; is_valid_opt_parameters turns such a pair down.
    const Range ranges[] = {{"blue_factor", 0.0, 1.0, 0.1},      {"red_factor", 0.0, 1.0, 0.1},
                            {"clip_black_level", 0.0, 0.1, 0.02}, {"clip_white_level", 0.0, 0.1, 0.02},
                            {"forst_level_blur", 0.25, 2.0, 0.25}, {"second_level_blur", 0.5, 4.0, 0.5},
                            {"first_level_step", 2.0, 2.0, 2.0},  {"window_radius", 2.0, 2.0, 2.0},
                            {"pyr_levels", 2.0, 6.0, 1.0},        {"add_xy_flag", 0.0, 1.0, 1.0}};
    for (const Range& r : ranges) {
        VOptParam p;
        p.set_range_random_start(VString(r.name), r.min, r.max, r.step);
        add_parameter(p);
    }
    return true;
}

namespace {

// The candidates as settings, in the order of the parameter list; false
// when the list is not the ten parameters.
bool settings_from(const std::vector<VOptParam>& p, VTopoMSDiffSettings& s, bool& add_xy)
{
    if (p.size() < 10)
        return false;
    p[0].inq_value(s.blue_factor);
    p[1].inq_value(s.red_factor);
    p[2].inq_value(s.clip_black_level);
    p[3].inq_value(s.clip_white_level);
    p[4].inq_value(s.first_level_blur);
    p[5].inq_value(s.second_level_blur);
    p[6].inq_value(s.first_level_step);
    p[7].inq_value(s.window_radius);
    p[8].inq_value(s.pyr_levels);
    p[9].inq_value(add_xy);
    return true;
}

}  // namespace

bool VTopoMSDiff::SetOptParameters()
{
    // Starts from the present settings, so that a field outside the list keeps its value when the
    // struct is assigned back.
    VTopoMSDiffSettings s = *this;
    bool add_xy = add_xy_flag;
    if (!settings_from(parameters, s, add_xy)) {
        VError("VTopoMSDiff::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    add_xy_flag = add_xy;
    return apply_settings(s, "VTopoMSDiff::SetOptParameters");
}

bool VTopoMSDiff::is_valid_opt_parameters() const
{
    // Works on copies, so a candidate is tested without touching the settings in use.
    VTopoMSDiffSettings s = *this;
    bool add_xy = add_xy_flag;
    return settings_from(parameters, s, add_xy) && s.is_valid_blur();
}

VXmlNode VTopoMSDiff::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("edge_feature_config"));
    node.add_property("blue_factor", blue_factor);
    node.add_property("red_factor", red_factor);
    node.add_property("clip_black_level", clip_black_level);
    node.add_property("clip_white_level", clip_white_level);
    node.add_property("first_level_blur", first_level_blur);
    node.add_property("second_level_blur", second_level_blur);
    node.add_property("first_level_step", first_level_step);
    node.add_property("window_radius", window_radius);
    node.add_property("pyr_levels", pyr_levels);
    node.add_property("add_xy_flag", add_xy_flag);
    return node;
}

bool VTopoMSDiff::read_config_from_xml(const VXmlNode& node)
{
    VTopoMSDiffSettings s = *this;
    node.inq_prop_val("blue_factor", s.blue_factor);
    node.inq_prop_val("red_factor", s.red_factor);
    node.inq_prop_val("clip_black_level", s.clip_black_level);
    node.inq_prop_val("clip_white_level", s.clip_white_level);
    node.inq_prop_val("first_level_blur", s.first_level_blur);
    node.inq_prop_val("second_level_blur", s.second_level_blur);
    node.inq_prop_val("first_level_step", s.first_level_step);
    node.inq_prop_val("window_radius", s.window_radius);
    node.inq_prop_val("pyr_levels", s.pyr_levels);
    node.inq_prop_val("add_xy_flag", add_xy_flag);
    return apply_settings(s, "VTopoMSDiff::read_config_from_xml");
}

bool VTopoMSDiff::compute(const VArray& image)
{
    const int layers = image.inq_no_layers();
    // A refused image leaves an earlier engine in place, and queries go on answering for the
    // earlier image.
    if (layers != 1 && layers != 3) {
        VError("VTopoMSDiff::Compute - array must have either one or three layers");
        return false;
    }
    const cv::Mat bytes = image.to_cv_mat_uchar();
    // Frees the old engine before the new one is built; the assignment alone would hold both in
    // memory at once.
    engine.reset();
    engine = std::make_unique<VTopoMSDiffEngine>(bytes, *this, add_xy_flag);
    valid_width = image.inq_no_cols();
    valid_height = image.inq_no_rows();
    return true;
}

int VTopoMSDiff::inq_descriptor_length() const
{
    if (!engine) {
        VError("VTopoMSDiff::inq_descriptor_length -- cannot know number of features until process image\n");
        return 0;
    }
    // Asks the engine and not add_xy_flag, so a flag changed since compute does not alter the
    // length. 60 pairs give 64 values, or 66 with the coordinates.
    return engine->inq_no_pairs() + 4 + (engine->inq_add_xy() ? 2 : 0);
}

VArray VTopoMSDiff::inq_descriptor(int x, int y) const
{
    if (!engine) {
        VError("VTopoMSDiff::inq_descriptor -- must compute descriptor first");
        return VArray();
    }
    if (x < 0 || x >= engine->inq_cols() || y < 0 || y >= engine->inq_rows()) {
        VError("VTopoMSDiff::inq_descriptor -- x or y are outside the image\n");
        return VArray();
    }
    const int bytes = engine->inq_no_pairs() + 4;
    std::vector<unsigned char> values(size_t(bytes), 0);
    engine->inq_bytes(x, y, values.data());
    VArray result(inq_descriptor_length(), 1);
    double* out = result.inq_data_ptr();
    for (int i = 0; i < bytes; ++i)
        out[i] = values[size_t(i)];
    // The coordinates go straight into the doubles, since a byte could not hold x = 300.
    if (engine->inq_add_xy()) {
        out[bytes] = x;
        out[bytes + 1] = y;
    }
    return result;
}

}  // namespace TavikVisionLib
