/*
 * Supplies what the region descriptor members share: image preparation, size rules, the XML keys
 * and creation by type text. A member's compute over points can pass its work to
 * compute_at_points, which cuts a patch around each point and hands it to the member's one-image
 * compute; that can test the size with is_wrong_size and get a uniform image from prepare_image.
 * All of these read input_width and input_height, so a size has to be set through set_image_size,
 * read_region_keys or take_region_size before patches are cut. Creation goes through one table
 * that is built on first use.
 */
#include "vision/framework/families/VRegionDescriptorBase.h"

#include "vision/descriptors/region/VRegionDescriptorCrossCorr.h"
#include "vision/descriptors/region/VRegionDescriptorFHOG.h"
#include "vision/descriptors/region/VRegionDescriptorFPLBP.h"
#include "vision/descriptors/region/VRegionDescriptorGabor.h"
#include "vision/descriptors/region/VRegionDescriptorGradHist.h"
#include "vision/descriptors/region/VRegionDescriptorHOG.h"
#include "vision/descriptors/region/VRegionDescriptorLBP.h"
#include "vision/descriptors/region/VRegionDescriptorLocalHistogram.h"
#include "vision/descriptors/region/VRegionDescriptorPixels.h"
#include "vision/descriptors/region/VRegionDescriptorSIFT.h"
#include "vision/descriptors/region/VRegionDescriptorSIFT2Scale.h"
#include "vision/descriptors/region/VRegionDescriptorTPLBP.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"

namespace TavikVisionLib {

VString VRegionDescriptorBase::inq_component_name() const { return VString("VRegionDescriptorBase"); }

VXmlNode VRegionDescriptorBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    return VXmlNode(destination, file_name);
}

bool VRegionDescriptorBase::read_params_from_xml(const VXmlNode&) { return true; }

VArray VRegionDescriptorBase::compute(const VArray&) { return VArray(); }

// The columns keep the order of the points: 5 points and a descriptor length of 128 give a 128 x 5
// array.
VArray VRegionDescriptorBase::compute_at_points(const VArray& image, const VPoint2DVec& points)
{
    const int length = inq_descriptor_length();
    VArray result(length, int(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        const VRect patch(points[i], double(input_width), double(input_height));
        const VArray column = compute(image.inq_data_in_rect(patch));
        // A descriptor of another length, such as the empty array of the base compute, is skipped
        // rather than copied. The point keeps its column, so column i still belongs to points[i],
        // and the loop below never reads past the end of a short descriptor.
        if (column.inq_count() != length)
            continue;
        for (int r = 0; r < length; ++r)
            result.set(r, int(i), column.inq(r));
    }
    return result;
}

// Has to see the image before prepare_image does, because that brings an image of any size to the
// input size and leaves nothing to refuse. A true result tells the caller to stop.
bool VRegionDescriptorBase::is_wrong_size(const VArray& image, const char* size_message) const
{
    if (!fixed_size || (image.inq_no_cols() == input_width && image.inq_no_rows() == input_height))
        return false;
    VError("%s", size_message);
    return true;
}

bool VRegionDescriptorBase::take_region_size(const std::vector<VArray>& images, const char* empty_message)
{
    if (images.empty()) {
        VError("%s", empty_message);
        return false;
    }
    // One missing side replaces both, so that the region keeps the shape of a real image: a width
    // of 32 with a height of 0 and a first image of 20 columns and 40 rows gives 20 x 40, not 32 x
    // 40. A size that is already complete is kept, whatever the images measure.
    if (input_width == 0 || input_height == 0) {
        input_width = images.front().inq_no_cols();
        input_height = images.front().inq_no_rows();
    }
    return true;
}

void VRegionDescriptorBase::write_region_keys(VXmlNode& node) const
{
    // These names must stay equal to the ones in read_region_keys; a name changed on one side only
    // would silently leave that setting at its old value on reading.
    node.add_property("flip_x", flipped);
    node.add_property("fixed_size", fixed_size);
    node.add_property("region_width", input_width);
    node.add_property("region_height", input_height);
}

void VRegionDescriptorBase::read_region_keys(const VXmlNode& node)
{
    node.inq_prop_val("flip_x", flipped);
    node.inq_prop_val("fixed_size", fixed_size);
    node.inq_prop_val("region_width", input_width);
    node.inq_prop_val("region_height", input_height);
}

bool VRegionDescriptorBase::train(const std::vector<VArray>&) { return false; }

// The call is virtual, so a member that overrides the vector form is reached from here as well and
// needs no second training routine.
bool VRegionDescriptorBase::train(const VArray& image) { return train(std::vector<VArray>{image}); }

void VRegionDescriptorBase::flip_x() { flipped = !flipped; }

bool VRegionDescriptorBase::load(const VString&) { return true; }

// Rows come first, as in array sizes, while the patch rectangles take the width first:
// set_image_size(48, 32, true) gives a region 32 wide and 48 high.
void VRegionDescriptorBase::set_image_size(int rows, int cols, bool fixed)
{
    input_height = rows;
    input_width = cols;
    fixed_size = fixed;
}

VArray VRegionDescriptorBase::prepare_image(const VArray& image) const
{
    VArray result(image);
    if (result.inq_no_dims() > 2)
        result.rgb_to_gray();
    // An image that already has the input size is not resampled, so its grey values reach the
    // descriptor without interpolation.
    if (result.inq_no_cols() != input_width || result.inq_no_rows() != input_height) {
        const VRect from(result);
        VRect to;
        to.set_from_top_left(VPoint2D(0.0, 0.0), input_width, input_height, 0.0);
        const VTransform2DAff fit(from, to);
        result = fit.apply_to_image(result, to);
    }
    if (flipped)
        result.flip_x();
    return result;
}

namespace {

template <typename Member>
std::unique_ptr<VRegionDescriptorBase> make_member()
{
    return std::make_unique<Member>();
}

}  // namespace

VFamilyMembers<VRegionDescriptorBase>& VRegionDescriptorBase::members()
{
    // The first list holds the names offered to users, the second pairs a lower-case key with the
    // function that makes the member. A new member needs an entry in both, but the two orders need
    // not agree.
    static VFamilyMembers<VRegionDescriptorBase> table(
        {"VRegionDescriptorPixels", "VRegionDescriptorSIFT", "VRegionDescriptorCrossCorr", "VRegionDescriptorLBP",
         "VRegionDescriptorSIFT2Scale", "VRegionDescriptorGabor", "VRegionDescriptorLocalHistogram",
         "VRegionDescriptorHOG", "VRegionDescriptorFHOG", "VRegionDescriptorGradHist", "VRegionDescriptorTPLBP",
         "VRegionDescriptorFPLBP"},
        {{"vregiondescriptorcrosscorr", &make_member<VRegionDescriptorCrossCorr>},
         {"vregiondescriptorgabor", &make_member<VRegionDescriptorGabor>},
         {"vregiondescriptorlbp", &make_member<VRegionDescriptorLBP>},
         {"vregiondescriptorlocalhistogram", &make_member<VRegionDescriptorLocalHistogram>},
         {"vregiondescriptorsift", &make_member<VRegionDescriptorSIFT>},
         {"vregiondescriptorpixels", &make_member<VRegionDescriptorPixels>},
         {"vregiondescriptorsift2scale", &make_member<VRegionDescriptorSIFT2Scale>},
         {"vregiondescriptorhog", &make_member<VRegionDescriptorHOG>},  // made with cells of 8
         {"vregiondescriptorfhog", &make_member<VRegionDescriptorFHOG>},
         {"vregiondescriptorgradhist", &make_member<VRegionDescriptorGradHist>},
         {"vregiondescriptorfplbp", &make_member<VRegionDescriptorFPLBP>},
         {"vregiondescriptortplbp", &make_member<VRegionDescriptorTPLBP>}});
    return table;
}

std::unique_ptr<VRegionDescriptorBase> VRegionDescriptorBase::new_instance(const VString& type)
{
    return members().create(type, "VRegiponDescriptorBase:: new instance -- proposed type is not valid\n");
}

std::vector<VString> VRegionDescriptorBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VRegionDescriptorBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
