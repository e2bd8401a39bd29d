#pragma once
// VOptObject: the owner of a named list of hyper-parameters, the interface
// through which the optimiser drives every vision component. Components
// derive from it through VPipelineComponentBase, whose destructor is the
// virtual one; this base cannot be deleted through.

#include "vision/framework/optimise/VOptParam.h"

#include "vision/core/text/VString.h"

#include <cstdint>
#include <vector>

namespace TavikVisionLib {

class VXmlDoc;
class VXmlNode;

class VOptObject {
public:
    // What a document may give one object: components have a handful of
    // parameters with tens of candidates each.
    static constexpr int max_parameters_read = 1024;
    static constexpr int64_t max_candidates_read = int64_t(1) << 18;

    // The name the optimiser shows.
    virtual VString inq_name() const = 0;
    // How many hyper-parameters the object offers.
    virtual int inq_no_opt_parameters() const = 0;
    // Copies the current candidate of every parameter into the object's own
    // settings; false when a parameter cannot be applied.
    virtual bool SetOptParameters() = 0;
    // Whether the current combination of candidates is admissible.
    virtual bool is_valid_opt_parameters() const = 0;
    // Fills the parameter list with names, candidates and initial values.
    virtual bool define_opt_parameters() = 0;

    int inq_no_parameters() const { return no_parameters; }
    const std::vector<VOptParam>& inq_parameters() const { return parameters; }
    std::vector<VOptParam>& inq_parameters() { return parameters; }
    VString inq_object_name() const { return name; }
    void set_object_name(const VString& new_name) { name = new_name; }
    // Appends a parameter and counts it.
    void add_parameter(const VOptParam& parameter);

    // An element named after the object with "number_parameters" and one
    // child per parameter.
    VXmlNode write_to_xml(VXmlDoc* destination) const;
    // Replaces the list by the parameters of the node's children, in order;
    // true when every one was read. More children than max_parameters_read,
    // more candidates in all than max_candidates_read, or a parameter that
    // refuses its candidates are refused (reported, false) and leave the
    // list empty.
    bool read_from_xml(const VXmlNode& node);
    // "number_parameters", then each parameter as a child of node (the
    // object's own element and the component documents share this form).
    void write_parameters(VXmlNode& node, VXmlDoc* destination) const;

protected:
    VOptObject() = default;
    VOptObject(const VOptObject&) = default;
    VOptObject& operator=(const VOptObject&) = default;
    ~VOptObject() = default;

    VString name;
    int no_parameters = 0;
    std::vector<VOptParam> parameters;
};

}  // namespace TavikVisionLib
