#pragma once
// The component factory's table: which family each "component_name" of a
// component document stands for, and how that family makes a member from
// the document's "component_sub_type".
//
// The table lists every family of the vision library in a fixed order of
// comparison. A family's row names its creation once the family is built
// (most pass the sub type to their new_instance; the single classes ignore
// it); until then the name is listed without one and the factory gives null.
// Families outside the list (the tests' own, for one) are registered at run
// time. Names are compared exactly, with case.

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VPipelineComponentBase;
class VString;

// Makes a member of one family from the sub type; null (after the family's
// own report) for a sub type the family does not know.
using VComponentCreator = std::unique_ptr<VPipelineComponentBase> (*)(const VString& sub_type);

struct VComponentFamily {
    const char* name;
    VComponentCreator creator;  // null while the family is not built
};

// The table in its order of comparison: the listed families first, then any
// family registered under another name.
std::vector<VComponentFamily> VComponentFamilies();

// Installs the creation of a family: a listed name receives it, another name
// is appended after the listed ones. The name must outlive the process's use
// of the factory (a text literal). A null creator withdraws a creation.
void VRegisterComponentFamily(const char* name, VComponentCreator creator);

// A member of the named family, or null when the family is unknown, not yet
// built, or rejects the sub type. The caller reports the failure.
std::unique_ptr<VPipelineComponentBase> VCreateComponent(const VString& family, const VString& sub_type);

}  // namespace TavikVisionLib
