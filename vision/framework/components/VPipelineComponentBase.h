#pragma once
// VPipelineComponentBase: the common base of every configurable and
// trainable vision component (descriptors, feature maps, dictionaries,
// reductions, regressors, classifiers, shape models, segmenters, chains and
// the pipelines themselves).
//
// A component's document is a "VPipelineComponent" element naming its family
// ("component_name") and class ("component_sub_type"), holding the
// configuration element and, when trained, the parameter element; the
// factory turns such an element back into a live component through the
// family's creation. Bulk trained data lives in side files beside the XML
// file (see VSideFile.h). Families add their own virtual operations after
// the ones declared here.

#include "vision/framework/optimise/VOptObject.h"
#include "vision/framework/xml/VXmlNode.h"

#include <memory>

namespace TavikVisionLib {

class VString;
class VXmlDoc;

class VPipelineComponentBase : public VOptObject {
public:
    VPipelineComponentBase() = default;
    VPipelineComponentBase(const VPipelineComponentBase&) = default;
    VPipelineComponentBase& operator=(const VPipelineComponentBase&) = default;

    // The optimiser shows the class name.
    VString inq_name() const override;
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool is_valid_opt_parameters() const override { return true; }
    bool define_opt_parameters() override { return true; }
    virtual ~VPipelineComponentBase();

    // The family's name: what the factory dispatches on.
    virtual VString inq_component_name() const = 0;
    // The member's own type text, as a rule its class name.
    virtual VString inq_component_sub_type() const = 0;
    // The element holding the component's settings.
    virtual VXmlNode write_config_to_xml(VXmlDoc* destination) const = 0;
    // The element holding the trained parameters; file_name is the XML file
    // being written, beside which side files go. The base gives an empty
    // "VPipelineComponent" element.
    virtual VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const;
    virtual bool read_config_from_xml(const VXmlNode& node) = 0;
    // The base reads nothing.
    virtual bool read_params_from_xml(const VXmlNode& node);
    // The object whose parameter list the optimisable-parameter document
    // holds: this one, unless a component delegates its search.
    virtual VOptObject* inq_opt_object();

    // "VPipelineComponent" with the family and class names and the
    // configuration element as its child.
    VXmlNode write_component_to_xml(VXmlDoc* destination) const;
    // The same, the parameter element as second child.
    VXmlNode write_trained_component_to_xml(VXmlDoc* destination, const VString& file_name) const;
    // "VPipelineComponent" with the names, "number_parameters" and one
    // child per parameter of inq_opt_object.
    VXmlNode write_opt_parameters_to_xml(VXmlDoc* destination);
    // Fills the parameter list of inq_opt_object from the node's children;
    // true when every parameter was read.
    bool read_opt_parameters_from_xml(const VXmlNode& node);

    // A new component of the family and class the element names, not yet
    // configured; null, after a report, when the family or the class is
    // unknown. The element's own name is not looked at.
    static std::unique_ptr<VPipelineComponentBase> read_component_from_xml(const VXmlNode& node);
    // The component configured from the element's first child and, when
    // asked and present, trained from its second; null only when the
    // factory fails (each family reports its own reading problems).
    static std::unique_ptr<VPipelineComponentBase> read_trained_component_from_xml(const VXmlNode& node,
                                                                                   bool read_params);
    // The component with its optimisable parameters read.
    static std::unique_ptr<VPipelineComponentBase> read_opt_component_from_xml(const VXmlNode& node);
};

}  // namespace TavikVisionLib
