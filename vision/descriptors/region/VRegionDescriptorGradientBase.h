#pragma once
// VRegionDescriptorGradientBase: what the gradient-histogram region
// descriptors (HOG, FHOG, plain cell histograms) share. The region is
// prepared as every member prepares it, cut into square cells of bin_size
// pixels, and described by one of the gradient feature kernels; the feature
// array (cells by layers) becomes one column in its storage order.

#include "vision/framework/families/VRegionDescriptorBase.h"

namespace TavikVisionLib {

class VRegionDescriptorGradientBase : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Cells x the kernel's layers per cell.
    int inq_descriptor_length() const override;
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    bool train(const std::vector<VArray>& images) override;

    int inq_bin_size() const { return bin_size; }
    int inq_n_orients() const { return n_orients; }
    void set_bin_size(int size) { bin_size = size; }
    void set_n_orients(int n) { n_orients = n; }

protected:
    VRegionDescriptorGradientBase(int bin_size, int n_orients) : bin_size(bin_size), n_orients(n_orients) {}

    // The kernel's feature array of a prepared region.
    virtual VArray features(const VArray& prepared) const = 0;
    virtual int inq_layers_per_cell() const = 0;
    // The member's keys after n_orients in the configuration element, and
    // after region_width in the parameter element.
    virtual void write_own_config(VXmlNode& node) const = 0;
    virtual void read_own_config(const VXmlNode& node) = 0;
    virtual void write_own_params(VXmlNode&) const {}
    virtual void read_own_params(const VXmlNode&) {}
    // True for a positive n_orients; otherwise reported, kept restored.
    bool check_n_orients(int kept, const char* method);

    int bin_size;
    int n_orients;
};

}  // namespace TavikVisionLib
