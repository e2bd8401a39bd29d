/*
 * Describes the noise remover to the registry and makes its operations. The constructor fills five
 * parameter descriptors held as members, and inq_parameter hands out pointers to them by index, so
 * those pointers are good only while this object lives. No pixel is touched here; that work
 * belongs to the operation create_operation returns.
 */
#include "operations/advanced/MetaDeNoiserOp.h"

#include "operations/advanced/denoise/DeNoiserOp.h"
#include "operations/core/operation/OpCategory.h"

MetaDeNoiserOp::MetaDeNoiserOp()
    : search_radius_meta(QObject::tr("Search Radius"),
                         QObject::tr("In pixels.  Increase for higher quality but lower speed."), false, 3, 1, 20, 1,
                         15, 0),
      filter_size_meta(QObject::tr("Filter Size"),
                       QObject::tr("In pixels.  Increase for higher quality but lower speed."), false, 4, 1, 20, 1, 15,
                       0),
      luminance_meta(QObject::tr("Luminance Smooth"), QObject::tr("Amount of noise reduction"), false, 0.15f, 0.0f,
                     0.5f, 0.0f),
      chrominance_meta(QObject::tr("Chrominance Smooth"), QObject::tr("Amount of color noise reduction"), false,
                       0.6f, 0.0f, 1.0f, 0.0f),
      falloff_meta(QObject::tr("Falloff"), QObject::tr("adjust according to image detail"), false, 1.0f, 0.1f, 4.0f,
                   0.5f, 2.0f, 0.0f)
{
    set_time_per_pixel(0.001f);
}

MetaDeNoiserOp::~MetaDeNoiserOp() = default;

// Indices 0 to 4 follow the order of the members; any other index, a negative one included, gives
// null. The cases must agree with the count of 5 in the header: a new parameter needs both a case
// here and a higher count.
const MetaParameter* MetaDeNoiserOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &search_radius_meta;
    case 1:
        return &filter_size_meta;
    case 2:
        return &luminance_meta;
    case 3:
        return &chrominance_meta;
    case 4:
        return &falloff_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaDeNoiserOp::inq_type_id() const
{
    return OpTypeIds::de_noiser;
}

QString MetaDeNoiserOp::inq_name() const
{
    return QObject::tr("De Noiser");
}

QStringList MetaDeNoiserOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaDeNoiserOp::inq_description() const
{
    // A fixed text, trailing blank included.
    return QStringLiteral("Removes Noise from the target image. ");
}

// Each call makes a separate operation, and nothing here keeps the pointer.
PixelMapOperation* MetaDeNoiserOp::create_operation()
{
    return new DeNoiserOp(this);
}
