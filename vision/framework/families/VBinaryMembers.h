#pragma once
// The members of the ensembles built from binary classifiers (one-against-
// all, bagging): new members take the prototype's first hyper-parameters by
// index, so that a search tuning the prototype tunes every member made
// afterwards; copies and parameter elements treat the members alike.

#include "vision/framework/families/VClassifyBinaryBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

using VBinaryMemberList = std::vector<std::unique_ptr<VClassifyBinaryBase>>;

// Replaces members by n new Members, each with the prototype's
// hyper-parameters 0 .. NoCopied - 1.
template <typename Member, int NoCopied>
void VMakeMembersLike(const VClassifyBinaryBase& prototype, int n, VBinaryMemberList& members)
{
    const Member& model = static_cast<const Member&>(prototype);
    members.clear();
    for (int i = 0; i < n; ++i) {
        auto member = std::make_unique<Member>();
        for (int k = 0; k < NoCopied; ++k)
            member->set_opt_value(k, model.inq_opt_value(k));
        members.push_back(std::move(member));
    }
}

// Replaces member_copies by clones of members, and prototype_copy by a clone
// of the prototype when there is one.
void VCloneMembers(const VBinaryMemberList& members, const VClassifyBinaryBase* prototype,
                   VBinaryMemberList& member_copies, std::unique_ptr<VClassifyBinaryBase>& prototype_copy);

// Appends each member's parameter element to node; member i writes for the
// file name with every ".xml" replaced by "_<i>.xml".
void VAddMemberParams(const VBinaryMemberList& members, VXmlDoc* destination, const VString& file_name,
                      VXmlNode& node);

// A concrete ensemble: Ensemble is the ensemble base (it holds prototype and
// member_classifiers), Member the binary class, NoCopied the number of
// hyper-parameters copied from the prototype by index.
template <typename Ensemble, typename Member, int NoCopied>
class VBinaryEnsembleOf : public Ensemble {
public:
    VBinaryEnsembleOf() { create_prototype_classifier(); }

    bool create_prototype_classifier() override
    {
        if (this->prototype == nullptr)
            this->prototype = std::make_unique<Member>();
        return true;
    }
    bool create_classifiers(int n) override
    {
        VMakeMembersLike<Member, NoCopied>(*this->prototype, n, this->member_classifiers);
        return true;
    }
};

}  // namespace TavikVisionLib
