#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VSegmentBase:: new instance -- proposed type is not valid\n";

// The listed members install their construction as they are built; until
// then their names are refused like unknown ones.
std::unique_ptr<VSegmentBase> member_not_built()
{
    VError(invalid_report);
    return nullptr;
}

template <typename Member>
std::unique_ptr<VSegmentBase> make_member()
{
    return std::make_unique<Member>();
}

}  // namespace

VString VSegmentBase::inq_component_name() const { return VString("VSegmentBase"); }

VFamilyMembers<VSegmentBase>& VSegmentBase::members()
{
    static VFamilyMembers<VSegmentBase> table({"VSegmentSLIC", "VSegmentSEEDS", "VSegmentFH"},
                                              {{"vsegmentslic", &make_member<VSegmentSLIC>},
                                               {"vsegmentseeds", &member_not_built},
                                               {"vsegmentfh", &member_not_built}});
    return table;
}

std::vector<VString> VSegmentBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VSegmentBase> VSegmentBase::new_instance(const VString& type)
{
    return members().create(type, invalid_report);
}

std::unique_ptr<VPipelineComponentBase> VSegmentBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
