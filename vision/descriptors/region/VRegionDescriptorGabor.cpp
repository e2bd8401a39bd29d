/*
 * Describes an image region by sampling Gabor filter responses on a coarse grid, and stores the
 * settings as XML. Entries at the same index in sd and orientation define one filter. The region
 * size, set by train or by reading the parameters, has to be in place before compute, which
 * accepts that size only. compute reduces colour to grey, runs the filter bank and passes the
 * responses to sample_responses. That method and inq_descriptor_length both take their grid from
 * inq_positions, so the samples fill the result exactly.
 */
#include "vision/descriptors/region/VRegionDescriptorGabor.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/descriptors/preproc/VPreprocGabor.h"
#include "vision/framework/xml/VXmlNode.h"

#include <cmath>

namespace TavikVisionLib {

VRegionDescriptorGabor::VRegionDescriptorGabor() : orientation(32, 1), sd(32, 1)
{
    const double deviations[] = {3.0, 6.0, 12.0, 18.0};
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 8; ++k) {
            // Entry 8 s + k pairs one deviation with one orientation: entry 10 has deviation 6 and
            // angle pi / 4.
            sd.set(8 * s + k, deviations[s]);
            orientation.set(8 * s + k, k * M_PI / 8.0);
        }
}

VXmlNode VRegionDescriptorGabor::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptorGabor"));
    node.add_property("sampling_factor", sampling_factor);
    node.add_property("no_wavelength_per_sd", no_wavelength_per_sd);
    node.add_property("orientation", orientation, destination);
    node.add_property("sd", sd, destination);
    write_region_keys(node);
    return node;
}

VXmlNode VRegionDescriptorGabor::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(destination, VString("VRegionDescriptorGaborParams"));
    node.add_property("region_width", input_width);
    node.add_property("region_height", input_height);
    return node;
}

bool VRegionDescriptorGabor::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("sampling_factor", sampling_factor);
    node.inq_prop_val("no_wavelength_per_sd", no_wavelength_per_sd);
    node.inq_prop_val("orientation", orientation);
    node.inq_prop_val("sd", sd);
    read_region_keys(node);
    return true;
}

bool VRegionDescriptorGabor::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("region_height", input_height);
    return true;
}

// With the default factor 4, deviation 3 steps by 12, so a side of 32 gives 3, 15 and 27, while
// deviation 18 gives 18 alone. A side no longer than the deviation gives no positions, and that
// filter then adds nothing to the descriptor.
std::vector<int> VRegionDescriptorGabor::inq_positions(double deviation, int limit) const
{
    std::vector<int> positions;
    const double step = deviation * sampling_factor;
    // A zero or negative step would never bring p up to limit; the negated test turns away NaN as
    // well.
    if (!(step > 0.0))
        return positions;
    for (double p = deviation; p < limit; p += step)
        positions.push_back(int(p));
    return positions;
}

int VRegionDescriptorGabor::inq_descriptor_length() const
{
    int length = 0;
    for (int i = 0; i < sd.inq_count(); ++i)
        length += 2 * int(inq_positions(sd.inq(i), input_width).size() * inq_positions(sd.inq(i), input_height).size());
    return length;
}

VArray VRegionDescriptorGabor::sample_responses(const VArray& responses) const
{
    VArray result(inq_descriptor_length(), 1);
    int k = 0;
    for (int j = 0; j < sd.inq_count(); ++j) {
        const std::vector<int> xs = inq_positions(sd.inq(j), input_width);
        const std::vector<int> ys = inq_positions(sd.inq(j), input_height);
        // Filter j owns planes 2 j (real) and 2 j + 1 (imaginary). Within a part y runs fastest;
        // another loop order would change the meaning of every descriptor element.
        for (int part = 0; part < 2; ++part)
            for (const int x : xs)
                for (const int y : ys)
                    result.set(k++, *responses.inq_data_ptr(y, x, 2 * j + part));
    }
    return result;
}

VArray VRegionDescriptorGabor::compute(const VArray& image)
{
    if (image.inq_no_cols() != input_width || image.inq_no_rows() != input_height) {
        VError("VRegionDescriptorGabor::compute -- the input image does not match the stored size\n");
        return VArray();
    }
    const VArray grey = image.inq_is_matrix() ? image : image.inq_rgb_to_gray();
    VPreprocGabor bank;
    const VArray responses = bank.compute(grey, VArray(sd), VArray(orientation), no_wavelength_per_sd);
    if (responses.inq_count() == 0)
        return VArray();
    return sample_responses(responses);
}

// Nothing is learned from the pixels, and images after the first are not looked at.
bool VRegionDescriptorGabor::train(const std::vector<VArray>& images)
{
    if (images.empty() || images.front().inq_count() == 0) {
        VError("VRegionDescriptorGabor::train -- no data present\n");
        return false;
    }
    input_width = images.front().inq_no_cols();
    input_height = images.front().inq_no_rows();
    return true;
}

}  // namespace TavikVisionLib
