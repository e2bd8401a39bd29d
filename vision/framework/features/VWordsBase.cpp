// VWordsBase: word maps, learning, the dictionary file and creation by name.
#include "vision/framework/features/VWordsBase.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/framework/components/VFamilyCreation.h"
#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VCancel.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include "vision/descriptors/words/VWordsDenseSift.h"
#include "vision/descriptors/words/VWordsTexton.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VWordsBase:: new instance -- proposed type is not valid\n";

std::unique_ptr<VWordsBase> make_texton()
{
    return std::make_unique<VWordsTexton>(100);
}

std::unique_ptr<VWordsBase> make_dense_sift()
{
    return std::make_unique<VWordsDenseSift>(100);
}

// Both dictionaries are made with 100 words.
const std::vector<VFamilyKey<VWordsBase>>& keys()
{
    // Built once, on the first request, and shared by later calls to new_instance.
    static const std::vector<VFamilyKey<VWordsBase>> k = {
        {"vwordstexton", &make_texton},
        {"vwordsdensesift", &make_dense_sift},
    };
    return k;
}

}  // namespace

// Holds the settings only; the learned words go through write_params_to_xml into a binary side
// file.
VXmlNode VWordsBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_component_sub_type() + VString("_config"));
    node.add_property("no_clusters", no_clusters);
    node.add_property("max_kmean_iterations", max_kmean_iterations);
    node.add_property("no_training_examples", no_training_examples);
    node.add_property("whitening", whitening);
    node.add_property("no_kmean_attempts", no_kmean_attempts);
    return node;
}

// Has to run before read_params_from_xml, because the dictionary loader checks the file against
// no_clusters and whitening. The results of the single reads are not looked at, so the answer is
// true in any case.
bool VWordsBase::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_clusters", no_clusters);
    node.inq_prop_val("max_kmean_iterations", max_kmean_iterations);
    node.inq_prop_val("no_training_examples", no_training_examples);
    node.inq_prop_val("whitening", whitening);
    node.inq_prop_val("no_kmean_attempts", no_kmean_attempts);
    return true;
}

VXmlNode VWordsBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_component_sub_type() + VString("_params"));
    // The dictionary lies beside the XML file and carries the sub type in its name, so that
    // different members can save under one file name: model.xml gives model_dict_X.bin for a sub
    // type X.
    const VString dictionary = file_name.inq_change_suffix("bin").inq_insert_before_suffix(
        VString("_dict_") + inq_component_sub_type());
    const VArray centres = kmeans.inq_cluster_centers();
    // With whitening on, the words alone are not enough, because new features could not be brought
    // to the scale the words were learned in. The node is then returned without a dictionary
    // entry.
    if (centres.inq_is_empty() || (whitening && (whitening_means.inq_is_empty() || whitening_deviations.inq_is_empty()))) {
        VError("VWordsBase::write_params_to_xml -- the dictionary is not trained\n");
        return node;
    }
    // Words are columns, followed by one column of means and one of deviations when whitening is
    // on. 100 words thus give 102 columns, the count load_dictionary_from_file expects.
    const VArray stored =
        whitening ? centres.inq_concat_right(whitening_means).inq_concat_right(whitening_deviations) : centres;
    VFile file(dictionary, 1);
    // The entry is added only after the file has been written and closed, so the XML does not
    // point to a dictionary that failed to save.
    if (file.inq_is_open() && file.write(stored) && file.close())
        VSideFileAddSource(node, "dictionary_file", dictionary);
    else
        VError(VString("VWordsBase::write_params_to_xml -- cannot write ") + dictionary + VString("\n"));
    return node;
}

bool VWordsBase::read_params_from_xml(const VXmlNode& node)
{
    VString dictionary;
    if (!VSideFileInqSource(node, "dictionary_file", dictionary))
        return false;
    return load_dictionary_from_file(dictionary);
}

// Subtracts the training mean of each row and divides by its deviation: with mean 4 and deviation
// 2 a value of 10 becomes 3. Works for a single column as well as for many. With whitening off,
// without means, or after a reported mismatch in length, the features come back unchanged.
VArray VWordsBase::whiten(const VArray& features) const
{
    if (!whitening || whitening_means.inq_is_empty())
        return features;
    const int d = features.inq_no_rows();
    const int n = features.inq_no_cols();
    if (whitening_means.inq_count() != d || whitening_deviations.inq_count() != d) {
        VError("VWordsBase::whiten -- the whitening columns do not match the features\n");
        return features;
    }
    VArray out(d, n);
    for (int r = 0; r < d; ++r) {
        const double mean = whitening_means.inq(r);
        // A feature that did not vary in training keeps its offset scale:
        // dividing by 0 would give words of NaN features.
        const double dev = whitening_deviations.inq(r) != 0.0 ? whitening_deviations.inq(r) : 1.0;
        // The loop walks along a row by plain indexing, which relies on the elements of a row
        // lying next to each other in memory.
        const double* in = features.inq_data_ptr(r, 0);
        double* o = out.inq_data_ptr(r, 0);
        for (int c = 0; c < n; ++c)
            o[c] = (in[c] - mean) / dev;
    }
    return out;
}

// Gives an array of the image's size with the index of the nearest word at each pixel. Learning or
// loading a dictionary must come first; otherwise the result is empty after a report.
VArray VWordsBase::feature_map(const VArray& image)
{
    if (kmeans.inq_cluster_center(0).inq_is_empty()) {
        VError("VWordsBase::feature_map : Bag of words representation should be trained before used.\n");
        return VArray();
    }
    v_cancel_point();
    // Runs once, before the parallel part: the workers then only ask for descriptors of this
    // image.
    compute(image);
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    VArray words(rows, cols);
    // Rows are split between the workers; each row's words depend on that
    // row alone, so the map is the same on any number of threads. The rows
    // go in blocks, with a cancel point before each on the calling thread.
    const int threads = VParallelThreads(int64_t(rows) * cols * int64_t(descriptor_length), v_parallel_min_elements);
    // An image of 300 rows is done as rows 0 to 127, 128 to 255 and 256 to 299. A larger block
    // means a longer wait before a cancel is noticed.
    const int block_rows = 128;
    for (int first = 0; first < rows; first += block_rows) {
        v_cancel_point();
        const int end = std::min(rows, first + block_rows);
#pragma omp parallel num_threads(threads) if (threads > 1 && end - first > 1)
        {
            // Declared inside the parallel region so that each thread has its own buffer. It is
            // reused from row to row, as every column is filled anew for each y.
            VArray features(int(descriptor_length), cols);
#pragma omp for schedule(static)
            for (int y = first; y < end; ++y) {
                for (int x = 0; x < cols; ++x)
                    features.set_col(x, inq_descriptor(x, y));
                // The features need the same whitening as the training data, or their distances to
                // the words would mean nothing. One call handles the whole row and gives one index
                // per column, copied into row y of the map.
                const VArray indices = kmeans.project(whiten(features));
                std::copy(indices.inq_data_ptr(), indices.inq_data_ptr() + cols, words.inq_data_ptr(y, 0));
            }
        }
    }
    return words;
}

// The sparse form of the map: only every step-th row and column gets a word, and the other pixels
// stay at -1. Step 4 on a 10 x 10 image visits 0, 4 and 8 in each direction, 9 pixels in all.
VArray VWordsBase::feature_map(const VArray& image, int step)
{
    if (kmeans.inq_cluster_center(0).inq_is_empty()) {
        VError("VWordsBase::feature_map : Bag of words representation should be trained before used.\n");
        return VArray();
    }
    // A step of 0 would keep the loops below from ever advancing.
    if (step < 1) {
        VError("VWordsBase::feature_map -- the step must be at least 1\n");
        return VArray();
    }
    compute(image);
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    // Filled with -1 because 0 is a valid word index and could not mark a pixel without a word.
    VArray words = VArray::ones_array(rows, cols, 1) * -1.0;
    for (int y = 0; y < rows; y += step) {
        for (int x = 0; x < cols; x += step) {
            const VArray index = kmeans.project(whiten(inq_descriptor(x, y)));
            // Anything other than exactly one index leaves the pixel at -1.
            if (index.inq_count() == 1)
                words.set(y, x, index.inq(0));
        }
    }
    return words;
}

bool VWordsBase::inq_is_trained() const
{
    const VArray centres = kmeans.inq_cluster_centers();
    if (centres.inq_is_empty())
        return false;
    // A differing number of words is reported but does not make the answer false; only missing
    // words or missing whitening columns do.
    if (unsigned(centres.inq_no_cols()) != no_clusters)
        VError("VWordsBase::inq_is_trained -- number of kmeans clusters smaller than m_no_clusters\n");
    return !whitening || (!whitening_means.inq_is_empty() && !whitening_deviations.inq_is_empty());
}

// Appends descriptors of randomly chosen pixels from column filled onwards and returns the new
// count. The image must have been passed to compute just before, as inq_descriptor answers for the
// last computed image. An empty image or a quota below 1 adds nothing.
int VWordsBase::sample_pixels(const VArray& image, int quota, VArray& features, int filled) const
{
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    if (rows < 1 || cols < 1 || quota < 1)
        return filled;
    // One column per pixel, x in row 0 and y in row 1. The limits are inclusive, so a width of 640
    // gives x from 0 to 639.
    const VArray grid = VArray::grid_xy_array(0.0, cols - 1, 0.0, rows - 1, cols, rows);
    const VArray chosen = grid.inq_cols_random(quota);
    // Limited by the free columns too: with 99900 of 100000 filled, at most 100 more are taken.
    const int take = std::min(chosen.inq_no_cols(), features.inq_no_cols() - filled);
    for (int i = 0; i < take; ++i) {
        const VArray f = inq_descriptor(int(chosen.inq(0, i)), int(chosen.inq(1, i)));
        if (f.inq_count() != features.inq_no_rows())
            continue;  // the member has reported it
        // The count moves only when a descriptor is stored, so the filled columns stay without
        // gaps and callers can cut the array at filled - 1.
        features.set_col(filled++, f);
    }
    return filled;
}

bool VWordsBase::learn_dictionary(std::vector<VString> file_names)
{
    if (file_names.empty()) {
        VError("VWordsBase::learn_dictionary -- number of files is zero.\nNo dictionary learned\n");
        return false;
    }
    std::vector<VString> chosen;
    // Up to 100 files are all used; from a longer list 100 are drawn at random, which bounds the
    // number of images to compute.
    if (file_names.size() <= 100) {
        chosen = file_names;
    } else {
        const VArray picks = VArray::index_row_array(int(file_names.size())).inq_cols_random(100);
        for (int i = 0; i < picks.inq_count(); ++i)
            chosen.push_back(file_names[size_t(picks.inq(i))]);
    }
    // The examples are shared evenly and rounded down: 100000 over 30 files gives 3333 each, 99990
    // in all. The share of an image that fails to load is not passed on to the others.
    const int quota = int(no_training_examples / unsigned(chosen.size()));
    // Allocated before any image is computed, so the member must know descriptor_length by then.
    VArray features{int(descriptor_length), int(no_training_examples)};
    VPrint(VString("Dictionary learning - feature extraction: ") + inq_component_sub_type() + VString("\n"));
    int filled = 0;
    for (const VString& name : chosen) {
        const VArray image(name);
        if (image.inq_is_empty()) {
            VError(VString("VWordsBase::learn_dictionary -- Image ") + name + VString(" not found.\n"));
            continue;
        }
        compute(image);
        filled = sample_pixels(image, quota, features, filled);
    }
    // Only the filled columns are passed on, since the rest hold no samples and would distort the
    // words. With none filled, the empty array leads to the report and the false result of
    // learn_dictionary_features.
    return learn_dictionary_features(filled > 0 ? features.inq_cols(0, filled - 1) : VArray());
}

bool VWordsBase::learn_dictionary_from_image(const VArray& image)
{
    // A tenth of the examples for one image; the setting itself stays.
    const int quota = int(no_training_examples / 10);
    // With 100000 examples set, up to 10000 pixels of this image are sampled. Computing comes
    // before sampling, which reads the descriptors of the image.
    compute(image);
    VArray features(int(descriptor_length), quota);
    const int filled = sample_pixels(image, quota, features, 0);
    return learn_dictionary_features(filled > 0 ? features.inq_cols(0, filled - 1) : VArray());
}

bool VWordsBase::learn_dictionary_features(const VArray& features)
{
    if (features.inq_is_empty()) {
        VError("VWordsBase::learn_dictionary_features -- no features to learn dictionary from\n");
        return false;
    }
    // The caller's features stay untouched; whitening replaces only this local array.
    VArray data = features;
    if (whitening) {
        // One mean and one deviation per feature row, taken over all samples and kept in the
        // fields for later calls of whiten. The test in the loop below is written as not greater
        // than 0 so that a NaN deviation is replaced by 1 as well.
        whitening_means = features.mean(1);
        whitening_deviations = features.inq_std(1, whitening_means);
        // A feature that did not vary keeps its offset scale, stored as 1 so
        // that every stored deviation is positive.
        for (int r = 0; r < whitening_deviations.inq_count(); ++r)
            if (!(whitening_deviations.inq(r) > 0.0))
                whitening_deviations.set(r, 1.0);
        // Must follow the statistics above, because whiten reads them from the fields.
        data = whiten(features);
    }
    VPrint("Started k-means clustering\n");
    // The settings are handed over right before training, so changes made to them since the last
    // run take effect here.
    kmeans.set_no_clusters(int(no_clusters));
    kmeans.set_max_iterations(int(max_kmean_iterations));
    // A fit value of exactly 0 is taken as failure.
    return kmeans.train(data, int(no_kmean_attempts)) != 0.0;
}

// All checks come before the first assignment, so a file that is turned down leaves the present
// words and whitening columns in place. The settings must match those the file was saved with.
bool VWordsBase::load_dictionary_from_file(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    VArray stored;
    if (!file.read(stored))
        return false;
    // 100 words need 102 columns with whitening and 100 without, so a file saved with the other
    // whitening setting fails here.
    const unsigned expected = no_clusters + (whitening ? 2u : 0u);
    if (unsigned(stored.inq_no_cols()) != expected) {
        VError("VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of clusters in file "
               "different from expected\n");
        return false;
    }
    if (unsigned(stored.inq_no_rows()) != descriptor_length) {
        VError("VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- number of dimensions in file "
               "different from expected\n");
        return false;
    }
    // Catches what the two size checks let through: with no_clusters at 0 and whitening on, a file
    // of 2 columns has the expected width and yet no words.
    if (stored.inq_is_empty() || no_clusters == 0) {
        VError("VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- the file holds no words\n");
        return false;
    }
    // NaN or infinite words or means, or deviations that are not positive,
    // would give every pixel the same word or none.
    const int deviation_col = whitening ? int(no_clusters) + 1 : -1;
    // For 100 words with whitening, column 100 holds the means, which may have any sign, and
    // column 101 the deviations, which must be above 0. Without whitening the column number is -1
    // and matches nothing, so only finiteness is tested.
    for (int r = 0; r < stored.inq_no_rows(); ++r)
        for (int c = 0; c < stored.inq_no_cols(); ++c)
            if (!std::isfinite(stored.inq(r, c)) || (c == deviation_col && !(stored.inq(r, c) > 0.0))) {
                VError(VString("VWordsBase::load_dictionary_from_file -- Failed to load BoW file -- a stored number "
                               "is not finite or a deviation is not positive: ") +
                       file_name + VString("\n"));
                return false;
            }
    if (whitening) {
        // Splits the columns in the order write_params_to_xml joined them: 0 to 99 are the words
        // for 100 clusters, then the means, then the deviations.
        kmeans.set_cluster_centers(stored.inq_cols(0, int(no_clusters) - 1));
        whitening_means = stored.inq_col(int(no_clusters));
        whitening_deviations = stored.inq_col(int(no_clusters) + 1);
    } else {
        kmeans.set_cluster_centers(stored);
    }
    return true;
}

// Also puts the iterations, the example count and the attempts back to fixed values, so own values
// for these must be set after this call. Whitening and words already learned are not touched; a
// new count takes effect in the dictionary at the next learning.
void VWordsBase::set_no_clusters(unsigned n)
{
    no_clusters = n;
    max_kmean_iterations = 100;
    no_training_examples = 100000;
    no_kmean_attempts = 1;
}

std::unique_ptr<VWordsBase> VWordsBase::new_instance(const VString& type)
{
    return VCreateFamilyMember(type, inq_sub_types(), keys(), invalid_report);
}

std::vector<VString> VWordsBase::inq_sub_types()
{
    return {"VWordsDenseSift", "VWordsTexton"};
}

}  // namespace TavikVisionLib
