/*
 * Describes the eight parameters of the relighting with their texts, defaults and limits, and
 * creates the operation that uses them. The constructor fills the parameter members once,
 * inq_parameter hands them out by position, and create_operation passes this object to the new
 * operation. The members, the switch and the count in the header have to change together.
 */
#include "operations/advanced/MetaOutdoorRenderOp.h"

#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/operation/OpCategory.h"

namespace {

// The two ends of the range of both light colours; the last component is 1 in each.
const ZF_Pixel black(0.0, 0.0, 0.0, 1.0);
const ZF_Pixel white(1.0, 1.0, 1.0, 1.0);

} // namespace

MetaOutdoorRenderOp::MetaOutdoorRenderOp()
    : depth_meta(tr("Depth/Cloud"), tr("Which depth or cloud selection to use"), 0),
      shadows_meta(tr("Shadows"), tr("Ambient color"), false, ZF_Pixel(0.15, 0.15, 0.25, 1.0), black, white, black),
      highlights_meta(tr("Highlights"), tr("Directional color"), false, ZF_Pixel(0.66, 0.57, 0.48, 1.0), black, white,
                      black),
      horizontal_meta(tr("Horizontal"), tr("Horizontal lighting direction"), false, 0.0f, -2.0f, 2.0f, 0.0f),
      vertical_meta(tr("Vertical"), tr("Vertical lighting direction"), false, 0.0f, -1.0f, 1.0f, 0.0f),
      shadow_scale_meta(tr("Shadow scale"), tr("Amount to scale lighting in shadows"), false, 0.5f, 0.0f, 1.0f, 0.0f),
      strength_meta(tr("Strength"), tr("Fade lighting in and out"), true, 0.0f, 0.0f, 1.0f, 0.0f),
      soften_meta(tr("Soften lighting"), tr("Select an areas that are soft"), 0)
{
}

MetaOutdoorRenderOp::~MetaOutdoorRenderOp() = default;

// Returns the address of a member, so the caller must not delete it. Positions run from 0 to 7;
// others, such as -1 or 8, give null.
const MetaParameter* MetaOutdoorRenderOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &depth_meta;
    case 1:
        return &shadows_meta;
    case 2:
        return &highlights_meta;
    case 3:
        return &horizontal_meta;
    case 4:
        return &vertical_meta;
    case 5:
        return &shadow_scale_meta;
    case 6:
        return &strength_meta;
    case 7:
        return &soften_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaOutdoorRenderOp::inq_type_id() const
{
    return OpTypeIds::outdoor_render;
}

QString MetaOutdoorRenderOp::inq_name() const
{
    // A fixed text, unlike the parameter texts, so translation does not change it.
    return QStringLiteral("Outdoor Render");
}

QStringList MetaOutdoorRenderOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::none)};
}

PixelMapOperation* MetaOutdoorRenderOp::create_operation()
{
    return new OutdoorRenderOp(this);
}
