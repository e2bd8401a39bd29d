/*
 * Defines the six points and the switch of the straightening, and creates the operation that works
 * with them. The constructor sets the starting lines, inq_parameter hands the members out by
 * position, and create_operation passes this object on.
 */
#include "operations/advanced/MetaStraightenOp.h"

#include "operations/advanced/StraightenOp.h"
#include "operations/core/operation/OpCategory.h"

namespace {

// The points keep the single-precision values of their fractions.
constexpr double f(float v)
{
    // 0.6f widens to about 0.600000024, not to the double 0.6, so a plain 0.6 would not compare
    // equal to these defaults. 0.0 and 1.0 are exact in both types and need no call.
    return static_cast<double>(v);
}

} // namespace

// The starting lines are already straight: the horizon runs from (0, 0.6) to (1, 0.6), and the
// verticals stand at x = 0.1 and x = 0.9, from y = 0.8 up to 0.2.
MetaStraightenOp::MetaStraightenOp()
    : horizon_left_meta(QObject::tr("Horizon Left"), QObject::tr("Left side of the horizon line"), false, 0.0,
                        f(0.6f)),
      horizon_right_meta(QObject::tr("Horizon Right"), QObject::tr("Right side of the horizon line"), false, 1.0,
                         f(0.6f)),
      left_bottom_meta(QObject::tr("Left Vertical Bottom"), QObject::tr("Bottom of the left vertical line"), false,
                       f(0.1f), f(0.8f)),
      left_top_meta(QObject::tr("Left Vertical Top"), QObject::tr("Top of the left vertical line"), false, f(0.1f),
                    f(0.2f)),
      right_bottom_meta(QObject::tr("Right Vertical Bottom"), QObject::tr("Bottom of the right vertical line"), false,
                        f(0.9f), f(0.8f)),
      right_top_meta(QObject::tr("Right Vertical Top"), QObject::tr("Top of the right vertical line"), false, f(0.9f),
                     f(0.2f)),
      active_meta(QObject::tr("Active"), QObject::tr("Active"), true, false, false)
{
}

MetaStraightenOp::~MetaStraightenOp() = default;

const MetaParameter* MetaStraightenOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &horizon_left_meta;
    case 1:
        return &horizon_right_meta;
    case 2:
        return &left_bottom_meta;
    case 3:
        return &left_top_meta;
    case 4:
        return &right_bottom_meta;
    case 5:
        return &right_top_meta;
    default:
        // The result is never null, so a caller must stop at inq_n_parameters rather than ask
        // until null comes back.
        return &active_meta;
    }
}

OpTypeId MetaStraightenOp::inq_type_id() const
{
    return OpTypeIds::straighten;
}

QString MetaStraightenOp::inq_name() const
{
    return QStringLiteral("Straighten");
}

QStringList MetaStraightenOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::transformation)};
}

PixelMapOperation* MetaStraightenOp::create_operation()
{
    return new StraightenOp(this);
}
