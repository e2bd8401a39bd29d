/*
 * Mixes a picture with a view of one of its selections. The operation owns a kernel matched to the
 * picture's depth and to the channel layouts of picture and selection, and create_outputs()
 * replaces it when another selection is chosen. A request arrives in compute_area(), which runs
 * the kernel; apply_to_region() then uses the type, the layout and the two weights to pick a row
 * loop compiled for them. The dashed edge looks at neighbouring mask pixels, so map_input_area()
 * asks for a border of one pixel and expand_request() takes it off again.
 */
#include "operations/selections/SelectionVisualiserOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "operations/selections/SelectionVisualiserAvx2.h"
#include "operations/selections/SelectionVisualiserRows.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

using namespace selection_ops;

MetaSelectionVisualiserOp::MetaSelectionVisualiserOp()
    : opacity_meta(QObject::tr("Opacity"), QObject::tr("How opaque is the selection"), true, 1.0f, 0.0f, 1.0f, 0.0f,
                   1.0f, 0.0f),
      type_meta(QObject::tr("Visualisation type"), QObject::tr("How to show the mask"), 0),
      selection_meta(QObject::tr("Selection"), QObject::tr("Which selection to visualise"), 0)
{
    // The entries stand in the order of the VisualisationType constants, because the chosen index
    // goes to the kernel as its type: index 3, the fourth entry, is black_background. The strings
    // are marked for translation here and translated in the loop.
    for (const char* item : {QT_TRANSLATE_NOOP("QObject", "Red overlay"), QT_TRANSLATE_NOOP("QObject", "Green overlay"),
                             QT_TRANSLATE_NOOP("QObject", "Blue overlay"),
                             QT_TRANSLATE_NOOP("QObject", "Black background"),
                             QT_TRANSLATE_NOOP("QObject", "White background"),
                             QT_TRANSLATE_NOOP("QObject", "Only mask shown"), QT_TRANSLATE_NOOP("QObject", "Dashed edge")})
        type_meta.append_item(QObject::tr(item));
}

// Indices must match SelectionVisualiserOp::inq_parameter() and stay below inq_n_parameters(); an
// index outside 0 .. 2 gives null.
const MetaParameter* MetaSelectionVisualiserOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &opacity_meta;
    case 1:
        return &type_meta;
    case 2:
        return &selection_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSelectionVisualiserOp::inq_type_id() const
{
    return OpTypeIds::selection_visualiser;
}

QStringList MetaSelectionVisualiserOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::hidden)};
}

PixelMapOperation* MetaSelectionVisualiserOp::create_operation()
{
    return new SelectionVisualiserOp(this);
}

// ---- Kernel -------------------------------------------------------------------------------------

void SelectionVisualiserInternal::set_opacity(float x)
{
    // Both weights are cut down to whole numbers, so they may add up to 255 instead of 256.
    // Opacity 0.5 gives 128 and 128; 0.3 gives 179 (from 179.2) and 76 (from 76.8). The sum does
    // not pass 256 for an opacity in 0 .. 1, which the 16-bit path in show() relies on.
    image_weight = static_cast<int>((1.0 - static_cast<double>(x)) * 256.0);
    overlay_weight = static_cast<int>(static_cast<double>(x) * 256.0);
}

// The two codes are packed into one number that show_layout() can switch on: a colour picture
// under a grey selection is 256 x 3 + 1 = 769, both grey is 257.
template <class T>
SelectionVisualiserInternalTyped<T>::SelectionVisualiserInternalTyped(int image_code, int selection_code,
                                                                      float opacity)
    : layout(256 * image_code + selection_code)
{
    set_opacity(opacity);
}

namespace {

// The rows of the first six types for one layout (256 x image code + mask
// code). The usual case, an 8-bit colour picture under a grey selection
// with the weights of an opacity in 0..1, goes through AVX2 where the
// processor has it; the rows come out the same either way.
template <class T, int Type, int Layout, class W>
void show_rows(const ZGeneralPixelMap* image, const ZIntRect& ir, const ZGeneralPixelMap* mask,
               const ZIntRect& mr, ZGeneralPixelMap* out, const ZIntPoint& op, W wi, W wo)
{
    constexpr W full = PMOChannelTraits<T>::max_value;
    constexpr int image_step = Layout >> 8 == 3 ? 4 : 1;
    constexpr int mask_step = (Layout & 255) == 3 ? 4 : 1;
    // The output has one channel when picture and mask both have one, and four otherwise;
    // create_outputs() makes its map by the same rule.
    constexpr int out_step = Layout == 257 ? 1 : 4;
    constexpr bool usual = sizeof(T) == 1 && Layout == 769 && std::is_same_v<W, uint16_t>;
    bool avx2 = false;
    // Asked once before the loop, since neither answer changes from row to row. Whether the rows
    // overlap depends on their addresses, so is_clear() is asked inside the loop.
    if constexpr (usual)
        avx2 = selection_avx2::is_available() && selection_avx2::takes_weights(wi, wo);
    const int w = ir.inq_width();
    for (int y = 0; y < ir.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(image->inq_row(ir.y0 + y)) + image_step * ir.x0;
        const T* m = reinterpret_cast<const T*>(mask->inq_row(mr.y0 + y)) + mask_step * mr.x0;
        T* d = reinterpret_cast<T*>(out->inq_row(op.y + y)) + out_step * op.x;
        if constexpr (usual) {
            // A row whose output overlaps its inputs in a way is_clear() rejects falls through to
            // the plain loop, which builds its pixels in a buffer before it copies them out.
            if (avx2 && selection_avx2::is_clear(s, m, d, w)) {
                selection_avx2::show_row(Type, s, m, d, w, wi, wo);
                continue;
            }
        }
        selection_rows::show_row<T, Type, Layout, W>(s, m, d, w, wi, wo, full);
    }
}

// Turns the run-time layout into a template argument, so that the channel steps in the row loops
// are constants. Another layout value writes nothing.
template <class T, int Type, class W>
void show_layout(int layout, const ZGeneralPixelMap* image, const ZIntRect& ir, const ZGeneralPixelMap* mask,
                 const ZIntRect& mr, ZGeneralPixelMap* out, const ZIntPoint& op, W wi, W wo)
{
    switch (layout) {
    case 771:
        return show_rows<T, Type, 771, W>(image, ir, mask, mr, out, op, wi, wo);
    case 769:
        return show_rows<T, Type, 769, W>(image, ir, mask, mr, out, op, wi, wo);
    case 259:
        return show_rows<T, Type, 259, W>(image, ir, mask, mr, out, op, wi, wo);
    case 257:
        return show_rows<T, Type, 257, W>(image, ir, mask, mr, out, op, wi, wo);
    default:
        return;
    }
}

} // namespace

// Picks the narrowest arithmetic that holds the sums, then the layout. In 16 bits the largest
// product is 255 x 255 = 65025 and the largest mix 255 x 256 = 65280. An opacity of 2 would give
// weights of -256 and 512 and take the 32-bit branch for 8-bit pictures; 16-bit pictures use 64
// bits.
template <class T>
template <int Type>
void SelectionVisualiserInternalTyped<T>::show(const ZGeneralPixelMap* image, const ZIntRect& ir,
                                               const ZGeneralPixelMap* mask, const ZIntRect& mr,
                                               ZGeneralPixelMap* out, const ZIntPoint& op) const
{
    // 8-bit values with weights of the usual size stay far inside 32 bits
    // (a view value times a weight, plus a channel times the other); 16-bit
    // products (c x m) and unusual weights take 64 bits.
    constexpr int64_t small_weight = 1 << 16;
    // 8-bit values with weights that add up to at most 256 (any opacity in
    // 0..1) keep every sum below 2^16: the same arithmetic, held in 16-bit
    // lanes, which the vectoriser packs twice as densely.
    if (sizeof(T) == 1 && image_weight >= 0 && overlay_weight >= 0 &&
        static_cast<int64_t>(image_weight) + overlay_weight <= 256)
        show_layout<T, Type, uint16_t>(layout, image, ir, mask, mr, out, op, static_cast<uint16_t>(image_weight),
                                       static_cast<uint16_t>(overlay_weight));
    else if (sizeof(T) == 1 && std::abs(static_cast<int64_t>(image_weight)) <= small_weight &&
        std::abs(static_cast<int64_t>(overlay_weight)) <= small_weight)
        show_layout<T, Type, int32_t>(layout, image, ir, mask, mr, out, op, image_weight, overlay_weight);
    else
        show_layout<T, Type, int64_t>(layout, image, ir, mask, mr, out, op, image_weight, overlay_weight);
}

// Draws a black and white line on the selected pixels that touch an unselected one and copies the
// picture elsewhere. The two weights play no part, so opacity does not change this view.
// Neighbours are looked up in the whole mask map, not just in mr, which is why map_input_area()
// asks for a border.
template <class T>
void SelectionVisualiserInternalTyped<T>::show_dashed_edge(const ZGeneralPixelMap* image, const ZIntRect& ir,
                                                           const ZGeneralPixelMap* mask, const ZIntRect& mr,
                                                           ZGeneralPixelMap* out, const ZIntPoint& op,
                                                           const ZIntPoint& lp) const
{
    if (layout != 769)
        return;
    constexpr T full = static_cast<T>(PMOChannelTraits<T>::max_value);
    // The top bit of a channel, 128 or 32768. Testing it with & is the same as asking whether the
    // mask value is at least half.
    constexpr T half = static_cast<T>(full / 2 + 1);
    const int mh = mask->inq_height();
    const int mw = mask->inq_width();
    const int w = ir.inq_width();
    // Does no range check: callers keep row and col, and the neighbours they ask about, inside the
    // mask.
    const auto inside = [&](int row, int col) {
        return (reinterpret_cast<const T*>(mask->inq_row(row))[col] & half) != 0;
    };
    for (int y = 0; y < ir.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(image->inq_row(ir.y0 + y)) + 4 * ir.x0;
        T* d = reinterpret_cast<T*>(out->inq_row(op.y + y)) + 4 * op.x;
        // The first and last rows take their inner neighbours' marks.
        const int row = mh < 3 ? -1 : std::clamp(mr.y0 + y, 1, mh - 2);
        for (int x = 0; x < w; ++x) {
            const int col = mr.x0 + x;
            bool edge = false;
            // An edge pixel is itself inside and has at least one of its four direct neighbours
            // outside. The first and last columns are left out because they lack a neighbour on
            // one side; a mask under three rows high has row -1 and so no edge at all.
            if (row >= 0 && col > 0 && col < mw - 1 && inside(row, col))
                edge = !inside(row, col - 1) || !inside(row, col + 1) || !inside(row - 1, col) ||
                       !inside(row + 1, col);
            if (edge) {
                // The sum of both coordinates makes diagonal dashes eight pixels long: sums 0 .. 7
                // are black, 8 .. 15 white, and so on. Counting from lp instead of from the
                // region's own corner lets the dashes run on across neighbouring regions.
                const T v = ((lp.x + x + lp.y + y) & 8) ? full : T(0);
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
            } else {
                d[4 * x] = s[4 * x];
                d[4 * x + 1] = s[4 * x + 1];
                d[4 * x + 2] = s[4 * x + 2];
            }
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
}

// Input 0 is the picture and input 1 the selection, as inq_input_pixel_map() supplies them. The
// switch makes the type a template argument, so the row loops hold no test for it; an unknown type
// writes nothing.
template <class T>
void SelectionVisualiserInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                          const ZIntRect* input_rects,
                                                          ZGeneralPixelMap* const* output_maps,
                                                          const ZIntPoint& output_position,
                                                          const ZIntPoint& level_position, int)
{
    const ZGeneralPixelMap* image = input_maps[0];
    const ZGeneralPixelMap* mask = input_maps[1];
    ZGeneralPixelMap* out = output_maps[0];
    if (!image || !mask || !out)
        return;
    const int size = static_cast<int>(sizeof(T));
    // The row loops step by the layout's channel counts without looking at the maps, so maps of
    // another pixel size must be turned away here or the loops would run past the rows.
    if (image->inq_bytes_per_pixel() != ((layout >> 8) == 3 ? 4 : 1) * size ||
        mask->inq_bytes_per_pixel() != ((layout & 255) == 3 ? 4 : 1) * size ||
        out->inq_bytes_per_pixel() != (layout == 257 ? 1 : 4) * size)
        return;
    const ZIntRect& ir = input_rects[0];
    const ZIntRect& mr = input_rects[1];
    switch (type) {
    case VisualisationType::red_overlay:
        return show<VisualisationType::red_overlay>(image, ir, mask, mr, out, output_position);
    case VisualisationType::green_overlay:
        return show<VisualisationType::green_overlay>(image, ir, mask, mr, out, output_position);
    case VisualisationType::blue_overlay:
        return show<VisualisationType::blue_overlay>(image, ir, mask, mr, out, output_position);
    case VisualisationType::black_background:
        return show<VisualisationType::black_background>(image, ir, mask, mr, out, output_position);
    case VisualisationType::white_background:
        return show<VisualisationType::white_background>(image, ir, mask, mr, out, output_position);
    case VisualisationType::only_mask:
        return show<VisualisationType::only_mask>(image, ir, mask, mr, out, output_position);
    case VisualisationType::dashed_edge:
        return show_dashed_edge(image, ir, mask, mr, out, output_position, level_position);
    default:
        return;
    }
}

// The template's methods are defined in this source file, so the two depths are instantiated here
// for other users of the header.
template class SelectionVisualiserInternalTyped<uint8_t>;
template class SelectionVisualiserInternalTyped<uint16_t>;

// ---- Operation ----------------------------------------------------------------------------------

SelectionVisualiserOp::SelectionVisualiserOp(MetaSelectionVisualiserOp* meta)
    : PixelMapOperation(meta),
      opacity(1, &meta->opacity_meta, this),
      type(1, &meta->type_meta, this),
      selection(1, &meta->selection_meta, this)
{
}

SelectionVisualiserOp::~SelectionVisualiserOp()
{
    delete kernel;
}

// Same order as in MetaSelectionVisualiserOp::inq_parameter().
Parameter* SelectionVisualiserOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &opacity;
    case 1:
        return &type;
    case 2:
        return &selection;
    default:
        return nullptr;
    }
}

// The operation has two kernel inputs but one source: the selection is a layer of the picture at
// input 0, so input 1 is also looked up in inq_input_map(0). Another index gives null and an empty
// covered area.
PixelMapContainerBase* SelectionVisualiserOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input == 0)
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    if (input == 1)
        return selection_level_container(inq_input_map(0), selection.inq_value(), level, covered);
    covered.set_empty();
    return nullptr;
}

void SelectionVisualiserOp::invalidate_whole()
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

// A new selection rebuilds kernel and output, since both depend on its channel count. Opacity and
// type keep the kernel and just set its fields, so the next compute_area() shows them.
void SelectionVisualiserOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == &selection) {
        // Another selection may have another channel layout.
        create_outputs(0, nullptr);
        invalidate_whole();
        return;
    }
    if (!inq_output(0) || !kernel)
        return;
    invalidate_whole();
    if (opacity.has_changed(0))
        kernel->set_opacity(opacity.read_value(0));
    kernel->set_type(type.read_value(0));
}

// The output shows the selection as picture colours, so a change of the chosen selection has to
// count as a change of the picture bounds as well. map_input_area() then adds the border, because
// a changed mask pixel can alter the dashed edge beside it.
void SelectionVisualiserOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    OutputAreaMap copy = changed;
    if (changed.has_selection(selection.inq_value()))
        copy.unite_bounds(changed.inq_selection_area(selection.inq_value(), ZIntRect()));
    // map_input_area() takes its level by reference, so it gets a variable of its own; at level 0
    // the border is 1 pixel.
    int grown_level = 0;
    map_input_area(input, grown_level, copy);
    PixelMapOperation::input_invalidated(input, level, copy);
}

// Rebuilds kernel and output for the present picture and selection. The old kernel goes first and
// the pointer is cleared, so the early return leaves null, which compute_area() and
// handle_parameter_change() test for. Without a picture, or with selection id 0 or an id the
// picture lacks, the output is cleared.
void SelectionVisualiserOp::create_outputs(int, PixelMapOperation*)
{
    delete kernel;
    kernel = nullptr;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int id = selection.inq_value();
    ZVirtualGeneralPixelMapComponent* layer = in && id != 0 ? in->inq_selection(id) : nullptr;
    if (!layer) {
        clear_output(0);
        return;
    }
    const int image_code = in->inq_n_colour_channels() == 3 ? 3 : 1;
    const int selection_code = layer->inq_n_channels() == 4 ? 3 : 1;
    kernel = create_typed_kernel<SelectionVisualiserInternal, SelectionVisualiserInternalTyped>(
        in->inq_depth(), image_code, selection_code, opacity.inq_value());
    if (kernel) {
        kernel->set_opacity(opacity.read_value(0));
        kernel->set_type(type.read_value(0));
    }
    // Must agree with out_step in show_rows() and with the size check in apply_to_region(): a
    // colour picture or a four-channel selection needs four channels.
    const int channels = image_code == 3 || selection_code == 3 ? 4 : 1;
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), channels, in->inq_depth(),
                                              in->inq_tag(), in));
}

// Without a kernel the request fails; an empty request succeeds with nothing to do.
bool SelectionVisualiserOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    if (requested.inq_bounds().is_empty())
        return true;
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}

// Areas are in full-size pixels, so one pixel of the level is 1 << level of them: at level 3 a
// request for 96 .. 160 needs the selection over 88 .. 168. The grown area is clipped to the
// picture and added under the selection's id.
void SelectionVisualiserOp::map_input_area(int input, int& level, OutputAreaMap& requested)
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0)) {
        // One pixel of the level around: the dashed edge looks at neighbours.
        ZIntRect r = requested.inq_bounds();
        if (!r.is_empty()) {
            r.inflate(1 << level);
            r.intersect(out->inq_rect());
            requested.unite(selection.inq_value(), r);
        }
    }
    PixelMapOperation::map_input_area(input, level, requested);
}

// Undoes the border of map_input_area(): a pixel can be finished when its neighbours are there
// too, so the area shrinks by one pixel of the level. At level 3, 88 .. 168 becomes 96 .. 160
// again. A side on the picture's border stays, because nothing lies beyond it to wait for.
void SelectionVisualiserOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out || rect.is_empty())
        return;
    const int b = 1 << level;
    if (rect.x0 != 0)
        rect.x0 += b;
    if (rect.y0 != 0)
        rect.y0 += b;
    if (rect.x1 != out->inq_width())
        rect.x1 -= b;
    if (rect.y1 != out->inq_height())
        rect.y1 -= b;
    rect.intersect(out->inq_rect());
}
