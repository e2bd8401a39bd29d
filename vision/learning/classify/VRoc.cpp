// ROC statistics of a two-class classifier's scores.
#include "vision/learning/classify/VRoc.h"

#include "vision/core/diagnostics/VError.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace TavikVisionLib {

namespace {

// The threshold's walk upwards through the ascending negatives and
// positives, starting below every score: all negatives false alarms, no
// positive rejected.
struct ThresholdWalk {
    // Both arrays must be sorted ascending and outlive the walk, which keeps pointers and copies
    // nothing.
    const double* neg;
    int n0;
    const double* pos;
    int n1;
    // Negatives still above the threshold. Through the walk fa equals n0 - j and fr equals i.
    int fa;
    int fr = 0;
    int j = 0;  // next negative
    int i = 0;  // next positive

    ThresholdWalk(const double* negatives, int no_negatives, const double* positives, int no_positives)
        : neg(negatives), n0(no_negatives), pos(positives), n1(no_positives), fa(no_negatives)
    {
    }

    // A positive passes first on equal scores.
    bool negative_step(double* passed = nullptr)
    {
        // A negative passes if no positive is left or the next positive is strictly higher.
        // Negatives 0.2, 0.5 and positives 0.5, 0.9 are passed as 0.2, positive 0.5, negative 0.5,
        // 0.9. Testing i == n1 first keeps pos[i] within its array.
        if (j >= n0 || !(i == n1 || pos[i] > neg[j]))
            return false;
        if (passed != nullptr)
            *passed = neg[j];
        --fa;
        ++j;
        return true;
    }
    bool positive_step(double* passed = nullptr)
    {
        // The mirror of negative_step, with >= in place of >, so that on a tie exactly one of the
        // two steps can go ahead.
        if (i >= n1 || !(j == n0 || neg[j] >= pos[i]))
            return false;
        if (passed != nullptr)
            *passed = pos[i];
        ++fr;
        ++i;
        return true;
    }
    bool is_done() const { return j >= n0 && i >= n1; }
    // Callers make sure both classes are present.
    double far() const { return double(fa) / n0; }
    double frr() const { return double(fr) / n1; }
    // The table shows 0 for a rate whose class is absent.
    double far_or_zero() const { return n0 == 0 ? 0.0 : far(); }
    double frr_or_zero() const { return n1 == 0 ? 0.0 : frr(); }
    // Tests for a crossing, not equality: far falls in steps of 1/n0 and frr rises in steps of
    // 1/n1, so the two need not meet exactly.
    bool at_equal_error() const { return frr() >= far(); }

    // Needs both classes, as the rates divide by n0 and n1. Negatives 0.2, 0.5 and positives 0.5,
    // 0.9 start at far 1, frr 0; passing 0.2 gives far 0.5, passing the positive 0.5 gives frr
    // 0.5, and the walk stops with j = 1. Once both classes are fully passed frr is 1 and far 0,
    // so the condition holds by then.
    void walk_to_equal_error()
    {
        for (;;) {
            negative_step();
            if (at_equal_error())
                return;
            positive_step();
            if (at_equal_error())
                return;
        }
    }
};

// Labels 0 or 1 (none at all counts as valid) and two vectors of one length.
bool is_valid_input(const VArray& scores, const VArray& labels)
{
    if (scores.inq_is_empty() && labels.inq_is_empty())
        return true;
    if (!scores.inq_is_vector() || !labels.inq_is_vector())
        return false;
    if (scores.inq_max_dim() != labels.inq_max_dim() || scores.inq_count() != labels.inq_count())
        return false;
    for (int k = 0; k < labels.inq_count(); ++k)
        if (labels.inq(k) != 0.0 && labels.inq(k) != 1.0)
            return false;
    return true;
}

// The scores split by label in sample order, each part sorted ascending.
void split_sorted(const VArray& scores, const VArray& labels, std::vector<double>& negatives,
                  std::vector<double>& positives)
{
    for (int k = 0; k < labels.inq_count(); ++k)
        (labels.inq(k) != 0.0 ? positives : negatives).push_back(scores.inq(k));
    std::sort(negatives.begin(), negatives.end());
    std::sort(positives.begin(), positives.end());
}

// The number of samples of valid input, 0 after a report for invalid input.
int inq_valid_count(const VArray& scores, const VArray& labels, const char* method)
{
    // Valid but empty input also yields 0, without a report; the callers answer 0.0 in both cases.
    if (!is_valid_input(scores, labels)) {
        VError("VRoc::%s -- problem with input arguments", method);
        return 0;
    }
    return labels.inq_count();
}

// The walk over stored scores, the negatives first: each part is sorted in
// place.
ThresholdWalk sorted_walk(VArray& scores, int no_negatives, int no_samples)
{
    // Reorders the stored scores but never across the class border, so the labels beside them stay
    // right. The walk points into this array, which must not be resized while the walk is in use.
    double* s = scores.inq_data_ptr();
    std::sort(s, s + no_negatives);
    std::sort(s + no_negatives, s + no_samples);
    return ThresholdWalk(s, no_negatives, s + no_negatives, no_samples - no_negatives);
}

}  // namespace

VRoc::VRoc(const VArray& new_scores, const VArray& new_labels) { set_data(new_scores, new_labels); }

// Stores the samples with the negatives first, the layout sorted_walk depends on.
bool VRoc::set_data(const VArray& new_scores, const VArray& new_labels)
{
    // Zeroed before the check, so after refused input is_available reports no data instead of
    // serving the former set.
    no_samples = 0;
    no_negatives = 0;
    if (!new_scores.inq_is_vector() || !new_labels.inq_same_size(new_scores)) {
        VError("VRoc::VRoc -- incoming arrays must be vectors of matching size\n");
        return false;
    }
    const int n = new_labels.inq_count();
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices keeps each score with its label. Scores 0.9, 0.1, 0.4 with labels 1, 0, 0
    // give the order 1, 2, 0, hence scores 0.1, 0.4, 0.9, labels 0, 0, 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return new_labels.inq(a) < new_labels.inq(b); });
    // The assignments give the members their size; the loop then overwrites them in the new order.
    scores = new_scores;
    labels = new_labels;
    double label_sum = 0.0;
    for (int k = 0; k < n; ++k) {
        scores.set(k, new_scores.inq(order[size_t(k)]));
        labels.set(k, new_labels.inq(order[size_t(k)]));
        label_sum += new_labels.inq(k);
    }
    no_samples = n;
    // The label sum is the number of positives because labels are taken to be 0 or 1: 3 samples
    // with sum 1 leave 2 negatives.
    no_negatives = n - int(label_sum);
    return true;
}

bool VRoc::is_available(const char* report)
{
    if (scores.inq_is_empty() || labels.inq_is_empty() || no_samples == 0) {
        VError("%s", report);
        return false;
    }
    return true;
}

// Guards the divisions by the number of negatives and of positives in the rates.
bool VRoc::has_both_classes(const char* method)
{
    if (no_negatives > 0 && no_negatives < no_samples)
        return true;
    VError("VRoc::%s -- both classes must be present\n", method);
    return false;
}

// Data must be present before the class check, whose report would otherwise mislead on an empty
// object. On success j indexes the stored scores, which the walk has just sorted in place.
bool VRoc::walk_to_equal_error(const char* method, int& fa, int& fr, int& j)
{
    if (!is_available("VRoc:GetERR -- must call ApplyClassifierToSet before can retrieve stats\n") ||
        !has_both_classes(method))
        return false;
    ThresholdWalk walk = sorted_walk(scores, no_negatives, no_samples);
    walk.walk_to_equal_error();
    fa = walk.fa;
    fr = walk.fr;
    j = walk.j;
    return true;
}

// Returns the mean of the two rates where they cross, as a fraction from 0 to 1; -1 therefore
// marks failure unmistakably.
double VRoc::GetERR()
{
    int fa = 0, fr = 0, j = 0;
    if (!walk_to_equal_error("GetERR", fa, fr, j))
        return -1.0;
    const double far = double(fa) / no_negatives;
    const double frr = double(fr) / (no_samples - no_negatives);
    VPrint("Threshold = %f\n", scores.inq(j));
    VPrint("False alarm rate = %f\n", far);
    VPrint("False reject rate = %f\n", frr);
    return (far + frr) / 2.0;
}

double VRoc::inq_err_threshold()
{
    int fa = 0, fr = 0, j = 0;
    if (!walk_to_equal_error("inq_err_threshold", fa, fr, j))
        return -1.0;
    // Position j of the stored scores: the next negative not yet passed, or
    // the first positive once every negative is passed.
    const double threshold = scores.inq(j);
    VPrint("Threshold = %f\n", threshold);
    return threshold;
}

double VRoc::inq_frr(double desired_far)
{
    if (desired_far <= 0.0 || desired_far >= 1.0) {
        VError("VRoc::inq_frr -- desired false acceptance rate is not within the range (0,1)");
        return -1.0;
    }
    if (!is_available("VRoc:inq_frr -- must call ApplyClassifierToSet before can retrieve stats\n") ||
        !has_both_classes("inq_frr"))
        return -1.0;
    ThresholdWalk walk = sorted_walk(scores, no_negatives, no_samples);
    // Returns at the lowest threshold whose far has come down to the wanted rate. With 4 negatives
    // and 0.25 wanted, far goes 0.75, 0.5, 0.25 and the third negative ends the loop. The test
    // follows the negative step because far changes there alone.
    for (;;) {
        walk.negative_step();
        if (desired_far >= walk.far())
            return walk.frr();
        walk.positive_step();
    }
}

// Writes one row per sample in ascending score order, with the rates as they stand after that
// score is passed. Without data it returns the heading alone.
VString VRoc::inq_roc_string()
{
    VString text("Threshold\tfrr\t\tfar\n");
    if (!is_available("VRoc:inq_roc_string -- must call classify_many before can retrieve stats"))
        return text;
    ThresholdWalk walk = sorted_walk(scores, no_negatives, no_samples);
    while (!walk.is_done()) {
        // One turn may pass a sample of each class, so each step writes its own row. The rates use
        // the zero forms because a single class is allowed here.
        double passed = 0.0;
        if (walk.negative_step(&passed))
            text += VString("%f\t%f\t%f\n", passed, walk.frr_or_zero(), walk.far_or_zero());
        if (walk.positive_step(&passed))
            text += VString("%f\t%f\t%f\n", passed, walk.frr_or_zero(), walk.far_or_zero());
    }
    return text;
}

double VRoc::compute_percent_correct(const VArray& scores, const VArray& labels, double threshold)
{
    const int n = inq_valid_count(scores, labels, "compute_percent_correct");
    if (n == 0)
        return 0.0;
    int correct = 0;
    for (int k = 0; k < n; ++k) {
        // A score equal to the threshold is rejected, as in the walk: at threshold 0.5 a positive
        // of 0.5 counts as wrong and a negative of 0.5 as correct.
        const bool accepted = scores.inq(k) > threshold;
        if (accepted == (labels.inq(k) != 0.0))
            ++correct;
    }
    return 100.0 * correct / n;
}

// Despite the name, the answer is the percentage classified correctly at the best threshold, not
// the error.
double VRoc::compute_best_error_percent(const VArray& scores, const VArray& labels)
{
    const int n = inq_valid_count(scores, labels, "compute_best_error_percent");
    if (n == 0)
        return 0.0;
    std::vector<double> negatives, positives;
    split_sorted(scores, labels, negatives, positives);
    ThresholdWalk walk(negatives.data(), int(negatives.size()), positives.data(), int(positives.size()));
    int best = n;
    while (!walk.is_done()) {
        walk.negative_step();
        // Negatives 0.2, 0.5 and positives 0.5, 0.9 give the error sums 1, 2, 1, 2, so best is 1
        // and the result 75. On a tie the positive passes first and adds an error, so a state
        // between equal scores cannot beat a real threshold.
        best = std::min(best, walk.fa + walk.fr);
        walk.positive_step();
        best = std::min(best, walk.fa + walk.fr);
    }
    return 100.0 * (n - best) / n;
}

double VRoc::compute_equal_error_percent(const VArray& scores, const VArray& labels)
{
    const int n = inq_valid_count(scores, labels, "compute_equal_error_percent");
    if (n == 0)
        return 0.0;
    std::vector<double> negatives, positives;
    split_sorted(scores, labels, negatives, positives);
    // Checked before the walk, whose rates would divide by zero. Here -1 marks a missing class,
    // while 0.0 above stands for empty or invalid input.
    if (negatives.empty() || positives.empty()) {
        VError("VRoc::compute_equal_error_percent -- both classes must be present\n");
        return -1.0;
    }
    ThresholdWalk walk(negatives.data(), int(negatives.size()), positives.data(), int(positives.size()));
    walk.walk_to_equal_error();
    // Turns the mean error at the crossing into a percentage correct: far 0.5 and frr 0.5 give 50.
    return 100.0 * (1.0 - (walk.far() + walk.frr()) / 2.0);
}

}  // namespace TavikVisionLib
