#pragma once
// VWordsBase: the family of visual-word dictionaries. A dictionary turns an
// image into a map of word indices: a dense feature map owned by the member
// gives every pixel a feature column, the column is optionally whitened
// (standardised by the training mean and deviation of each feature) and
// assigned the index of the nearest word, a k-means centre learned from
// features sampled from training images.
//
// The words and the whitening columns live in a side file beside the
// parameter file: one array of descriptor-length rows holding the centres in
// word order, then (with whitening) the means and the deviations. A feature
// whose training deviation is 0 is whitened with a deviation of 1.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/descriptors/reduction/VDimRedKMeans.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VWordsBase : public VPipelineComponentBase {
public:
    VString inq_component_name() const override { return VString("VWordsBase"); }
    // "<class>_config" with no_clusters, max_kmean_iterations,
    // no_training_examples, whitening and no_kmean_attempts.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "<class>_params" naming the dictionary file under dictionary_file and
    // writing it: the parameter file's name with "_dict_<class>" and the
    // extension "bin" (settings_trained.xml gives
    // settings_trained_dict_VWordsTexton.bin).
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Missing keys leave their settings; true.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Loads the dictionary file the element names.
    bool read_params_from_xml(const VXmlNode& node) override;

    // The member's dense features of the image.
    virtual bool compute(const VArray& image) = 0;
    // The feature column of the pixel at column x, row y.
    virtual VArray inq_descriptor(int x, int y) const = 0;
    // Frees what compute made, once the caller has its words; a member
    // that keeps nothing large does nothing.
    virtual void release_features() {}

    // Word indices in an array of the image's rows and columns; empty after
    // a report when the dictionary has no words.
    VArray feature_map(const VArray& image);
    // Words only where row and column are multiples of step; -1 elsewhere.
    VArray feature_map(const VArray& image, int step);
    bool inq_is_trained() const;
    // Words from at most 100 of the images (chosen at random when there are
    // more) and no_training_examples features in all, shared evenly.
    bool learn_dictionary(std::vector<VString> file_names);
    // Words from a tenth of no_training_examples pixels of one image.
    bool learn_dictionary_from_image(const VArray& image);
    // Words from the columns of a descriptor-length x n matrix.
    bool learn_dictionary_features(const VArray& features);
    bool load_dictionary_from_file(const VString& file_name);
    // Also puts the iteration limit, the number of examples and of attempts
    // back to 100, 100000 and 1.
    void set_no_clusters(unsigned n);

    unsigned inq_descriptor_length() const { return descriptor_length; }
    void set_descriptor_length(unsigned n) { descriptor_length = n; }
    bool inq_whitening() const { return whitening; }
    void set_whitening(bool on) { whitening = on; }
    unsigned inq_no_clusters() const { return no_clusters; }
    unsigned inq_max_kmean_iterations() const { return max_kmean_iterations; }
    void set_max_kmean_iterations(unsigned n) { max_kmean_iterations = n; }
    unsigned inq_no_training_examples() const { return no_training_examples; }
    void set_no_training_examples(unsigned n) { no_training_examples = n; }
    unsigned inq_no_kmean_attempts() const { return no_kmean_attempts; }
    void set_no_kmean_attempts(unsigned n) { no_kmean_attempts = n; }
    const VArray& inq_whitening_means() const { return whitening_means; }
    const VArray& inq_whitening_deviations() const { return whitening_deviations; }
    const VDimRedKMeans& inq_kmeans() const { return kmeans; }

    static std::unique_ptr<VWordsBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();

protected:
    // Whitened copy of a descriptor-length x n matrix (unchanged without
    // whitening or before the means are known).
    VArray whiten(const VArray& features) const;
    // Up to quota random pixels of the image just computed, appended as
    // columns of features from column filled on; the new fill level.
    int sample_pixels(const VArray& image, int quota, VArray& features, int filled) const;

    unsigned descriptor_length = 0;
    bool whitening = false;
    VArray whitening_means;       // descriptor_length x 1
    VArray whitening_deviations;  // descriptor_length x 1, as learned or read
    unsigned no_training_examples = 100000;
    VDimRedKMeans kmeans;  // its centres are the words
    unsigned no_clusters = 0;
    unsigned max_kmean_iterations = 100;
    unsigned no_kmean_attempts = 1;
};

}  // namespace TavikVisionLib
