/*
 * Describes the colour match between two pictures to the registry. The constructor builds two
 * selection choosers, three fades and three legacy amounts, and inq_parameter exposes the first
 * two kinds as one run of five indices. The operation is created with a pointer to this object,
 * through which it can reach the legacy amounts too.
 */
#include "operations/advanced/MetaHSVColourMatchOp.h"

#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/core/operation/OpCategory.h"

// Both arrays run brightness, hue, saturation. The position ties a fade to its texts here and to
// its index in inq_parameter, so the order must not change in one place alone.
MetaHSVColourMatchOp::MetaHSVColourMatchOp()
    : source_area_meta(QObject::tr("Copy colors from"), QObject::tr("Which area to copy colors from"), 1),
      target_area_meta(QObject::tr("Copy colors to"), QObject::tr("Which area to copy colors to"), 0),
      legacy_meta{{QString(), QString(), true, 0.0f, 0.0f, 1.0f, 1.0f},
                  {QString(), QString(), true, 0.0f, 0.0f, 1.0f, 1.0f},
                  {QString(), QString(), true, 0.0f, 0.0f, 1.0f, 1.0f}},
      fade_meta{{QObject::tr("Fade brightness"), QObject::tr("Reduce the change to brightness"), true, 1.0f, 0.0f,
                 1.0f, 0.0f},
                {QObject::tr("Fade hue"), QObject::tr("Reduce the change to the hue"), true, 1.0f, 0.0f, 1.0f, 0.0f},
                {QObject::tr("Fade saturation"), QObject::tr("Reduce the change to the saturation of the colours"),
                 true, 1.0f, 0.0f, 1.0f, 0.0f}}
{
    // The legacy amounts only carry old records into the Fades: they are
    // never offered among the controls. The brightness amount, the first
    // of them, is marked so.
    legacy_meta[HSVColourMatchOp::brightness].set_shown_in_controls(false);
}

MetaHSVColourMatchOp::~MetaHSVColourMatchOp() = default;

const MetaParameter* MetaHSVColourMatchOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &source_area_meta;
    case 1:
        return &target_area_meta;
    case 2:
    case 3:
    case 4:
        // Indices 2 to 4 become array places 0 to 2; index 3, for example, gives fade_meta[1], the
        // hue fade. The legacy amounts have no index at all.
        return &fade_meta[index - 2];
    default:
        return nullptr;
    }
}

OpTypeId MetaHSVColourMatchOp::inq_type_id() const
{
    return OpTypeIds::hsv_colour_match;
}

QString MetaHSVColourMatchOp::inq_name() const
{
    return QObject::tr("HSV Color Match");
}

QStringList MetaHSVColourMatchOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::histogram)};
}

PixelMapOperation* MetaHSVColourMatchOp::create_operation()
{
    return new HSVColourMatchOp(this);
}
