// VSegmentDescriptorMULTI: word histograms, colour and position of regions.
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

// Also the name of the node that write_config_to_xml creates, so changing it changes the stored
// configuration.
const char* const owner = "VSegmentDescriptorMULTI";

// The image's layers as rows: layers x (rows x cols), pixels row by row.
VArray layers_as_rows(const VArray& image)
{
    const int layers = image.inq_no_layers();
    const int64_t plane = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    VArray samples(layers, int(plane));
    // One plain copy is enough because layers are stored one after another, each row by row: layer
    // l of the image becomes row l of the result. Pixel (r, c) lands in column r * cols + c.
    std::copy(image.inq_data_ptr(), image.inq_data_ptr() + plane * layers, samples.inq_data_ptr());
    return samples;
}

}  // namespace

VSegmentDescriptorMULTI::VSegmentDescriptorMULTI(int type)
{
    // For a type outside 0 to 3 the cue flags keep their default of false, so no dictionary is
    // created and the length is 0.
    if (type >= 0 && type <= 3) {
        use_sift = type == 0 || type == 1;
        use_texton = type != 0;
        use_location = type == 1 || type == 2;
        use_RGB = type != 3;
        grid_step_size = 1;
        power_normalization_coefficient = 0.5;
    }
    // Has to precede update_descriptor_length, which counts the words of dictionaries that exist.
    // With 100 words each, type 0 gives 100 + 3 = 103 and type 1 gives 200 + 3 + 2 = 205.
    create_dictionaries();
    update_descriptor_length();
}

void VSegmentDescriptorMULTI::create_dictionaries()
{
    // An existing dictionary is kept, so the repeated calls from the reading and learning methods
    // do not discard one that is already trained. Switching a cue off does not delete its
    // dictionary either.
    if (use_sift && !sift_words)
        sift_words = std::make_unique<VWordsDenseSift>(100);
    if (use_texton && !texton_words)
        texton_words = std::make_unique<VWordsTexton>(100);
}

void VSegmentDescriptorMULTI::update_descriptor_length()
{
    unsigned length = 0;
    if (use_sift && sift_words)
        length += sift_words->inq_no_clusters();
    if (use_texton && texton_words)
        length += texton_words->inq_no_clusters();
    descriptor_length = length + (use_RGB ? 3u : 0u) + (use_location ? 2u : 0u);
}

bool VSegmentDescriptorMULTI::define_opt_parameters()
{
    // The list is cleared first so that a second call does not add the parameter twice.
    parameters.clear();
    no_parameters = 0;
    VOptParam p;
    p.set_values_random_start(VString("power_normalization_coefficient"),
                              VArray(std::vector<double>{0.5, 0.75, 1.0}));
    add_parameter(p);
    return true;
}

bool VSegmentDescriptorMULTI::SetOptParameters()
{
    if (parameters.empty()) {
        VError("VSegmentDescriptorMULTI::SetOptParameters -- the optimisable parameters are not defined\n");
        return false;
    }
    // Entry 0 is the power coefficient because define_opt_parameters adds it first; a further
    // parameter would have to be read here in the order it was added.
    parameters[0].inq_value(power_normalization_coefficient);
    return true;
}

VXmlNode VSegmentDescriptorMULTI::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString(owner));
    node.add_property("use_sift", use_sift);
    node.add_property("use_texton", use_texton);
    node.add_property("use_location", use_location);
    node.add_property("use_RGB", use_RGB);
    node.add_property("grid_step_size", grid_step_size);
    node.add_property("power_normalization_coefficient", power_normalization_coefficient);
    // The SIFT child goes before the texton child, and read_config_from_xml looks for them in that
    // order.
    if (use_sift && sift_words)
        node.add_child(sift_words->write_config_to_xml(destination));
    if (use_texton && texton_words)
        node.add_child(texton_words->write_config_to_xml(destination));
    return node;
}

bool VSegmentDescriptorMULTI::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("use_sift", use_sift);
    node.inq_prop_val("use_texton", use_texton);
    node.inq_prop_val("use_location", use_location);
    node.inq_prop_val("use_RGB", use_RGB);
    node.inq_prop_val("grid_step_size", grid_step_size);
    bool ok = read_power_coefficient(node, owner);
    // The flags just read may switch on a cue that had no dictionary so far; it must exist before
    // its child node is read into it.
    create_dictionaries();
    VXmlNode child = node.inq_first_child();
    // The child is recognised by name and stepped over even when SIFT is off, so that the texton
    // child behind it is still found. If there is no SIFT child, the first child is tried as the
    // texton one.
    if (!child.inq_is_empty() && child.inq_name() == VString("VWordsDenseSift_config")) {
        if (use_sift)
            ok = sift_words->read_config_from_xml(child) && ok;
        child = child.inq_next_sibling();
    }
    // An earlier failure skips the texton configuration, and the method then returns false.
    if (ok && use_texton && !child.inq_is_empty() && child.inq_name() == VString("VWordsTexton_config"))
        ok = texton_words->read_config_from_xml(child);
    // Comes last because the dictionaries' own configurations may have changed their numbers of
    // words.
    update_descriptor_length();
    return ok;
}

VXmlNode VSegmentDescriptorMULTI::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VSegmentDescriptorMULTI_params"));
    // The children carry no mark of their cue that the reader checks; their order alone tells
    // read_params_from_xml which is which.
    if (use_sift && sift_words)
        node.add_child(sift_words->write_params_to_xml(destination, file_name));
    if (use_texton && texton_words)
        node.add_child(texton_words->write_params_to_xml(destination, file_name));
    return node;
}

bool VSegmentDescriptorMULTI::read_params_from_xml(const VXmlNode& node)
{
    create_dictionaries();
    VXmlNode child = node.inq_first_child();
    bool ok = true;
    // Children are matched by position, not by name, so use_sift and use_texton must be the same
    // as when the node was written. With SIFT off, the first child is taken as the texton one.
    if (use_sift) {
        ok = sift_words->read_params_from_xml(child);
        child = child.inq_next_sibling();
    }
    if (use_texton && ok)
        ok = texton_words->read_params_from_xml(child);
    return ok;
}

bool VSegmentDescriptorMULTI::is_trained() const
{
    // A cue that is switched off needs no training, so a descriptor of colour and position alone
    // counts as trained.
    return (!use_sift || (sift_words && sift_words->inq_is_trained())) &&
           (!use_texton || (texton_words && texton_words->inq_is_trained()));
}

bool VSegmentDescriptorMULTI::learn_dictionary(std::vector<VString> file_names)
{
    create_dictionaries();
    bool ok = true;
    if (use_sift)
        ok = sift_words->learn_dictionary(file_names);
    // Texton learning is skipped once SIFT learning has failed.
    if (use_texton && ok)
        ok = texton_words->learn_dictionary(file_names);
    return ok;
}

bool VSegmentDescriptorMULTI::load_dictionary_from_file(std::vector<VString> file_names)
{
    create_dictionaries();
    // The texton file is always entry 1, so a list of two is needed even with texton words alone;
    // entry 0 is then ignored.
    const size_t needed = use_texton ? 2 : (use_sift ? 1 : 0);
    if (file_names.size() < needed) {
        VError("VSegmentDescriptorMULTI::load_dictionary_from_file -- the list names fewer files than the "
               "dictionaries need\n");
        return false;
    }
    bool ok = true;
    if (use_sift)
        ok = sift_words->load_dictionary_from_file(file_names[0]);
    if (use_texton && ok)
        ok = texton_words->load_dictionary_from_file(file_names[1]);
    return ok;
}

void VSegmentDescriptorMULTI::precompute(const VArray& image)
{
    set_image_size(image);
    // The data of the previous image is dropped first, so a cue that has since been switched off
    // leaves nothing behind.
    sift_word_map = VArray();
    texton_word_map = VArray();
    colour_samples = VArray();
    if (use_sift && sift_words)
        sift_word_map = sift_words->feature_map(image).inq_reshape_to_row();
    // Each word map becomes a single row with one word per pixel, the form the histogram helpers
    // are given.
    if (use_texton && texton_words) {
        texton_word_map = texton_words->feature_map(image).inq_reshape_to_row();
        // Only the words are read from here on.
        texton_words->release_features();
    }
    if (use_RGB)
        colour_samples = layers_as_rows(image);
}

VArray VSegmentDescriptorMULTI::inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels)
{
    // Must come before the size check, since it sets the image size that the map is compared with.
    precompute(image);
    if (!is_map_of_image_size(superpixels, owner))
        return VArray();
    const int segments = std::max(superpixels.inq_no_segments(), 0);
    VArray result;
    // The cues are stacked as SIFT, texton, colour, position. inq_descriptor_binary_mask keeps the
    // same order, so its column lines up with the rows here.
    if (use_sift)
        result = result.inq_concat_below(normalise_word_histograms(
            histogram_over_BoW(superpixels, sift_word_map, int(sift_words->inq_no_clusters())), true));
    if (use_texton)
        result = result.inq_concat_below(normalise_word_histograms(
            histogram_over_BoW(superpixels, texton_word_map, int(texton_words->inq_no_clusters())), true));
    if (use_RGB)
        result = result.inq_concat_below(superpixels.inq_segment_mean(image) / 255.0);
    if (use_location)
        result = result.inq_concat_below(superpixels.inq_bounding_box_centres_normalised());
    return result;
}

VArray VSegmentDescriptorMULTI::inq_descriptor_binary_mask(const VSegmentation& mask) const
{
    // Just the maps of cues in use are required, because precompute leaves the others empty.
    if ((use_sift && sift_word_map.inq_is_empty()) || (use_texton && texton_word_map.inq_is_empty())) {
        VError("VSegmentDescriptorMULTI::inq_descriptor_binary_mask -- descriptor not initialized. Call "
               "VSegmentDescriptorMULTI::precompute(image) first to initialize the descriptor\n");
        return VArray();
    }
    if (!is_valid_mask(mask)) {
        VError("VSegmentDescriptorMULTI::inq_descriptor_binary_mask -- mask not valid\n");
        return VArray();
    }
    VArray result;
    if (use_sift)
        result = result.inq_concat_below(normalise_word_histograms(
            histogram_of_mask(mask, sift_word_map, int(sift_words->inq_no_clusters())), true));
    if (use_texton)
        result = result.inq_concat_below(normalise_word_histograms(
            histogram_of_mask(mask, texton_word_map, int(texton_words->inq_no_clusters())), true));
    if (use_RGB) {
        const int layers = colour_samples.inq_no_rows();
        // A step of 0 or less would keep the loops below from ending, so at least 1 is used.
        const int step = std::max(grid_step_size, 1);
        const VArrayInt& map = mask.inq_segment_map();
        VArray mean(layers, 1);
        double count = 0.0;
        for (int r = 0; r < image_height; r += step)
            for (int c = 0; c < image_width; c += step) {
                if (map.inq(r, c) != 1)
                    continue;
                count += 1.0;
                // Column of pixel (r, c) in colour_samples, whose rows are the layers; in 64 bits,
                // as is the offset of layer l below.
                const int64_t at = int64_t(r) * image_width + c;
                for (int l = 0; l < layers; ++l)
                    mean.add(l, 0, colour_samples.inq_data_ptr()[int64_t(l) * colour_samples.inq_no_cols() + at]);
            }
        // With a coarse grid a small region may contain no grid pixel; its mean then stays 0
        // instead of becoming 0 / 0. Otherwise one division does the averaging and the scaling:
        // red values 51 and 153 give 204 / (2 * 255) = 0.4.
        if (count > 0.0)
            mean = mean / (count * 255.0);
        result = result.inq_concat_below(mean);
    }
    if (use_location) {
        // Dividing by the image size makes the position comparable between images: a centre at x =
        // 50 in an image 200 wide gives 0.25.
        const VRect box = mask.inq_bounding_box(1);
        VArray centre(2, 1);
        centre.set(0, 0, box.centre.x / image_width);
        centre.set(1, 0, box.centre.y / image_height);
        result = result.inq_concat_below(centre);
    }
    return result;
}

}  // namespace TavikVisionLib
