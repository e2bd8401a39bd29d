/*
 * Reads and writes regressor files for the whole regressor family. Load fills an existing object
 * and insists on its own type, while the two LoadVRegressBase functions first create a regressor
 * from the type text and then fill it; the one that takes a file name only opens the document and
 * passes on its root. All of them leave the contents of the two child elements to the virtual
 * readers of the concrete regressor, just as save leaves them to its writers. The child order that
 * save produces, configuration before parameters, is what the readers build on.
 */
#include "vision/framework/families/VRegressBase.h"

#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

namespace TavikVisionLib {

bool VRegressBase::Load(const VString& file_name)
{
    VXmlDoc doc(file_name);
    if (!doc.is_loaded()) {
        VPrint("VRegressBase::Load - Could not load Xml document");
        return false;
    }
    const VXmlNode root = doc.inq_root();
    if (root.inq_name() != VString("regressor")) {
        VPrint("VRegressBase::Load - Cannot find classifier tag in Xml file");
        return false;
    }
    VString type;
    if (!root.inq_prop_val(VString("type"), type)) {
        VPrint("VRegressBase::load - Could not read regressor type");
        return false;
    }
    const VString own = inq_name();
    if (type != own) {
        VPrint(VString("VRegressBase::load - regressor type is not ") + own);
        return false;
    }
    const VXmlNode config = root.inq_first_child();
    if (config.inq_name() != VString("regressor_config") && config.inq_name() != inq_config_element_name()) {
        VPrint("VRegressBase::load - Cannot find regressor config field");
        return false;
    }
    // The configuration is applied before the parameter element is looked for, so a false return
    // from here on can leave this regressor with new settings and its former parameters. A failed
    // configuration is acted on only after the parameter element has been checked.
    const bool config_read = read_config_from_xml(config);
    const VXmlNode params = config.inq_next_sibling();
    if (params.inq_name() != VString("regressor_params") && params.inq_name() != inq_params_element_name()) {
        VPrint("VRegressBase::load - Cannot find classifier parameter field");
        return false;
    }
    if (!config_read)
        return false;
    return read_params_from_xml(params);
}

std::unique_ptr<VRegressBase> VRegressBase::LoadVRegressBase(const VXmlNode& node)
{
    if (node.inq_name() != VString("regressor")) {
        VError("VRegressBase::LoadVRegressBase -- expecting regressor node");
        return nullptr;
    }
    VString type;
    if (!node.inq_prop_val(VString("type"), type))
        return nullptr;
    std::unique_ptr<VRegressBase> regressor = VRegressSinglePredBase::new_instance(type);
    if (regressor == nullptr)
        return nullptr;
    // The second child is taken by position, whatever its name, so the configuration element must
    // still be present in front of it.
    if (type.inq_contains(VString("_Multi"))) {
        // The multi-output regressors keep their configuration with their
        // parameters.
        regressor->read_params_from_xml(node.inq_first_child().inq_next_sibling());
        return regressor;
    }
    // Unlike in Load, the parameter element may be absent, which yields a configured but untrained
    // regressor. Children with other names are passed over.
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling()) {
        const VString name = child.inq_name();
        if (name == VString("regressor_config") || name == regressor->inq_config_element_name())
            regressor->read_config_from_xml(child);
        else if (name == VString("regressor_params") || name == regressor->inq_params_element_name())
            regressor->read_params_from_xml(child);
    }
    return regressor;
}

std::unique_ptr<VRegressBase> VRegressBase::LoadVRegressBase(const VString& file_name)
{
    VXmlDoc doc(file_name);
    if (!doc.is_loaded()) {
        VError("VRegressBase::LoadVRegressBase - Could not load xml document");
        return nullptr;
    }
    return LoadVRegressBase(doc.inq_root());
}

bool VRegressBase::save(const VString& file_name) const
{
    VPrint("Saving regressor");
    // Side files and members' files are written on the way: one that could
    // not be written makes the whole model unreadable.
    const int64_t failures = VFile::inq_write_failures_on_this_thread();
    VXmlDoc doc;
    VXmlNode root(&doc, VString("regressor"));
    root.add_property(VString("type"), inq_component_sub_type());
    // Must be the first child, since Load takes the first child as the configuration and its next
    // sibling as the parameters.
    root.add_child(write_config_to_xml(&doc));
    const VXmlNode params = write_params_to_xml(&doc, file_name);
    if (!params.inq_is_empty())
        root.add_child(params);
    doc.add_root(std::move(root));
    const bool saved = doc.save(file_name);
    // The counter is compared with its value from before the writers ran, so earlier failures on
    // this thread do not count: 3 before and 3 after is a success, 3 before and 4 after is a
    // failure even if the document itself was saved.
    return saved && VFile::inq_write_failures_on_this_thread() == failures;
}

}  // namespace TavikVisionLib
