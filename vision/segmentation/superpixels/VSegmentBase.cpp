/*
 * Lists the superpixel segmenters in one shared table, pairing class names with functions that
 * build them. Both creation calls go through that table, so a name that can be listed and a name
 * that can be made are kept in the same place.
 */
#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/segmentation/superpixels/VSegmentFH.h"
#include "vision/segmentation/superpixels/VSegmentSEEDS.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"


namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VSegmentBase:: new instance -- proposed type is not valid\n";

template <typename Member>
std::unique_ptr<VSegmentBase> make_member()
{
    return std::make_unique<Member>();
}

}  // namespace

VString VSegmentBase::inq_component_name() const { return VString("VSegmentBase"); }

VFamilyMembers<VSegmentBase>& VSegmentBase::members()
{
    // Built on the first call, so it does not depend on the start-up order of other statics. A new
    // segmenter needs a listed name and a maker entry.
    static VFamilyMembers<VSegmentBase> table({"VSegmentSLIC", "VSegmentSEEDS", "VSegmentFH"},
                                              {{"vsegmentslic", &make_member<VSegmentSLIC>},
                                               {"vsegmentseeds", &make_member<VSegmentSEEDS>},
                                               {"vsegmentfh", &make_member<VSegmentFH>}});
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
