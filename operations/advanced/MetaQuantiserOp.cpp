/*
 * Sets up the four parameters of the split and creates the operation that uses them. The
 * constructor gives the ranges and menu items, and create_operation passes this object to
 * QuantiserOp, which builds its own parameters on these members.
 */
#include "operations/advanced/MetaQuantiserOp.h"

#include "operations/advanced/QuantiserOp.h"
#include "operations/core/operation/OpCategory.h"

MetaQuantiserOp::MetaQuantiserOp()
    : separation_meta(QObject::tr("Method"), QObject::tr("How to separate out the areas."), 0),
      areas_meta(QObject::tr("Areas"), QObject::tr("How many areas to create"), false, 2, 2, 8, 0),
      area_tweak_meta(QObject::tr("Area Tweak"), QObject::tr("change the areas created"), false, 0.0f, 0.0f, 1.0f,
                      0.0f),
      output_meta(QObject::tr("Method"), QObject::tr("How the areas area output."), 0)
{
    // The single item is number 0, the one method for which the kernel counts a histogram and
    // finds limits.
    separation_meta.append_item(QObject::tr("By shade"));
    // The output styles are fixed texts.
    output_meta.append_item(QStringLiteral("White on Black"));
    // The place of an item is the mode number quantiser::mode_values switches on, so this is mode
    // 1: 0 inside the area, full scale outside. Moving an item needs the matching change there.
    output_meta.append_item(QStringLiteral("Black on White"));
    output_meta.append_item(QStringLiteral("White on Grey"));
    output_meta.append_item(QStringLiteral("Black on Grey"));
}

MetaQuantiserOp::~MetaQuantiserOp() = default;

// Uses the same order as QuantiserOp::inq_parameter; positions outside 0 to 3 give null.
const MetaParameter* MetaQuantiserOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &separation_meta;
    case 1:
        return &areas_meta;
    case 2:
        return &area_tweak_meta;
    case 3:
        return &output_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaQuantiserOp::inq_type_id() const
{
    return OpTypeIds::quantiser;
}

QString MetaQuantiserOp::inq_name() const
{
    return QObject::tr("Quantiser");
}

QStringList MetaQuantiserOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

QString MetaQuantiserOp::inq_description() const
{
    return QObject::tr("Splits an image into separate areas");
}

PixelMapOperation* MetaQuantiserOp::create_operation()
{
    return new QuantiserOp(this);
}
