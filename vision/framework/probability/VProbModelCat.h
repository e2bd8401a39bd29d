#pragma once
// VProbModelCat: a categorical distribution over no_categories categories,
// fitted from labels (category indices held as doubles, truncated) by
// maximum likelihood, MAP under a Dirichlet prior, or as the posterior mean.
// The trees keep one at every node; the Gaussian mixture keeps its weights
// in one.

#include "vision/core/array/VArray.h"
#include "vision/framework/probability/VProbModelDir.h"

#include <vector>

namespace TavikVisionLib {

class VArrayInt;
class VFile;

class VProbModelCat {
public:
    // 1 x 1 zero arrays and no categories.
    VProbModelCat();
    explicit VProbModelCat(const VArray& probabilities);
    VProbModelCat(const VProbModelCat&) = default;
    VProbModelCat& operator=(const VProbModelCat&) = default;

    // A row or column vector of probabilities; false (reported) for another
    // shape, the model then unchanged.
    bool set(const VArray& probabilities);

    // Each fit counts the labels, sets no_categories to the argument, makes
    // the probabilities no_categories x 1 and returns the log likelihood of
    // the labels it counted. A label outside 0 .. no_categories - 1 (NaN
    // included) is reported and skipped.
    double fit_ml(const VArray& labels, int no_categories);
    double fit_ml(const std::vector<unsigned int>& labels, int no_categories);
    // p_k = (N_k + a_k - 1) / (N + sum a - K).
    double fit_map(const VArray& labels, int no_categories, VProbModelDir prior);
    double fit_map(const std::vector<unsigned int>& labels, int no_categories, VProbModelDir prior);
    // The posterior mean p_k = (N_k + a_k) / (N + sum a).
    double fit_bayes(const VArray& labels, int no_categories, VProbModelDir prior);
    double fit_bayes(const std::vector<unsigned int>& labels, int no_categories, VProbModelDir prior);
    // The same with every concentration 1.
    double fit_bayes(const VArray& labels, int no_categories);
    double fit_bayes(const std::vector<unsigned int>& labels, int no_categories);

    // -1 (reported) for a category outside 0 .. no_categories - 1.
    double inq_log_prob(int category) const;
    double inq_prob(int category) const;
    // 1 x n, label by label in linear element order; -1 (reported) for a
    // label outside the categories.
    VArray inq_log_prob(const VArray& labels) const;
    double inq_log_likelihood(const VArray& labels) const;
    double inq_max_prob() const;
    int inq_no_categories() const { return no_categories; }
    // The first category of the largest probability.
    int inq_mode() const;
    const VArray& inq_probs() const { return probs; }

    // Draws from the library's generator (VRand); when the probabilities
    // sum to less than the drawn value, the last category.
    int inq_sample() const;
    void inq_samples(VArrayInt& out, int n) const;

    // no_categories (32-bit), then the probabilities as an array record.
    bool write_to_file(VFile& file) const;
    // The model changes only when both records were read and agree (the
    // count of categories is that of the probabilities, or 0 with the
    // 1 x 1 array of a model that was never set).
    bool read_from_file(VFile& file);

private:
    // The counts N_k of the valid labels; reports the skipped ones.
    VArray count_labels(const VArray& labels, int no_categories, const char* method, double& total) const;
    double fit_with_prior(const VArray& labels, int no_categories, const VProbModelDir& prior, const char* method);
    void refresh_log_probs();

    VArray probs;
    VArray log_probs;
    int no_categories = 0;
};

}  // namespace TavikVisionLib
