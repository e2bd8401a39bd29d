/*
 * Lights and recolours the clouds of the sky and merges them over the section's input; a picture
 * can take the place of the photo's own clouds. The constructors add or find fifteen operations in
 * one fixed order, then share the set-up of the mediator, which handles the choice of sky, and the
 * overlay, which places the clouds within a measured sky rectangle. Slider values lower the Sky
 * operation's precision, and a picked picture gives it a target colour. Measuring, and a colour
 * read that must wait its turn, are queued to the editor thread through EditorThreadCall objects.
 */
#include "app/sections/EditorSectionSky.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/services/PersistanceManager.h"
#include "app/sections/EditorThreadCall.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "app/sections/SectionBindingError.h"
#include "app/sections/ShippedPictureNames.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZDataFileName.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/readers/ZImageReader.h"
#include "operations/blur/BlurOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/merge/MergeOp.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/sky/SkyOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "scene/segmentation/SegmentationOp.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// These numbers go straight into parameters of the texture Merge and cloud Recolor operations, so
// they must agree with the numbering there.
constexpr int combine_merge_type = 18;
constexpr int post_renormalise = 1;
constexpr int contrast_super_adaptive = 2;
// The level the keep-within rectangle is measured at: a sixteenth of the
// width and height.
constexpr int keep_within_level = 4;

// The data folder's sub-folders of the replacement clouds and the textures.
const char* const replacement_folder = "CloudReplacements";
const char* const texture_folder = "CloudTextures";

// Told once per run, not once per photo.
std::atomic<bool> missing_texture_told{false};

// Untranslated, for binding errors; the name shown to the user comes from inq_name.
QString section_name()
{
    return QStringLiteral("Sky");
}

// Adds an operation and returns it as its own type. The cast gives null both when nothing was
// added and when the type id made something else, so either case throws here and the constructor
// does not go on with a null pointer.
template <typename T>
T* add_op(OperationNet* net, OpTypeId type, const char* what)
{
    T* op = qobject_cast<T*>(net->add_operation(type, 0, 0, nullptr));
    if (!op)
        throw SectionBindingError(section_name(), QLatin1String(what));
    return op;
}

// Step of the binding constructor's walk: the operation of type T that follows op, with what
// naming it in the error.
template <typename T>
T* next_op(PixelMapOperation* op, const char* what)
{
    return required_next_op<T>(section_name(), op, what);
}

// Looks a parameter up by its name and casts it. A name that belongs to a parameter of another
// type gives null, so name and type have to match together.
template <typename T>
T* typed(PixelMapOperation* op, const char* name)
{
    return dynamic_cast<T*>(EditorSection::find_parameter(op, QLatin1String(name)));
}

// Joins the data directory, one sub-folder and a file name. The name may also be a pattern:
// "Medium.jpg" gives one texture, "*.jpg" the whole list for a combo.
ZFilePath data_file(const char* folder, const char* name)
{
    ZFilePath path = inq_data_directory();
    path.add_directory(ZWideString(QLatin1String(folder)));
    path.set_name(ZWideString(QLatin1String(name)));
    return path;
}

} // namespace

QString EditorSectionSky::prompt_for(bool desktop_mode)
{
    return desktop_mode ? tr("Drag and pinch sky\nto move and scale clouds")
                        : tr("Drag and use scroll wheel\nto move and scale clouds");
}

// Adds the operations and wires them into the net. The order of the add_op calls is a contract:
// the binding constructor walks a loaded net in the same order, so inserting or swapping an
// operation here means changing the walk there, and nets saved before would no longer bind.
EditorSectionSky::EditorSectionSky(ThreadedOpNetEditor* editor, SegmentationOp* segmentation, PixelMapOperation* input,
                                   int component, PixelMapOperation* relight, PixelMapOperation* source,
                                   PixelMapOperation* cloud_relight, BaseSliderNode* strength)
    : EditorSection(component, editor, input),
      segmentation_op(segmentation),
      mediator(editor),
      lighting_strength_node(strength),
      source_op(source),
      relight_op(relight)
{
    // Checked before the first add_op, so a refusal at this point leaves the net unchanged. A null
    // input ends here too, as it gives a null net.
    OperationNet* net = input ? input->inq_net() : nullptr;
    if (!net || !source || !relight || !cloud_relight)
        throw SectionBindingError(section_name(), QStringLiteral("Lighting section"));
    // When the source is destroyed the section forgets it and the renderer, and later calls return
    // early instead of reaching into a deleted net.
    guard.connect(source, &QObject::destroyed, this, [this] { object_deleted(nullptr); });
    // Ends the component names used below: in a net called "main" they are "Depth main", "clouds
    // main" and "replacement clouds main".
    const QString net_name = QString::fromUtf8(net->inq_name());

    atmosphere_op = add_op<SwatchOp>(net, OpTypeIds::swatch, "atmosphere Recolor operation");
    sky_op = add_op<SkyOp>(net, OpTypeIds::sky, "Sky operation");
    cloud_switch_op = add_op<DummyOp>(net, OpTypeIds::dummy, "cloud switch");
    texture_load_op = add_op<LoadImageOp>(net, OpTypeIds::load_image, "cloud texture picture");
    // Without its file (missing from the data folder) it waits quietly.
    keep_shipped_picture_name(texture_load_op, QLatin1String(texture_folder));
    texture_scale_op = add_op<ScaleOp>(net, OpTypeIds::scale, "cloud texture Scale operation");
    cloud_mask_op = add_op<SelectionToImageOp>(net, OpTypeIds::selection_to_image, "clouds mask");
    cloud_edge_op = add_op<DifferentiateOp>(net, OpTypeIds::differentiate, "cloud edge operation");
    cloud_edge_blur_op = add_op<BlurOp>(net, OpTypeIds::blur, "cloud edge blur");
    texture_merge_op = add_op<MergeOp>(net, OpTypeIds::merge, "cloud texture Merge operation");
    cloud_colour_op = add_op<SwatchOp>(net, OpTypeIds::swatch, "cloud Recolor operation");
    output_merge_op = add_op<MergeOp>(net, OpTypeIds::merge, "clouds Merge operation");
    replacement_load_op = add_op<LoadImageOp>(net, OpTypeIds::load_image, "replacement picture");
    // It has no file until the user picks one.
    keep_shipped_picture_name(replacement_load_op, QLatin1String(replacement_folder));
    replacement_noise_op = add_op<NoiseControlOp>(net, OpTypeIds::noise_control, "replacement Noise Control");
    cloud_scale_op = add_op<ScaleOp>(net, OpTypeIds::scale, "cloud Scale operation");
    replacement_sky_op = add_op<SkyOp>(net, OpTypeIds::sky, "replacement Sky operation");

    // a-c: the atmosphere, limited to the depth selection.
    net->set_parameter(typed<ParameterTyped<float>>(atmosphere_op, "Gamma Space"), 1.0f);
    if (ParameterComponent* area = atmosphere_op->inq_area_parameter())
        net->set_parameter(area, net->inq_component_id(QStringLiteral("Depth ") + net_name));
    net->set_input(atmosphere_op, source, 0, 0);
    // d-h: the sky, spliced in front of the Lighting renderer.
    net->set_parameter(sky_op->clouds_name_parameter(), QStringLiteral("clouds ") + net_name);
    net->set_input(sky_op, atmosphere_op, 0, 0);
    net->set_parameter(sky_op->sky_parameter(), component);
    // Full precision, the same value slider_value_set arrives at while all watched sliders stand
    // at zero.
    net->set_parameter(sky_op->precision_parameter(), 1.0f);
    // From here on the renderer reads the source through the atmosphere and the sky. This is the
    // one link changed in the Lighting section's main renderer, and restore_relight_input takes it
    // back.
    net->set_input(relight, sky_op, 0, 0);
    // i-m: the photo's cloud layer and the replacement branch.
    net->set_input(cloud_switch_op, sky_op, 0, 1);
    // The noise control reads the same picture on both of its inputs.
    net->set_input(replacement_noise_op, replacement_load_op, 0, 0);
    net->set_input(replacement_noise_op, replacement_load_op, 1, 0);
    net->set_parameter(replacement_sky_op->clouds_name_parameter(), QStringLiteral("replacement clouds ") + net_name);
    net->set_parameter(replacement_sky_op->precision_parameter(), 0.0f);
    net->set_input(replacement_sky_op, replacement_noise_op, 0, 0);
    // Only the second input for now. The clouds themselves come in on input 0 further down, by way
    // of the switch.
    net->set_input(cloud_scale_op, source, 1, 0);
    // n-s: the edge texture.
    const QString texture = data_file(texture_folder, "Medium.jpg").to_native_qstring();
    if (QFile::exists(texture)) {
        net->set_parameter(texture_load_op->file_name_parameter(), inq_data_file_name(texture));
        texture_load_op->reload();
        net->set_input(texture_scale_op, texture_load_op, 0, 0);
    } else {
        // Without the texture the clouds are lit by their edges alone (the
        // edge map combined with itself), and the user hears once per run
        // which file is missing.
        net->set_input(texture_scale_op, cloud_edge_blur_op, 0, 0);
        // exchange returns the previous value, so only the first caller sees false and tells the
        // user, even when two sections are built at the same time on different threads.
        if (!missing_texture_told.exchange(true))
            imaging_core.notify_user_message(
                tr("The Sky section lights the clouds without their texture: the picture %1 is missing.")
                    .arg(QDir::toNativeSeparators(texture)),
                false, nullptr);
    }
    net->set_input(texture_scale_op, source, 1, 0);
    // One component number for the photo's clouds, written into four places below: the mask's
    // selection, the cloud renderer's Depth/Cloud, the Recolor's area and the second area of the
    // output merge. They have to agree, and the mediator is later given the same four parameters.
    const int clouds = sky_op->clouds_component_parameter()->inq_value();
    net->set_input(cloud_mask_op, cloud_scale_op, 0, 0);
    net->set_parameter(cloud_mask_op->selection_parameter(), clouds);
    net->set_input(cloud_edge_op, cloud_mask_op, 0, 0);
    net->set_parameter(cloud_edge_op->radius_parameter(), 2.0f);
    net->set_input(cloud_edge_blur_op, cloud_edge_op, 0, 0);
    net->set_parameter(cloud_edge_blur_op->radius_parameter(), 4.0f);
    // Edges of the cloud mask, blurred, are merged half and half in opacity with the scaled
    // texture. The result becomes the cloud renderer's second input, beside the clouds on its
    // first.
    net->set_input(texture_merge_op, cloud_edge_blur_op, 0, 0);
    net->set_input(texture_merge_op, texture_scale_op, 1, 0);
    net->set_parameter(texture_merge_op->merge_type_parameter(), combine_merge_type);
    net->set_parameter(texture_merge_op->post_process_parameter(), post_renormalise);
    net->set_parameter(texture_merge_op->opacity_parameter(), 0.5f);
    // t-w: the clouds, relit, recoloured and merged over the input.
    net->set_input(cloud_scale_op, cloud_switch_op, 0, 0);
    // The renderer belongs to the Lighting section, which leaves it unwired; its inputs are
    // connected here.
    net->set_input(cloud_relight, cloud_scale_op, 0, 0);
    net->set_input(cloud_relight, texture_merge_op, 1, 0);
    net->set_parameter(typed<ParameterComponent>(cloud_relight, "Depth/Cloud"), clouds);
    net->set_input(cloud_colour_op, cloud_relight, 0, 0);
    net->set_parameter(cloud_colour_op->inq_area_parameter(), clouds);
    net->set_parameter(typed<ParameterEnum>(cloud_colour_op, "Contrast Method"), contrast_super_adaptive);
    net->set_parameter(cloud_colour_op->style_parameter(), QStringLiteral("clouds"));
    net->set_parameter(typed<ParameterTyped<float>>(cloud_colour_op, "Mask Threshold"), 0.1f);
    net->set_parameter(typed<ParameterTyped<bool>>(cloud_colour_op, "Fade Mask"), false);
    // The merge takes the section's input first and the finished clouds second. Its first area is
    // the section's sky component, its second the clouds.
    net->set_input(output_merge_op, input, 0, 0);
    net->set_input(output_merge_op, cloud_colour_op, 1, 0);
    net->set_parameter(output_merge_op->area_parameter(), component);
    net->set_parameter(output_merge_op->area2_parameter(), clouds);

    // Needs every operation above, since the mediator and the overlay are handed pointers to them.
    set_up_switch_and_overlay(cloud_relight, source, component, editor);
    setup_matched_ops();
}

// Finds the operations of a loaded net instead of adding them. Each step starts from the operation
// found before it, so the first one missing or out of place ends the walk with an error that names
// it.
EditorSectionSky::EditorSectionSky(ThreadedOpNetEditor* editor, SegmentationOp* segmentation, PixelMapOperation* input,
                                   int component, PixelMapOperation* relight, PixelMapOperation* source,
                                   PixelMapOperation* cloud_relight, BaseSliderNode* strength, int)
    : EditorSection(component, editor, input),
      segmentation_op(segmentation),
      mediator(editor),
      lighting_strength_node(strength),
      source_op(source),
      relight_op(relight)
{
    if (!input || !source || !relight || !cloud_relight)
        throw SectionBindingError(section_name(), QStringLiteral("Lighting section"));
    guard.connect(source, &QObject::destroyed, this, [this] { object_deleted(nullptr); });
    // The walk can only begin here: the atmosphere was added first and reads the source's output
    // directly. After it, the order of adding leads from one operation to the next.
    atmosphere_op = find_consumer<SwatchOp>(source, 0, 0);
    if (!atmosphere_op)
        throw SectionBindingError(section_name(), QStringLiteral("atmosphere Recolor operation"));
    sky_op = next_op<SkyOp>(atmosphere_op, "Sky operation");
    cloud_switch_op = next_op<DummyOp>(sky_op, "cloud switch");
    texture_load_op = next_op<LoadImageOp>(cloud_switch_op, "cloud texture picture");
    texture_scale_op = next_op<ScaleOp>(texture_load_op, "cloud texture Scale operation");
    cloud_mask_op = next_op<SelectionToImageOp>(texture_scale_op, "clouds mask");
    cloud_edge_op = next_op<DifferentiateOp>(cloud_mask_op, "cloud edge operation");
    cloud_edge_blur_op = next_op<BlurOp>(cloud_edge_op, "cloud edge blur");
    texture_merge_op = next_op<MergeOp>(cloud_edge_blur_op, "cloud texture Merge operation");
    cloud_colour_op = next_op<SwatchOp>(texture_merge_op, "cloud Recolor operation");
    output_merge_op = next_op<MergeOp>(cloud_colour_op, "clouds Merge operation");
    replacement_load_op = next_op<LoadImageOp>(output_merge_op, "replacement picture");
    // A project names its pictures inside the data folder; one of an older
    // version, by the path of the install it was made with.
    keep_shipped_picture_name(replacement_load_op, QLatin1String(replacement_folder));
    replacement_noise_op = next_op<NoiseControlOp>(replacement_load_op, "replacement Noise Control");
    cloud_scale_op = next_op<ScaleOp>(replacement_noise_op, "cloud Scale operation");
    replacement_sky_op = next_op<SkyOp>(cloud_scale_op, "replacement Sky operation");
    // A net whose chain does not end in this section's output is another
    // section's, or damaged.
    if (output_merge_op->inq_input_source(0) != input)
        throw SectionBindingError(section_name(), QStringLiteral("clouds Merge operation"));
    keep_shipped_picture_name(texture_load_op, QLatin1String(texture_folder));
    // With no name set there is nothing to read.
    if (!texture_load_op->file_name_parameter()->inq_value().isEmpty())
        texture_load_op->reload();
    set_up_switch_and_overlay(cloud_relight, source, component, editor);
    // Drags and wheel steps go on from the placement the project holds.
    overlay->take_placement_from_net();
    setup_matched_ops();
}

EditorSectionSky::~EditorSectionSky()
{
    // The net's threads call in directly: none may reach the section as it
    // goes.
    guard.close();
    // Only where the net may be changed: the section list has given the
    // input back already (remove_ops) when the section goes on another
    // thread.
    if (source_op && source_op->thread() == QThread::currentThread())
        restore_relight_input();
    // Deleted and cleared, since inq_keep_within and measure_sky_area test this pointer.
    delete overlay;
    overlay = nullptr;
    delete colour_call;
    delete measure_call;
    measure_call = nullptr;
}

// Undoes the splice in front of the Lighting renderer. It may run twice, from remove_ops and again
// from the destructor: after the first time the renderer reads source_op, so the second finds
// nothing to change.
void EditorSectionSky::restore_relight_input()
{
    if (!source_op || !relight_op || !sky_op)
        return;
    OperationNet* net = source_op->inq_net();
    // Only while the renderer still reads this section's sky.
    if (net && relight_op->inq_input_source(0) == sky_op)
        net->set_input(relight_op, source_op, 0, 0);
}

void EditorSectionSky::remove_ops()
{
    // Comes before the removal, because afterwards the renderer would be left reading an operation
    // that has gone.
    restore_relight_input();
    OperationNet* net = input_op ? input_op->inq_net() : nullptr;
    if (!net)
        return;
    // The Lighting cloud renderer stays (it is that section's), unwired.
    for (PixelMapOperation* op : section_ops)
        if (op && op->inq_net() == net)
            net->remove_operation(op);
    // Emptied so that a second call has nothing left to remove.
    section_ops.clear();
}

// Shared end of both constructors: hands the operations to the mediator, makes the overlay and the
// two editor-thread calls, and begins to watch the source for changes.
void EditorSectionSky::set_up_switch_and_overlay(PixelMapOperation* cloud_relight, PixelMapOperation* source,
                                                 int component, ThreadedOpNetEditor* ed)
{
    // One path object serves three patterns. set_up takes the first, and after each change of name
    // add_files takes the next.
    ZFilePath pattern = data_file(replacement_folder, "*.jpg");
    mediator.set_up(sky_op, replacement_load_op, replacement_sky_op, 1, cloud_switch_op, output_merge_op, pattern);
    pattern.set_name(ZWideString(QStringLiteral("*.tif")));
    mediator.add_files(pattern);
    pattern.set_name(ZWideString(QStringLiteral("*.tiff")));
    mediator.add_files(pattern);
    mediator.add_switched_input(texture_scale_op, 1, cloud_edge_blur_op, 0);
    // The mediator receives the clouds component of the photo's Sky operation and that of the
    // replacement's, followed by the four parameters that name the clouds elsewhere in the chain.
    // A further operation working on the clouds' component would have to be registered here as
    // well.
    mediator.set_components(sky_op->clouds_component_parameter(), replacement_sky_op->clouds_component_parameter());
    mediator.add_component_parameter(cloud_mask_op->selection_parameter());
    mediator.add_component_parameter(typed<ParameterComponent>(cloud_relight, "Depth/Cloud"));
    mediator.add_component_parameter(cloud_colour_op->inq_area_parameter());
    mediator.add_component_parameter(output_merge_op->area2_parameter());

    const bool desktop_mode = PersistanceManager().inq_bool(QStringLiteral("desktop_mode"), false);
    // The rectangle is measured as an argument, so making the section already renders the source
    // once at a coarse level.
    overlay = new OverlayMoveAndScale(this, prompt_for(desktop_mode), ed, cloud_scale_op, output_merge_op,
                                      measure_keep_within(source, component), 2.0, cloud_switch_op, sky_op);
    // Wraps the method in an object whose run can be queued by name on the editor thread.
    colour_call = new EditorThreadCall([this] { read_replacement_colour(); });
    // The sky's selection may be found or changed after the section is
    // made (the segmentation finishing, a label or scribble, the photo read
    // again): the clouds' rectangle follows it.
    measure_call = new EditorThreadCall([this] { measure_sky_area(); });
    // The component is asked for at each call and not captured. Once the source has gone, the
    // answer is an empty rectangle.
    overlay->set_measure([this] {
        return source_op ? measure_sky_bounds(source_op.data(), inq_component_id()) : ZIntRect();
    });
    guard.connect(source, &PixelMapOperation::output_invalidated, this, [this] { sky_area_invalidated(); });
    guard.connect(source, &PixelMapOperation::output_swapped, this, [this] { sky_area_invalidated(); });
}

ZIntRect EditorSectionSky::inq_keep_within() const
{
    return overlay ? overlay->inq_keep_within_rect() : ZIntRect();
}

// Merges a burst of changes into one measurement: when five signals arrive before the queued call
// runs, the first sets measure_queued and the other four return.
void EditorSectionSky::sky_area_invalidated()
{
    // The flag is tested last on purpose. Were it set while the editor or the call is absent,
    // nothing would run to clear it, and later changes would be ignored.
    if (!editor || !measure_call || measure_queued.exchange(true))
        return;
    OperationNet* net = source_op ? source_op->inq_net() : nullptr;
    // The last argument tells whether the source's net is a secondary one; without a source the
    // cast of null gives false.
    editor->queue_invoke(measure_call, "run", dynamic_cast<SecondaryOperationNet*>(net) != nullptr);
}

// Run by measure_call on the editor thread, since it renders. The source may have been destroyed
// while the call waited, so it is tested again.
void EditorSectionSky::measure_sky_area()
{
    // Cleared first: a change while measuring queues the next measure.
    measure_queued = false;
    if (!source_op || !overlay)
        return;
    // A sky not found at this moment (its selection being made again) is
    // no reason to move the clouds the user placed.
    const ZIntRect bounds = measure_sky_bounds(source_op.data(), inq_component_id());
    if (!bounds.is_empty())
        overlay->set_keep_within(bounds);
}

// Starting rectangle for the overlay. Unlike measure_sky_bounds it falls back to the whole picture
// when no sky is found, and is empty only without an output or a net.
ZIntRect EditorSectionSky::measure_keep_within(PixelMapOperation* source, int component) const
{
    ZVirtualGeneralPixelMap* out = source ? source->inq_output(0) : nullptr;
    if (!out || !source->inq_net())
        return ZIntRect();
    // Without the sky's selection the clouds must cover the whole picture.
    const ZIntRect bounds = measure_sky_bounds(source, component);
    return bounds.is_empty() ? out->inq_rect() : bounds;
}

// Renders the source at a coarse level with the component's selection, takes the bounds of that
// selection's mass and scales them back to full size. An empty result means that no sky was found:
// measure_sky_area then keeps the old rectangle, while measure_keep_within uses the whole picture.
ZIntRect EditorSectionSky::measure_sky_bounds(PixelMapOperation* source, int component) const
{
    ZVirtualGeneralPixelMap* out = source ? source->inq_output(0) : nullptr;
    OperationNet* net = source ? source->inq_net() : nullptr;
    if (!out || !net)
        return ZIntRect();
    const ZIntRect whole = out->inq_rect();
    // Level 4 where the output has it, otherwise its coarsest: with 3 levels this gives 2, and
    // with a single level 0, the full size.
    const int level = std::max(0, std::min(keep_within_level, out->inq_n_levels() - 1));
    ZIntRect area = whole;
    out->expand_rect_to_level(area, level);
    // Requests the component over the whole area, so that the render delivers its selection along
    // with the pixels.
    OutputAreaMap areas(area);
    areas.unite(component, area);
    ZVirtualGeneralPixelMap* rendered = net->render_output(level, source, 0, areas, nullptr);
    ZVirtualGeneralPixelMapComponent* selection = rendered ? rendered->inq_selection(component) : nullptr;
    if (!selection)
        return ZIntRect();
    PixelMapContainerWrapper* view = selection->inq_area_container(area, level, 0);
    if (!view)
        return ZIntRect();
    ZIntRect bounds;
    // unlock follows in both branches, so the lock is paired even when it yields no map.
    if (ZGeneralPixelMap* map = view->lock()) {
        bounds = map->calc_mass_bounds(1.0f);
        view->unlock();
    } else {
        view->unlock();
    }
    if (bounds.is_empty())
        return ZIntRect();
    // Back to full-size coordinates: at level 4 a bound of 10 becomes 160. Rounding can carry an
    // edge past the picture, so for a width of 1000 a right bound of 63 becomes 1008 and the cut
    // below brings it to 1000.
    bounds.shift_left(level);
    bounds.intersect(whole);
    return bounds;
}

// The list remove_ops works through. An operation added in the constructors but left out here
// would stay behind in the net when the section goes.
void EditorSectionSky::setup_matched_ops()
{
    section_ops = {atmosphere_op,    sky_op,         cloud_switch_op,      texture_load_op,     texture_scale_op,
                   cloud_mask_op,    cloud_edge_op,  cloud_edge_blur_op,   texture_merge_op,    cloud_colour_op,
                   output_merge_op,  replacement_load_op, replacement_noise_op, cloud_scale_op, replacement_sky_op};
}

QString EditorSectionSky::inq_name()
{
    return tr("Sky");
}

PixelMapOperation* EditorSectionSky::inq_output_op()
{
    return output_merge_op;
}

QList<PixelMapOperation*> EditorSectionSky::inq_section_ops()
{
    // Only the replacement's Sky operation, unlike the member section_ops, which holds all
    // fifteen.
    return {replacement_sky_op};
}

Overlay* EditorSectionSky::inq_overlay()
{
    return overlay;
}

// Moves only the first input of the output merge. The sky branch goes on reading source_op, so the
// clouds do not depend on what is connected here. A null source, or one outside a net, leaves the
// old input in place.
void EditorSectionSky::connect_input(PixelMapOperation* source)
{
    if (source && source->inq_net())
        source->inq_net()->set_input(output_merge_op, source, 0, 0);
}

void EditorSectionSky::build_widget_nodes()
{
    // Direct: a preset read on the editor thread (applied, or drawn as a
    // preview) sets the precision there, inside its undo step or its
    // preview pass. Queued, it would come later from the GUI thread as an
    // edit of its own, after the preset's undo step, and as a change that
    // stops every preview pass, which then starts again.
    auto watch = [this](BaseSliderNode* node) {
        if (node)
            connect(
                node, &BaseSliderNode::slider_value_set, this,
                [this, node](double value) { slider_value_set(node, value); }, Qt::DirectConnection);
    };
    // Watched sliders count towards the Sky operation's precision. This one belongs to the
    // Lighting section and may be null, which watch accepts; sliders such as Dehaze and density
    // are not watched.
    watch(lighting_strength_node);
    auto float_of = [](PixelMapOperation* op, const char* name) { return typed<ParameterTyped<float>>(op, name); };

    RVEToggleNode* separate = add_rve_toggle_node(22, sky_op->separate_parameter(), -1);
    separate->set_can_turn_section_on_off(false);
    // One toggle writes to both Sky operations, so the photo's sky and the replacement are split
    // alike.
    separate->add_parameter(replacement_sky_op->separate_parameter());
    connect(separate, &RVEToggleNode::toggle_value_changed, this, &EditorSectionSky::seperate_atmosphere_toggled);
    atmosphere_label = add_label_node(0, tr("Atmosphere"), -1);
    // Without a sky model there are no library skies to weigh.
    if (sky_op->inq_n_presets() > 0) {
        RVEComboSliderNode* weights = add_sky_combo_slider_node(sky_op, 1);
        show_while_toggled(weights, separate);
        watch(weights);
    }
    add_rve_slider_node(19, sky_op->copy_parameter(), -1);
    for (const auto& row : {std::make_pair(3, sky_op->exposure_parameter()),
                            std::make_pair(4, sky_op->temperature_parameter()),
                            std::make_pair(5, sky_op->tint_parameter())}) {
        RVESliderNode* node = add_rve_slider_node(row.first, row.second, -1);
        show_while_toggled(node, separate);
        watch(node);
    }
    // The slider acts on the Segmentation operation, which is not one of the section's own, and
    // presets leave it out. Without a segmentation the row is missing.
    if (segmentation_op) {
        RVESliderNode* edge = add_rve_slider_node(20, segmentation_op->sky_edge_parameter(), -1);
        edge->set_saved_in_presets(false);
        edge->set_tip_image(QStringLiteral("sky_edge.gif"));
    }
    add_rve_slider_node(18, float_of(atmosphere_op, "Dehaze"), -1);
    show_while_toggled(add_label_node(10, tr("Clouds"), -1), separate);
    MediatedComboNode* replace = add_mediated_combo_node(11, tr("Replace with"), &mediator, -1);
    // Direct: a preset read on the editor thread (applied, or drawn as a
    // preview) picks the sky there and then; queued, the pick would run on
    // the GUI thread while the editor thread goes on with the mediator.
    connect(replace, &MediatedComboNode::set_value_called, this, &EditorSectionSky::sky_changed_by_user,
            Qt::DirectConnection);
    // Drives both Sky operations, so the density stays the same when the user changes between the
    // photo's clouds and a picture.
    RVESliderNode* density = add_rve_slider_node(21, sky_op->cloud_density_parameter(), -1);
    density->add_float_parameter(replacement_sky_op->cloud_density_parameter());
    show_while_toggled(density, separate);

    BaseSliderNode* strength = lighting_strength_node;
    // Ties a row to the Lighting strength. Without that slider the row gets no condition and is
    // not hidden by it.
    auto with_strength = [&](BaseWidgetNode* node) {
        if (strength)
            show_while_nonzero(node, strength);
    };
    with_strength(add_label_node(17, tr("Cloud Lighting"), -1));
    with_strength(add_rve_slider_node(14, texture_merge_op->opacity_parameter(), -1, tr("Texture"),
                                           tr("How much of the cloud texture shows in the lit clouds")));
    ZFilePath textures = data_file(texture_folder, "*.jpg");
    with_strength(add_file_list_combo_node(15, texture_load_op->file_name_parameter(), textures, tr("Texture Type"),
                                           -1, false));
    with_strength(add_rve_slider_node(16, cloud_edge_op->radius_parameter(), -1, tr("Sculpturalness")));

    // Kept, like atmosphere_label, because the toggle changes its text.
    colours_label = add_label_node(10, tr("Cloud Colors"), -1);
    watch(add_style_nodes(cloud_colour_op, 12, 13));
    watch(add_rve_slider_node(18, float_of(cloud_colour_op, "Exposure"), -1));
    watch(add_rve_slider_node(14, float_of(cloud_colour_op, "Contrast"), -1));
}

// Derives the precision from the largest slider value by size, sign ignored. Values of 0.1 and
// -0.15 give 1 - 5 * 0.15 = 0.25; from 0.196 upwards the result stays at the floor of 0.02. Only
// the latest value per node is kept, so moving a slider back to zero raises the precision again.
void EditorSectionSky::slider_value_set(QObject* node, double value)
{
    double largest = 0.0;
    {
        // Sliders are set on the GUI thread and, by presets, on the editor
        // thread.
        QMutexLocker lock(&slider_values_mutex);
        slider_values[node] = value;
        for (double v : slider_values)
            if (std::isfinite(v))
                largest = std::max(largest, std::fabs(v));
    }
    double precision = 1.0 - 5.0 * largest;
    if (precision < 0.02)
        precision = 0.02;
    // The slot runs on whichever thread set the slider, hence the call that any thread may make.
    // The mutex is already released here.
    if (editor)
        editor->set_parameter_from_any_thread(static_cast<Parameter*>(sky_op->precision_parameter()),
                                              float(precision));
}

void EditorSectionSky::object_deleted(QObject* object)
{
    (void)object;
    // restore_relight_input, measure_sky_area and the overlay's measure all test source_op before
    // using it.
    source_op = nullptr;
    relight_op = nullptr;
}

void EditorSectionSky::seperate_atmosphere_toggled(bool seperate)
{
    // Both labels are tested because the toggle is connected before either of them is made.
    if (atmosphere_label)
        atmosphere_label->set_text(seperate ? tr("Atmosphere") : tr("Sky"));
    if (colours_label)
        colours_label->set_text(seperate ? tr("Clouds Colors") : tr("Sky Colors"));
}

// Follows a pick in the replacement list: sets the separate toggle's parameters from the entry's
// name, has the target colour read when the entry is a picture, and asks the overlay to fit the
// clouds again. An index outside the list is ignored.
void EditorSectionSky::sky_changed_by_user(int value)
{
    const QStringList values = mediator.inq_values();
    if (value < 0 || value >= values.size())
        return;
    const QString name = values[value];
    // A trailing plus sign turns the separation off: "Dusk+" gives false, "Dusk" gives true.
    const bool separate = !name.endsWith(QLatin1Char('+'));
    if (editor) {
        editor->set_parameter_from_any_thread(sky_op->separate_parameter(), separate);
        editor->set_parameter_from_any_thread(replacement_sky_op->separate_parameter(), separate);
    }
    // The mediator's own entries come first; every later one is a file.
    if (value >= 2) {
        {
            QMutexLocker lock(&pending_mutex);
            // Holds just the latest pick. After two quick picks the first queued read takes the
            // second file, and the second read finds the path empty and returns.
            pending_colour_file = mediator.inq_file_path(value);
        }
        // Read behind the pick's requests, never on the GUI thread.
        if (editor && editor->is_queued_call())
            editor->queue_invoke(colour_call, "run", false);
        else
            read_replacement_colour();
    }
    // The re-fit for the image just picked joins the pick's requests.
    if (overlay)
        overlay->request_reset();
}

// Gives the Sky operation the average colour of the picked picture as its target. It reads the
// file itself, apart from the loader, and changes nothing when that fails.
void EditorSectionSky::read_replacement_colour()
{
    QString path;
    {
        QMutexLocker lock(&pending_mutex);
        // The swap takes the path and clears it under one lock, so a pick is handled once and a
        // newer one arriving meanwhile is not lost.
        path.swap(pending_colour_file);
    }
    if (path.isEmpty())
        return;
    // The loader reads the pick first (the clouds need it); when it cannot,
    // its own message names the file and the colour stays as it was.
    if (replacement_load_op && replacement_load_op->file_name_parameter()->inq_value() == inq_data_file_name(path) &&
        !replacement_load_op->inq_output(0))
        return;
    // Stays null when reading fails, which the test after the catch blocks relies on.
    std::unique_ptr<ZGeneralPixelMap> map;
    QString why;
    try {
        ZImageReader reader{ZFilePath(path)};
        map = reader.read_pixel_map(16, 16);
    } catch (const ZException& e) {
        why = e.inq_description().to_qstring();
        // The exception's plain text stands in when its description is empty.
        if (why.isEmpty())
            why = QString::fromUtf8(e.inq_text());
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    // Tests the map and not the message, so a reader that returns nothing without throwing is
    // reported as well.
    if (!map) {
        imaging_core.notify_user_message(
            tr("The sky keeps its colour: the replacement picture %1 could not be read (%2)")
                .arg(QDir::toNativeSeparators(path), why),
            false, nullptr);
        return;
    }
    // The target goes to the photo's own Sky operation, not to replacement_sky_op, which handles
    // the picked clouds.
    if (editor)
        editor->set_parameter_from_any_thread(sky_op->target_parameter(), map->calc_average_colour());
}
