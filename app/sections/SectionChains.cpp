/*
 * Builds three operation chains in a net, finds them again in a loaded net and rewires them to
 * another input. Each bind starts at the input's first consumer of the expected class, then goes
 * on by list order (Lighting, Style) or along the wires (Depth), so it must stay in step with what
 * build adds and connects. The Style and Depth chains find the depth selection by the name the
 * Lighting chain gives it. LightingChain::set_up_objects fills the scene model from the selections
 * in its input picture and hands the depth and softening ids to the renderer.
 */
#include "app/sections/SectionChains.h"

#include "app/sections/SectionBindingError.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "app/sections/SectionGradients.h"
#include "scene/make3d/Make3DOp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr int luminosity_channel = 5;
constexpr int overlay_blend = 5;

// The user hears once per run that the shadow texture is missing, not once
// per photo.
std::atomic<bool> missing_shadow_told{false};

QString tr(const char* text)
{
    return QCoreApplication::translate("SectionChains", text);
}

// missing: the message when the kind is not registered.
template <typename T>
T* add_op(OperationNet* net, OpTypeId type, const char* missing)
{
    // The cast gives null both for no operation and for one of another class, so a chain never
    // holds a pointer of the wrong type; either case ends in the exception.
    T* op = qobject_cast<T*>(net->add_operation(type, 0, 0, nullptr));
    if (!op)
        throw ZException(missing);
    return op;
}

const char* const lighting_missing = "An operation of the Lighting section is not registered";
const char* const style_missing = "An operation of the Style section is not registered";
const char* const depth_missing = "An operation of the Depth section is not registered";

// The ids of the selections the user drew on the way to op (op included):
// they pass through the picture but change no pixel, so the scene model
// must not take them for labelled objects. The walk crosses nets, since a
// preview net's chain reads the main net's picture stages.
QSet<int> drawn_selections_behind(PixelMapOperation* op)
{
    // A depth-first walk from op towards its sources with an explicit stack. Branches that split
    // and merge again reach the same operation more than once; the seen set makes sure it is
    // expanded a single time.
    QSet<int> drawn;
    QSet<PixelMapOperation*> seen;
    std::vector<PixelMapOperation*> pending;
    if (op)
        pending.push_back(op);
    while (!pending.empty()) {
        PixelMapOperation* at = pending.back();
        pending.pop_back();
        if (seen.contains(at))
            continue;
        seen.insert(at);
        // Component 0 means that the operation has no selection yet, so it is not recorded.
        if (SelectionMakerLink::of(at) && at->inq_selection_component(0) != 0)
            drawn.insert(at->inq_selection_component(0));
        for (int i = 0; i < at->inq_max_n_inputs(); ++i)
            if (PixelMapOperation* source = at->inq_input_source(i))
                pending.push_back(source);
    }
    return drawn;
}

// The first consumer of op's output 0 of class T.
template <typename T>
T* first_consumer(PixelMapOperation* op)
{
    // Output 0 must exist before its watchers are asked for; an operation without outputs has no
    // consumer, which the binders report as a missing operation.
    if (!op || op->inq_max_n_outputs() < 1)
        return nullptr;
    for (const OutputWatcher& watcher : op->inq_watchers(0))
        if (auto* hit = qobject_cast<T*>(watcher.operation))
            return hit;
    return nullptr;
}

// A loaded net without a section's operations where they belong: the first
// one missing is named.
void require(const QString& section, const void* op, const char* what)
{
    // Takes an untyped pointer because only null matters here. It serves the operations found
    // through first_consumer, which returns null instead of throwing as required_next_op does.
    if (!op)
        throw SectionBindingError(section, QLatin1String(what));
}

QString shadow_path(const QString& name)
{
    return QDir(inq_data_directory().to_native_folder_qstring())
        .filePath(QStringLiteral("CloudShadows/") + name);
}

QString depth_name(OperationNet* net)
{
    // Must spell the name exactly as LightingChain::build sets it on Make 3D's depth name
    // parameter, because the Style and Depth chains turn this name into a selection id. For a net
    // named "Main" both give "Depth Main".
    return QStringLiteral("Depth ") + QString::fromUtf8(net->inq_name());
}

} // namespace

// ---- Lighting -------------------------------------------------------------------------------

float LightingChain::texture_of(const QString& name)
{
    static const struct {
        const char* name;
        float texture;
    } textures[] = {{"Person", 0.0f}, {"Rock", 1.0f}, {"Building", 0.3f},
                    {"Plant", 1.0f},  {"Tree", 1.0f}, {"Animal", 0.0f}};
    // The comparison is case-sensitive and covers the whole name: "Tree" gives 1.0, while "tree"
    // or "Tree 2" falls through to 0.25.
    for (const auto& entry : textures)
        if (name == QLatin1String(entry.name))
            return entry.texture;
    return 0.25f;
}

QString LightingChain::initial_shadow_file()
{
    return shadow_path(QStringLiteral("Rough Big.jpg"));
}

QString LightingChain::shadow_pattern()
{
    return shadow_path(QStringLiteral("*.jpg"));
}

// Adds the operations in the order in which bind looks for them: Make 3D, shadow loader, rotation,
// softening, renderer, cloud renderer. Inserting or moving one here needs the same change in bind,
// or nets saved afterwards will be refused.
LightingChain LightingChain::build(PixelMapOperation* input)
{
    OperationNet* net = input->inq_net();
    const QString net_name = QString::fromUtf8(net->inq_name());
    LightingChain c;
    c.make3d = add_op<Make3DOp>(net, OpTypeIds::make_3d, lighting_missing);
    net->set_parameter(&c.make3d->depth_name_parameter(), QStringLiteral("Depth ") + net_name);
    net->set_parameter(&c.make3d->height_name_parameter(), QStringLiteral("Height ") + net_name);
    net->set_input(c.make3d, input, 0, 0);

    // Loader and rotation are added even when the texture file is missing, since bind demands
    // both; only their wiring depends on the file.
    c.shadow_load = add_op<LoadImageOp>(net, OpTypeIds::load_image, lighting_missing);
    c.shadow_rotation = add_op<RotationOp>(net, OpTypeIds::rotation, lighting_missing);
    const QString texture = initial_shadow_file();
    const bool have_texture = QFile::exists(texture);
    // Without it nothing reads the empty loader, which would complain.
    if (have_texture) {
        // Named before it is read, so it never reports an empty name.
        net->set_parameter(c.shadow_load->inq_file_name_parameter(), texture);
        c.shadow_load->reload();
        net->set_input(c.shadow_rotation, c.shadow_load, 0, 0);
    } else if (!missing_shadow_told.exchange(true)) {
        imaging_core.notify_user_message(
            tr("The Lighting section relights without cloud shadows: the picture %1 is missing.")
                .arg(QDir::toNativeSeparators(texture)),
            false, nullptr);
    }

    c.soften = add_op<CombineSelectionsOp>(net, OpTypeIds::combine_selections, lighting_missing);
    net->set_parameter(c.soften->name_parameter(), QStringLiteral("Relight Soften ") + net_name);
    net->set_input(c.soften, c.make3d, 0, 0);

    c.relight = add_op<OutdoorRenderOp>(net, OpTypeIds::outdoor_render, lighting_missing);
    net->set_input(c.relight, c.soften, 0, 0);
    // Input 1 reads Make 3D's output 1, whereas the picture itself comes to input 0 by way of the
    // softening selection.
    net->set_input(c.relight, c.make3d, 1, 1);
    // With no texture, input 2 stays unconnected, so the renderer never reads the empty loader
    // through the rotation.
    if (have_texture)
        net->set_input(c.relight, c.shadow_rotation, 2, 0);
    net->set_parameter(&c.relight->horizontal_parameter(), -0.5f);
    net->set_parameter(&c.relight->vertical_parameter(), 0.4f);

    c.cloud_relight = add_op<OutdoorRenderOp>(net, OpTypeIds::outdoor_render, lighting_missing);
    return c;
}

LightingChain LightingChain::bind(PixelMapOperation* input)
{
    const QString section = QStringLiteral("Lighting");
    LightingChain c;
    // Only Make 3D is found through the wires, because it alone reads the section's input. The
    // rest are found by list position, which also works for the unwired cloud renderer and for a
    // loader that was left unconnected.
    c.make3d = first_consumer<Make3DOp>(input);
    require(section, c.make3d, "Make 3D operation");
    c.shadow_load = required_next_op<LoadImageOp>(section, c.make3d, "cloud shadow picture");
    c.shadow_rotation = required_next_op<RotationOp>(section, c.shadow_load, "cloud shadow rotation");
    c.soften = required_next_op<CombineSelectionsOp>(section, c.shadow_rotation, "softening selection");
    c.relight = required_next_op<OutdoorRenderOp>(section, c.soften, "Outdoor Render operation");
    c.cloud_relight = required_next_op<OutdoorRenderOp>(section, c.relight, "clouds' Outdoor Render operation");
    return c;
}

void LightingChain::connect_input(PixelMapOperation* source) const
{
    // Make 3D is the chain's only reader of the section's input, so one connection moves the whole
    // chain. A null source or one outside a net leaves the wiring as it was.
    if (source && source->inq_net())
        source->inq_net()->set_input(make3d, source, 0, 0);
}

// Needs a chain filled by build or bind, as make3d, soften and relight are used unchecked. It
// walks the input picture's selections in their order, sorts them into sky, objects and ignored
// ones, and writes the object list to Make 3D and the softening selection alike, so that slot n
// means the same object in both.
void LightingChain::set_up_objects(bool& capped_told, bool estimate_heights) const
{
    OperationNet* net = make3d->inq_net();
    const auto object_ids = [this] {
        QList<int> ids;
        for (int k = 0; k < make3d->count_parameter().inq_value(); ++k)
            ids << make3d->object_parameter(k).inq_value();
        return ids;
    };
    // Read before the loop overwrites the slots; the comparison at the end needs the old list.
    const QList<int> held = object_ids();
    PixelMapOperation* source = make3d->inq_input_source(0);
    // The source may have several outputs, so the one actually wired to input 0 is asked for.
    // Without a picture the id list is empty, and the code below sets both counts and the sky to
    // 0.
    ZVirtualGeneralPixelMap* picture = source ? source->inq_output(make3d->inq_input_source_output(0)) : nullptr;
    const QList<int> ids = picture ? picture->inq_selection_ids() : QList<int>();
    const QSet<int> drawn = drawn_selections_behind(source);
    int n = 0;
    bool sky_found = false;
    bool capped = false;
    for (int id : ids) {
        if (drawn.contains(id))
            continue;
        const QString name = net->inq_component_name(id);
        // The sky is tested before the object limit, so it is still found after the slots are
        // full. If several selections are named "Sky", the last one wins.
        if (name == QLatin1String("Sky")) {
            net->set_parameter(&make3d->sky_parameter(), id);
            sky_found = true;
            continue;
        }
        if (n >= MetaMake3DOp::max_objects) {
            capped = true;
            continue;
        }
        // The count is raised before slot n is written, so the slot always lies within it, and it
        // is not lowered during the loop. With 2 objects held and 3 found, it stays 2 for n = 0
        // and 1, then becomes 3 at n = 2.
        net->set_parameter(&make3d->count_parameter(), std::max(make3d->count_parameter().inq_value(), n + 1));
        net->set_parameter(&make3d->object_parameter(n), id);
        net->set_parameter(soften->count_parameter(), std::max(soften->count_parameter()->inq_value(), n + 1));
        net->set_parameter(soften->object_parameter(n), id);
        net->set_parameter(&make3d->texture_parameter(n), texture_of(name));
        ++n;
    }
    // Trims what the loop left too high: with 5 objects held and 3 found, the loop keeps 5 and
    // this sets 3, dropping the two stale slots.
    net->set_parameter(&make3d->count_parameter(), n);
    net->set_parameter(soften->count_parameter(), n);
    // Clears a sky id left from an earlier picture; otherwise the model would keep pointing at a
    // selection this picture lacks.
    if (!sky_found)
        net->set_parameter(&make3d->sky_parameter(), 0);
    // The renderer refers to both selections by id rather than by wire, so the ids are copied
    // again on each call.
    net->set_parameter(&relight->depth_parameter(), make3d->depth_id_parameter().inq_value());
    net->set_parameter(&relight->soften_parameter(), soften->id_parameter()->inq_value());
    // The caller owns capped_told and must keep it between calls for the note to appear once.
    if (capped && !capped_told) {
        capped_told = true;
        imaging_core.notify_user_message(
            tr("The Lighting section relights the first %1 labelled objects; the others are lit as background.")
                .arg(MetaMake3DOp::max_objects),
            false, nullptr);
    }
    // Lists are compared in order, so a mere reordering counts as a change: [4, 7] becoming [7, 4]
    // estimates again, because heights belong to slots.
    if (estimate_heights || object_ids() != held)
        make3d->estimate_object_heights();
}

// ---- Style ----------------------------------------------------------------------------------

StyleChain StyleChain::build(PixelMapOperation* input)
{
    OperationNet* net = input->inq_net();
    // The size comes from the net's first operation and stays 0 by 0 if that has no picture; the
    // vignette helpers then give centre (0, 0) and radius 100.
    int width = 0;
    int height = 0;
    if (PixelMapOperation* first = net->inq_first_operation())
        if (ZVirtualGeneralPixelMap* picture = first->inq_output(0)) {
            width = picture->inq_width();
            height = picture->inq_height();
        }
    StyleChain c;
    c.selection_to_image = add_op<SelectionToImageOp>(net, OpTypeIds::selection_to_image, style_missing);
    net->set_input(c.selection_to_image, input, 0, 0);
    // Looks the depth up by name, so the Lighting chain must already have named it in this net.
    net->set_parameter(c.selection_to_image->selection_parameter(), net->inq_component_id(depth_name(net)));

    c.focus_map = add_op<GradientMapOp>(net, OpTypeIds::gradient_map, style_missing);
    net->set_input(c.focus_map, c.selection_to_image, 0, 0);
    // Distance 0.5 and focus 0.5 make the depths from 0.375 to 0.625 black, rising to a grey of
    // 0.375 at either end.
    net->set_parameter(c.focus_map->gradient_parameter(), section_gradients::depth_stops(0.5, 0.5));

    c.channel_split = add_op<ChannelSplitOp>(net, OpTypeIds::rgb_split, style_missing);
    net->set_input(c.channel_split, c.focus_map, 0, 0);

    c.image_to_selection = add_op<ImageToSelectionOp>(net, OpTypeIds::image_to_selection, style_missing);
    net->set_parameter(c.image_to_selection->name_parameter(),
                       QStringLiteral("Focus ") + QString::fromUtf8(net->inq_name()));
    // Input 0 carries the section's picture on down the chain; input 1 takes the split's first
    // channel as the source of the selection.
    net->set_input(c.image_to_selection, input, 0, 0);
    net->set_input(c.image_to_selection, c.channel_split, 1, 0);

    c.depth_of_field = add_op<DepthOfFieldOp>(net, OpTypeIds::depth_of_field, style_missing);
    net->set_input(c.depth_of_field, c.image_to_selection, 0, 0);
    // The blur finds its area by the selection's id, so the operation making that selection has to
    // exist first.
    net->set_parameter(c.depth_of_field->area_parameter(), c.image_to_selection->id_parameter()->inq_value());
    net->set_parameter(static_cast<ParameterTyped<float>*>(c.depth_of_field->radius_parameter()), 0.0f);

    c.black_and_white = add_op<GradientMapOp>(net, OpTypeIds::gradient_map, style_missing);
    net->set_input(c.black_and_white, c.depth_of_field, 0, 0);
    net->set_parameter(c.black_and_white->channel_parameter(), luminosity_channel);
    net->set_parameter(c.black_and_white->opacity_parameter(), 0.0f);
    // The tones apply where the mask is empty: the chosen selection is
    // spared.
    net->set_parameter(c.black_and_white->invert_parameter(), true);
    net->set_parameter(c.black_and_white->gradient_parameter(),
                       ZGradientStops{{0.0, QColor(0, 0, 0)}, {0.5, QColor(128, 128, 128)}, {1.0, QColor(255, 255, 255)}});

    c.vignette = add_op<GradientOp>(net, OpTypeIds::gradient, style_missing);
    net->set_input(c.vignette, c.black_and_white, 0, 0);
    const QPointF centre = section_gradients::vignette_centre(width, height);
    // Start and end are the same point; the size of the radial gradient comes from the radius
    // parameter set below.
    net->set_parameter(c.vignette->start_parameter(), centre.x(), centre.y(), false);
    net->set_parameter(c.vignette->end_parameter(), centre.x(), centre.y(), false);
    net->set_parameter(c.vignette->type_parameter(), int(GradientOp::radial));
    net->set_parameter(c.vignette->opacity_parameter(), 0.0f);
    net->set_parameter(static_cast<ParameterTyped<float>*>(c.vignette->radius_parameter()),
                       section_gradients::vignette_radius_percent(width, height));
    net->set_parameter(c.vignette->stops_parameter(),
                       ZGradientStops{{0.2, QColor(0, 0, 0, 0)}, {1.0, QColor(0, 0, 0, 255)}});
    return c;
}

// After the first operation the search follows list order, so it depends on build adding the seven
// operations in exactly this sequence.
StyleChain StyleChain::bind(PixelMapOperation* input)
{
    const QString section = QStringLiteral("Style");
    StyleChain c;
    c.selection_to_image = first_consumer<SelectionToImageOp>(input);
    require(section, c.selection_to_image, "depth picture");
    c.focus_map = required_next_op<GradientMapOp>(section, c.selection_to_image, "focus map");
    c.channel_split = required_next_op<ChannelSplitOp>(section, c.focus_map, "focus channel");
    c.image_to_selection = required_next_op<ImageToSelectionOp>(section, c.channel_split, "focus selection");
    c.depth_of_field = required_next_op<DepthOfFieldOp>(section, c.image_to_selection, "Depth Of Field operation");
    c.black_and_white = required_next_op<GradientMapOp>(section, c.depth_of_field, "black and white map");
    c.vignette = required_next_op<GradientOp>(section, c.black_and_white, "vignette");
    return c;
}

void StyleChain::connect_input(PixelMapOperation* source) const
{
    if (!source || !source->inq_net())
        return;
    // Two operations read the section's input: one for the depth, one for the picture. Both must
    // move together, or the focus selection would be made from one source and laid over another.
    source->inq_net()->set_input(selection_to_image, source, 0, 0);
    source->inq_net()->set_input(image_to_selection, source, 0, 0);
}

// ---- Depth ----------------------------------------------------------------------------------

DistanceChain DistanceChain::build(PixelMapOperation* input)
{
    OperationNet* net = input->inq_net();
    DistanceChain c;
    c.selection_to_image = add_op<SelectionToImageOp>(net, OpTypeIds::selection_to_image, depth_missing);
    net->set_input(c.selection_to_image, input, 0, 0);
    net->set_parameter(c.selection_to_image->selection_parameter(), net->inq_component_id(depth_name(net)));

    c.colour_map = add_op<GradientMapOp>(net, OpTypeIds::gradient_map, depth_missing);
    net->set_input(c.colour_map, c.selection_to_image, 0, 0);
    net->set_parameter(c.colour_map->channel_parameter(), luminosity_channel);
    // Middle depths become white and both extremes black, until the section's controls choose
    // other colours.
    net->set_parameter(c.colour_map->gradient_parameter(),
                       ZGradientStops{{0.0, QColor(0, 0, 0)}, {0.5, QColor(255, 255, 255)}, {1.0, QColor(0, 0, 0)}});

    c.merge = add_op<MergeOp>(net, OpTypeIds::merge, depth_missing);
    net->set_parameter(c.merge->opacity_parameter(), 0.0f);
    net->set_parameter(c.merge->merge_type_parameter(), overlay_blend);
    // The input feeds the merge directly as well as through the colour map, so the merge lays the
    // map over the unchanged picture.
    net->set_input(c.merge, input, 0, 0);
    net->set_input(c.merge, c.colour_map, 1, 0);
    return c;
}

DistanceChain DistanceChain::bind(PixelMapOperation* input)
{
    const QString section = QStringLiteral("Depth");
    DistanceChain c;
    c.selection_to_image = first_consumer<SelectionToImageOp>(input);
    require(section, c.selection_to_image, "depth picture");
    // Unlike the other two chains, this one is followed along its wires, so a loaded net with a
    // cut connection is refused even if all three operations are present.
    c.colour_map = first_consumer<GradientMapOp>(c.selection_to_image);
    require(section, c.colour_map, "colour map");
    c.merge = first_consumer<MergeOp>(c.colour_map);
    require(section, c.merge, "merge");
    return c;
}

void DistanceChain::connect_input(PixelMapOperation* source) const
{
    if (!source || !source->inq_net())
        return;
    // The merge needs the new source as well; reconnecting the depth branch alone would leave the
    // old picture under the new colour map.
    source->inq_net()->set_input(selection_to_image, source, 0, 0);
    source->inq_net()->set_input(merge, source, 0, 0);
}
