// VOptParam: candidates, states and the XML form of one hyper-parameter.
#include "vision/framework/optimise/VOptParam.h"

#include "vision/framework/xml/VXmlNode.h"
#include "vision/framework/xml/VXmlNumbers.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/numerics/VScalar.h"

#include <QString>
#include <QStringRef>
#include <QVector>

#include <cmath>
#include <string>

namespace TavikVisionLib {

namespace {

// No search runs over more candidates than an array can hold; a range asking
// for more has a step far too small for its span.
constexpr double max_candidates = double(1 << 29);

// The number of range candidates, rounded or truncated; -1 when the range
// gives none (reported under the given method name).
double range_span(const char* method, double min, double max, double step)
{
    // The negated comparison also refuses a NaN step, which a test for step <= 0.0 would let
    // through.
    if (!(step > 0.0)) {
        VError("VOptParam::%s -- the step must be positive\n", method);
        return -1.0;
    }
    const double span = (max - min) / step;
    // The finite test catches NaN or infinite ends and a quotient that overflows, before either
    // caller converts the span to int.
    if (!std::isfinite(span) || span + 1.0 < 0.5) {
        VError("VOptParam::%s -- the range holds no value\n", method);
        return -1.0;
    }
    // The limit lies well inside the range of int, so the conversions in set_range and
    // set_range_random_start cannot overflow.
    if (span + 1.0 > max_candidates) {
        VError("VOptParam::%s -- the range holds too many values\n", method);
        return -1.0;
    }
    return span;
}

// Both inq_value_text and write_to_xml format through this, so a candidate shown and a candidate
// written have the same digits.
VString number_text(double value)
{
    VXmlDoubleText text(value);
    return VString(std::string(text.text, size_t(text.length)));
}

}  // namespace

// Only the numeric side is replaced: labels from an earlier set_labels stay stored, and
// quantitative decides which of the two lists is read. The state stays too, so one left over from
// a longer list is out of range until set_state is called.
bool VOptParam::set_values(const VString& param_name, const VArray& candidates, double initial)
{
    const int n = candidates.inq_is_empty() ? 0 : candidates.inq_length();
    quantitative = true;
    name = param_name;
    values.assign(candidates.inq_data_ptr(), candidates.inq_data_ptr() + n);
    no_values = uint32_t(n);
    initial_value = initial;
    return true;
}

bool VOptParam::set_values_random_start(const VString& param_name, const VArray& candidates)
{
    const int n = candidates.inq_is_empty() ? 0 : candidates.inq_length();
    if (n == 0) {
        VError("VOptParam::set_values_random_start -- there are no candidate values\n");
        return false;
    }
    const int k = VRandRaw() % n;
    // The initial value is taken from the list itself, so GetInitialState finds it at distance 0;
    // among duplicates it answers with the first.
    return set_values(param_name, candidates, candidates.inq(k));
}

bool VOptParam::set_range(const VString& param_name, double min, double max, double step, double initial)
{
    const double span = range_span("set_range", min, max, step);
    if (span < 0.0)
        return false;
    // Rounding rather than truncating keeps a last candidate that the division just misses: 0.3 /
    // 0.1 comes out slightly below 3 and still gives 4 candidates. It can also pass the maximum:
    // from 0 to 1 by 0.35 the span is 2.857, so there are 4 candidates and the last is 1.05.
    const int n = VRound(span) + 1;
    if (n < 1) {
        VError("VOptParam::set_range -- the range holds no value\n");
        return false;
    }
    quantitative = true;
    name = param_name;
    values.resize(size_t(n));
    // Each candidate is computed from its index instead of by repeated addition, so rounding
    // errors do not pile up along the list.
    for (int i = 0; i < n; ++i)
        values[size_t(i)] = i * step + min;
    no_values = uint32_t(n);
    initial_value = initial;
    return true;
}

bool VOptParam::set_range_random_start(const VString& param_name, double min, double max, double step)
{
    const double span = range_span("set_range_random_start", min, max, step);
    if (span < 0.0)
        return false;
    // Truncation gives at most as many values as the rounding in set_range. From 0 to 1 by 0.35,
    // 3.857 becomes 3, so the draw is among 0, 0.35 and 0.7 and leaves out 1.05.
    const int m = int(span + 1.0);
    if (m < 1) {
        VError("VOptParam::set_range_random_start -- the range holds no value\n");
        return false;
    }
    // This is the same expression that set_range uses for its candidates, so the drawn value
    // equals one of them exactly.
    const double initial = (VRandRaw() % m) * step + min;
    return set_range(param_name, min, max, step, initial);
}

bool VOptParam::set_labels(const VString& param_name, const std::vector<VString>& new_labels,
                           const VString& initial)
{
    // The initial label is not looked up here; one that is missing from the list comes to light
    // only in GetInitialState, which reports it and answers 1.
    quantitative = false;
    name = param_name;
    labels = new_labels;
    no_values = uint32_t(labels.size());
    initial_label = initial;
    return true;
}

bool VOptParam::set_labels_random_start(const VString& param_name, const std::vector<VString>& new_labels)
{
    if (new_labels.empty()) {
        VError("VOptParam::set_labels_random_start -- there are no candidate labels\n");
        return false;
    }
    const VString initial = new_labels[size_t(VRandInt(int(new_labels.size()) - 1))];
    return set_labels(param_name, new_labels, initial);
}

bool VOptParam::set_labels(const VString& param_name, const VString* new_labels, int count, const VString& initial)
{
    // The check comes before the pointer range is formed, because a negative count would put its
    // end before its beginning.
    if (count < 0 || (count > 0 && new_labels == nullptr)) {
        VError("VOptParam::set_labels -- the labels are not valid\n");
        return false;
    }
    return set_labels(param_name, std::vector<VString>(new_labels, new_labels + count), initial);
}

bool VOptParam::set_labels_random_start(const VString& param_name, const VString* new_labels, int count)
{
    if (count <= 0 || new_labels == nullptr) {
        VError("VOptParam::set_labels_random_start -- there are no candidate labels\n");
        return false;
    }
    const VString initial = new_labels[VRandRaw() % count];
    return set_labels(param_name, new_labels, count, initial);
}

int VOptParam::current_index(const char* method) const
{
    const size_t size = quantitative ? values.size() : labels.size();
    // The test for a state below 1 has to come first: the casts after it would turn a negative
    // state into a huge unsigned number. With 3 candidates the states 1, 2 and 3 pass and become
    // the indices 0, 1 and 2.
    if (state < 1 || size_t(state) > size || uint32_t(state) > no_values) {
        VError("VOptParam::%s -- the state is outside the candidates\n", method);
        return -1;
    }
    return state - 1;
}

bool VOptParam::inq_value(int& value) const
{
    const int i = current_index("inq_value");
    // Asking a label parameter for a number gives false without a report, since current_index has
    // found the state itself in order. The label overload does the same for a numeric parameter.
    if (i < 0 || !quantitative)
        return false;
    value = VXmlTruncateToInt(values[size_t(i)]);
    return true;
}

bool VOptParam::inq_value(unsigned int& value) const
{
    const int i = current_index("inq_value");
    if (i < 0 || !quantitative)
        return false;
    value = VXmlTruncateToUnsigned(values[size_t(i)]);
    return true;
}

bool VOptParam::inq_value(double& value) const
{
    const int i = current_index("inq_value");
    if (i < 0 || !quantitative)
        return false;
    value = values[size_t(i)];
    return true;
}

bool VOptParam::inq_value(bool& value) const
{
    const int i = current_index("inq_value");
    if (i < 0 || !quantitative)
        return false;
    // A candidate of 0.5 is true here, although the int overload would truncate it to 0.
    value = values[size_t(i)] != 0.0;
    return true;
}

bool VOptParam::inq_value(VString& value) const
{
    const int i = current_index("inq_value");
    if (i < 0 || quantitative)
        return false;
    value = labels[size_t(i)];
    return true;
}

// An empty result does not by itself prove a bad state, because a label may be empty too.
VString VOptParam::inq_value_text() const
{
    const int i = current_index("inq_value_text");
    if (i < 0)
        return VString();
    return quantitative ? number_text(values[size_t(i)]) : labels[size_t(i)];
}

double VOptParam::GetInitialState() const
{
    if (quantitative) {
        // The search starts from a distance of 1e100, so a candidate that is NaN or farther away
        // than that is never chosen, and state 1 is the answer if none qualifies. For candidates
        // 0.5, 1 and 2 with initial value 1.5 the distances are 1, 0.5 and 0.5; the strict
        // comparison keeps the earlier one and the result is state 2.
        double best = 1e100;
        int best_index = 0;
        const size_t n = std::min(size_t(no_values), values.size());
        for (size_t i = 0; i < n; ++i) {
            const double d = std::fabs(values[i] - initial_value);
            if (d < best) {
                best = d;
                best_index = int(i);
            }
        }
        return double(best_index + 1);
    }
    int found = -1;
    const size_t n = std::min(size_t(no_values), labels.size());
    // The loop runs on after a match, so for the labels a, b, a and the initial label a the result
    // is state 3.
    for (size_t i = 0; i < n; ++i)
        if (labels[i] == initial_label)
            found = int(i);
    if (found < 0) {
        VError(VString("VOptParam::GetInitialState -- Could not find parameter: ") + initial_label);
        return 1.0;
    }
    return double(found + 1);
}

bool VOptParam::set_state(double s)
{
    // The number is stored without a range check, and a fraction is dropped, so 2.9 selects state
    // 2. A state outside the candidates shows up when current_index is next asked.
    state = VXmlTruncateToInt(s);
    return true;
}

VXmlNode VOptParam::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, name);
    // The reader needs this flag to know whether the initial value and the candidates are numbers
    // or labels.
    node.add_property("quantitative", quantitative ? 1 : 0);
    VString possible;
    if (quantitative) {
        node.add_property("initial_value", initial_value);
        // The candidates 0.5 and 1 are written as 0.500000;1.000000.
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                possible += VString(";");
            possible += number_text(values[i]);
        }
    } else {
        node.add_property("initial_value", initial_label);
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i > 0)
                possible += VString(";");
            possible += labels[i];
        }
    }
    node.add_property("possible_values", possible);
    return node;
}

bool VOptParam::read_from_xml(const VXmlNode& node)
{
    VString possible;
    node.inq_prop_val("possible_values", possible);
    // The candidates are counted before any is kept: a document is outside
    // input, and each candidate read costs many times its text.
    const QString text = possible.to_q_string();
    const QChar separator(';');
    int count = 0;
    // A piece is counted at its first character, which is a non-separator at the start of the text
    // or right after a separator; "a;;b" therefore counts 2. The increment stands last in the
    // condition so that it runs only there, and the scan stops as soon as the limit is passed.
    for (int i = 0; i < text.size(); ++i)
        if (text[i] != separator && (i == 0 || text[i - 1] == separator) && ++count > max_candidates_read)
            break;
    // The refusal has to stay ahead of the first assignment to a member, as that is what leaves
    // the parameter unchanged.
    if (count > max_candidates_read) {
        VError(VString("VOptParam::read_from_xml -- ") + node.inq_name() +
               VString(" offers more candidates than a parameter may have\n"));
        return false;
    }
    name = node.inq_name();
    node.inq_prop_val("quantitative", quantitative);
    // Empty pieces are skipped, as in VString::split.
    const QVector<QStringRef> pieces = text.splitRef(separator, Qt::SkipEmptyParts);
    // The pieces are references into text, which has to stay alive and unmodified until the loops
    // below have copied them.
    if (quantitative) {
        node.inq_prop_val("initial_value", initial_value);
        values.clear();
        values.reserve(size_t(pieces.size()));
        for (const QStringRef& piece : pieces)
            values.push_back(VXmlParseDouble(piece.toUtf8().constData()));
    } else {
        // Clearing first keeps the label of an earlier read from surviving when the node gives
        // none.
        initial_label = VString();
        node.inq_prop_val("initial_value", initial_label);
        labels.clear();
        labels.reserve(size_t(pieces.size()));
        for (const QStringRef& piece : pieces)
            labels.emplace_back(piece.toString());
    }
    // Skipped empty pieces take no state number: "1;;2" gives two candidates with states 1 and 2.
    no_values = uint32_t(pieces.size());
    return true;
}

}  // namespace TavikVisionLib
