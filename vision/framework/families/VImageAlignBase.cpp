/*
 * Scores how well a source image matches a target under the transform a family member has fitted,
 * and holds the warping, storing and creation that the members share. The scores for a source not
 * yet aligned all go through compare, which warps the source into the target's rectangle, lists
 * the target positions that source pixels reach, and sums over that list layer by layer. The
 * aligned score skips the warp and chooses its pairs by element value instead. All of this rests
 * on one transform pointer that may be null, so the entry points test it before use and answer bad
 * input with a report and a very large score.
 */
#include "vision/framework/families/VImageAlignBase.h"

#include "vision/descriptors/align/VImageAlignNonRigid.h"
#include "vision/descriptors/align/VImageAlignRigid.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// One set of texts per score lets compare run the same checks for both and still name the score
// that failed. The two tables below fill the fields by position, so the field order here and the
// text order there must change together.
struct Reports {
    const char* layers;
    const char* no_transform;
    const char* weights;
    const char* overlap;
    const char* zero_weights;
};

const Reports cross_corr_reports = {
    "ImageAlignBase::compute_cross_corr - source and destination images do not have the same number of layers\n",
    "ImageAlignBase::compute_cross_corr - transformation has not yet been computed\n",
    "ImageAlignBase::compute_cross_corr - weight map does not match destinatinon image\n",
    "VImageAlignBase:: compute_cross_corr - images overlap by less than 1/3\n",
    "ImageAlignBase::compute_cross_corr - the weights of the overlap sum to 0\n",
};

const Reports mean_sq_diff_reports = {
    "ImageAlignBase::computer_mean_sq_diff - source and destination images do not have the same number of layers\n",
    "ImageAlignBase::compute mean_sq_diff - transformation has not yet been computed\n",
    "ImageAlignBase::compute_mean_sq_diff - weight map does not match destination image\n",
    "VImageAlignBase:: compute mean sq diff - images overlap by less than 1/3\n",
    "ImageAlignBase::compute_mean_sq_diff - the weights of the overlap sum to 0\n",
};

// Gives each member class a plain function whose address fits the Maker pointer of VFamilyMembers.
// The return type has to be the base pointer, because function pointer types must match exactly.
template <class T>
std::unique_ptr<VImageAlignBase> make()
{
    return std::make_unique<T>();
}

// As errors to be minimised, both codes rank far behind ordinary scores. An unweighted correlation
// lies between -1 and 1, however, so a caller that looks for the largest one must test for these
// codes first.
constexpr double unusable = 1e30;
constexpr double too_little_overlap = 1e300;

// An array that reports 0 layers counts as one, so it can be matched with a one-layer array and
// does not turn the element count below into 0.
int layers_of(const VArray& a) { return std::max(1, a.inq_no_layers()); }

// Fewer sample pairs than a third of the target's elements (or none).
bool overlap_too_small(long long pairs, const VArray& target)
{
    // Counted in long long, since rows times columns times layers can exceed an int. The division
    // rounds down: a 10 x 10 target with one layer has 100 elements and a bound of 33, so 33 pairs
    // pass and 32 do not. Below 3 elements the bound is 0, and only the separate test for no pairs
    // keeps the later means from dividing by zero.
    const long long elements = (long long)(target.inq_no_rows()) * target.inq_no_cols() * layers_of(target);
    return pairs == 0 || pairs < elements / 3;
}

}  // namespace

VString VImageAlignBase::inq_component_name() const { return VString("VImageAlignBase"); }

VXmlNode VImageAlignBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // A missing transform is written as a marker element, so an unfitted component can still be
    // stored.
    if (transform == nullptr)
        return VXmlNode(destination, VString("Transform:empty"));
    return transform->write_params_to_xml(destination, file_name);
}

bool VImageAlignBase::read_params_from_xml(const VXmlNode& node)
{
    // The parameters are read into an existing transform, whose type this base does not choose;
    // the object must therefore hold one before reading starts.
    if (transform == nullptr) {
        VError("VImageAlignBase::read_params_from_xml -- transform has not been created\n");
        return false;
    }
    return transform->read_params_from_xml(node);
}

VArray VImageAlignBase::apply(const VArray& image, int mode)
{
    if (transform == nullptr) {
        VError("ImageAlignBase::apply - transformation has not yet been computed, assuming identity\n");
        return image;
    }
    return transform->apply_to_image_clipped(image, mode);
}

VArray VImageAlignBase::apply(const VArray& image, const VRect& box) const
{
    if (transform == nullptr) {
        VError("ImageAlignBase::apply - transformation has not yet been computed, assuming identity");
        return image;
    }
    return transform->apply_to_image(image, box);
}

// The result keeps the input's size, so parts that the transform moves outside that rectangle are
// lost.
VArray VImageAlignBase::apply(const VArray& image) const { return apply(image, VRect(image)); }

void VImageAlignBase::reset_transform()
{
    if (transform != nullptr)
        transform->set_identity();
}

// Needs a transform, which compare has checked. Positions are listed per source pixel, not per
// target pixel: under a scale of 0.5, x = 1 gives 0.5 and x = 2 gives 1, both rounded to column 1,
// so that target position appears twice and weighs double in the sums.
std::vector<int> VImageAlignBase::inq_sample_positions(const VArray& source, const VArray& warped,
                                                       const VArray& target) const
{
    const int rows = std::min(warped.inq_no_rows(), target.inq_no_rows());
    const int cols = std::min(warped.inq_no_cols(), target.inq_no_cols());
    const int source_rows = source.inq_no_rows(), source_cols = source.inq_no_cols();
    std::vector<int> positions;
    positions.reserve(size_t(source_rows) * size_t(source_cols));
    // Gives the same list as the general loop would, in the same row order, without applying the
    // transform to each pixel.
    if (transform->is_identity()) {
        // Every pixel lands on itself.
        for (int y = 0; y < std::min(rows, source_rows); ++y)
            for (int x = 0; x < std::min(cols, source_cols); ++x)
                positions.push_back(y * target.inq_no_cols() + x);
        return positions;
    }
    for (int y = 0; y < source_rows; ++y) {
        for (int x = 0; x < source_cols; ++x) {
            const VPoint2D q = transform->apply(VPoint2D(double(x), double(y)));
            // Nearest integer, halves away from zero.
            const double qx = std::round(q.x), qy = std::round(q.y);
            // The range is tested on the doubles, before the casts, so a huge or NaN coordinate is
            // dropped and never converted to int. A coordinate of -0.4 rounds to -0.0, passes the
            // test and lands at 0.
            if (qx >= 0.0 && qx < cols && qy >= 0.0 && qy < rows)
                positions.push_back(int(qy) * target.inq_no_cols() + int(qx));
        }
    }
    return positions;
}

// The checks run from cheap to costly and come before the warp. Weights are tested first, so when
// several inputs are wrong only the first report is given.
double VImageAlignBase::compare(const VArray& source, const VArray& target, const VArray* weights,
                                bool correlation) const
{
    const Reports& reports = correlation ? cross_corr_reports : mean_sq_diff_reports;
    if (weights != nullptr &&
        (weights->inq_no_rows() != target.inq_no_rows() || weights->inq_no_cols() != target.inq_no_cols())) {
        VError("%s", reports.weights);
        return unusable;
    }
    if (layers_of(source) != layers_of(target)) {
        VError("%s", reports.layers);
        return unusable;
    }
    // Has to precede the call of apply, which would otherwise answer a missing transform with an
    // unwarped copy, and the positions below would be taken from a null pointer.
    if (transform == nullptr) {
        VError("%s", reports.no_transform);
        return unusable;
    }
    const VArray warped = apply(source, VRect(target));
    // The positions index both arrays with the target's column count, so the warped image must
    // have exactly the target's shape before any element is read.
    if (warped.inq_no_rows() != target.inq_no_rows() || warped.inq_no_cols() != target.inq_no_cols() ||
        layers_of(warped) != layers_of(target)) {
        // The warp gave nothing to compare (an empty source, for one).
        VError("%s", reports.overlap);
        return too_little_overlap;
    }
    // One list serves every layer, which is why the pair count is the list's length times the
    // number of layers.
    const std::vector<int> positions = inq_sample_positions(source, warped, target);
    const int layers = layers_of(target);
    const long long pairs = (long long)(positions.size()) * layers;
    if (overlap_too_small(pairs, target)) {
        VError("%s", reports.overlap);
        return too_little_overlap;
    }
    const long long plane = (long long)(target.inq_no_rows()) * target.inq_no_cols();
    // The map is read with the plain position k and no layer offset, so its first plane weights
    // every layer alike.
    const double* w = weights != nullptr ? weights->inq_data_ptr() : nullptr;

    if (!correlation) {
        double sum = 0.0, weight_sum = 0.0;
        for (int l = 0; l < layers; ++l) {
            const double* a = warped.inq_data_ptr() + l * plane;
            const double* b = target.inq_data_ptr() + l * plane;
            if (w == nullptr) {
                for (const int k : positions) {
                    const double d = a[k] - b[k];
                    sum += d * d;
                }
            } else {
                for (const int k : positions) {
                    const double d = a[k] - b[k];
                    sum += w[k] * d * d;
                    weight_sum += w[k];
                }
            }
        }
        if (w == nullptr)
            return sum / double(pairs);
        // The weight sum has grown once per position and layer, as the squared differences have,
        // so the quotient is a mean per element. With differences 1 and 3 and weights 3 and 1 it
        // is (3 + 9) / 4 = 3.
        if (weight_sum == 0.0) {
            VError("%s", reports.zero_weights);
            return unusable;
        }
        return sum / weight_sum;
    }

    // These three sums run over all layers, while the means are taken anew for each layer. A
    // constant brightness offset in one layer therefore cancels out, and the result is a single
    // coefficient for the whole image.
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (int l = 0; l < layers; ++l) {
        const double* a = warped.inq_data_ptr() + l * plane;
        const double* b = target.inq_data_ptr() + l * plane;
        double ma = 0.0, mb = 0.0;
        if (w == nullptr) {
            for (const int k : positions) {
                ma += a[k];
                mb += b[k];
            }
            ma /= double(positions.size());
            mb /= double(positions.size());
            // A second pass is needed because the deviations depend on the finished means.
            for (const int k : positions) {
                const double da = a[k] - ma, db = b[k] - mb;
                sab += da * db;
                saa += da * da;
                sbb += db * db;
            }
        } else {
            double weight_sum = 0.0;
            for (const int k : positions) {
                ma += w[k] * a[k];
                mb += w[k] * b[k];
                weight_sum += w[k];
            }
            // Tested inside the layer loop because the means of this layer are about to be divided
            // by it.
            if (weight_sum == 0.0) {
                VError("%s", reports.zero_weights);
                return unusable;
            }
            ma /= weight_sum;
            mb /= weight_sum;
            for (const int k : positions) {
                const double da = a[k] - ma, db = b[k] - mb;
                sab += w[k] * da * db;
                saa += w[k] * da * da;
                sbb += w[k] * db * db;
            }
        }
    }
    return sab / (std::sqrt(saa) * std::sqrt(sbb));
}

double VImageAlignBase::compute_cross_corr(const VArray& source, const VArray& target) const
{
    return compare(source, target, nullptr, true);
}

double VImageAlignBase::compute_cross_corr(const VArray& source, const VArray& target, const VArray& weights) const
{
    return compare(source, target, &weights, true);
}

double VImageAlignBase::compute_mean_sq_diff(const VArray& source, const VArray& target) const
{
    return compare(source, target, nullptr, false);
}

// Here the map is always taken as given: an empty one does not mean unweighted, but fails the size
// check against a target that has elements.
double VImageAlignBase::compute_mean_sq_diff(const VArray& source, const VArray& target, const VArray& weights) const
{
    return compare(source, target, &weights, false);
}

double VImageAlignBase::compute_mean_sq_diff_aligned(const VArray& aligned_source, const VArray& target) const
{
    // An empty array stands for no weights in the overload below.
    return compute_mean_sq_diff_aligned(aligned_source, target, VArray());
}

double VImageAlignBase::compute_mean_sq_diff_aligned(const VArray& aligned_source, const VArray& target,
                                                     const VArray& weights) const
{
    const Reports& reports = mean_sq_diff_reports;
    const bool weighted = !weights.inq_is_empty();
    if (weighted &&
        (weights.inq_no_rows() != target.inq_no_rows() || weights.inq_no_cols() != target.inq_no_cols())) {
        VError("%s", reports.weights);
        return unusable;
    }
    if (layers_of(aligned_source) != layers_of(target)) {
        VError("%s", reports.layers);
        return unusable;
    }
    // The transform is not applied here, yet a score is given only once one exists, as in compare.
    if (transform == nullptr) {
        VError("%s", reports.no_transform);
        return unusable;
    }
    // Positions outside the target hold no pair.
    const int rows = std::min(aligned_source.inq_no_rows(), target.inq_no_rows());
    const int cols = std::min(aligned_source.inq_no_cols(), target.inq_no_cols());
    const int layers = layers_of(target);
    double sum = 0.0, weight_sum = 0.0;
    long long pairs = 0;
    for (int l = 0; l < layers; ++l) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const double a = aligned_source.inq(r, c, l), b = target.inq(r, c, l);
                // Elements at or below 0 count as not covered, so borders filled with 0 do not
                // enter the mean. Written as a negation, the test also skips NaN.
                if (!(a > 0.0 && b > 0.0))
                    continue;
                const double d = a - b;
                // Only row and column are given, so one weight map serves every layer.
                const double w = weighted ? weights.inq(r, c) : 1.0;
                sum += w * d * d;
                weight_sum += w;
                ++pairs;
            }
        }
    }
    // Pairs skipped for their values lower this count, so a dark image can fail the overlap test
    // even when both arrays have the same size.
    if (overlap_too_small(pairs, target)) {
        VError("%s", reports.overlap);
        return too_little_overlap;
    }
    if (!weighted)
        return sum / double(pairs);
    if (weight_sum == 0.0) {
        VError("%s", reports.zero_weights);
        return unusable;
    }
    return sum / weight_sum;
}

VFamilyMembers<VImageAlignBase>& VImageAlignBase::members()
{
    // Built on the first call and shared from then on, so a construction installed through
    // set_member affects later creations everywhere. The listed texts and the keys must name the
    // same classes, the keys in lower case.
    static VFamilyMembers<VImageAlignBase> table({"VImageAlignRigid", "VImageAlignNonRigid"},
                                                 {{"vimagealignrigid", &make<VImageAlignRigid>},
                                                  {"vimagealignnonrigid", &make<VImageAlignNonRigid>}});
    return table;
}

std::unique_ptr<VImageAlignBase> VImageAlignBase::new_instance(const VString& type)
{
    // The text must match a listed one with its case: "VImageAlignRigid" is accepted, while
    // "vimagealignrigid" is reported and gives null.
    return members().create(type, "VImageAlign:: new instance -- proposed type is not valid\n");
}

std::vector<VString> VImageAlignBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VImageAlignBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
