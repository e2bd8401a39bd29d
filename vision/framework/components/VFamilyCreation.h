#pragma once
// Creation of family members by type text, shared by the family bases'
// new_instance functions.
//
// A family lists its accepted type texts (its inq_sub_types, mixed-case class
// names in a fixed order) and keeps a table of lower-case keys, each with the
// construction of one member class. The given text must equal a listed text
// exactly, with case; its lower-case form then picks the key. So a family
// accepts "VShapeChain" and rejects "vshapechain" and "VSHAPECHAIN". The
// single-output regressors skip the list and take any capitalisation of a key.

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

template <typename Base>
struct VFamilyKey {
    const char* key;                 // lower case
    std::unique_ptr<Base> (*make)();  // the member with the family's arguments
};

// The member whose key equals the text's lower-case form, in key order;
// null when no key matches.
template <typename Base>
std::unique_ptr<Base> VCreateByLowerCaseKey(const VString& type, const std::vector<VFamilyKey<Base>>& keys)
{
    const VString lower = type.inq_lower_case();
    for (const VFamilyKey<Base>& k : keys)
        if (lower == VString(k.key))
            return k.make();
    return nullptr;
}

// The member for an accepted type text; a text outside the list gives the
// family's report (a finished text, ending in a line feed) and null.
template <typename Base>
std::unique_ptr<Base> VCreateFamilyMember(const VString& type, const std::vector<VString>& accepted,
                                          const std::vector<VFamilyKey<Base>>& keys, const char* invalid_report)
{
    if (!type.inq_is_in(accepted)) {
        VError(VString(invalid_report));
        return nullptr;
    }
    return VCreateByLowerCaseKey(type, keys);
}

}  // namespace TavikVisionLib
