// VTopoBase: rounding of positions, the valid area and creation by name.
#include "vision/framework/features/VTopoBase.h"

#include "vision/framework/components/VFamilyCreation.h"

#include "vision/descriptors/dense/VTopoDaisy.h"
#include "vision/descriptors/dense/VTopoFilterBank.h"
#include "vision/descriptors/dense/VTopoMSDiff.h"
#include "vision/descriptors/dense/VTopoMSEdge.h"
#include "vision/descriptors/dense/VTopoPatch.h"
#include "vision/descriptors/dense/VTopoRgbXy.h"
#include "vision/descriptors/dense/VTopoSIFT.h"
#include "vision/descriptors/dense/VTopoSIFT2Scale.h"

#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/rect/VRect.h"

namespace TavikVisionLib {

namespace {

const char* const invalid_report = "VTopoBase::new_instance -- this type of object does not exist\n";

std::unique_ptr<VTopoBase> make_ms_diff()
{
    return std::make_unique<VTopoMSDiff>();
}

std::unique_ptr<VTopoBase> make_ms_edge()
{
    return std::make_unique<VTopoMSEdge>();
}

std::unique_ptr<VTopoBase> make_patch()
{
    return std::make_unique<VTopoPatch>();
}

std::unique_ptr<VTopoBase> make_rgb_xy()
{
    return std::make_unique<VTopoRgbXy>();
}

std::unique_ptr<VTopoBase> make_daisy()
{
    return std::make_unique<VTopoDaisy>();
}

std::unique_ptr<VTopoBase> make_filter_bank()
{
    return std::make_unique<VTopoFilterBank>();
}

std::unique_ptr<VTopoBase> make_sift()
{
    return std::make_unique<VTopoSIFT>();
}

std::unique_ptr<VTopoBase> make_sift_2scale()
{
    return std::make_unique<VTopoSIFT2Scale>();
}

// The makers are plain functions without arguments, so each member starts with the defaults of its
// own constructor. The same eight names stand in inq_sub_types with their class spelling, and a
// new member needs an entry in both.
const std::vector<VFamilyKey<VTopoBase>>& keys()
{
    static const std::vector<VFamilyKey<VTopoBase>> k = {
        {"vtopomsdiff", &make_ms_diff},         {"vtopomsedge", &make_ms_edge},
        {"vtopopatch", &make_patch},            {"vtoporgbxy", &make_rgb_xy},
        {"vtopodaisy", &make_daisy},            {"vtopofilterbank", &make_filter_bank},
        {"vtoposift", &make_sift},              {"vtoposift2scale", &make_sift_2scale},
    };
    return k;
}

}  // namespace

VArray VTopoBase::inq_descriptor(double x, double y) const
{
    // The rounded values select the integer form, which the member implements; with doubles this
    // function would call itself without end. Position (2.5, 7.4) reads column 3, row 7. No bounds
    // are tested here, so callers keep to inq_valid_rect.
    return inq_descriptor(VRound(x), VRound(y));
}

VRect VTopoBase::inq_valid_rect() const
{
    // Asks the virtual getters and not the fields, so a member that overrides the width or the
    // height changes the rectangle as well. Both fields start at 0, which gives an empty area
    // until a member sets them.
    return VRect(inq_valid_width(), inq_valid_height());
}

std::unique_ptr<VTopoBase> VTopoBase::new_instance(const VString& type)
{
    return VCreateFamilyMember(type, inq_sub_types(), keys(), invalid_report);
}

std::vector<VString> VTopoBase::inq_sub_types()
{
    return {"VTopoMSDiff", "VTopoMSEdge",     "VTopoPatch",      "VTopoRgbXy",
            "VTopoDaisy",  "VTopoFilterBank", "VTopoSIFT2Scale", "VTopoSIFT"};
}

}  // namespace TavikVisionLib
