/*
 * Gives the object removal its type, translated name and hidden category, and creates its
 * operation, which receives this object; with no parameters to describe, the constructor has
 * nothing to set up.
 */
#include "operations/advanced/MetaRemoveObjectOp.h"

#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/operation/OpCategory.h"

MetaRemoveObjectOp::MetaRemoveObjectOp() = default;

MetaRemoveObjectOp::~MetaRemoveObjectOp() = default;

OpTypeId MetaRemoveObjectOp::inq_type_id() const
{
    return OpTypeIds::remove_object;
}

QString MetaRemoveObjectOp::inq_name() const
{
    return QObject::tr("Remove Object");
}

QStringList MetaRemoveObjectOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::hidden)};
}

PixelMapOperation* MetaRemoveObjectOp::create_operation()
{
    return new RemoveObjectOp(this);
}
