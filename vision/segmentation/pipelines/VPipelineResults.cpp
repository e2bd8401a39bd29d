/*
 * Collects a run's scores in two parallel vectors, names[i] belonging to values[i], beside an
 * overall score that counts only once has_score is set.
 */
#include "vision/segmentation/pipelines/VPipelineResults.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

void VPipelineResults::set_score(double value)
{
    score = value;
    has_score = true;
}

void VPipelineResults::add_value(double value, const VString& name)
{
    values.push_back(value);
    names.push_back(name.inq_replace(" ", "_"));
}

// The name must be given as stored: a value added as "mean error" is found only as "mean_error".
double VPipelineResults::inq_value(const VString& name) const
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return values[i];
    return -1.0;
}

void VPipelineResults::add_prefix(const VString& prefix)
{
    // The existing names are changed before the score's entry is appended, which would otherwise
    // get the prefix twice. The score itself stays set, so a second call with "a_" yields both
    // "a_a_score" and "a_score".
    for (VString& name : names)
        name = prefix + name;
    if (has_score) {
        values.push_back(score);
        names.push_back(prefix + VString("score"));
    }
}

VPipelineResults VPipelineResults::combine(const VPipelineResults& other) const
{
    VPipelineResults combined(*this);
    if (other.has_score) {
        // Without a score of its own this record adds its initial 0, so the sum is the other's
        // score.
        combined.score = score + other.score;
        combined.has_score = true;
    }
    combined.values.insert(combined.values.end(), other.values.begin(), other.values.end());
    combined.names.insert(combined.names.end(), other.names.begin(), other.names.end());
    return combined;
}

void VPipelineResults::print() const
{
    if (has_score)
        VPrint("\tScore = %f\n", score);
    for (size_t i = 0; i < values.size(); ++i)
        VPrint(VString("\t") + names[i] + VString(" = %f\n", values[i]));
}

VXmlNode VPipelineResults::write_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, "Results");
    node.add_property("score", score);
    for (size_t i = 0; i < values.size(); ++i)
        node.add_property(names[i], values[i]);
    return node;
}

} // namespace TavikVisionLib
