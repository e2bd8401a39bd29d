#pragma once
// VClassifyBase: the root of the classifiers, components that learn from
// labelled data vectors and answer, for one vector, a column of per-class
// values (probabilities, or a one-hot vote).
//
// A data set has one sample per column (D x N); labels are N class indices
// held as doubles; a result is a column of no_labels values. The root keeps
// the result matrix of the last batch and owns the classifier file: an XML
// document whose top element "classifier" names the class in "type" and
// holds the configuration element and, once trained, the parameter element.
// Trained numbers go to side files named after the XML file.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <memory>

namespace TavikVisionLib {

class VClassifyBase : public VPipelineComponentBase {
public:
    VClassifyBase() = default;
    VClassifyBase(const VClassifyBase&) = default;
    VClassifyBase& operator=(const VClassifyBase&) = default;

    virtual bool is_multi_class() const = 0;
    // Learns from the columns of data and their labels; replaces any
    // earlier trained state.
    virtual bool train_classifier(const VArray& data, const VArray& labels, int no_classes) = 0;
    // The result column for one sample.
    virtual VArray classify_one(const VArray& sample) = 0;
    // Classifies every column (labels may be empty); a copy of last_result.
    virtual VArray classify_many(const VArray& data, const VArray& labels) = 0;
    // Statistics of the last classify_many.
    virtual VString inq_stats_string() = 0;

    // The names of the configuration and parameter elements this class
    // writes. Load takes the first two children of a classifier file under
    // these names or under "classifier_config" and "classifier_params".
    virtual VString inq_config_element_name() const { return VString("classifier_config"); }
    virtual VString inq_params_element_name() const { return VString("classifier_params"); }

    // Reads a classifier file of this object's own type.
    bool Load(const VString& file_name);
    // Writes the classifier file (and the side files); false when the file
    // could not be written.
    bool save(const VString& file_name) const;
    // The "classifier" element; file_name names the side files.
    VXmlNode write_classifier_node(const VString& file_name) const;
    VXmlNode write_classifier_file_node() const;

    // A classifier of the "vbinclass" type the element names, configured and
    // trained from its children; null when the type is unknown.
    static std::unique_ptr<VClassifyBase> load_classifier(const VXmlNode& node);
    static std::unique_ptr<VClassifyBase> load_classifier(const VString& file_name);
    // An unconfigured classifier from a "vbinclass" key; null, without a
    // report, when none matches.
    static std::unique_ptr<VClassifyBase> new_instance(const VString& key);

    int inq_no_labels() const { return no_labels; }
    const VArray& inq_last_result() const { return last_result; }

    // The side file of an XML file: every occurrence of ".xml" in the file
    // name (not in its folders) replaced, e.g. a.xml.xml -> a.bin.bin.
    static VString inq_side_file_name(const VString& xml_file_name, const VString& replacement);

protected:
    // last_result becomes no_labels x N, column i the result of column i
    // (a result of another length leaves its column zero).
    void classify_many_rows(const VArray& data);

    int no_labels = 0;
    VArray last_result;
};

}  // namespace TavikVisionLib
