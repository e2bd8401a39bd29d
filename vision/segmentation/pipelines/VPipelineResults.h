#pragma once
// VPipelineResults: the scores of one pipeline run, an optional overall
// score and a list of named values. Names never hold blanks, since each one
// becomes an XML property name.

#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlNode.h"

#include <vector>

namespace TavikVisionLib {

class VXmlDoc;

class VPipelineResults {
public:
    VPipelineResults() = default;
    explicit VPipelineResults(double score) : score(score), has_score(true) {}

    void set_score(double value);
    // Blanks in the name become "_".
    void add_value(double value, const VString& name);
    // The value of the first entry of that name; -1 when there is none.
    double inq_value(const VString& name) const;
    // Prefixes every name; a record with a score also gets the entry
    // prefix + "score" holding it.
    void add_prefix(const VString& prefix);
    // This record followed by the other's values; the scores add up when the
    // other has one.
    VPipelineResults combine(const VPipelineResults& other) const;
    void print() const;
    // "Results" with "score" (also without a score) and one property per
    // named value.
    VXmlNode write_to_xml(VXmlDoc* destination) const;

    double inq_score() const { return score; }
    bool inq_has_score() const { return has_score; }
    const std::vector<double>& inq_values() const { return values; }
    const std::vector<VString>& inq_names() const { return names; }

private:
    double score = 0.0;
    std::vector<double> values;
    std::vector<VString> names;
    bool has_score = false;
};

} // namespace TavikVisionLib
