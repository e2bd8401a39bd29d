/*
 * Holds what the segment descriptors share: describing the superpixels of an image, testing masks,
 * counting visual words and pooling second-order features. inq_descriptor_superpixel_map drives a
 * member through precompute and then, possibly from several threads, through
 * inq_descriptor_binary_mask with one mask per label. The size stored by set_image_size ties the
 * steps together: the mask tests compare against it and the word count uses the width as its row
 * stride, so it must come from the current image before either runs. Creation goes through one
 * table of the family's members.
 */
#include "vision/framework/families/VSegmentDescriptorBase.h"

#include "vision/core/numerics/VParallel.h"

#include "vision/descriptors/segment/VSegmentDescriptorBoWSIFT.h"
#include "vision/descriptors/segment/VSegmentDescriptorBoWTexton.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorHistogram.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/descriptors/segment/VSegmentDescriptorO2P.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VSegmentDescriptorBase:: new instance -- proposed type is not valid\n";

template <typename Member>
std::unique_ptr<VSegmentDescriptorBase> make_member()
{
    return std::make_unique<Member>();
}

// Some members' constructors take an argument. These wrappers fix it, so that the table can hold
// functions without parameters.
template <typename Member>
std::unique_ptr<VSegmentDescriptorBase> make_with_zero()
{
    return std::make_unique<Member>(0);
}

template <typename Member>
std::unique_ptr<VSegmentDescriptorBase> make_with_one()
{
    return std::make_unique<Member>(1);
}

}  // namespace

VString VSegmentDescriptorBase::inq_component_name() const { return VString("VSegmentDescriptorBase"); }

// Passes the list to one of two virtual steps. Both base versions succeed without reading it, so a
// member without dictionaries needs no override to train.
bool VSegmentDescriptorBase::train(std::vector<VString> file_names, bool load)
{
    if (load)
        return load_dictionary_from_file(std::move(file_names));
    return learn_dictionary(std::move(file_names));
}

bool VSegmentDescriptorBase::learn_dictionary(std::vector<VString>) { return true; }

bool VSegmentDescriptorBase::load_dictionary_from_file(std::vector<VString>) { return true; }

VArray VSegmentDescriptorBase::inq_descriptor_superpixel_map(const VArray& image, const VSegmentation& superpixels)
{
    // Has to come before the loop, whose threads only read what it prepared. descriptor_length is
    // taken afterwards, so a length set during the preparation is the one used.
    precompute(image);
    const int length = int(descriptor_length);
    const int segments = superpixels.inq_no_segments();
    VArray result = VArray::zeros_array(length, std::max(segments, 0), 1);
    const VArrayInt& map = superpixels.inq_segment_map();
    const int rows = map.inq_no_rows();
    const int cols = map.inq_no_cols();
    // Also measures the work: the loop scans the whole map once per segment, so 300 segments on
    // 100000 pixels cost 30 million steps. The product for the thread count is formed in 64 bits
    // because it can exceed an int.
    const int pixels = map.inq_no_elements();
    const int* labels = map.inq_data_ptr();
    double* out = result.inq_data_ptr();
    // Each superpixel builds its own mask and writes only its own column.
    const int threads = VParallelThreads(int64_t(segments) * pixels, v_parallel_min_elements);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int i = 0; i < segments; ++i) {
        VArrayInt binary(rows, cols);
        int* mask = binary.inq_data_ptr();
        // A label that no pixel carries gives an all-zero mask, which is_valid_mask refuses as
        // empty.
        for (int p = 0; p < pixels; ++p)
            mask[p] = labels[p] == i ? 1 : 0;
        // The move hands the buffer over, so mask must not be used from here on.
        const VArray descriptor = inq_descriptor_binary_mask(VSegmentation(std::move(binary)));
        // A failed mask gives an empty descriptor: its column stays zero.
        const int n = std::min(descriptor.inq_count(), length);
        const double* values = descriptor.inq_data_ptr();
        // The result is stored row by row with one value per segment: with 4 segments, value 2 of
        // superpixel 1 lands at 2 * 4 + 1 = 9. Threads write different elements, so no lock is
        // needed, and the limit on n keeps a longer descriptor from running past the last row.
        for (int r = 0; r < n; ++r)
            out[size_t(r) * size_t(segments) + size_t(i)] = values[r];
    }
    return result;
}

bool VSegmentDescriptorBase::is_valid_mask(const VSegmentation& mask) const
{
    if (mask.inq_no_cols() != image_width || mask.inq_no_rows() != image_height) {
        VError("VSegmentDescriptorBase::is_valid_mask -- mask size different from the image used to initialize the "
               "descriptor\n");
        return false;
    }
    // The largest label settles both remaining questions: 0 means that no pixel is marked, and
    // more than 1 means a map of several segments rather than a mask.
    const int largest = mask.inq_largest_id();
    if (largest == 0) {
        VError("VSegmentDescriptorBase::is_valid_mask -- mask is empty\n");
        return false;
    }
    if (largest > 1) {
        VError("VSegmentDescriptorBase::is_valid_mask -- mask is not binary\n");
        return false;
    }
    return true;
}

VArray VSegmentDescriptorBase::histogram_over_BoW(const VSegmentation& mask, const VArray& words,
                                                  int number_of_words) const
{
    const int segments = std::max(mask.inq_no_segments(), 0);
    VArray histogram = VArray::zeros_array(std::max(number_of_words, 0), segments, 1);
    // Raised to at least 1, since a step of 0 would keep the loops below from ending. With a step
    // of 4, the pixels at rows and columns 0, 4, 8 and so on are counted.
    const int step = std::max(grid_step_size, 1);
    const VArrayInt& map = mask.inq_segment_map();
    const double* word_values = words.inq_data_ptr();
    const int64_t word_count = words.inq_count();
    for (int r = 0; r < map.inq_no_rows(); r += step) {
        const int* labels = map.inq_data_ptr(r, 0);
        for (int c = 0; c < map.inq_no_cols(); c += step) {
            // The words are read row by row at the image's width, one per pixel: at width 640, row
            // 2 and column 5 is element 1285. The index grows along the row, so once it passes the
            // end the rest of the row does too.
            const int64_t at = int64_t(r) * image_width + c;
            if (at >= word_count)
                break;  // the word map ends before this pixel
            // The range test below is written as a negation so that NaN, which fails both
            // comparisons, is refused as well instead of being cast to a row index.
            const double w = word_values[at];
            // A word outside the dictionary has no row: it would count past
            // the histogram.
            if (!(w >= 0.0 && w < double(number_of_words))) {
                VError("VSegmentDescriptorBase::histogram_over_BoW -- word assignment is invalid\n");
                break;
            }
            // A label without a column, such as a negative one, skips this pixel but lets the scan
            // of the row go on.
            const int label = labels[c];
            if (label >= 0 && label < segments)
                histogram.add(int(w), label, 1.0);
        }
    }
    return histogram;
}

bool VSegmentDescriptorBase::set_image_size(const VArray& image)
{
    image_width = image.inq_no_cols();
    image_height = image.inq_no_rows();
    return true;
}

VArray VSegmentDescriptorBase::histogram_of_mask(const VSegmentation& mask, const VArray& words,
                                                 int number_of_words) const
{
    const VArray per_label = histogram_over_BoW(mask, words, number_of_words);
    // Column 1 belongs to label 1. With fewer than two columns the mask has no such label, and a
    // zero column of the usual height replaces a read past the histogram.
    if (per_label.inq_no_cols() < 2)
        return VArray::zeros_array(std::max(number_of_words, 0), 1, 1);
    return per_label.inq_col(1);
}

VArray VSegmentDescriptorBase::normalise_word_histograms(const VArray& counts, bool power) const
{
    if (counts.inq_is_empty() || !power)
        return counts.inq_normalise_columns();
    // The second scaling is needed because the power changes the column sums. Counts 1 and 3
    // become 0.25 and 0.75; an exponent of 0.5 turns them into 0.5 and 0.866, and rescaling gives
    // about 0.366 and 0.634.
    return counts.inq_normalise_columns()
        .inq_power_normalization_pointwise(power_normalization_coefficient)
        .inq_normalise_columns();
}

// Meant for whole label maps, so unlike is_valid_mask it tests the size alone and sets no limit on
// the labels.
bool VSegmentDescriptorBase::is_map_of_image_size(const VSegmentation& superpixels, const VString& owner) const
{
    if (superpixels.inq_no_cols() == image_width && superpixels.inq_no_rows() == image_height)
        return true;
    VError(owner +
           VString("::inq_descriptor_superpixel_map -- mask size different from the image used to initialize the "
                   "descriptor\n"));
    return false;
}

VArray VSegmentDescriptorBase::colour_planes(const VArray& image, bool rgb, bool hsv, bool lab)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    const int64_t plane = int64_t(rows) * cols;
    VArray packed(rows, cols, 3 * (int(rgb) + int(hsv) + int(lab)));
    double* out = packed.inq_data_ptr();
    // Captures out by reference and moves it on by three full planes even after a shorter source,
    // so that the next space keeps its place. For a 10 x 20 image with RGB and Lab, Lab starts at
    // element 600.
    const auto append = [&](const VArray& source) {
        const double* in = source.inq_data_ptr();
        const int64_t n = std::min<int64_t>(3 * plane, source.inq_count());
        for (int64_t i = 0; i < n; ++i)
            out[i] = in[i] / 255.0;
        out += 3 * plane;
    };
    const VColourConvert convert;
    if (rgb)
        append(image);
    if (hsv)
        append(convert.convert(image, VColourConvert::rgb_to_hsv));
    if (lab)
        append(convert.convert(image, VColourConvert::rgb_to_lab));
    return packed;
}

bool VSegmentDescriptorBase::read_power_coefficient(const VXmlNode& node, const VString& owner)
{
    // Read into a local, so that a refused value, NaN included, does not reach the member. An
    // element without the property counts as success and leaves the coefficient as it was.
    double value = power_normalization_coefficient;
    if (!node.inq_prop_val("power_normalization_coefficient", value))
        return true;
    // The signed power is defined on (0, 1] only: another exponent would
    // leave the descriptors without their histogram values.
    if (!(value > 0.0 && value <= 1.0)) {
        VError(owner +
               VString("::read_config_from_xml -- power_normalization_coefficient must lie in (0, 1]; the value "
                       "is ignored\n"));
        return false;
    }
    power_normalization_coefficient = value;
    return true;
}

// Entries (i, j) and (j, i) of the pooled matrices agree, up to rounding after the logarithm, so
// the lower triangle would only repeat values.
VArray VSegmentDescriptorBase::finish_pooling(const VArray& pooled) const
{
    return pooled.inq_upper_triangle().inq_power_normalization_pointwise(power_normalization_coefficient);
}

VArray VSegmentDescriptorBase::pool_average(const VArray& features) const
{
    // Nothing to average: the pooled matrix is 0 rather than 0 / 0.
    if (features.inq_no_cols() == 0)
        return finish_pooling(VArray::zeros_array(features.inq_no_rows(), features.inq_no_rows(), 1));
    VArray moment = features.inq_second_moment();
    // The logarithm of the symmetric moment matrix is formed by changing its singular values and
    // multiplying the same factors together again.
    if (use_log_mapping && !moment.inq_is_empty()) {
        VArray u, s, vt;
        moment.inq_svd(u, s, vt);
        const int n = std::min(s.inq_no_rows(), s.inq_no_cols());
        for (int i = 0; i < n; ++i) {
            const double value = s.inq(i, i);
            // The test on value avoids the logarithm of 0, and the outer maximum holds the result
            // at 0.0001 or above. A singular value of 7.39 becomes about 2, while 1 and 0.5 both
            // become 0.0001.
            s.set(i, i, std::max(value > 0.0 ? std::log(value) : -1000.0, 1e-4));
        }
        moment = u * s * vt;
    }
    return finish_pooling(moment);
}

VArray VSegmentDescriptorBase::pool_max(const VArray& features) const
{
    const int d = features.inq_no_rows();
    VArray pooled = VArray::zeros_array(d, d, 1);
    // Without a column the maximum stays 0 instead of minus infinity.
    if (features.inq_no_cols() > 0)
        pooled += -std::numeric_limits<double>::infinity();
    // The maximum is taken per entry, so different entries may come from different pixels. The
    // start at minus infinity lets negative products survive: the single column (1, -2) gives -2
    // at (0, 1), where a start at 0 would leave 0.
    for (int col = 0; col < features.inq_no_cols(); ++col)
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < d; ++j)
                pooled.set(i, j, std::max(pooled.inq(i, j), features.inq(i, col) * features.inq(j, col)));
    return finish_pooling(pooled);
}

// Built on the first call and shared afterwards. A new member needs its name in the first list to
// be reported by inq_sub_types, and a lower-case key with the wrapper that suits its constructor
// to be created.
VFamilyMembers<VSegmentDescriptorBase>& VSegmentDescriptorBase::members()
{
    static VFamilyMembers<VSegmentDescriptorBase> table(
        {"VSegmentDescriptorO2P", "VSegmentDescriptorMULTI", "VSegmentDescriptorBoWSIFT",
         "VSegmentDescriptorBoWTexton", "VSegmentDescriptorColorHistogram", "VSegmentDescriptorColorMULTI"},
        {{"vsegmentdescriptoro2p", &make_with_zero<VSegmentDescriptorO2P>},
         {"vsegmentdescriptormulti", &make_with_one<VSegmentDescriptorMULTI>},
         {"vsegmentdescriptorbowtexton", &make_member<VSegmentDescriptorBoWTexton>},
         {"vsegmentdescriptorbowsift", &make_member<VSegmentDescriptorBoWSIFT>},
         {"vsegmentdescriptorcolorhistogram", &make_with_one<VSegmentDescriptorColorHistogram>},
         {"vsegmentdescriptorcolormulti", &make_with_one<VSegmentDescriptorColorMULTI>}});
    return table;
}

std::unique_ptr<VSegmentDescriptorBase> VSegmentDescriptorBase::new_instance(const VString& type)
{
    return members().create(type, invalid_report);
}

std::vector<VString> VSegmentDescriptorBase::inq_sub_types() { return members().inq_listed(); }

// Widens the new member to the common component type; the caller becomes its owner.
std::unique_ptr<VPipelineComponentBase> VSegmentDescriptorBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
