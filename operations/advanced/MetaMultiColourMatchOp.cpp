#include "operations/advanced/MetaMultiColourMatchOp.h"

#include "operations/advanced/colourmatch/MultiColourMatchOp.h"
#include "operations/core/operation/OpCategory.h"

MetaMultiColourMatchOp::MetaMultiColourMatchOp()
    : source_area_meta(QObject::tr("Copy colors from"), QObject::tr("Which area to copy colors from"), 1),
      target_area_meta(QObject::tr("Copy colors to"), QObject::tr("Which area to copy colors to"), 0),
      noise_reduction_meta(QObject::tr("Noise Reduction"), QObject::tr("How much to reduce noise"), false, 0.0f, 0.0f,
                           1.0f, 0.0f),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("How much to recolor"), true, 1.0f, 0.0f, 1.0f, 0.0f)
{
    // "Copy colors from" names a selection of the colour source, not of the
    // picture being edited, whose selections the controls offer: it is kept
    // out of the controls and chosen where the source is connected.
    source_area_meta.set_shown_in_controls(false);
}

MetaMultiColourMatchOp::~MetaMultiColourMatchOp() = default;

const MetaParameter* MetaMultiColourMatchOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &source_area_meta;
    case 1:
        return &target_area_meta;
    case 2:
        return &noise_reduction_meta;
    case 3:
        return &opacity_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaMultiColourMatchOp::inq_type_id() const
{
    return OpTypeIds::multi_colour_match;
}

QString MetaMultiColourMatchOp::inq_name() const
{
    return QObject::tr("Multi Color Match");
}

QStringList MetaMultiColourMatchOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::histogram)};
}

PixelMapOperation* MetaMultiColourMatchOp::create_operation()
{
    return new MultiColourMatchOp(this);
}
