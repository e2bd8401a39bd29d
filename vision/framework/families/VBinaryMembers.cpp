/*
 * Copies a list of binary classifiers with their prototype, and writes their trained parameters as
 * child elements in list order.
 */
#include "vision/framework/families/VBinaryMembers.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

namespace TavikVisionLib {

void VCloneMembers(const VBinaryMemberList& members, const VClassifyBinaryBase* prototype,
                   VBinaryMemberList& member_copies, std::unique_ptr<VClassifyBinaryBase>& prototype_copy)
{
    // The target is emptied before members is read, so the two must be different lists.
    member_copies.clear();
    for (const auto& member : members)
        member_copies.push_back(member->clone());
    if (prototype != nullptr)
        prototype_copy = prototype->clone();
}

void VAddMemberParams(const VBinaryMemberList& members, VXmlDoc* destination, const VString& file_name,
                      VXmlNode& node)
{
    for (size_t i = 0; i < members.size(); ++i) {
        // A name per member, "m_0.xml" and "m_1.xml" for "m.xml", keeps the side files derived
        // from it apart.
        const VString member_file = VMemberFilePath(file_name, int(i));
        node.add_child(members[i]->write_params_to_xml(destination, member_file));
    }
}

}  // namespace TavikVisionLib
