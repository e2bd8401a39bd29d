/*
 * Gives the tone change its type, translated name and colour category, and creates the operation,
 * which receives this object; with no parameters to describe, the constructor has nothing to set
 * up.
 */
#include "operations/advanced/MetaSelectiveToneOp.h"

#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/core/operation/OpCategory.h"

MetaSelectiveToneOp::MetaSelectiveToneOp() = default;

MetaSelectiveToneOp::~MetaSelectiveToneOp() = default;

OpTypeId MetaSelectiveToneOp::inq_type_id() const
{
    return OpTypeIds::selective_tone;
}

QString MetaSelectiveToneOp::inq_name() const
{
    return QObject::tr("Selective Tone");
}

QStringList MetaSelectiveToneOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

PixelMapOperation* MetaSelectiveToneOp::create_operation()
{
    return new SelectiveToneOp(this);
}
