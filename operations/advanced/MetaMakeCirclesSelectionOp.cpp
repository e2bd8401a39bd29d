/*
 * Describes the circle selection to the registry. All 64 circles get their descriptors up front in
 * the constructor, whatever the number in use, so the parameter count and the indices stay fixed
 * while circles come and go. Lookup by index serves the three leading parameters directly and
 * works out the circle and member for the rest.
 */
#include "operations/advanced/MetaMakeCirclesSelectionOp.h"

#include "operations/advanced/MakeCirclesSelectionOp.h"
#include "operations/core/operation/OpCategory.h"

MetaMakeCirclesSelectionOp::MetaMakeCirclesSelectionOp()
    : name_meta(QStringLiteral("Name"), QStringLiteral("The name of the selection"), QString()),
      id_meta(QStringLiteral("id"), QStringLiteral("The id of the selection"), -1),
      n_circles_meta(QStringLiteral("n circles"), QStringLiteral("How many circles"), false, 0, 0, max_circles, 0)
{
    // The id names this net's own selection: another net's copy of the
    // values must not take it over.
    id_meta.set_copied_between_nets(false);
    // The operation sizes its own arrays from MakeCirclesSelectionInternal's max_circles, so that
    // constant and this one have to stay equal.
    for (int k = 0; k < max_circles; ++k) {
        // Centres are left unclamped: a circle may reach in from outside
        // the picture.
        MetaParameterPoint& centre = centre_meta[k];
        centre.name = QObject::tr("Center");
        centre.help = QObject::tr("Center of the selection circle");
        // The same k goes on the centre, radius and softness, which puts one circle's three
        // parameters in one group.
        centre.set_extra_value(k);

        MetaParameterPixels& radius = radius_meta[k];
        radius.name = QObject::tr("Radius");
        radius.help = QObject::tr("Radius of the selection circle");
        radius.set_values(false, 1.0f, 0.0f, 100.0f, 0.0f);
        radius.set_extra_value(k);

        MetaParameterTyped<float>& softness = softness_meta[k];
        softness.name = QObject::tr("Softness");
        softness.help = QObject::tr("How big the area to fade the circle");
        softness.set_values(false, 0.5f, 0.0f, 1.0f, 0.0f);
        // The slider covers 0.1 to 0.5, narrower than the 0 to 1 given to set_values.
        softness.slider_minimum = 0.1f;
        softness.slider_maximum = 0.5f;
        softness.set_extra_value(k);
    }
}

MetaMakeCirclesSelectionOp::~MetaMakeCirclesSelectionOp() = default;

const MetaParameter* MetaMakeCirclesSelectionOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &name_meta;
    case 1:
        return &id_meta;
    case 2:
        return &n_circles_meta;
    default:
        break;
    }
    int k = 0;
    int member = 0;
    // Negative indices and those from 195 up end here as null. The last valid one, 194, gives
    // circle 63 and member 2.
    if (!inq_circle_parameter(index, k, member))
        return nullptr;
    // Index 10, for example, gives k = 7 / 3 = 2 and member = 7 % 3 = 1, the radius of circle 2.
    // The member is a remainder of 3, so the default case can only be 2.
    switch (member) {
    case 0:
        return &centre_meta[k];
    case 1:
        return &radius_meta[k];
    default:
        return &softness_meta[k];
    }
}

OpTypeId MetaMakeCirclesSelectionOp::inq_type_id() const
{
    return OpTypeIds::make_circles_selection;
}

QString MetaMakeCirclesSelectionOp::inq_name() const
{
    return QObject::tr("Select Circles");
}

QStringList MetaMakeCirclesSelectionOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaMakeCirclesSelectionOp::create_operation()
{
    return new MakeCirclesSelectionOp(this);
}
