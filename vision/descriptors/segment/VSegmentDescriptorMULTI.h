#pragma once
// VSegmentDescriptorMULTI: a region described by up to four cues stacked in
// one column: the histogram of its dense-SIFT words, the histogram of its
// texton words (both normalised, power-normalised and normalised again), its
// mean colour (0..1) and the centre of its bounding box as fractions of the
// image's width and height. The dictionaries are owned and trained (learned
// or loaded) through train.

#include "vision/descriptors/words/VWordsDenseSift.h"
#include "vision/descriptors/words/VWordsTexton.h"
#include "vision/framework/families/VSegmentDescriptorBase.h"

#include <memory>

namespace TavikVisionLib {

class VSegmentDescriptorMULTI : public VSegmentDescriptorBase {
public:
    // 0: SIFT words and colour; 1: both word cues, position and colour;
    // 2: texton words, position and colour; 3: texton words only. Every
    // type uses grid step 1 and power 0.5; other types keep no cue.
    explicit VSegmentDescriptorMULTI(int type);

    VString inq_component_sub_type() const override { return VString("VSegmentDescriptorMULTI"); }
    int inq_no_opt_parameters() const override { return 1; }
    bool SetOptParameters() override;
    // power_normalization_coefficient among 0.5, 0.75 and 1.
    bool define_opt_parameters() override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Both dictionaries write their files for the same parameter file.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // The word maps and colour samples of the image (rows x cols x layers,
    // 0..255).
    void precompute(const VArray& image) override;
    // The region's column; the colour and the word counts use the grid
    // pixels only, the position is the centre of the inclusive box.
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // length x segments; colour over all pixels of each segment, position
    // the mid-point of its extreme pixels. A map of another size than the
    // image is reported and gives an empty array.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;
    bool is_trained() const override;
    bool learn_dictionary(std::vector<VString> file_names) override;
    // Entry 0 is the SIFT dictionary's file, entry 1 the texton one's.
    bool load_dictionary_from_file(std::vector<VString> file_names) override;

    void update_descriptor_length();
    // The dictionaries (null when their cue was never used).
    VWordsDenseSift* inq_sift_words() const { return sift_words.get(); }
    VWordsTexton* inq_texton_words() const { return texton_words.get(); }

    bool use_sift = false;
    bool use_texton = false;
    bool use_location = false;
    bool use_RGB = false;

private:
    void create_dictionaries();

    std::unique_ptr<VWordsDenseSift> sift_words;
    std::unique_ptr<VWordsTexton> texton_words;
    VArray sift_word_map;    // 1 x (height x width), row-major pixels
    VArray texton_word_map;  // 1 x (height x width)
    VArray colour_samples;   // layers x (height x width)
};

}  // namespace TavikVisionLib
