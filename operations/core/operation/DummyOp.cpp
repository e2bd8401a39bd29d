/*
 * Implements a pass-through operation and its kind. The kind reports no parameters and a hidden
 * category, and creates operations that point back to it. An operation's output is set up in
 * create_outputs, after which compute_area merely reports whether that output exists.
 */
#include "operations/core/operation/DummyOp.h"

#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

MetaDummyOp::MetaDummyOp(bool listed) : listed(listed) {}

const MetaParameter* MetaDummyOp::inq_parameter(int) const
{
    return nullptr;
}

OpTypeId MetaDummyOp::inq_type_id() const
{
    return OpTypeIds::dummy;
}

int MetaDummyOp::inq_secondary_id() const
{
    return -1;
}

QString MetaDummyOp::inq_name() const
{
    return QStringLiteral("Dummy");
}

QStringList MetaDummyOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::hidden)};
}

// This alone makes the kind fadable, as it has no parameters that could.
bool MetaDummyOp::passes_effect_mask() const
{
    return true;
}

bool MetaDummyOp::is_listed() const
{
    return listed;
}

PixelMapOperation* MetaDummyOp::create_operation()
{
    return new DummyOp(this);
}

DummyOp::DummyOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}

Parameter* DummyOp::inq_parameter(int)
{
    return nullptr;
}

bool DummyOp::has_effect()
{
    return false;
}

void DummyOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    // An output that already has the input's content is kept, so repeated calls do not replace it
    // needlessly.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out || !out->has_same_content(*in))
        set_output(0, new ZVirtualGeneralPixelMap(*in));
}

bool DummyOp::compute_area(int, int, const OutputAreaMap&)
{
    // The source fills the shared image; without it there is nothing.
    return inq_output(0) != nullptr;
}
