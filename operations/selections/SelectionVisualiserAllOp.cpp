/*
 * Fades a colour picture towards grey and blends a colour over it for each drawn selection. The
 * operation presents the picture as input 0 and the masks as the inputs after it, while the kernel
 * holds the weights and a colour table in the same order as the masks. create_outputs makes the
 * kernel, notes which selection to skip and then fills the table. compute_area brings table and
 * mask count into line with the current selections before each run. 8-bit rows go through the AVX2
 * routine where possible, and the plain loop finishes them.
 */
#include "operations/selections/SelectionVisualiserAllOp.h"

#include "foundation/system/ZRandom.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "operations/selections/SelectionVisualiserAvx2.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

using namespace selection_ops;

namespace {

// Red, green, blue of the first twelve selections (8-bit values).
const int fixed_colours[12][3] = {{255, 79, 43},  {61, 255, 43},  {43, 114, 255}, {255, 43, 167},
                                  {227, 255, 89}, {89, 255, 241}, {200, 89, 255}, {255, 181, 128},
                                  {128, 255, 149}, {128, 138, 255}, {255, 128, 170}, {202, 255, 128}};

} // namespace

MetaSelectionVisualiserAllOp::MetaSelectionVisualiserAllOp()
    : selection_meta(QObject::tr("Selection"), QObject::tr("Which selection to highlight"), 0),
      opacity_meta(QObject::tr("Opacity"), QObject::tr("Fade the greyscaling"), true, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f,
                   0.0f),
      selection_opacity_meta(QObject::tr("Selection Opacity"), QObject::tr("Fade the selections"), true, 0.6f, 0.0f,
                             1.0f, 0.0f, 1.0f, 0.0f)
{
}

// The indices match those of SelectionVisualiserAllOp::inq_parameter; keep the two in step.
const MetaParameter* MetaSelectionVisualiserAllOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &selection_meta;
    case 1:
        return &opacity_meta;
    case 2:
        return &selection_opacity_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSelectionVisualiserAllOp::inq_type_id() const
{
    return OpTypeIds::selection_visualiser_all;
}

QStringList MetaSelectionVisualiserAllOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaSelectionVisualiserAllOp::create_operation()
{
    return new SelectionVisualiserAllOp(this);
}

// ---- Kernel -------------------------------------------------------------------------------------

template <class T>
void SelectionVisualiserAllInternalTyped<T>::set_selection_colours(int n, int highlighted, int s)
{
    constexpr bool wide = sizeof(T) == 2;
    table.assign(static_cast<size_t>(std::max(n, 0)), Entry{});
    // The table may have shrunk, and the mask loop indexes it by mask number, so the count must
    // not exceed the new size.
    n_masks = std::min(n_masks, static_cast<int>(table.size()));
    // Seed 1: the colours past the fixed ones are the same on every rebuild
    // and every run of the program.
    ZRandom random(1);
    // As a modulus this gives random channels from 0 to 254, or 0 to 65534 in 16 bits.
    const uint32_t modulus = wide ? 65535u : 255u;
    for (int i = 0; i < n; ++i) {
        Entry& e = table[static_cast<size_t>(i)];
        // The highlighted selection gets the full opacity and the others two thirds: with s = 153
        // that is 153 against 102. A highlighted index of -1 matches no entry, so all get the
        // lower one.
        e.alpha = i == highlighted ? s : (2 * s) / 3;
        if (i < 12) {
            // 257 maps the 8-bit range exactly onto the 16-bit one: 255 becomes 65535 and 79
            // becomes 20303.
            const int scale = wide ? 257 : 1;
            e.red = fixed_colours[i][0] * scale;
            e.green = fixed_colours[i][1] * scale;
            e.blue = fixed_colours[i][2] * scale;
        } else {
            // The draws run on from entry to entry, three each, so entry 12 keeps its colour
            // however many follow. Changing the order of these three lines would change the
            // colours.
            e.blue = static_cast<int>(random.next_uint32() % modulus);
            e.green = static_cast<int>(random.next_uint32() % modulus);
            e.red = static_cast<int>(random.next_uint32() % modulus);
        }
    }
}

template <class T>
QColor SelectionVisualiserAllInternalTyped<T>::inq_colour(int i) const
{
    if (i < 0 || i >= static_cast<int>(table.size()))
        return QColor();
    // Dividing by the top of the type's range makes a fixed colour read the same at both depths.
    const double top = sizeof(T) == 2 ? 65535.0 : 255.0;
    const Entry& e = table[static_cast<size_t>(i)];
    return QColor::fromRgbF(e.red / top, e.green / top, e.blue / top, 1.0);
}

template <class T>
void SelectionVisualiserAllInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                             const ZIntRect* input_rects,
                                                             ZGeneralPixelMap* const* output_maps,
                                                             const ZIntPoint& output_position, const ZIntPoint&, int)
{
    using Wide = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr Wide full = PMOChannelTraits<T>::max_value;
    const ZGeneralPixelMap* image = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    const int size = static_cast<int>(sizeof(T));
    // Picture and output must both have four channels of type T; otherwise the output is left
    // untouched.
    if (!image || !out || image->inq_bytes_per_pixel() != 4 * size || out->inq_bytes_per_pixel() != 4 * size)
        return;
    // Only masks the framework fetched for this run are read; a missing one
    // paints nothing.
    const int n = n_masks;
    std::vector<const T*> rows(static_cast<size_t>(n));
    const ZIntRect& ir = input_rects[0];
    // set_greyscale_weight makes the two weights add up to 256, which is why the sums below can be
    // shifted down by 8 without leaving the channel's range.
    const Wide cw = static_cast<Wide>(colour_weight);
    const Wide gw = static_cast<Wide>(grey_weight);
    // 8-bit pictures take eight pixels at a time where the processor can.
    std::vector<selection_avx2::ShownColour> colours;
    bool wide_rows = false;
    if constexpr (sizeof(T) == 1) {
        // The AVX2 routine multiplies in 16 bits, which holds only while weights lie in 0 to 256
        // and pairs of them total 256: the largest sum is then 255 x 256 = 65280. One table entry
        // out of range sends the whole run to the plain loop.
        wide_rows = selection_avx2::is_available() && colour_weight >= 0 && grey_weight >= 0 &&
                    colour_weight + grey_weight == 256;
        for (int k = 0; k < n && wide_rows; ++k) {
            const Entry& e = table[static_cast<size_t>(k)];
            wide_rows = e.alpha >= 0 && e.alpha <= 256 && e.blue >= 0 && e.blue <= 255 && e.green >= 0 &&
                        e.green <= 255 && e.red >= 0 && e.red <= 255;
            colours.push_back({e.blue, e.green, e.red, e.alpha});
        }
    }
    for (int y = 0; y < ir.inq_height(); ++y) {
        for (int k = 0; k < n; ++k) {
            // Mask k is input k + 1, because input 0 is the picture. Each mask has its own
            // rectangle, so the same y is counted from that rectangle's top. A mask of another
            // pixel size is treated as missing.
            const ZGeneralPixelMap* m = input_maps[k + 1];
            rows[static_cast<size_t>(k)] =
                m && m->inq_bytes_per_pixel() == size
                    ? reinterpret_cast<const T*>(m->inq_row(input_rects[k + 1].y0 + y)) + input_rects[k + 1].x0
                    : nullptr;
        }
        const T* s = reinterpret_cast<const T*>(image->inq_row(ir.y0 + y)) + 4 * ir.x0;
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * output_position.x;
        int x = 0;
        if constexpr (sizeof(T) == 1) {
            if (wide_rows) {
                // Returns how many pixels it has done, a multiple of eight: for a width of 20 that
                // is 16, and the loop below does the last four. The mask rows are indexed by x, so
                // just s and d move on.
                x = selection_avx2::show_all_row(s, rows.data(), colours.data(), n, d, ir.inq_width(),
                                                 colour_weight, grey_weight);
                s += 4 * x;
                d += 4 * x;
            }
        }
        for (; x < ir.inq_width(); ++x, s += 4, d += 4) {
            Wide b = s[0], g = s[1], r = s[2];
            // Weights of 1, 6 and 3 tenths for blue, green and red: 200, 100, 50 gives 950 / 10 =
            // 95. At a grey weight of 128, blue then becomes (200 x 128 + 95 x 128) >> 8 = 147.
            const Wide grey = (b + 6 * g + 3 * r) / 10;
            b = (b * cw + grey * gw) >> 8;
            g = (g * cw + grey * gw) >> 8;
            r = (r * cw + grey * gw) >> 8;
            for (int k = 0; k < n; ++k) {
                const T* row = rows[static_cast<size_t>(k)];
                // Outside a mask its colour weighs nothing (keep is 256).
                if (!row || row[x] == 0)
                    continue;
                const Entry& e = table[static_cast<size_t>(k)];
                // The mask value scales the entry's opacity: 128 of 255 at alpha 102 gives 51,
                // leaving a keep of 205. A blue of 95 under a table blue of 43 then becomes (95 x
                // 205 + 43 x 51) >> 8 = 84. Each mask blends over the result of those before it,
                // so where masks overlap their order matters.
                const Wide a = (static_cast<Wide>(row[x]) * static_cast<Wide>(e.alpha)) / full;
                const Wide keep = 256 - a;
                b = (b * keep + static_cast<Wide>(e.blue) * a) >> 8;
                g = (g * keep + static_cast<Wide>(e.green) * a) >> 8;
                r = (r * keep + static_cast<Wide>(e.red) * a) >> 8;
            }
            d[0] = static_cast<T>(b);
            d[1] = static_cast<T>(g);
            d[2] = static_cast<T>(r);
            d[3] = static_cast<T>(full);
        }
    }
}

template class SelectionVisualiserAllInternalTyped<uint8_t>;
template class SelectionVisualiserAllInternalTyped<uint16_t>;

// ---- Operation ----------------------------------------------------------------------------------

SelectionVisualiserAllOp::SelectionVisualiserAllOp(MetaSelectionVisualiserAllOp* meta)
    : PixelMapOperation(meta),
      selection(1, &meta->selection_meta, this),
      opacity(1, &meta->opacity_meta, this),
      selection_opacity(1, &meta->selection_opacity_meta, this)
{
}

SelectionVisualiserAllOp::~SelectionVisualiserAllOp()
{
    delete kernel;
}

// A selection's position in this list is its colour index, and one less than its input number.
// With ids 2, 5, 9 and 2 skipped, id 5 has colour 0 and is input 1. Callers that pair masks with
// colours must all use this list.
QList<int> SelectionVisualiserAllOp::inq_visualised_selections() const
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return {};
    QList<int> ids = in->inq_selection_ids();
    ids.removeAll(skipped_selection_id);
    return ids;
}

int SelectionVisualiserAllOp::inq_n_inputs() const
{
    return 1 + inq_visualised_selections().size();
}

PixelMapContainerBase* SelectionVisualiserAllOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    // The picture itself comes from the base class; higher numbers stand for masks, counted from
    // 1.
    if (input == 0)
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    const QList<int> ids = inq_visualised_selections();
    if (input < 1 || input > ids.size()) {
        covered.set_empty();
        return nullptr;
    }
    return selection_level_container(inq_input_map(0), ids[input - 1], level, covered);
}

Parameter* SelectionVisualiserAllOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &selection;
    case 1:
        return &opacity;
    case 2:
        return &selection_opacity;
    default:
        return nullptr;
    }
}

void SelectionVisualiserAllOp::apply_parameters()
{
    const QList<int> ids = inq_visualised_selections();
    const float grey = opacity.read_value(0);
    const int id = selection.read_value(0);
    const float s = selection_opacity.read_value(0);
    if (!kernel)
        return;
    // An opacity of 1 gives 256, a fully grey picture; 0 keeps the colours. indexOf gives -1 for a
    // skipped or absent id, so nothing is highlighted then.
    kernel->set_greyscale_weight(static_cast<int>(static_cast<double>(grey) * 256.0));
    kernel->set_selection_colours(ids.size(), ids.indexOf(id), static_cast<int>(static_cast<double>(s) * 256.0));
}

void SelectionVisualiserAllOp::handle_parameter_change(Parameter*)
{
    apply_parameters();
    // The weights and colours can affect the picture anywhere, so the whole output is invalidated.
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void SelectionVisualiserAllOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    // A changed mask alters the painted image in the same place, so the areas of drawn selections
    // are added to the image bounds. The skipped selection is left out because it is not painted.
    OutputAreaMap copy = changed;
    for (const auto& [id, r] : changed.inq_selection_areas())
        if (id != skipped_selection_id)
            copy.unite_bounds(r);
    PixelMapOperation::input_invalidated(input, level, copy);
}

void SelectionVisualiserAllOp::create_outputs(int, PixelMapOperation*)
{
    // Cleared before the input is checked, so that after an early return compute_area fails and
    // inq_selection_colour gives an invalid colour instead of using an old kernel.
    delete kernel;
    kernel = nullptr;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_colour_channels() != 3) {
        clear_output(0);
        return;
    }
    kernel = create_typed_kernel<SelectionVisualiserAllInternal, SelectionVisualiserAllInternalTyped>(
        in->inq_depth());
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 4, in->inq_depth(), in->inq_tag(),
                                              in));
    const QList<int> ids = in->inq_selection_ids();
    if (!ids.isEmpty())
        skipped_selection_id = ids.first();
    // Must come after the kernel is made and the skipped id is set, since the colour table is
    // built from the list without that id.
    handle_parameter_change(nullptr);
}

bool SelectionVisualiserAllOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    // The masks this run fetches are the input's selections now; the colour
    // table follows them when they changed since the last parameter change.
    const int n = inq_n_inputs() - 1;
    // Refilling the table has to precede set_n_masks, which clamps to the table's size and would
    // otherwise drop newly added masks.
    if (kernel->inq_n_colours() != n)
        apply_parameters();
    kernel->set_n_masks(n);
    if (requested.inq_bounds().is_empty())
        return true;
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}

void SelectionVisualiserAllOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    // Painting a pixel needs the masks at the same place, so the requested area is asked of each
    // drawn selection as well.
    if (inq_output(0) && !requested.inq_bounds().is_empty())
        for (int id : inq_visualised_selections())
            requested.unite(id, requested.inq_bounds());
    PixelMapOperation::map_input_area(input, level, requested);
}

QColor SelectionVisualiserAllOp::inq_selection_colour(int component_id) const
{
    if (!kernel)
        return QColor();
    // An id that is not drawn gives index -1, for which the kernel returns an invalid colour.
    return kernel->inq_colour(inq_visualised_selections().indexOf(component_id));
}
