// VProbModelCat: fits, probabilities, sampling and the file record of the
// categorical distribution.
#include "vision/framework/probability/VProbModelCat.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

// The category of a label, or -1 when it names none of them (NaN included).
int category_of(double label, int no_categories)
{
    // The comparisons are written negated because every comparison with NaN is false, so NaN lands
    // in the rejected branch. Checking the range first also keeps the conversion to int within its
    // limits.
    if (!(label >= 0.0) || !(label < double(no_categories)))
        return -1;
    // Truncates, so 2.7 is category 2; -0.5 was rejected above and does not become category 0.
    return int(label);
}

VArray labels_array(const std::vector<unsigned int>& labels) { return VArray(labels); }

}  // namespace

VProbModelCat::VProbModelCat() : probs(1, 1), log_probs(1, 1) {}

// Starts from the empty model, so a refused shape leaves an object without categories.
VProbModelCat::VProbModelCat(const VArray& probabilities) : VProbModelCat() { set(probabilities); }

bool VProbModelCat::set(const VArray& probabilities)
{
    if (!probabilities.inq_is_row_vector() && !probabilities.inq_is_col_vector()) {
        VError("VProbModelCat::set -- must initialise with vector");
        return false;
    }
    // Only the shape is checked; the caller must supply non-negative values that sum to 1.
    probs = probabilities;
    no_categories = probs.inq_count();
    refresh_log_probs();
    return true;
}

// Has to run after every change of probs, because the log lookups, the mode and the likelihoods
// read log_probs alone. A probability of 0 becomes minus infinity.
void VProbModelCat::refresh_log_probs()
{
    log_probs = probs;
    double* l = log_probs.inq_data_ptr();
    for (int i = 0; i < log_probs.inq_count(); ++i)
        l[i] = std::log(l[i]);
}

VArray VProbModelCat::count_labels(const VArray& labels, int k, const char* method, double& total) const
{
    VArray counts(k > 0 ? k : 0, 1);
    double* n = counts.inq_data_ptr();
    int skipped = 0;
    total = 0.0;
    for (int i = 0; i < labels.inq_count(); ++i) {
        const int c = category_of(labels.inq(i), k);
        if (c < 0) {
            ++skipped;
            continue;
        }
        n[c] += 1.0;
        // Only counted labels enter the total, so skipped ones do not lower the probabilities.
        total += 1.0;
    }
    if (skipped > 0)
        VError("VProbModelCat::%s -- %d labels outside the categories 0 .. %d are skipped\n", method, skipped,
               k - 1);
    return counts;
}

// The one place where probabilities are estimated; the public fits differ only in the prior they
// pass. The prior needs k parameters. Under a flat prior of ones the denominator is just the
// number of counted labels, so at least one is required.
double VProbModelCat::fit_with_prior(const VArray& labels, int k, const VProbModelDir& prior, const char* method)
{
    double total = 0.0;
    const VArray counts = count_labels(labels, k, method, total);
    VArray p(k > 0 ? k : 0, 1);
    // For counts 3 and 1 with concentrations 2 and 2 the denominator is 4 + 4 - 2 = 6, giving 4/6
    // and 2/6.
    const double denominator = total + prior.inq_sum() - double(k);
    for (int i = 0; i < k; ++i)
        p.set(i, (counts.inq(i) + prior.inq(unsigned(i)) - 1.0) / denominator);
    no_categories = k;
    probs = p;
    refresh_log_probs();
    // The likelihood of the labels that were counted.
    double ll = 0.0;
    for (int i = 0; i < labels.inq_count(); ++i) {
        const int c = category_of(labels.inq(i), k);
        if (c >= 0)
            ll += log_probs.inq(c);
    }
    return ll;
}

double VProbModelCat::fit_map(const VArray& labels, int k, VProbModelDir prior)
{
    return fit_with_prior(labels, k, prior, "fit_map");
}

// Concentrations of 1 cancel the -1 in the numerator and the -K in the denominator, leaving N_k /
// N: counts 3 and 1 give 0.75 and 0.25.
double VProbModelCat::fit_ml(const VArray& labels, int k)
{
    VProbModelDir flat;
    flat.set_all(k, 1.0);
    return fit_with_prior(labels, k, flat, "fit_ml");
}

// Raising each concentration by 1 turns the MAP formula into the posterior mean, since the added
// ones cancel its -1 and -K. The prior is passed by value, so the caller's object keeps its
// concentrations.
double VProbModelCat::fit_bayes(const VArray& labels, int k, VProbModelDir prior)
{
    for (int i = 0; i < k; ++i)
        prior.set(unsigned(i), prior.inq(unsigned(i)) + 1.0);
    return fit_with_prior(labels, k, prior, "fit_bayes");
}

// Amounts to adding one to every count, so a category without labels keeps a positive probability:
// counts 3 and 0 give 4/5 and 1/5.
double VProbModelCat::fit_bayes(const VArray& labels, int k)
{
    VProbModelDir flat;
    flat.set_all(k, 1.0);
    return fit_bayes(labels, k, flat);
}

double VProbModelCat::fit_ml(const std::vector<unsigned int>& labels, int k) { return fit_ml(labels_array(labels), k); }

double VProbModelCat::fit_map(const std::vector<unsigned int>& labels, int k, VProbModelDir prior)
{
    return fit_map(labels_array(labels), k, prior);
}

double VProbModelCat::fit_bayes(const std::vector<unsigned int>& labels, int k, VProbModelDir prior)
{
    return fit_bayes(labels_array(labels), k, prior);
}

double VProbModelCat::fit_bayes(const std::vector<unsigned int>& labels, int k)
{
    return fit_bayes(labels_array(labels), k);
}

// The error value -1 is also a possible log probability (of about 0.37), so callers should check
// the category against inq_no_categories rather than test the result.
double VProbModelCat::inq_log_prob(int category) const
{
    if (category < 0 || category >= no_categories) {
        VError("VProbModelCat::inq_log_prob - data exceeds number of categories\n");
        return -1.0;
    }
    return log_probs.inq(category);
}

double VProbModelCat::inq_prob(int category) const
{
    if (category < 0 || category >= no_categories) {
        VError("VProbModelCat::inq_prob - category exceeds number of categories\n");
        return -1.0;
    }
    return probs.inq(category);
}

VArray VProbModelCat::inq_log_prob(const VArray& labels) const
{
    // Invalid labels still take up a position, which keeps the results aligned with the labels.
    VArray out(1, labels.inq_count());
    for (int i = 0; i < labels.inq_count(); ++i) {
        const int c = category_of(labels.inq(i), no_categories);
        if (c < 0) {
            VError("VProbModelCat::inq_log_prob - data exceeds number of categories\n");
            out.set(i, -1.0);
        } else {
            out.set(i, log_probs.inq(c));
        }
    }
    return out;
}

// Unlike the value returned by the fits, which skip labels outside the categories, each such label
// adds -1 here.
double VProbModelCat::inq_log_likelihood(const VArray& labels) const
{
    return inq_log_prob(labels).inq_sum_all();
}

double VProbModelCat::inq_max_prob() const { return probs.inq_max_val(); }

// The logarithm preserves order, so comparing logs finds the largest probability; the strict
// comparison keeps the first of equal ones.
int VProbModelCat::inq_mode() const
{
    int best = 0;
    for (int i = 1; i < log_probs.inq_count(); ++i)
        if (log_probs.inq(i) > log_probs.inq(best))
            best = i;
    return best;
}

// Walks the cumulative sum until it passes the drawn value. With probabilities 0.2, 0.5, 0.3 and a
// draw of 0.6, the sums 0.2 and 0.7 select category 1.
int VProbModelCat::inq_sample() const
{
    const double u = VRand();
    double sum = 0.0;
    for (int k = 0; k < no_categories; ++k) {
        sum += probs.inq(k);
        if (u < sum)
            return k;
    }
    // Reached when rounding leaves the sum just below the draw; a model without categories returns
    // -1.
    return no_categories - 1;
}

void VProbModelCat::inq_samples(VArrayInt& out, int n) const
{
    // A count of 0 or less gives an empty row, and the loop then does not run.
    out.zeros(1, n > 0 ? n : 0);
    for (int i = 0; i < n; ++i)
        out.set(i, inq_sample());
}

// The logs are not stored; read_from_file recomputes them.
bool VProbModelCat::write_to_file(VFile& file) const
{
    return file.write(no_categories) && probs.write(file);
}

// Reads into locals so that a failure at any point leaves the model as it was. The size check
// multiplies in 64 bits, so a huge count cannot overflow, and it comes before the array record is
// read.
bool VProbModelCat::read_from_file(VFile& file)
{
    int count = 0;
    if (!file.read(count))
        return false;
    // Each category takes a double of the array record that follows.
    if (count < 0 || int64_t(count) * 8 > file.inq_bytes_left()) {
        VError("VProbModelCat::read_from_file -- the number of categories is negative or exceeds the file\n");
        return false;
    }
    VArray p;
    if (!p.read(file))
        return false;
    // A model that was never set stores no categories with its 1 x 1
    // placeholder array; that pair reads back as the same empty model.
    const bool empty_model = count == 0 && p.inq_count() == 1;
    if (!empty_model && (p.inq_count() != count || (count > 0 && !p.inq_is_row_vector() && !p.inq_is_col_vector()))) {
        VError("VProbModelCat::read_from_file -- the probabilities do not match the number of categories\n");
        return false;
    }
    // From here on nothing can be refused, so the three members change together.
    probs = p;
    no_categories = count;
    refresh_log_probs();
    return true;
}

}  // namespace TavikVisionLib
