// The component factory's table of families.
#include "vision/framework/components/VComponentFactory.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VClassifyBinaryBase.h"
#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/framework/families/VClassifyOAABase.h"
#include "vision/framework/families/VFamilyCreators.h"
#include "vision/framework/families/VSegmentDescriptorBase.h"
#include "vision/framework/features/VDimRedBase.h"
#include "vision/framework/features/VTopoBase.h"
#include "vision/framework/features/VWordsBase.h"
#include "vision/framework/keypoints/VKeypointBase.h"
#include "vision/framework/keypoints/VKeypointMatcher.h"
#include "vision/framework/keypoints/VPointTrack.h"
#include "vision/framework/preproc/VPreProcChain.h"
#include "vision/framework/preproc/VUnsharpMask.h"
#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/core/text/VString.h"

#include <cstring>
#include <mutex>

namespace TavikVisionLib {

namespace {

// A family's creation: its new_instance as a component.
template <typename Family>
std::unique_ptr<VPipelineComponentBase> create_member(const VString& sub_type)
{
    // The returned pointer converts implicitly to the component base, so this compiles only for
    // families derived from it. A null from new_instance passes through as null.
    return Family::new_instance(sub_type);
}

// A component that belongs to no family: made with its defaults, whatever
// the sub type.
template <typename Component>
std::unique_ptr<VPipelineComponentBase> create_component(const VString&)
{
    return std::make_unique<Component>();
}

// The lock guards rows, including the creators inside them, so each function below takes it before
// touching the vector.
struct Table {
    std::mutex lock;
    std::vector<VComponentFamily> rows;
};

// Every family the vision library has, in the factory's order. Families
// register their creation as they are built; a row without one makes nothing.
Table& table()
{
    // Being a function-local static, the table is filled on the first call, and C++ makes that
    // initialisation thread-safe. A registration that runs during another source file's static
    // initialisation therefore already finds the listed families. The leading empty braces
    // construct the mutex in place.
    static Table t{{},
                   {{"VTopoBase", &create_member<VTopoBase>},
                    {"VPreProcChain", &create_component<VPreProcChain>},
                    {"VRegressSinglePredBase", &VRegressSinglePredBase::create_component},
                    {"VRegressMultiPredBase", &VRegressMultiPredBase::create_component},
                    {"VKeypointBase", &VKeypointBase::create_component},
                    {"VKeypointDescriptorBase", &VKeypointDescriptorBase::create_component},
                    {"VKeypointMatcher", &create_component<VKeypointMatcher>},
                    {"VImageAlignBase", &VImageAlignBase::create_component},
                    {"VPointTrack", &create_component<VPointTrack>},
                    {"VUnsharpMask", &create_component<VUnsharpMask>},
                    {"VRegionDescriptorBase", &VRegionDescriptorBase::create_component},
                    {"VClassifyBinaryBase", &VClassifyBinaryBase::create_component},
                    {"VClassifyMultiClassBase", &VClassifyMultiClassBase::create_component},
                    {"VClassifyOAABase", &VClassifyOAABase::create_component},
                    {"VShapeBase", &VShapeBase::create_component},
                    {"VProcrustes", &VProcrustes::create_component},
                    {"VDimRedBase", &create_member<VDimRedBase>},
                    {"VWordsBase", &create_member<VWordsBase>},
                    {"VSegmentDescriptorBase", &VSegmentDescriptorBase::create_component},
                    {"VSegmentBase", &VSegmentBase::create_component}}};
    return t;
}

}  // namespace

std::vector<VComponentFamily> VComponentFamilies()
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // The rows are copied while the lock is held, so the caller can walk the result without
    // locking; later registrations do not appear in it.
    return t.rows;
}

void VRegisterComponentFamily(const char* name, VComponentCreator creator)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (VComponentFamily& row : t.rows) {
        // Compares the characters rather than the pointers, so a name given from another literal
        // still finds its row. The row is updated in place and keeps its position in the order of
        // comparison.
        if (std::strcmp(row.name, name) == 0) {
            row.creator = creator;
            return;
        }
    }
    // Appending may move the rows in memory, so no pointer or reference to a row may be kept once
    // the lock is released.
    t.rows.push_back({name, creator});
}

// Works in two steps: the creator is looked up under the lock, then called without it. An unknown
// name and a listed family without a creator both leave the pointer null and end in the same null
// result.
std::unique_ptr<VPipelineComponentBase> VCreateComponent(const VString& family, const VString& sub_type)
{
    const std::string name = family.to_std_string();
    VComponentCreator creator = nullptr;
    {
        // The block ends the lock's life before the creator is called. std::mutex is not
        // recursive, so a nested VCreateComponent on the same thread would otherwise try to lock
        // it a second time and could hang.
        Table& t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        for (const VComponentFamily& row : t.rows) {
            if (name == row.name) {
                // Copying the function pointer out keeps the call below independent of the row,
                // which another thread may change or move as soon as the lock is released. A
                // creator withdrawn at that moment is still used for this one call.
                creator = row.creator;
                break;
            }
        }
    }
    // The creation runs outside the lock: a family may build members that
    // read nested component documents through this factory.
    if (creator == nullptr)
        return nullptr;
    return creator(sub_type);
}

}  // namespace TavikVisionLib
