/*
 * Describes the texture direction operation to the registry: one scale descriptor, set up in the
 * constructor and lent out by pointer, and a factory for the operation itself.
 */
#include "operations/advanced/MetaDirectionFinderOp.h"

#include "operations/advanced/DirectionFinderOp.h"
#include "operations/core/operation/OpCategory.h"

// The descriptor is default constructed, so its values and texts are filled in here, before a
// caller can ask for it.
MetaDirectionFinderOp::MetaDirectionFinderOp()
{
    scale_meta.set_values(false, 0.5f, 0.0f, 1.0f, 0.0f);
    scale_meta.set_extra_value(-1);
    scale_meta.name = QObject::tr("Scale");
    scale_meta.help = QObject::tr("How much to scale the result");
}

MetaDirectionFinderOp::~MetaDirectionFinderOp() = default;

const MetaParameter* MetaDirectionFinderOp::inq_parameter(int index) const
{
    // Only index 0 exists, matching the header's count of 1; other indices give null.
    return index == 0 ? &scale_meta : nullptr;
}

OpTypeId MetaDirectionFinderOp::inq_type_id() const
{
    return OpTypeIds::direction_finder;
}

QString MetaDirectionFinderOp::inq_name() const
{
    return QObject::tr("Direction Finder");
}

QStringList MetaDirectionFinderOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDirectionFinderOp::inq_description() const
{
    // A fixed text, trailing blank included.
    return QStringLiteral("Creates two maps giving the direction in x and y of the texture at each point. ");
}

PixelMapOperation* MetaDirectionFinderOp::create_operation()
{
    return new DirectionFinderOp(this);
}
