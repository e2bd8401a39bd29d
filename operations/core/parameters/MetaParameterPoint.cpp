/*
 * Stores the flag and default point as given; the coordinates are not limited to 0..1.
 */
#include "operations/core/parameters/MetaParameterPoint.h"

MetaParameterPoint::MetaParameterPoint(const QString& name, const QString& help, bool flag, double x, double y)
    : MetaParameter(name, help), flag(flag), default_x(x), default_y(y)
{
}

MetaParameterPoint::~MetaParameterPoint() = default;
