/*
 * Connects the relighting kernel to the operation net: it decides whether there is an output at
 * all, supplies the kernel's inputs from three maps and two of the photo's selections, and loads
 * the lighting before each run. The kernel and the output are made together in create_outputs and
 * are both absent when the inputs do not fit, so compute_area tests for both. A render first has
 * its areas translated by map_input_area; compute_area then sets the modes, the size and the
 * lighting before it starts the workers. Changes travel the other way, through input_invalidated
 * and handle_parameter_change, to the output.
 */
#include "operations/advanced/relight/OutdoorRenderOp.h"

#include "operations/advanced/MetaOutdoorRenderOp.h"
#include "operations/advanced/relight/OutdoorRenderInternal.h"
#include "operations/colour/AreaSelectionSupport.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/AreaSelection.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

OutdoorRenderOp::OutdoorRenderOp(MetaOutdoorRenderOp* meta)
    : PixelMapOperation(meta),
      depth(1, &meta->depth_meta, this),
      shadows(1, &meta->shadows_meta, this),
      highlights(1, &meta->highlights_meta, this),
      horizontal(1, &meta->horizontal_meta, this),
      vertical(1, &meta->vertical_meta, this),
      shadow_scale(1, &meta->shadow_scale_meta, this),
      strength(1, &meta->strength_meta, this),
      soften(1, &meta->soften_meta, this)
{
}

OutdoorRenderOp::~OutdoorRenderOp()
{
    kernel.reset();
}

Parameter* OutdoorRenderOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &depth;
    case 1:
        return &shadows;
    case 2:
        return &highlights;
    case 3:
        return &horizontal;
    case 4:
        return &vertical;
    case 5:
        return &shadow_scale;
    case 6:
        return &strength;
    case 7:
        return &soften;
    default:
        return nullptr;
    }
}

PixelMapContainerBase* OutdoorRenderOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    switch (input) {
    case image_input:
    case normals_input:
        return PixelMapOperation::inq_input_pixel_map(input, level, covered);
    case layer_input:
        // Depth and soften layers are selections of the photo, so both come from map 0; only the
        // parameter holding the id differs.
        return colour_area::selection_container(inq_input_map(0), depth.inq_value(), level, covered);
    case texture_input:
        // Exactly 0 switches the shadows off; the texture is then not even
        // fetched.
        if (shadow_scale.inq_value() != 0.0f)
            if (ZVirtualGeneralPixelMap* texture = inq_input_map(2))
                return texture->inq_level_container(0, covered, colour_area::input_slot);
        break;
    case soften_input:
        return colour_area::selection_container(inq_input_map(0), soften.inq_value(), level, covered);
    default:
        break;
    }
    // Reached for a missing texture, a shadow scale of 0 and unknown inputs; the empty rectangle
    // and the null go together.
    covered.set_empty();
    return nullptr;
}

void OutdoorRenderOp::handle_parameter_change(Parameter* parameter)
{
    // The depth id is part of the test in create_outputs, so a new id can make the output appear
    // or vanish. The other parameters are read again by every compute_area and need only the
    // invalidation below.
    if (parameter == &depth && has_effect())
        create_outputs(0, nullptr);
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void OutdoorRenderOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    if (input == 0) {
        // An edit of the depth or soften layer changes relit pixels even where the photo itself
        // did not change, so the area grows by the changed part of each layer in use. Id 0 means
        // that no selection is chosen.
        OutputAreaMap grown = area;
        for (int id : {depth.inq_value(), soften.inq_value()})
            if (id != 0 && area.has_selection(id))
                grown.unite_bounds(area.inq_selection_area(id, ZIntRect()));
        PixelMapOperation::input_invalidated(input, level, grown);
        return;
    }
    // The normal map and the texture reach every pixel.
    if (ZVirtualGeneralPixelMap* photo = inq_input_map(0))
        PixelMapOperation::input_invalidated(input, level, OutputAreaMap(photo->inq_rect()));
}

void OutdoorRenderOp::create_outputs(int, PixelMapOperation*)
{
    // Dropped before the test, so that a failed test leaves neither a kernel nor an output behind.
    kernel.reset();
    ZVirtualGeneralPixelMap* photo = inq_input_map(0);
    ZVirtualGeneralPixelMap* normals = inq_input_map(1);
    ZVirtualGeneralPixelMap* texture = inq_input_map(2);
    const int id = depth.inq_value();
    // A "Depth/Cloud" id that the photo does not carry has no layer to read:
    // the operation has no output, as once check_components has reset it.
    const bool fits = photo && normals && id != 0 && photo->inq_selection(id) &&
                      normals->inq_depth() == photo->inq_depth() &&
                      (!texture || (texture->inq_depth() == photo->inq_depth() &&
                                    texture->inq_n_colour_channels() == 3)) &&
                      photo->inq_n_colour_channels() == 3 && normals->inq_n_colour_channels() == 3 &&
                      normals->inq_width() == photo->inq_width() && normals->inq_height() == photo->inq_height();
    // The normal map has to match the photo in size because both are read at the same image
    // position. The texture may have any size, but it must share the depth, since one channel type
    // serves all inputs of a kernel.
    if (!fits) {
        clear_output(0);
        return;
    }
    kernel = make_typed_kernel<OutdoorRenderInternal, OutdoorRenderInternalTyped, uint32_t, uint64_t>(
        photo->inq_depth());
    // Four channels although the inputs are tested for three colours: the kernel copies the fourth
    // from the photo.
    set_output(0, new ZVirtualGeneralPixelMap(photo->inq_width(), photo->inq_height(), 4, photo->inq_depth(),
                                              photo->inq_tag(), photo));
}

void OutdoorRenderOp::check_components()
{
    // Only the depth selection is reset here. A soften id that is missing from the photo is
    // tolerated, and compute_area then lights without it.
    reset_missing_area(this, depth, inq_input_map(0));
}

bool OutdoorRenderOp::is_cloud_mode() const
{
    // The name alone decides, in any case of letters: "Clouds 2" selects cloud mode, "Depth" does
    // not. Without a net the answer is depth mode.
    const OperationNet* net = inq_net();
    return net && net->inq_component_name(depth.inq_value()).contains(QStringLiteral("cloud"), Qt::CaseInsensitive);
}

bool OutdoorRenderOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* photo = inq_input_map(0);
    if (!kernel || !out || !photo || !photo->inq_selection(depth.inq_value()))
        return false;
    // These bounds are in full-resolution pixels. They are clipped before they are expanded for
    // the level, and an empty rest counts as success because there is nothing to compute.
    ZIntRect r = requested.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);

    const bool cloud = is_cloud_mode();
    ZVirtualGeneralPixelMap* texture = inq_input_map(2);
    // The texture is read anywhere: it must be there whole.
    if (texture && !cloud && shadow_scale.inq_value() != 0.0f) {
        // A partly covered texture is refused as well as a missing one. Cloud mode and a shadow
        // scale of 0 skip this test, as neither draws cloud shadows.
        ZIntRect covered;
        if (!texture->inq_level_container(0, covered, colour_area::input_slot) || !covered.contains(texture->inq_rect()))
            return false;
    }
    // A soften id the photo does not carry lights the picture unsoftened.
    ZIntRect soften_covered;
    const bool softened = colour_area::selection_container(inq_input_map(0), soften.inq_value(), level, soften_covered) != nullptr;

    kernel->set_has_texture(texture != nullptr);
    kernel->set_is_cloud(cloud);
    kernel->set_has_soften(softened);
    // The kernel works in pixels of the level: a 4000 x 3000 photo at level 2 is 1000 x 750. The
    // soften origin is shifted the same way, so a layer starting at x = 640 starts at 80 on level
    // 3.
    kernel->set_size(photo->inq_width() >> level, photo->inq_height() >> level);
    kernel->set_soften_origin(ZIntPoint(soften_covered.x0 >> level, soften_covered.y0 >> level));
    depth.read_value(0);
    soften.read_value(0);
    // Has to follow set_has_soften, because the two softer tables are rebuilt only while that flag
    // is on, and has to precede run_kernel, whose workers read the tables without changing them.
    kernel->set_lighting(shadows.read_value(0), highlights.read_value(0), horizontal.read_value(0),
                         vertical.read_value(0), shadow_scale.read_value(0), strength.read_value(0));

    static const bool whole[5] = {false, false, false, true, true};
    return run_kernel(kernel.get(), r, level, KIM_SOME_WHOLE, whole);
}

void OutdoorRenderOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    // The numbers here are those of inq_input_map, where the texture is 2, and not those of
    // KernelInput, where it is 3.
    switch (input) {
    case 0: {
        // Both layers are needed over the same area as the photo; a layer
        // the photo does not carry is never asked for.
        ZVirtualGeneralPixelMap* photo = inq_input_map(0);
        // Copied before the loop changes area, so that both layers are requested with the
        // rectangle as it came in.
        const ZIntRect bounds = area.bounds;
        for (int id : {depth.inq_value(), soften.inq_value()})
            if (photo && id != 0 && photo->inq_selection(id))
                area.unite(id, bounds);
        break;
    }
    case 1:
        // Only the normal map's pixels are used, so requests for selections are not passed on to
        // it.
        area.selection_areas.clear();
        if (!has_effect())
            area.bounds.set_empty();
        break;
    case 2: {
        ZVirtualGeneralPixelMap* texture = inq_input_map(2);
        if (!texture || !has_effect()) {
            area = OutputAreaMap();
            break;
        }
        // The texture may be sampled anywhere, and always at full
        // resolution: a coarse render asks for its level 0.
        area = OutputAreaMap(texture->inq_rect());
        level = 0;
        break;
    }
    default:
        break;
    }
}
