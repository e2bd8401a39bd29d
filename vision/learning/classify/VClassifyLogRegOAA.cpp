/*
 * Names and clones the one-against-all logistic regressions, and fills their members from weight
 * files, one per label.
 */
#include "vision/learning/classify/VClassifyLogRegOAA.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VString VClassifyLogRegOAA::inq_component_sub_type() const { return VString("VClassifyLogRegOAA"); }

std::unique_ptr<VClassifyOAABase> VClassifyLogRegOAA::clone() const
{
    auto copy = std::make_unique<VClassifyLogRegOAA>();
    copy_classifiers_into(*copy);
    return copy;
}

bool VClassifyLogRegOAA::load_classifiers(int n, std::vector<VString> file_names)
{
    no_labels = n;
    if (n < 0 || size_t(n) != file_names.size()) {
        VError("VClassifyLogRegOAA::load_classifiers -- number of classifiers differs between n_label and size of "
               "file_names\n");
        return false;
    }
    bool all = create_classifiers(n);
    // The cast holds because the template is instantiated with VClassifyLogReg. load_binary
    // changes nothing on failure, so a member whose file fails stays as it was created.
    for (int i = 0; i < n; ++i)
        if (!static_cast<VClassifyLogReg&>(*member_classifiers[size_t(i)]).load_binary(file_names[size_t(i)]))
            all = false;
    return all;
}

}  // namespace TavikVisionLib
