#pragma once
// VOptParam: one hyper-parameter that the optimiser searches over, a named
// discrete variable whose states 1 to n stand for n candidate numbers or n
// candidate text labels. The optimiser moves the state; the owning component
// reads the current candidate in its SetOptParameters.
//
// XML: an element named after the parameter with "quantitative" (1 or 0),
// "initial_value" ("%f" or the initial label) and "possible_values" (the
// candidates joined by ";"). A label holding ";" does not survive a write
// and a read, and numbers keep six decimals.

#include "vision/core/text/VString.h"

#include <cstdint>
#include <vector>

namespace TavikVisionLib {

class VArray;
class VXmlDoc;
class VXmlNode;

class VOptParam {
public:
    // A parameter read from a document offers at most this many candidates;
    // hyper-parameter searches use tens.
    static constexpr int max_candidates_read = 1 << 16;

    VOptParam() = default;

    // The setters return false, after a report, for what gives no candidate
    // (an empty list, a range whose step is not positive or whose maximum
    // lies below its minimum); the parameter is then unchanged. None sets
    // the state.
    // The candidates are the first inq_length() elements of the array in
    // linear order.
    bool set_values(const VString& name, const VArray& candidates, double initial);
    bool set_values_random_start(const VString& name, const VArray& candidates);
    // round((max - min) / step) + 1 candidates min + i x step: the last may
    // lie above max.
    bool set_range(const VString& name, double min, double max, double step, double initial);
    // The initial value is drawn among the candidates that do not pass max.
    bool set_range_random_start(const VString& name, double min, double max, double step);
    bool set_labels(const VString& name, const std::vector<VString>& labels, const VString& initial);
    bool set_labels_random_start(const VString& name, const std::vector<VString>& labels);
    bool set_labels(const VString& name, const VString* labels, int count, const VString& initial);
    bool set_labels_random_start(const VString& name, const VString* labels, int count);

    VString inq_name() const { return name; }
    // The current candidate; false, after a report, while the state lies
    // outside 1 .. n (the target is then unchanged).
    bool inq_value(int& value) const;       // truncated toward zero
    bool inq_value(unsigned int& value) const;  // through 64 bits, low 32 kept
    bool inq_value(double& value) const;
    bool inq_value(bool& value) const;      // not 0
    bool inq_value(VString& value) const;   // the current label
    // "%f" of the current number, or the current label; empty while the
    // state is out of range.
    VString inq_value_text() const;
    bool inq_is_quantitative() const { return quantitative; }
    double inq_no_values() const { return double(no_values); }
    double inq_min_state() const { return 1.0; }
    double inq_state_step() const { return 1.0; }
    int inq_state() const { return state; }
    const std::vector<double>& inq_values() const { return values; }
    const std::vector<VString>& inq_labels() const { return labels; }
    double inq_initial_value() const { return initial_value; }
    VString inq_initial_label() const { return initial_label; }
    // The state of the candidate nearest the initial value (the first of
    // equally near ones), or of the last label equal to the initial label;
    // 1 when there is none.
    double GetInitialState() const;
    bool set_state(double s);

    VXmlNode write_to_xml(VXmlDoc* destination) const;
    // False (reported), the parameter unchanged, for a candidate list longer
    // than max_candidates_read.
    bool read_from_xml(const VXmlNode& node);

private:
    // The current candidate's index, or -1 (reported) when out of range.
    int current_index(const char* method) const;

    bool quantitative = true;
    VString name;
    std::vector<double> values;
    std::vector<VString> labels;
    uint32_t no_values = 0;
    double initial_value = 0.0;
    VString initial_label;
    int state = 1;
};

}  // namespace TavikVisionLib
