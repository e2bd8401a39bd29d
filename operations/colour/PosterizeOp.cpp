/*
 * Maps each channel value through a table of evenly spaced levels, blending with the input where a
 * mask is in use. create_outputs leads to create_kernel, which picks the 8 or 16 bit kernel for
 * input 0. compute_area then fills the table if needed, sets the mask flag and runs the kernel,
 * whose apply_to_region handles one region at a time. The table must be ready before the run,
 * since the regions only read it.
 */
#include "operations/colour/PosterizeOp.h"

#include "operations/colour/ColourTableLoops.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <cmath>

// ---- Kernel ------------------------------------------------------------------------------------

template <class T>
void PosterizeInternalTyped<T>::set_levels(int levels)
{
    constexpr int64_t N = PMOChannelTraits<T>::max_value;
    // n is the number of steps between levels, held to at least 1 because it divides below. With 4
    // levels in 8 bits, n is 3 and input 100 gives floor(300 / 255 + 0.5) = 1, so the table holds
    // 1 * 255 / 3 = 85. With 3 levels the middle one is 127.5, stored as 127.
    const int64_t n = levels < 2 ? 1 : static_cast<int64_t>(levels) - 1;
    for (int64_t i = 0; i <= N; ++i) {
        // Nearest level index, then that level's value truncated: the levels
        // are 0, N/n, 2N/n ... N.
        const double q = std::floor(static_cast<double>(i * n) / static_cast<double>(N) + 0.5);
        table[i] = static_cast<T>(q * static_cast<double>(N) / static_cast<double>(n));
    }
}

template <class T>
void PosterizeInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                ZGeneralPixelMap* const* output_maps,
                                                const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // Layout 3 is stored with four values per pixel and layout 1 with one. Maps that do not match
    // the layout and depth are left unwritten.
    const int bpp = (layout == 3 ? 4 : 1) * static_cast<int>(sizeof(T));
    if (!in || !out || (layout != 1 && layout != 3) || in->inq_bytes_per_pixel() != bpp ||
        out->inq_bytes_per_pixel() != bpp)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    // One curve serves every slot, so all channels are quantised alike.
    const colour_loops::ChannelTables<T> tables{table, table, table, table, table};
    // Without a mask there is no second rectangle to rely on, so the picture's own fills the
    // argument.
    colour_loops::map_band<T, false>(in, input_rects[0], mask, use_mask ? input_rects[1] : input_rects[0], out,
                                     output_position, layout, tables);
}

template class PosterizeInternalTyped<uint8_t>;
template class PosterizeInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaPosterizeOp::MetaPosterizeOp()
    : levels_meta(QObject::tr("Levels"), QObject::tr("The number of levels of brightness to quantize the image to"),
                  false, 4, 2, 256, 4)
{
}

const MetaParameter* MetaPosterizeOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &area_meta;
    case 1:
        return &levels_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaPosterizeOp::inq_type_id() const
{
    return OpTypeIds::posterize;
}

QString MetaPosterizeOp::inq_name() const
{
    return QObject::tr("Posterize");
}

QStringList MetaPosterizeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

PixelMapOperation* MetaPosterizeOp::create_operation()
{
    return new PosterizeOp(this);
}

PosterizeOp::PosterizeOp(MetaPosterizeOp* meta) : MaskedOneToOnePMO(meta), levels(1, &meta->levels_meta, this) {}

PosterizeOp::~PosterizeOp()
{
    delete kernel;
}

Parameter* PosterizeOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &area;
    case 1:
        return &levels;
    default:
        return nullptr;
    }
}

void PosterizeOp::create_outputs(int, PixelMapOperation*)
{
    make_output_like_input();
}

void PosterizeOp::create_kernel()
{
    // The pointer is cleared because no new kernel is made without an input picture; compute_area
    // then answers false, and the destructor does not delete the old one twice.
    delete kernel;
    kernel = nullptr;
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = create_typed_kernel<PosterizeInternal, PosterizeInternalTyped>(in->inq_depth(),
                                                                                 in->inq_n_colour_channels());
}

bool PosterizeOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    // A new kernel starts with a table of zeros, so it is filled even when Levels itself has not
    // changed.
    if (levels.has_changed(0) || !kernel->tables_ready) {
        kernel->set_levels(levels.read_value(0));
        kernel->tables_ready = true;
    }
    // Asked on every run, since the selection layer can go without a new kernel being made.
    kernel->use_mask = is_masked();
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}
