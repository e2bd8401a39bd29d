#pragma once
// VRegionDescriptorCrossCorr: a region described by its likeness to small
// templates learned from training regions. Training keeps the training
// regions and draws random upright rectangles in them; the descriptor holds,
// per template, the best normalised cross-correlation between the template
// and the same rectangle of the region shifted by up to maximise_radius
// pixels each way. The templates' pixels live in a binary side file beside
// the parameter element; pixels of the stored regions outside every template
// are not kept there and read back as 0.
//
// Side file (little-endian, VFile records): rows, columns and layers of the
// first stored region and the number of stored regions (int32 each); the
// template count, then centre x, centre y, width, height and angle of each
// template (doubles); the index count, then the stored region of each
// template (int32 each); then per template the float-form array of its
// region's pixels inside its rectangle.

#include "vision/framework/families/VRegionDescriptorBase.h"

#include "vision/geometry/rect/VRect.h"

#include <vector>

namespace TavikVisionLib {

class VFile;

class VRegionDescriptorCrossCorr : public VRegionDescriptorBase {
public:
    using VRegionDescriptorBase::compute;
    using VRegionDescriptorBase::train;

    // The stored regions may number this many and hold this many values in
    // all (128 MB as doubles): a side file names their sizes without
    // holding them, so these bound what reading one may allocate. Training
    // keeps to the same bounds, so that what it learns can be read back.
    static constexpr int max_stored_regions = 1 << 16;
    static constexpr int64_t max_stored_values = int64_t(1) << 24;

    // Inputs must have the region size.
    VRegionDescriptorCrossCorr();

    VString inq_component_sub_type() const override { return VString("VRegionDescriptorCrossCorr"); }
    int inq_no_opt_parameters() const override { return 6; }
    bool define_opt_parameters() override;
    bool SetOptParameters() override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Writes the side file named after file_name ("model.xml" gives
    // "model_CC.bin") and names it in the element.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Every key but random_seed.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Loads the side file the element names, relative to its document.
    bool read_params_from_xml(const VXmlNode& node) override;

    int inq_descriptor_length() const override { return int(no_features); }
    VArray compute(const VArray& image) override;
    VArray compute(const VArray& image, const VPoint2DVec& points) override { return compute_at_points(image, points); }
    // Keeps copies of the images (all of one size) and draws no_features
    // templates in them; a random_seed other than 0 makes the draws repeat.
    bool train(const std::vector<VArray>& images) override;
    // Mirrors the stored regions and the templates left-right.
    void flip_x() override;
    // Reads a side file; a missing or damaged file is reported and leaves
    // the descriptor as it was.
    bool load(const VString& file_name) override;

    void set_no_features(unsigned int n) { no_features = n; }
    void set_template_sizes(unsigned int min_w, unsigned int max_w, unsigned int min_h, unsigned int max_h);
    void set_maximise_radius(int radius) { maximise_radius = radius; }
    void set_random_seed(int seed) { random_seed = seed; }
    void set_half_rectify(bool on) { half_rectify_flag = on; }

    int inq_maximise_radius() const { return maximise_radius; }
    const std::vector<VRect>& inq_templates() const { return templates; }
    const std::vector<unsigned int>& inq_template_images() const { return template_images; }
    const std::vector<VArray>& inq_stored_images() const { return stored_images; }

private:
    // The score of one template against the region image.
    double best_correlation(const VArray& image, const VRect& rect, const VArray& stored) const;
    bool write_side_file(const VString& side_file) const;
    // Everything a side file holds, checked; false (after a report) for a
    // damaged file.
    bool read_side_file(VFile& file, std::vector<VRect>& rects, std::vector<unsigned int>& indices,
                        std::vector<VArray>& images) const;

    unsigned int no_features = 100;
    unsigned int min_width = 3;
    unsigned int max_width = 7;
    unsigned int min_height = 3;
    unsigned int max_height = 7;
    std::vector<VRect> templates;
    std::vector<unsigned int> template_images;
    std::vector<VArray> stored_images;
    int maximise_radius = 0;
    int random_seed = 0;
    bool half_rectify_flag = true;
};

}  // namespace TavikVisionLib
