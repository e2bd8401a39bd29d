#pragma once
// VSegmentDescriptorBoW: a region described by the histogram of the visual
// words of its pixels, scaled to sum 1. The members differ only in their
// dictionary (VSegmentDescriptorBoWSIFT, VSegmentDescriptorBoWTexton); the
// dictionary is owned, made with 100 words, and trained through train.

#include "vision/framework/families/VSegmentDescriptorBase.h"
#include "vision/framework/features/VWordsBase.h"

#include <memory>

namespace TavikVisionLib {

class VSegmentDescriptorBoW : public VSegmentDescriptorBase {
public:
    // "<class>" with grid_step_size and the dictionary's element as child.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "<class>_params" holding the dictionary's parameters element.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // A fresh dictionary of 100 words reads the first child; its result.
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // The image's word map.
    void precompute(const VArray& image) override;
    // The words of every pixel of the region (no grid step).
    VArray inq_descriptor_binary_mask(const VSegmentation& mask) const override;
    // K x segments, the words of the grid pixels; a map of another size than
    // the image is reported and gives an empty array.
    VArray inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels) override;
    bool is_trained() const override { return words->inq_is_trained(); }
    bool learn_dictionary(std::vector<VString> file_names) override;
    // Entry 0 names the dictionary file.
    bool load_dictionary_from_file(std::vector<VString> file_names) override;

    // Replaces the dictionary by a fresh one of 100 words.
    void renew_dictionary();
    unsigned inq_no_clusters() const { return words->inq_no_clusters(); }
    VWordsBase& inq_words() const { return *words; }

protected:
    // Members call renew_dictionary in their constructors.
    VSegmentDescriptorBoW() = default;
    // A dictionary of the member's kind with the given number of words.
    virtual std::unique_ptr<VWordsBase> make_words(int no_clusters) const = 0;

private:
    std::unique_ptr<VWordsBase> words;
    VArray word_map;  // 1 x (height x width), row-major pixels
};

}  // namespace TavikVisionLib
