/*
 * Supplies what the keypoint detectors share: a one-layer image to detect on, positions taken from
 * the full keypoints, and creation from a type text. Both position queries end in the detector's
 * own inq_keypoints; the rectangle form runs the whole-image form on a cut-out and shifts the
 * results. Creation rests on one table of names and makers, which new_instance, inq_sub_types and
 * create_component share.
 */
#include "vision/framework/keypoints/VKeypointBase.h"

#include "vision/descriptors/keypoints/VKeypointFAST.h"
#include "vision/descriptors/keypoints/VKeypointGFTT.h"
#include "vision/descriptors/keypoints/VKeypointORB.h"
#include "vision/descriptors/keypoints/VKeypointRandom.h"
#include "vision/descriptors/keypoints/VKeypointSIFT.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VKeypointBase:: new instance -- proposed type is not valid\n";

template <class T>
std::unique_ptr<VKeypointBase> make()
{
    return std::make_unique<T>();
}

}  // namespace

VString VKeypointBase::inq_component_name() const { return VString("VKeypointBase"); }

const VArray* VKeypointBase::inq_grey_image(const VArray& image)
{
    if (!image.inq_is_image())
        return nullptr;
    if (image.inq_no_layers() == 1)
        return &image;
    // Each conversion overwrites the same member, so a pointer kept from an earlier colour image
    // then shows the newer one.
    grey_image = image.inq_rgb_to_gray();
    return &grey_image;
}

VPoint2DVec VKeypointBase::inq_keypoint_positions(const VArray& image)
{
    const std::vector<VKeypoint> keypoints = inq_keypoints(image);
    VPoint2DVec positions;
    positions.reserve(keypoints.size());
    for (const VKeypoint& k : keypoints)
        positions.emplace_back(k.position.x, k.position.y);
    return positions;
}

VPoint2DVec VKeypointBase::inq_keypoint_positions(const VArray& image, const VRect& rect)
{
    VPoint2DVec positions = inq_keypoint_positions(image.inq_data_in_rect(rect));
    // A keypoint found at (5, 7) in a cut-out whose corner is (100, 40) comes back as (105, 47).
    const VPoint2D corner = rect.inq_top_left();
    for (VPoint2D& p : positions)
        p.set(p.x + corner.x, p.y + corner.y);
    return positions;
}

VFamilyMembers<VKeypointBase>& VKeypointBase::members()
{
    // Built on the first call, so it does not depend on the order in which static objects
    // elsewhere are initialised. A new detector needs an entry in both lists: its class name, and
    // its lower-case key with the maker.
    static VFamilyMembers<VKeypointBase> table(
        {"VKeypointFAST", "VKeypointGFTT", "VKeypointORB", "VKeypointSIFT", "VKeypointRandom"},
        {{"vkeypointfast", &make<VKeypointFAST>},
         {"vkeypointgftt", &make<VKeypointGFTT>},
         {"vkeypointorb", &make<VKeypointORB>},
         {"vkeypointsift", &make<VKeypointSIFT>},
         {"vkeypointrandom", &make<VKeypointRandom>}});
    return table;
}

std::unique_ptr<VKeypointBase> VKeypointBase::new_instance(const VString& type)
{
    std::unique_ptr<VKeypointBase> made = members().create(type, invalid_report);
    // A listed detector that is not built yet cannot be made either: the
    // caller hears of it as of any other type the family cannot make.
    if (made == nullptr && type.inq_is_in(inq_sub_types()))
        VError(invalid_report);
    return made;
}

std::vector<VString> VKeypointBase::inq_sub_types() { return members().inq_listed(); }

std::unique_ptr<VPipelineComponentBase> VKeypointBase::create_component(const VString& type)
{
    return new_instance(type);
}

}  // namespace TavikVisionLib
