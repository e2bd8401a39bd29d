#pragma once
// VRoc: how well the scores of a two-class classifier separate the classes.
// It keeps the scores of one data set with their true labels (0 or 1) and
// answers the equal error rate, its threshold, the false reject rate at a
// chosen false acceptance rate and the table of every operating point.
//
// A sample is accepted (class 1) when its score lies above the threshold; a
// false alarm is a label-0 sample above it, a false reject a label-1 sample at
// or below it. The threshold walks upwards through the sorted scores; on equal
// scores the positive is passed first.
//
// With only one class present one of the two rates has no denominator and the
// equal-error point does not exist: those questions are reported and answered
// with -1.

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

namespace TavikVisionLib {

class VRoc {
public:
    VRoc() = default;
    VRoc(const VArray& scores, const VArray& labels);

    // Stores the samples with the label-0 ones first; false after a report
    // when the arrays are not vectors of the same dimensions.
    bool set_data(const VArray& scores, const VArray& labels);

    // The mean of the two rates at the equal-error point (prints the
    // threshold and both rates).
    double GetERR();
    double inq_err_threshold();
    // The false reject rate at the first point whose false acceptance rate
    // is at or below the desired one (strictly between 0 and 1).
    double inq_frr(double desired_far);
    // "Threshold\tfrr\t\tfar\n" and one line per sample in threshold order.
    VString inq_roc_string();

    int inq_no_samples() const { return no_samples; }
    int inq_no_negatives() const { return no_negatives; }

    // Percentages of samples decided correctly; 0 after a report for labels
    // other than 0 and 1 or arrays that do not match, 0 for no samples.
    static double compute_percent_correct(const VArray& scores, const VArray& labels, double threshold);
    static double compute_best_error_percent(const VArray& scores, const VArray& labels);
    // 100 (1 - (FAR + FRR) / 2) at the equal-error point; -1 after a report
    // when only one class is present.
    static double compute_equal_error_percent(const VArray& scores, const VArray& labels);

private:
    bool is_available(const char* report);
    bool has_both_classes(const char* method);
    // The walk up to the equal-error point (the stored scores sorted in
    // place); j is the next negative. False, after a report, without scores
    // or with only one class.
    bool walk_to_equal_error(const char* method, int& fa, int& fr, int& j);

    VArray scores;
    VArray labels;
    int no_samples = 0;
    int no_negatives = 0;
};

}  // namespace TavikVisionLib
