// The classifier root: batch classification and the classifier file.
#include "vision/learning/classify/VClassifyBase.h"

#include "vision/learning/classify/VClassifyBayesian.h"
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <QString>

namespace TavikVisionLib {

namespace {

using Maker = std::unique_ptr<VClassifyBase> (*)();

// One function signature for every class, so that its address can stand in a TypeKey table as a
// Maker.
template <typename T>
std::unique_ptr<VClassifyBase> make() { return std::make_unique<T>(); }

// Keys must be spelt in lower case: create_by_key lowers the searched text but not the key, so a
// key with a capital would never match.
struct TypeKey {
    const char* key;
    Maker maker;  // null: the class is not part of this library yet
};

// The first matching key decides. Null stands both for a text no key matches and for a matching
// key without a maker; neither is reported here, so a caller that wants a message must give it.
std::unique_ptr<VClassifyBase> create_by_key(const VString& text, const TypeKey* keys, size_t n)
{
    const VString lower = text.inq_lower_case();
    for (size_t k = 0; k < n; ++k) {
        if (lower == VString(keys[k].key))
            return keys[k].maker != nullptr ? keys[k].maker() : nullptr;
    }
    return nullptr;
}

}  // namespace

VString VClassifyBase::inq_side_file_name(const VString& xml_file_name, const VString& replacement)
{
    // Only the part after the last '/' is changed, so "runs.xml/a.xml" with ".bin" gives
    // "runs.xml/a.bin". Without a slash lastIndexOf gives -1, slash + 1 is 0, and the whole text
    // counts as the name.
    const QString path = xml_file_name.to_q_string();
    const int slash = path.lastIndexOf('/');
    QString name = path.mid(slash + 1);
    name.replace(".xml", replacement.to_q_string());
    return VString(path.left(slash + 1) + name);
}

// no_labels must be set before the call, since it fixes the row count before the first sample is
// classified. The matrix is zeroed first, so no value of an earlier batch survives.
void VClassifyBase::classify_many_rows(const VArray& data)
{
    const int n = data.inq_no_cols();
    last_result.zeros(no_labels, n);
    for (int i = 0; i < n; ++i)
        last_result.set_col(i, classify_one(data.inq_col(i)));
}

// Goes by position: the first child must be the configuration and its next sibling the parameters.
// The steps write straight into this object, so when a later one fails the configuration may
// already have been replaced.
bool VClassifyBase::Load(const VString& file_name)
{
    VXmlDoc doc(file_name);
    if (!doc.is_loaded()) {
        VError("VClassifyBase::Load - Could not load Xml document");
        return false;
    }
    const VXmlNode root = doc.inq_root();
    if (root.inq_name() != VString("classifier")) {
        VError("VClassifyBase::Load - Cannot find classifier tag in Xml file");
        return false;
    }
    VString type;
    if (!root.inq_prop_val(VString("type"), type)) {
        VError("VClassifyBase::Load - Could not read classifier type");
        return false;
    }
    const VString own = inq_component_sub_type();
    // Compared in exact case with the name write_classifier_node stores, unlike load_classifier,
    // which ignores case.
    if (type != own) {
        VError(VString("VClassifyBase::Load - Classifier type is not ") + own);
        return false;
    }
    const VXmlNode config = root.inq_first_child();
    if (config.inq_name() != VString("classifier_config") && config.inq_name() != inq_config_element_name()) {
        VError("VClassifyBase::Load - Cannot find classifier config field");
        return false;
    }
    // The result is held back until the parameter tag has been checked, so a file with both a bad
    // configuration and a wrong parameter tag gets the report on the tag as well.
    const bool config_read = read_config_from_xml(config);
    const VXmlNode params = config.inq_next_sibling();
    if (params.inq_name() != VString("classifier_params") && params.inq_name() != inq_params_element_name()) {
        VError("VClassifyBase::Load - Cannot find classifier parameter field");
        return false;
    }
    if (!config_read)
        return false;
    return read_params_from_xml(params);
}

// Not a pure in-memory step: write_params_to_xml may write side files named after file_name while
// the node is being built.
VXmlNode VClassifyBase::write_classifier_node(const VString& file_name) const
{
    VXmlNode node(VString("classifier"));
    node.add_property(VString("type"), inq_component_sub_type());
    const VXmlNode config = write_config_to_xml(nullptr);
    const VXmlNode params = write_params_to_xml(nullptr, file_name);
    node.add_child(config);
    // An untrained classifier may give an empty parameter node; the element then holds the
    // configuration alone.
    if (!params.inq_is_empty())
        node.add_child(params);
    return node;
}

// Side files take their names from the fixed "classifier.xml", which has no folder; a trained
// Bayesian classifier, for example, writes classifier.bin.
VXmlNode VClassifyBase::write_classifier_file_node() const
{
    return write_classifier_node(VString("classifier.xml"));
}

bool VClassifyBase::save(const VString& file_name) const
{
    VPrint("Saving classifier");
    // Side files and members' files are written on the way: one that could
    // not be written makes the whole model unreadable.
    const int64_t failures = VFile::inq_write_failures_on_this_thread();
    VXmlDoc doc;
    doc.add_root(write_classifier_node(file_name));
    const bool saved = doc.save(file_name);
    // The failure count was taken before the node was built, so a side file that failed during
    // write_classifier_node makes the result false even when the XML document itself was saved.
    return saved && VFile::inq_write_failures_on_this_thread() == failures;
}

std::unique_ptr<VClassifyBase> VClassifyBase::load_classifier(const VXmlNode& node)
{
    static const TypeKey keys[] = {
        {"vbinclasslogreg", &make<VClassifyLogReg>},
        {"vbinclasslogboostarctan", &make<VClassifyLogBoostArcTan>},
        {"vbinclasslogboostrbfproj", &make<VClassifyLogBoostRBFProj>},
        {"vbinclassbayesian", &make<VClassifyBayesian>},
    };
    if (node.inq_name() != VString("classifier")) {
        VError("VClassifyBase::load_classifier -- expecting classifier node");
        return nullptr;
    }
    VString type;
    if (!node.inq_prop_val(VString("type"), type))
        return nullptr;
    // The type is matched without regard to case, so "VBinClassLogReg" finds the first entry.
    std::unique_ptr<VClassifyBase> classifier = create_by_key(type, keys, std::size(keys));
    if (classifier == nullptr)
        return nullptr;
    // Children are picked by name and not by position as in Load, and others are skipped. They are
    // read in document order, so a class whose parameters depend on its configuration needs the
    // configuration element first, the order in which write_classifier_node adds them.
    for (VXmlNode child = node.inq_first_child(); !child.inq_is_empty(); child = child.inq_next_sibling()) {
        const VString name = child.inq_name();
        if (name == VString("classifier_config") || name == classifier->inq_config_element_name())
            classifier->read_config_from_xml(child);
        else if (name == VString("classifier_params") || name == classifier->inq_params_element_name())
            classifier->read_params_from_xml(child);
    }
    return classifier;
}

std::unique_ptr<VClassifyBase> VClassifyBase::load_classifier(const VString& file_name)
{
    VXmlDoc doc(file_name);
    if (!doc.is_loaded()) {
        VError("VClassifyBase::load_classifier - Could not load Xml document");
        return nullptr;
    }
    // The tag and type checks are left to the node form, which gives null for a document with
    // another top element.
    return load_classifier(doc.inq_root());
}

std::unique_ptr<VClassifyBase> VClassifyBase::new_instance(const VString& key)
{
    // Two keys are spelt without the "log" that load_classifier's have.
    static const TypeKey keys[] = {
        {"vbinclasslogreg", &make<VClassifyLogReg>},
        {"vbinclassboostarctan", &make<VClassifyLogBoostArcTan>},
        {"vbinclassboostrbfproj", &make<VClassifyLogBoostRBFProj>},
        {"vbinclassbayesian", &make<VClassifyBayesian>},
    };
    // Same matching as in load_classifier but over this table, so "vbinclassboostarctan" is found
    // here while "vbinclasslogboostarctan" gives null.
    return create_by_key(key, keys, std::size(keys));
}

}  // namespace TavikVisionLib
