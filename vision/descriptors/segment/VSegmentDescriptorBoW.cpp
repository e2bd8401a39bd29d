// VSegmentDescriptorBoW: word histograms of masks and superpixels.
#include "vision/descriptors/segment/VSegmentDescriptorBoW.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

// Assigning to words frees the previous dictionary, so references obtained from inq_words end
// here. Constructors of the members call this because make_words is pure virtual in this class.
void VSegmentDescriptorBoW::renew_dictionary()
{
    words = make_words(100);
    descriptor_length = words->inq_no_clusters();
}

VXmlNode VSegmentDescriptorBoW::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_property("grid_step_size", grid_step_size);
    // The reader takes the first child as the dictionary, so no other child may be added before
    // it.
    node.add_child(words->write_config_to_xml(destination));
    return node;
}

VXmlNode VSegmentDescriptorBoW::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_component_sub_type() + VString("_params"));
    node.add_child(words->write_params_to_xml(destination, file_name));
    return node;
}

bool VSegmentDescriptorBoW::read_config_from_xml(const VXmlNode& node)
{
    renew_dictionary();
    node.inq_prop_val("grid_step_size", grid_step_size);
    const bool ok = words->read_config_from_xml(node.inq_first_child());
    // Read again because the configuration may bring another word count than the initial 100; this
    // happens before returning, whether or not the read succeeded.
    descriptor_length = words->inq_no_clusters();
    return ok;
}

// Fills the dictionary that is already there, so it belongs after read_config_from_xml, which
// replaces that dictionary.
bool VSegmentDescriptorBoW::read_params_from_xml(const VXmlNode& node)
{
    return words->read_params_from_xml(node.inq_first_child());
}

bool VSegmentDescriptorBoW::learn_dictionary(std::vector<VString> file_names)
{
    return words->learn_dictionary(std::move(file_names));
}

// Further names in the list are ignored.
bool VSegmentDescriptorBoW::load_dictionary_from_file(std::vector<VString> file_names)
{
    if (file_names.empty()) {
        VError(inq_component_sub_type() + VString("::load_dictionary_from_file -- no file named\n"));
        return false;
    }
    return words->load_dictionary_from_file(file_names[0]);
}

void VSegmentDescriptorBoW::precompute(const VArray& image)
{
    set_image_size(image);
    // Flattened row by row so that entry i belongs to the same pixel as entry i of a segment map.
    word_map = words->feature_map(image).inq_reshape_to_row();
}

// precompute runs first because the size check compares the map with the size it records. The word
// map stays stored, so later mask calls refer to this image.
VArray VSegmentDescriptorBoW::inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels)
{
    precompute(image);
    // A map of another size would be read past the word map.
    if (!is_map_of_image_size(superpixels, inq_component_sub_type()))
        return VArray();
    return normalise_word_histograms(histogram_over_BoW(superpixels, word_map, int(words->inq_no_clusters())), false);
}

VArray VSegmentDescriptorBoW::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    const VString name = inq_component_sub_type();
    if (word_map.inq_is_empty()) {
        VError(name + VString("::inq_descriptor_binary_mask -- descriptor not initialized. Call ") + name +
               VString("::precompute(image) first to initialize the descriptor\n"));
        return VArray();
    }
    if (!is_valid_mask(mask)) {
        VError(name + VString("::inq_descriptor_binary_mask -- mask not valid\n"));
        return VArray();
    }
    const int k = int(words->inq_no_clusters());
    VArray counts(k, 1);
    const int* labels = mask.inq_segment_map().inq_data_ptr();
    const double* w = word_map.inq_data_ptr();
    // Widened to 64 bits before multiplying, and capped by the word map's length so that the loop
    // cannot read beyond it.
    const int64_t pixels = std::min<int64_t>(int64_t(image_width) * image_height, word_map.inq_count());
    // Any non-zero label belongs to the region. Words are clamped to the valid rows: with 100
    // words, -1 counts in row 0 and 100 in row 99.
    for (int64_t i = 0; i < pixels; ++i)
        if (labels[i] != 0)
            counts.add(std::min(std::max(int(w[i]), 0), k - 1), 0, 1.0);
    return normalise_word_histograms(counts, false);
}

}  // namespace TavikVisionLib
