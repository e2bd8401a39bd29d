#pragma once
// VRegionDescriptorBase: the family of components that describe the image
// patch around each of a list of points by a vector of fixed length (cross
// correlation, Gabor, local binary patterns, histograms, SIFT, raw pixels,
// HOG and their kin). The base prepares the images that every member's
// compute starts from: grey, resized to the configured input size and
// optionally mirrored left-right.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRegionDescriptorBase : public VPipelineComponentBase {
public:
    VRegionDescriptorBase() = default;

    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    VString inq_component_name() const override;
    // An empty element of the given name: the members keep no trained data.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // The length of one descriptor.
    virtual int inq_descriptor_length() const = 0;
    // One column per point: the descriptor of the patch around it.
    virtual VArray compute(const VArray& image, const VPoint2DVec& points) = 0;
    // The descriptor of one region, the whole image, as a column; the base
    // describes nothing and gives an empty array.
    virtual VArray compute(const VArray& image);
    // The base learns nothing.
    virtual bool train(const std::vector<VArray>& images);
    virtual bool train(const VArray& image);
    // Toggles mirroring; members with a spatial layout mirror it as well.
    virtual void flip_x();
    virtual bool load(const VString& file_name);
    virtual void set_image_size(int rows, int cols, bool fixed_size);

    // The image as the members describe it: one grey layer, resized to the
    // input size when it differs, mirrored when flipped.
    VArray prepare_image(const VArray& image) const;

    bool inq_flipped() const { return flipped; }
    int inq_input_width() const { return input_width; }
    int inq_input_height() const { return input_height; }
    bool inq_fixed_size() const { return fixed_size; }

    static std::unique_ptr<VRegionDescriptorBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VRegionDescriptorBase>& members();
    // The component factory's creation for this family.
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    // compute(image) of the input-sized patch centred on each point, one
    // column per point; a patch whose descriptor fails keeps a zero column.
    VArray compute_at_points(const VArray& image, const VPoint2DVec& points);
    // The compute preamble's size test: with a fixed size, an image of any
    // other size is reported with the member's message (true).
    bool is_wrong_size(const VArray& image, const char* size_message) const;
    // The training rule's first steps: no images is reported with the
    // member's message (false); a region size of 0 is taken from the first
    // image.
    bool take_region_size(const std::vector<VArray>& images, const char* empty_message);
    // The keys every member keeps, in this order: flip_x, fixed_size,
    // region_width, region_height. Absent keys leave the members unchanged.
    void write_region_keys(VXmlNode& node) const;
    void read_region_keys(const VXmlNode& node);

    bool flipped = false;
    bool fixed_size = false;  // members store it under "fixed_size"
    int input_width = 0;
    int input_height = 0;
};

}  // namespace TavikVisionLib
