// VTopoDaisy: the component around the DAISY engine.
#include "vision/descriptors/dense/VTopoDaisy.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include <algorithm>

namespace TavikVisionLib {

namespace {

// The engine's console level while it works; it prints nothing.
constexpr int engine_verbosity = 3;

}  // namespace

VTopoDaisy::VTopoDaisy() : engine(std::make_unique<VDaisyEngine>()) {}

// Delegates first, so that the engine exists before compute uses it.
VTopoDaisy::VTopoDaisy(const VArray& image) : VTopoDaisy() { compute(image); }

VXmlNode VTopoDaisy::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VTopoDaisyConfig"));
    node.add_property("initial_radius", initial_radius);
    node.add_property("no_radial", no_radial);
    node.add_property("no_angles", no_angles);
    node.add_property("no_grad_hist", no_grad_hist);
    return node;
}

bool VTopoDaisy::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("initial_radius", initial_radius);
    node.inq_prop_val("no_radial", no_radial);
    node.inq_prop_val("no_angles", no_angles);
    node.inq_prop_val("no_grad_hist", no_grad_hist);
    return true;
}

VRect VTopoDaisy::inq_valid_rect() const { return grey.inq_rect(); }

bool VTopoDaisy::compute(const VArray& image)
{
    valid_width = image.inq_no_cols();
    valid_height = image.inq_no_rows();
    grey = image.inq_rgb_to_gray();
    // The engine keeps its own float copy of the pixels; grey stays as a member for the bounds and
    // size checks of later queries.
    engine->set_image(grey.inq_data_ptr(), grey.inq_no_rows(), grey.inq_no_cols());
    engine->set_verbosity(engine_verbosity);
    // The counts must be set before the engine builds its levels from them. Normalising comes
    // last, because compute_descriptors overwrites the buffer.
    engine->set_parameters(initial_radius, no_radial, no_angles, no_grad_hist);
    engine->initialize_single_descriptor_mode();
    engine->compute_descriptors();
    engine->normalize_descriptors();
    return true;
}

VArray VTopoDaisy::inq_descriptor(int x, int y) const
{
    const int cols = grey.inq_no_cols(), rows = grey.inq_no_rows();
    // Before the first compute the engine has zero columns, so each x fails either the range test
    // or the size comparison.
    if (!engine || x < 0 || x >= cols || y < 0 || y >= rows || engine->inq_cols() != cols ||
        engine->inq_rows() != rows) {
        VError("VTopoDaisy::inq_descriptor -- the descriptor cannot be computed\n");
        return VArray();
    }
    const int size = engine->inq_descriptor_size();
    // size describes the stored block, length the present settings, and the smaller one bounds the
    // copy. After a compute with the defaults, setting no_angles to 4 gives length 104 against
    // size 200.
    const int length = std::max(inq_descriptor_length(), 0);
    VArray result(length, 1);
    // The index is 64-bit, because 4000 x 3000 pixels of 200 floats exceed a 32-bit int.
    const float* d = engine->inq_dense_descriptors() + (int64_t(y) * cols + x) * size;
    double* out = result.inq_data_ptr();
    // A configuration changed since compute takes effect at the next one.
    for (int i = 0; i < std::min(size, length); ++i)
        out[i] = d[i];
    return result;
}

}  // namespace TavikVisionLib
