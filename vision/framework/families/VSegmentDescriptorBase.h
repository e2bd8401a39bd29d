#pragma once
// VSegmentDescriptorBase: the family of components that describe a region
// of an image, given as a two-valued mask or as one segment of a superpixel
// map, by one vector of fixed length. A member prepares the image once
// (precompute: features, word maps) and then describes masks; the base
// describes every superpixel of an image in one parallel call, tests masks,
// counts visual words inside segments and pools second-order statistics.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"
#include "vision/segmentation/VSegmentation.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VSegmentDescriptorBase : public VPipelineComponentBase {
public:
    VSegmentDescriptorBase() = default;

    VString inq_component_name() const override;

    virtual int inq_descriptor_length() const { return int(descriptor_length); }
    // With load, the dictionaries are read from the files, else learned.
    virtual bool train(std::vector<VString> file_names, bool load);
    // Per-image preparation; members record the image size with
    // set_image_size.
    virtual void precompute(const VArray& image) = 0;
    // The descriptor (a column) of the region where the mask's labels are 1.
    // Members test the mask with is_valid_mask first and answer an empty
    // array when it fails. Called concurrently after precompute: it only
    // reads what precompute prepared.
    virtual VArray inq_descriptor_binary_mask(const VSegmentation& mask) const = 0;
    // descriptor-length x segments: column i describes superpixel i.
    virtual VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels);
    // Members with dictionaries ask them; true here.
    virtual bool is_trained() const { return true; }
    virtual bool learn_dictionary(std::vector<VString> file_names);
    virtual bool load_dictionary_from_file(std::vector<VString> file_names);

    // The mask has the prepared image's size and holds the labels 0 and 1
    // with at least one 1; otherwise reported and false.
    bool is_valid_mask(const VSegmentation& mask) const;
    // number_of_words x segments of the mask: the words at the pixels of
    // every grid_step_size-th row and column, counted per segment. A word
    // outside 0 .. number_of_words - 1 is reported and ends the scan of its
    // row.
    VArray histogram_over_BoW(const VSegmentation& mask, const VArray& words, int number_of_words) const;
    // Stores the image's columns as the width and its rows as the height.
    bool set_image_size(const VArray& image);
    // The word histogram (number_of_words x 1) of the grid pixels where the
    // mask holds 1.
    VArray histogram_of_mask(const VSegmentation& mask, const VArray& words, int number_of_words) const;
    // Columns scaled to sum 1 (all-zero columns stay zero); with power, then
    // power-normalised with power_normalization_coefficient and scaled to sum
    // 1 again.
    VArray normalise_word_histograms(const VArray& counts, bool power) const;
    // A superpixel map of the prepared image's size; otherwise reported as
    // the member's (owner's) size message and false.
    bool is_map_of_image_size(const VSegmentation& superpixels, const VString& owner) const;

    // Second-order pooling of a d x n feature matrix (one column per sampled
    // pixel) into the upper triangle of a d x d matrix, power-normalised:
    // the average of x x^T (through the matrix logarithm when
    // use_log_mapping is set) or its element-wise maximum.
    VArray pool_average(const VArray& features) const;
    VArray pool_max(const VArray& features) const;

    int inq_image_width() const { return image_width; }
    int inq_image_height() const { return image_height; }

    static std::unique_ptr<VSegmentDescriptorBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VSegmentDescriptorBase>& members();
    // The component factory's creation for this family.
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

    double power_normalization_coefficient = 1.0;  // exponent of the signed power normalisation
    bool use_log_mapping = false;                  // pool through the matrix logarithm
    int grid_step_size = 1;                        // rows and columns between sampled pixels

protected:
    // The image's colour in the spaces asked for, RGB, HSV, Lab in that
    // order: rows x cols x (3 per space), every value / 255. The image has
    // three layers, 0..255.
    static VArray colour_planes(const VArray& image, bool rgb, bool hsv, bool lab);
    // Reads power_normalization_coefficient when the element holds it; a
    // value outside (0, 1] is reported for the owner and refused (false),
    // keeping the previous one.
    bool read_power_coefficient(const VXmlNode& node, const VString& owner);
    // The upper triangle, power-normalised.
    VArray finish_pooling(const VArray& pooled) const;

    unsigned descriptor_length = 0;
    int image_width = 0;
    int image_height = 0;
};

}  // namespace TavikVisionLib
