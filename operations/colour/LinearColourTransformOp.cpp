/*
 * Connects the Area, three colour pickers and an opacity to the matrix kernel. The kernel is
 * chosen by the input's depth when the outputs are created, and its matrix is loaded afresh from
 * the parameters on each compute_area that has something to draw. Without a kernel compute_area
 * reports failure.
 */
#include "operations/colour/LinearColourTransformOp.h"

#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

namespace {

const char* const channel_names[3] = {QT_TRANSLATE_NOOP("QObject", "Red"), QT_TRANSLATE_NOOP("QObject", "Green"),
                                      QT_TRANSLATE_NOOP("QObject", "Blue")};

} // namespace

MetaLinearColourTransformOp::MetaLinearColourTransformOp()
    : opacity_meta(QObject::tr("Opacity"), QObject::tr("How much to change the picture."), true, 1.0f, 0.0f, 1.0f,
                   0.0f)
{
    // These defaults do more than fill the pickers: compute_area blends towards them according to
    // the opacity, so they must remain the identity matrix.
    const ZF_Pixel identity[3] = {ZF_Pixel(1, 0, 0, 1), ZF_Pixel(0, 1, 0, 1), ZF_Pixel(0, 0, 1, 1)};
    for (int k = 0; k < 3; ++k) {
        channel_meta[k].name = QObject::tr(channel_names[k]) + QObject::tr(" changes to");
        channel_meta[k].help = QString();
        channel_meta[k].set_values(identity[k], false, ZF_Pixel(0, 0, 0, 0), k);
    }
}

// The index order, area, red, green, blue, opacity, must match
// LinearColourTransformOp::inq_parameter and the count of 5 in the header.
const MetaParameter* MetaLinearColourTransformOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
    case 2:
    case 3:
        return &channel_meta[index - 1];
    case 4:
        return &opacity_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaLinearColourTransformOp::inq_type_id() const
{
    return OpTypeIds::linear_colour_transform;
}

QString MetaLinearColourTransformOp::inq_name() const
{
    return QObject::tr("Linear Color Transform");
}

QStringList MetaLinearColourTransformOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

QString MetaLinearColourTransformOp::inq_description() const
{
    return QStringLiteral("Play around with the colours to see what happens.");
}

PixelMapOperation* MetaLinearColourTransformOp::create_operation()
{
    return new LinearColourTransformOp(this);
}

LinearColourTransformOp::LinearColourTransformOp(MetaLinearColourTransformOp* meta)
    : MaskedOneToOnePMO(meta), opacity(1, &meta->opacity_meta, this)
{
    // Each picker is tied to its own meta entry, so channels[k], channel_meta[k] and the kernel's
    // input channel k share one numbering: 0 red, 1 green, 2 blue.
    for (int k = 0; k < 3; ++k)
        channels[k] = std::make_unique<ParameterTyped<ZF_Pixel>>(1, &meta->channel_meta[k], this);
}

LinearColourTransformOp::~LinearColourTransformOp() = default;

Parameter* LinearColourTransformOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
    case 2:
    case 3:
        return channels[index - 1].get();
    case 4:
        return &opacity;
    default:
        return nullptr;
    }
}

void LinearColourTransformOp::create_outputs(int, PixelMapOperation*)
{
    // make_output_like_input calls create_kernel itself. When there is no input it returns before
    // that, so the old kernel has to be dropped here or compute_area could still find it. Four
    // channels are asked for because the kernel accepts only four-component pixels.
    if (!make_output_like_input(4))
        kernel.reset();
}

void LinearColourTransformOp::create_kernel()
{
    // Dropped first, so that a missing input or a depth other than 0 (8-bit) and 1 (16-bit) leaves
    // no kernel of an earlier input behind.
    kernel.reset();
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    if (in->inq_depth() == 0)
        kernel = std::make_unique<LinearColourTransformInternal8>();
    else if (in->inq_depth() == 1)
        kernel = std::make_unique<LinearColourTransformInternal16>();
}

bool LinearColourTransformOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    // A request wholly outside the output counts as done, not as failed.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    const double o = opacity.read_value(0);
    for (int k = 0; k < 3; ++k) {
        // The opacity acts on the matrix, not on the finished pixels. Where a row ends up as the
        // identity colour its entries are N and two zeros, which returns that channel unchanged.
        const ZF_Pixel c = interpolate_colour(o, channels[k]->inq_meta()->inq_default(), channels[k]->read_value(0));
        kernel->set_channel_colour(k, static_cast<float>(c.red), static_cast<float>(c.green),
                                   static_cast<float>(c.blue));
    }
    // The result is dropped; is_masked looks the area up through inq_value, so this read stays
    // ahead of it.
    area.read_value(0);
    // The same test decides inq_n_inputs, so the kernel expects a mask exactly when a second input
    // is announced.
    kernel->set_use_mask(is_masked());
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}
