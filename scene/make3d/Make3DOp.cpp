#include "scene/make3d/Make3DOp.h"

#include "foundation/errors/ZException.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "scene/building/BuildingNormals.h"
#include "scene/make3d/Make3DInternal.h"
#include "scene/make3d/Make3DStrokeItems.h"
#include "vision/core/diagnostics/VCancel.h"

#include <QFileInfo>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

namespace {

// The view slot layers are read through (the net's requests use slot 0).
constexpr int read_slot = 1;

// One locked view of a layer level; unlocked when dropped or re-pointed.
class LevelLock {
public:
    LevelLock() = default;
    LevelLock(const LevelLock&) = delete;
    LevelLock& operator=(const LevelLock&) = delete;
    ~LevelLock() { reset(); }

    ZGeneralPixelMap* hold(PixelMapContainerBase* view)
    {
        reset();
        container = view;
        map = view ? view->lock() : nullptr;
        if (!map)
            reset();
        return map;
    }
    void reset()
    {
        if (container && map)
            container->unlock();
        container = nullptr;
        map = nullptr;
    }
    ZGeneralPixelMap* get() const { return map; }

private:
    PixelMapContainerBase* container = nullptr;
    ZGeneralPixelMap* map = nullptr;
};

// Brings the levels of the layers up to date from finer ones. Done before
// any view of the layers is locked: deriving re-points their views.
void complete_levels(std::initializer_list<ZVirtualGeneralPixelMapComponent*> layers, std::initializer_list<int> levels)
{
    for (ZVirtualGeneralPixelMapComponent* layer : layers)
        if (layer)
            for (int level : levels)
                layer->complete_level(level);
}

// Every level of the layers coarser than the level marked not valid. The
// sweeps write the normals and reduce the depth at every level from the
// requested one up: what they leave there is working data made for the
// requested level (from its own masks, contact lines and depth), not what a
// render of that level makes, and must not stand as one.
void drop_coarser_levels(std::initializer_list<ZVirtualGeneralPixelMapComponent*> layers, int level)
{
    for (ZVirtualGeneralPixelMapComponent* layer : layers)
        if (layer)
            for (int l = level + 1; l < layer->inq_n_levels(); ++l)
                layer->invalidate_level(l, layer->inq_rect());
}

// The whole of a level of the layer (brought up to date before), locked;
// null when the level is not whole.
ZGeneralPixelMap* hold_level(LevelLock& lock, ZVirtualGeneralPixelMapComponent* layer, int level, int slot)
{
    lock.reset();
    if (!layer)
        return nullptr;
    ZIntRect covered;
    PixelMapContainerWrapper* view = layer->inq_level_container(level, covered, slot);
    if (!view || !covered.contains(layer->inq_rect()))
        return nullptr;
    return lock.hold(view);
}

// The whole of a level of an output layer, made valid, locked (slot 0).
ZGeneralPixelMap* request_level(LevelLock& lock, ZVirtualGeneralPixelMapComponent* layer, int level)
{
    lock.reset();
    if (!layer)
        return nullptr;
    ZIntRect whole = layer->inq_rect();
    ZIntRect parts[5];
    ZIntRect covered;
    PixelMapContainerWrapper* view = layer->request_area(whole, level, whole, parts, covered);
    if (!view || !covered.contains(whole))
        return nullptr;
    return lock.hold(view);
}

// Same-sized maps of one type; their strides may differ.
void copy_rows(const ZGeneralPixelMap& from, ZGeneralPixelMap& to)
{
    const size_t bytes = size_t(from.inq_width()) * size_t(from.inq_bytes_per_pixel());
    for (int y = 0; y < from.inq_height(); ++y)
        std::copy_n(from.inq_row(y), bytes, to.inq_row(y));
}

void clear_map(ZGeneralPixelMap& map)
{
    const size_t bytes = size_t(map.inq_width()) * size_t(map.inq_bytes_per_pixel());
    for (int y = 0; y < map.inq_height(); ++y)
        std::fill_n(map.inq_row(y), bytes, uint8_t(0));
}

// The rectangle of a grey mask's non-zero values (right and bottom edges
// exclusive), empty when every value is 0. A value is non-zero where any of
// its bytes is, and a row is read only as far as it can widen what the rows
// before it found.
ZIntRect non_zero_bounds(const ZGeneralPixelMap& mask)
{
    const size_t bpp = size_t(mask.inq_bytes_per_pixel());
    const size_t row_bytes = size_t(mask.inq_width()) * bpp;
    const int h = mask.inq_height();
    // Whether bytes p .. p + n - 1 hold a non-zero one, 32 bytes a step.
    auto any = [](const uint8_t* p, size_t n) {
        uint64_t seen = 0;
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            uint64_t w[4];
            std::memcpy(w, p + i, sizeof w);
            seen |= w[0] | w[1] | w[2] | w[3];
        }
        for (; i < n; ++i)
            seen |= p[i];
        return seen != 0;
    };
    int y0 = 0;
    while (y0 < h && !any(mask.inq_row(y0), row_bytes))
        ++y0;
    if (y0 == h || bpp == 0)
        return ZIntRect();
    int y1 = h;
    while (!any(mask.inq_row(y1 - 1), row_bytes))
        --y1;
    // The first non-zero byte and one past the last, found so far.
    size_t b0 = row_bytes;
    size_t b1 = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = mask.inq_row(y);
        if (any(p, b0))
            b0 = size_t(std::find_if(p, p + b0, [](uint8_t v) { return v != 0; }) - p);
        if (any(p + b1, row_bytes - b1)) {
            size_t b = row_bytes;
            while (p[b - 1] == 0)
                --b;
            b1 = b;
        }
    }
    return ZIntRect(int(b0 / bpp), y0, int((b1 + bpp - 1) / bpp), y1);
}

}  // namespace

// ---- Metadata ----------------------------------------------------------------------------------

MetaMake3DOp::MetaMake3DOp()
    : sky_meta(QStringLiteral("Sky"), QStringLiteral("The Sky selection"), 0),
      depth_id_meta(QStringLiteral("Depth id"), QStringLiteral("The id of the selection"), -1),
      height_id_meta(QStringLiteral("Height id"), QStringLiteral("The id of the selection"), -1),
      depth_name_meta(QStringLiteral("Depth name"), QStringLiteral("What to call the depth selection"), QString()),
      height_name_meta(QStringLiteral("Height name"), QStringLiteral("What to call the height selection"),
                       QString()),
      count_meta(QStringLiteral("Number of Objects"), QStringLiteral("How many objects to process"), false, 0, 0,
                 max_objects, 0),
      line_point_metas{
          MetaParameterPoint(QObject::tr("Horizon Left"), QObject::tr("Left side of the horizon line"), true, 0.0,
                             0.6),
          MetaParameterPoint(QObject::tr("Horizon Right"), QObject::tr("Right side of the horizon line"), true, 1.0,
                             0.6),
          MetaParameterPoint(QObject::tr("Left Vertical Bottom"), QObject::tr("Bottom of the left vertical line"),
                             true, 0.1, 0.8),
          MetaParameterPoint(QObject::tr("Left Vertical Top"), QObject::tr("Top of the left vertical line"), true,
                             0.1, 0.2),
          MetaParameterPoint(QObject::tr("Right Vertical Bottom"), QObject::tr("Bottom of the right vertical line"),
                             true, 0.9, 0.8),
          MetaParameterPoint(QObject::tr("Right Vertical Top"), QObject::tr("Top of the right vertical line"), true,
                             0.9, 0.2)},
      street_meta(QStringLiteral("Street Scene"),
                  QStringLiteral("Calculates lighting on buildings as if it was a street scene"), false, false,
                  false)
{
    depth_id_meta.set_copied_between_nets(false);
    height_id_meta.set_copied_between_nets(false);
    for (int k = 0; k < max_objects; ++k) {
        auto object = std::make_unique<MetaParameterComponent>(tr("Object %1").arg(k + 1), QString(), 0);
        object->set_extra_value(k);
        auto texture = std::make_unique<MetaParameterTyped<float>>(
            tr("Texture %1").arg(k + 1), tr("How textured the object appears when relit"), false, 0.0f, 0.0f, 1.0f,
            0.0f);
        texture->set_extra_value(k);
        auto height = std::make_unique<MetaParameterTyped<float>>(
            tr("Height %1").arg(k + 1),
            tr("How tall the object is in the picture.  Use to fix tall objects that are bellow the horizon"), false,
            0.0f, 0.0f, 20000.0f, 0.0f);
        height->set_extra_value(k);
        object_metas.push_back(std::move(object));
        texture_metas.push_back(std::move(texture));
        height_metas.push_back(std::move(height));
    }
}

MetaMake3DOp::~MetaMake3DOp() = default;

const MetaParameter* MetaMake3DOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &sky_meta;
    case 1:
        return &depth_id_meta;
    case 2:
        return &height_id_meta;
    case 3:
        return &depth_name_meta;
    case 4:
        return &height_name_meta;
    case 5:
        return &count_meta;
    case 12:
        return &street_meta;
    default:
        break;
    }
    if (index >= 6 && index < 6 + n_line_points)
        return &line_point_metas[index - 6];
    if (index < first_object_index)
        return nullptr;
    const int k = (index - first_object_index) / indexes_per_object;
    const int slot = (index - first_object_index) % indexes_per_object;
    if (k >= max_objects)
        return nullptr;
    switch (slot) {
    case 0:
        return object_metas[size_t(k)].get();
    case 1:
        return texture_metas[size_t(k)].get();
    case 2:
        return height_metas[size_t(k)].get();
    default:
        return nullptr;
    }
}

QString MetaMake3DOp::inq_group_name(int group) const
{
    if (group < 0)
        return MetaPixelMapOperation::inq_group_name(group);
    return tr("Object %1").arg(group + 1);
}

OpTypeId MetaMake3DOp::inq_type_id() const
{
    return OpTypeIds::make_3d;
}

QString MetaMake3DOp::inq_name() const
{
    return tr("Make 3D");
}

QStringList MetaMake3DOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::none)};
}

PixelMapOperation* MetaMake3DOp::create_operation()
{
    return new Make3DOp(this);
}

void register_make3d_op()
{
    OpRegistry::instance().register_op(new MetaMake3DOp);
}

// ---- Construction and parameters ---------------------------------------------------------------

Make3DOp::Make3DOp(MetaMake3DOp* meta)
    : MouseInterface(meta),
      sky(1, &meta->sky_meta, this),
      depth_id(1, &meta->depth_id_meta, this),
      height_id(1, &meta->height_id_meta, this),
      depth_name(1, &meta->depth_name_meta, this),
      height_name(1, &meta->height_name_meta, this),
      count(1, &meta->count_meta, this),
      street(1, &meta->street_meta, this),
      mouse_requests(std::make_shared<Make3DMouseRequests>())
{
    mouse_requests->op = this;
    for (int i = 0; i < MetaMake3DOp::n_line_points; ++i)
        line_points[i] = std::make_unique<ParameterPoint>(1, &meta->line_point_metas[i], this);
    for (int k = 0; k < MetaMake3DOp::max_objects; ++k) {
        objects.push_back(std::make_unique<ParameterComponent>(1, meta->object_metas[size_t(k)].get(), this));
        textures.push_back(std::make_unique<ParameterTyped<float>>(1, meta->texture_metas[size_t(k)].get(), this));
        heights.push_back(std::make_unique<ParameterTyped<float>>(1, meta->height_metas[size_t(k)].get(), this));
    }
}

Make3DOp::~Make3DOp()
{
    if (OperationNet* net = inq_net()) {
        if (depth_id.inq_value() > 0)
            net->remove_component(depth_name.inq_value(), depth_id.inq_value());
        if (height_id.inq_value() > 0)
            net->remove_component(height_name.inq_value(), height_id.inq_value());
    }
    {
        std::lock_guard<std::mutex> requests_guard(mouse_requests->mutex);
        mouse_requests->op = nullptr;
    }
    std::lock_guard<std::mutex> guard(items_mutex);
    Make3DStrokeItems::release(std::move(items));
}

int Make3DOp::inq_count() const
{
    return std::clamp(count.inq_value(), 0, MetaMake3DOp::max_objects);
}

int Make3DOp::inq_selection_component(int output) const
{
    return output == 0 ? height_id.inq_value() : depth_id.inq_value();
}

int Make3DOp::inq_n_parameters() const
{
    return MetaMake3DOp::first_object_index + MetaMake3DOp::indexes_per_object * inq_count();
}

int Make3DOp::inq_max_n_parameters()
{
    return MetaMake3DOp::first_object_index + MetaMake3DOp::indexes_per_object * MetaMake3DOp::max_objects;
}

int Make3DOp::inq_n_parameter_groups() const
{
    return inq_count() + 1;
}

bool Make3DOp::is_parameter_group_active(int group) const
{
    return group >= 0 && group < inq_count();
}

Parameter* Make3DOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &sky;
    case 1:
        return &depth_id;
    case 2:
        return &height_id;
    case 3:
        return &depth_name;
    case 4:
        return &height_name;
    case 5:
        return &count;
    case 12:
        return &street;
    default:
        break;
    }
    if (index >= 6 && index < 6 + MetaMake3DOp::n_line_points)
        return line_points[index - 6].get();
    if (index < MetaMake3DOp::first_object_index)
        return nullptr;
    const int k = (index - MetaMake3DOp::first_object_index) / MetaMake3DOp::indexes_per_object;
    const int slot = (index - MetaMake3DOp::first_object_index) % MetaMake3DOp::indexes_per_object;
    if (k >= MetaMake3DOp::max_objects)
        return nullptr;
    switch (slot) {
    case 0:
        return objects[size_t(k)].get();
    case 1:
        return textures[size_t(k)].get();
    case 2:
        return heights[size_t(k)].get();
    default:
        return nullptr;
    }
}

ParameterPoint* Make3DOp::inq_line_point_parameter(unsigned i)
{
    return line_points[i < unsigned(MetaMake3DOp::n_line_points) ? i : 0].get();
}

int Make3DOp::inq_image_height() const
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    return in ? in->inq_height() : 0;
}

std::vector<int> Make3DOp::mask_ids() const
{
    // The label map has one byte per pixel: with the sky, one object fewer.
    const bool has_sky = sky.inq_value() > 0;
    const int n = std::min(inq_count(), Make3DInternal::max_masks - (has_sky ? 1 : 0));
    std::vector<int> ids;
    for (int k = 0; k < n; ++k)
        ids.push_back(objects[size_t(k)]->inq_value());
    if (has_sky)
        ids.push_back(sky.inq_value());
    return ids;
}

// ---- Stored data ------------------------------------------------------------------------------

bool Make3DOp::write_data(ZWStream& stream)
{
    write_lighting_strokes(stream, strokes);
    return true;
}

bool Make3DOp::read_data(ZRStream& stream)
{
    std::vector<LightingStroke> read;
    if (!read_lighting_strokes(stream, read))
        return false;
    strokes = std::move(read);
    edit_open = false;
    current_stroke = -1;
    mouse_mode = 0;
    new_stroke = false;
    update_stroke_overlays();
    invalidate_all();
    return true;
}

// ---- Changes ----------------------------------------------------------------------------------

void Make3DOp::handle_parameter_change(Parameter* parameter)
{
    OperationNet* net = inq_net();
    if (parameter == &depth_name || parameter == &height_name) {
        ParameterComponent& id = parameter == &depth_name ? depth_id : height_id;
        if (net && id.inq_value() > 0) {
            QString text = static_cast<ParameterString*>(parameter)->inq_value();
            net->set_component_name(id.inq_value(), text);
        }
        return;
    }
    if (parameter == &sky) {
        // New layers; the photo and the building stay as they were.
        make_outputs(false);
        return;
    }
    if (parameter == &count) {
        emit n_parameters_changed();
        return;
    }
    for (int i = left_vertical_bottom; i <= right_vertical_top; ++i)
        if (parameter == line_points[i].get())
            return;
    if (parameter == line_points[horizon_left].get() || parameter == line_points[horizon_right].get()) {
        horizon_changed();
        invalidate_all();
        return;
    }
    if (parameter == &depth_id || parameter == &height_id)
        return;
    if (inq_output(0)) {
        update_building_object();
        invalidate_all();
    }
}

void Make3DOp::invalidate_all()
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    const ZIntRect whole = out->inq_rect();
    OutputAreaMap layers;
    layers.unite(depth_id.inq_value(), whole);
    layers.unite(height_id.inq_value(), whole);
    invalidate_output(layers, -1, 0);
    invalidate_output(OutputAreaMap(whole), -1, 1);
}

void Make3DOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    masks_changed = true;
    working_masks_stale = true;
    ++input_generation;
    coarse_scenes.clear();
    photo_levels.clear();
    if (!area.inq_bounds().is_empty() || (building_component > 0 && area.has_selection(building_component)))
        building_input_changed = true;
    ZVirtualGeneralPixelMap* out = inq_output(0);
    bool touches = !area.inq_bounds().is_empty();
    if (!touches)
        for (int id : mask_ids())
            touches = touches || (id > 0 && area.has_selection(id));
    if (!touches || !out) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    const ZIntRect whole = out->inq_rect();
    OutputAreaMap copy = area;
    copy.unite(depth_id.inq_value(), whole);
    copy.unite(height_id.inq_value(), whole);
    invalidate_output(copy, -1, 0);
    copy.bounds = whole;
    invalidate_output(copy, -1, 1);
}

void Make3DOp::map_input_area(int, int&, OutputAreaMap& area)
{
    const ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const ZIntRect whole = in ? in->inq_rect() : ZIntRect();
    // The depth and height layers are made from the whole masks alone: asked
    // for them, the photo is wanted only where output 0 passes it through,
    // as are the input's selections it passes through. Output 1, the
    // normals, carries no layer (a request for it names none) and reads the
    // whole photo; a request of output 0 that names no layer is taken as
    // one too.
    const bool layers = area.has_selection(depth_id.inq_value()) || area.has_selection(height_id.inq_value());
    const bool normals = area.selection_areas.empty();
    if (normals)
        area.bounds = whole;
    if (layers || normals)
        for (int id : mask_ids())
            if (id > 0)
                area.unite(id, whole);
    area.selection_areas.erase(depth_id.inq_value());
    area.selection_areas.erase(height_id.inq_value());
}

void Make3DOp::create_outputs(int, PixelMapOperation*)
{
    make_outputs(true);
}

void Make3DOp::make_outputs(bool input_changed)
{
    if (input_changed)
        building_input_changed = true;
    kernel.reset();
    ++input_generation;
    coarse_scenes.clear();
    photo_levels.clear();
    if (OperationNet* net = inq_net()) {
        if (depth_id.inq_value() == 0)
            net->add_component(&depth_name, &depth_id, false);
        if (height_id.inq_value() == 0)
            net->add_component(&height_name, &height_id, false);
    }
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_channels() != 4) {
        clear_output(0);
        clear_output(1);
        return;
    }
    kernel = Make3DInternal::create(in->inq_depth());
    if (!kernel) {
        clear_output(0);
        clear_output(1);
        return;
    }
    auto* out0 = new ZVirtualGeneralPixelMap(*in);
    for (int id : {depth_id.inq_value(), height_id.inq_value()})
        if (id > 0)
            out0->insert_selection(
                ZVirtualGeneralPixelMapComponentPtr(new ZVirtualGeneralPixelMapComponent(
                    in->inq_width(), in->inq_height(), 1, in->inq_depth(), 6,
                    ZVirtualGeneralPixelMapComponent::derive_when_read)),
                id);
    set_output(0, out0);
    set_output(1, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 4, in->inq_depth(), 0, in));
    masks_changed = true;
    working_masks_stale = true;
    update_building_object();
}

void Make3DOp::horizon_changed()
{
    if (!building)
        return;
    const QPointF l = line_points[horizon_left]->inq_value();
    const QPointF r = line_points[horizon_right]->inq_value();
    // Both ends in one column give no slope: the horizon is taken as level.
    const double slope = r.x() != l.x() ? (r.y() - l.y()) / (r.x() - l.x()) : 0.0;
    building->set_horizon(int(l.x()), int(l.y()), slope);
}

void Make3DOp::update_building_object()
{
    OperationNet* net = inq_net();
    building_object = -1;
    for (int k = 0; k < inq_count() && net; ++k) {
        const int id = objects[size_t(k)]->inq_value();
        if (id > 0 && net->inq_component_name(id).contains(QLatin1String("building"), Qt::CaseInsensitive))
            building_object = k;
    }
    if (building_object < 0) {
        building.reset();
        building_component = 0;
        return;
    }
    const int component = objects[size_t(building_object)]->inq_value();
    if (component != building_component) {
        building_component = component;
        building_input_changed = true;
    }
    // A ready estimator is not fed again. Setting one up renders the photo
    // and the building at full size, so a set-up that failed (or could not
    // render) is tried again only once the photo or the building changed.
    if (building && !building->has_failed())
        return;
    if (!building_input_changed)
        return;
    building_input_changed = false;
    building.reset();
    PixelMapOperation* source = inq_input_source(0);
    if (!source)
        return;
    LockedPixelMap image = net->render_to_pixel_map(0, source, 0);
    LockedPixelMap mask = net->render_to_pixel_map(0, source, component);
    if (!image || !mask)
        return;
    auto made = std::make_unique<BuildingNormals>();
    try {
        made->initialise(*image.inq_map(), *mask.inq_map(), 4);
    } catch (const TavikVisionLib::VCancelled&) {
        // Asked to stop: not a failure; the next change tries again.
        building_input_changed = true;
        throw;
    } catch (const std::bad_alloc&) {
        building_input_changed = true;
        throw;
    } catch (const ZException& e) {
        if (std::strcmp(e.inq_text(), z_out_of_memory_text) == 0) {
            building_input_changed = true;
            throw;
        }
        report_building_failure(e.inq_description().to_qstring());
    } catch (const std::exception& e) {
        report_building_failure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_building_failure(QStringLiteral("unknown exception"));
    }
    if (!made->has_failed())
        building_failure_reported = false;
    building = std::move(made);
    horizon_changed();
}

void Make3DOp::report_building_failure(const QString& cause)
{
    qWarning("Make3DOp: the building normals could not be set up: %s", qPrintable(cause));
    // Once until a set-up succeeds: every change of the photo or the
    // building tries again, and would say the same.
    if (building_failure_reported)
        return;
    building_failure_reported = true;
    QString photo;
    if (OperationNet* net = inq_net())
        if (ImageLoaderLink* loader = ImageLoaderLink::of(net->inq_first_operation()))
            if (ParameterString* name = loader->inq_file_name_parameter())
                photo = QFileInfo(name->inq_value()).fileName();
    const QString text =
        photo.isEmpty()
            ? tr("The walls of the building in this photo could not be traced; the Lighting section lights the "
                 "building like any other object.")
            : tr("The walls of the building in %1 could not be traced; the Lighting section lights the building "
                 "like any other object.")
                  .arg(photo);
    imaging_core.notify_user_message(text, false, nullptr);
}

bool Make3DOp::update_building_normals_available()
{
    bool available = false;
    if (building && building->is_ready() && building_object >= 0) {
        const float h = heights[size_t(building_object)]->read_value(0);
        const size_t mask = size_t(building_object);
        const double extent = mask < mask_rects.size() ? double(mask_rects[mask].inq_height()) : 0.0;
        available = double(h) > 0.9 * extent;
    }
    if (available != building_available) {
        building_available = available;
        emit building_normals_available_changed(available);
    }
    return available;
}

// ---- Computation -------------------------------------------------------------------------------

bool Make3DOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out0 = inq_output(0);
    if (!kernel || !out0 || !inq_output(1) || !inq_input_map(0))
        return false;
    if (output == 0 && !area.has_selection(depth_id.inq_value()) && !area.has_selection(height_id.inq_value()))
        return false;
    if (compute_scene(level, output != 0))
        return true;
    // Nothing half-written stays valid.
    const ZIntRect whole = out0->inq_rect();
    OutputAreaMap layers;
    layers.unite(depth_id.inq_value(), whole);
    layers.unite(height_id.inq_value(), whole);
    out0->invalidate(layers);
    inq_output(1)->invalidate(OutputAreaMap(whole));
    return false;
}

bool Make3DOp::compute_scene(int level, bool with_normals)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out0 = inq_output(0);
    ZVirtualGeneralPixelMap* out1 = inq_output(1);
    ZVirtualGeneralPixelMapComponent* depth_layer = out0->inq_selection(depth_id.inq_value());
    ZVirtualGeneralPixelMapComponent* height_layer = out0->inq_selection(height_id.inq_value());
    ZVirtualGeneralPixelMapComponent* normals_layer = out1->inq_component().get();
    ZVirtualGeneralPixelMapComponent* image_layer = in->inq_component().get();
    if (!depth_layer || !height_layer || !normals_layer || !image_layer)
        return false;
    const int n_levels = out0->inq_n_levels();
    if (level < 0 || level >= n_levels)
        return false;
    OperationNet* net = inq_net();

    // The masks: objects whose selection input 0 carries, then the sky.
    const std::vector<int> ids = mask_ids();
    const bool sky_set = sky.inq_value() > 0;
    const int n_objects = int(ids.size()) - (sky_set ? 1 : 0);
    std::vector<ZVirtualGeneralPixelMapComponent*> layers;
    std::vector<int> object_of;  // per mask, the object index (-1 for the sky)
    bool has_sky = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        ZVirtualGeneralPixelMapComponent* layer = ids[i] > 0 ? in->inq_selection(ids[i]) : nullptr;
        if (!layer)
            continue;
        layers.push_back(layer);
        const bool is_sky = int(i) >= n_objects;
        object_of.push_back(is_sky ? -1 : int(i));
        has_sky = has_sky || is_sky;
    }
    const size_t t = layers.size();
    const int lc = std::min(std::max(level, 4), n_levels - 1);
    const int image_height = in->inq_height();
    std::vector<LevelLock> mask_locks(t);
    std::vector<const ZGeneralPixelMap*> masks(t);
    // The masks at level l. Coarser than the requested level they are
    // reduced here from the requested level, which the net has just
    // rendered whole, rather than read from the layers' own level l: that
    // one may hold the selection's owner's render of l or a reduction of
    // any finer level, whichever came first, and the scene would then
    // depend on what was shown before (a project reopened would not
    // render as it was saved). The reductions are kept until the input
    // changes.
    auto view_masks = [&](int l) {
        for (size_t i = 0; i < t; ++i)
            mask_locks[i].reset();
        for (size_t i = 0; i < t; ++i)
            layers[i]->complete_level(level);
        if (working_masks_stale || working_mask_layers != layers) {
            working_masks.clear();
            working_mask_layers = layers;
            working_masks_stale = false;
        }
        // Per level computed: the views alternate between a coarse and a
        // fine level.
        std::vector<std::unique_ptr<ZGeneralPixelMap>>& reduced = working_masks[(int64_t(level) << 8) | l];
        if (l > level && reduced.size() != t) {
            reduced.clear();
            reduced.resize(t);
            for (size_t i = 0; i < t; ++i)
                if (std::find(layers.begin(), layers.begin() + long(i), layers[i]) == layers.begin() + long(i) &&
                    !(reduced[i] = layers[i]->reduce_level(level, l))) {
                    reduced.clear();
                    return false;
                }
        }
        for (size_t i = 0; i < t; ++i) {
            // An object chosen twice shares its layer's one view.
            const auto same = std::find(layers.begin(), layers.begin() + long(i), layers[i]);
            if (same != layers.begin() + long(i))
                masks[i] = masks[size_t(same - layers.begin())];
            else if (l > level)
                masks[i] = reduced[i].get();
            else if (!(masks[i] = hold_level(mask_locks[i], layers[i], l, read_slot)))
                return false;
        }
        return true;
    };

    // The masks' central mass, from the masks at the requested level: the
    // same picture at the same level always gives the same rectangles,
    // whatever was computed before.
    if (masks_changed || measured_rect_layers != layers) {
        measured_rects.clear();
        measured_hulls.clear();
        measured_rect_layers = layers;
        masks_changed = false;
    }
    auto measured = measured_rects.find(level);
    if (measured == measured_rects.end()) {
        if (!view_masks(level))
            return false;
        const ZIntRect whole = in->inq_rect();
        auto to_level0 = [&](const ZIntRect& at_level) {
            ZIntRect r(at_level.x0 << level, at_level.y0 << level, at_level.x1 << level, at_level.y1 << level);
            r.intersect(whole);
            return r;
        };
        std::vector<ZIntRect> rects(t, whole);
        std::vector<ZIntRect> hulls(t, whole);
        for (size_t i = 0; i < t; ++i) {
            const ZIntRect mass = masks[i]->calc_mass_bounds(0.995f);
            if (mass.is_empty())
                continue;
            rects[i] = to_level0(mass);
            hulls[i] = to_level0(non_zero_bounds(*masks[i]));
        }
        measured = measured_rects.emplace(level, std::move(rects)).first;
        measured_hulls[level] = std::move(hulls);
    }
    mask_rects = measured->second;
    const std::vector<ZIntRect>& mask_hulls = measured_hulls[level];
    const int total_passes = 6 + n_levels;
    int pass = 0;
    auto next_pass = [&]() {
        report_progress(double(++pass) / double(total_passes));
        return !is_cancel_requested();
    };

    // Set-up and the objects' ground contacts at the working level.
    if (!view_masks(lc))
        return false;
    kernel->set_requested_level(level);
    const int sky_bottom = has_sky ? mask_rects.back().y1 : 0;
    if (kernel->set_up(masks, lc, sky_bottom, has_sky, image_height) == 0)
        return false;
    for (size_t i = 0; i < t; ++i) {
        const int k = object_of[i];
        if (k < 0)
            continue;
        const QString name = net ? net->inq_component_name(objects[size_t(k)]->inq_value()) : QString();
        const bool mountain = name.contains(QLatin1String("mountain"), Qt::CaseInsensitive);
        const bool rock = name.contains(QLatin1String("rock"), Qt::CaseInsensitive);
        // The rectangle at the working level covers every cell the mask
        // reaches.
        const ZIntRect& r0 = mask_rects[i];
        const int cell = (1 << lc) - 1;
        const ZIntRect rl(r0.x0 >> lc, r0.y0 >> lc, (r0.x1 + cell) >> lc, (r0.y1 + cell) >> lc);
        kernel->analyse_object(int(i), masks, r0, rl, lc,
                               double(textures[size_t(k)]->read_value(0)), rock,
                               double(heights[size_t(k)]->read_value(0)), mountain);
        kernel->set_object_bounds(int(i), mask_hulls[i]);
    }
    // Depth and height at the requested level, from the masks and the
    // objects' records alone. Output 0 asked alone makes them and nothing
    // else; when output 1 is asked after it at the same level, the layers
    // it left whole are this computation's own and are not made again (a
    // level reduced from a finer one for a reader is made).
    auto made_whole = [&](const ZVirtualGeneralPixelMapComponent* layer) {
        return layer->is_area_valid(level, layer->inq_rect()) && layer->inq_derived_area(level).is_empty();
    };
    auto depth_and_height = [&]() {
        if (!made_whole(depth_layer) || !made_whole(height_layer)) {
            if (!view_masks(level))
                return false;
            LevelLock depth_lock;
            LevelLock height_lock;
            ZGeneralPixelMap* depth = request_level(depth_lock, depth_layer, level);
            ZGeneralPixelMap* height = request_level(height_lock, height_layer, level);
            if (!depth || !height)
                return false;
            kernel->compute_depth_and_height(masks, ZIntRect(0, 0, depth->inq_width(), depth->inq_height()),
                                             *depth, *height, ZIntPoint(0, 0));
        }
        // The sweep reads the depth at the coarser levels reduced from this
        // one, not what a render of another level left there.
        drop_coarser_levels({depth_layer, height_layer}, level);
        return true;
    };
    if (!with_normals) {
        if (!depth_and_height())
            return false;
        report_progress(1.0);
        return true;
    }

    // The levels the sweeps reach: up to top - 1, and back down from top - 2.
    const int top = std::max(lc + 1, n_levels - 2);
    // The photo at the levels the sweeps read: the requested level as the
    // net rendered it, each coarser one halved from the one below it here.
    // The photo's own coarser levels belong to the operations before this
    // one: deriving them in the layer would leave a reduction of this level
    // standing as their render of that level, which a fitted view after a
    // full-size one would then show, and the sweeps would read whichever of
    // the two was there first.
    LevelLock photo_lock;
    ZGeneralPixelMap* photo = hold_level(photo_lock, image_layer, level, 0);
    if (!photo)
        return false;
    const int n_halved = top - 1 - level;
    auto reduced = std::find_if(photo_levels.begin(), photo_levels.end(), [&](const PhotoLevels& p) {
        return p.inputs == input_generation && p.layer == image_layer && p.level == level && p.n_halved == n_halved;
    });
    if (reduced == photo_levels.end()) {
        PhotoLevels made;
        made.inputs = input_generation;
        made.layer = image_layer;
        made.level = level;
        made.n_halved = n_halved;
        made.halved = std::make_unique<MipPyramid>(photo, true, false);
        for (int k = 1; k <= n_halved; ++k)
            made.halved->inq_level(k);
        if (photo_levels.size() >= 3)
            photo_levels.erase(photo_levels.begin());
        photo_levels.push_back(std::move(made));
        reduced = photo_levels.end() - 1;
    }
    const MipPyramid& photo_halved = *reduced->halved;
    auto image_at = [&](int l) -> const ZGeneralPixelMap* {
        return l == level ? photo : photo_halved.inq_level_map(l - level);
    };
    CoarseScene sources;
    sources.inputs = input_generation;
    sources.n_levels = n_levels;
    sources.layers = layers;
    for (size_t i = 0; i < t; ++i) {
        const Make3DObjectRecord& r = kernel->inq_records()[i];
        sources.objects.push_back({object_of[i], r.texture, r.rock, r.mountain, r.has_height});
    }
    sources.strokes = strokes;
    bool keep = !(building && street.read_value(0)) && top - 2 >= level;
    const auto kept_at = coarse_scenes.find(level);
    const bool found = keep && kept_at != coarse_scenes.end() && kept_at->second.has_same_sources(sources);
    const CoarseScene* kept = found ? &kept_at->second : nullptr;
    if (!kept)
        coarse_scenes.erase(level);

    const int lw = (in->inq_width() + (1 << lc) - 1) >> lc;
    const int lh = (in->inq_height() + (1 << lc) - 1) >> lc;
    ZGeneralPixelMap labels(lw, lh, grey8);
    if (kept) {
        copy_rows(*kept->labels, labels);
    } else {
        clear_map(labels);
        kernel->make_label_map(masks, labels);
        ++work_counts.label_maps;
        if (keep)
            sources.labels = std::make_unique<ZGeneralPixelMap>(labels);
    }
    if (!next_pass())
        return false;

    if (!depth_and_height())
        return false;
    if (!next_pass())
        return false;

    MipPyramid pyramid(&labels, true, false);
    auto labels_at = [&](int l) { return pyramid.inq_level(l - lc); };

    if (kept) {
        // The layers' coarser levels derived in the order the sweep derives
        // them: a level reduced from another coarser one rounds otherwise.
        for (LevelLock& lock : mask_locks)
            lock.reset();
        for (int L = top - 2; L >= lc; --L)
            complete_levels({depth_layer}, {L, L + 1});
        // The normals at and above the working level as they were left.
        for (int l = lc; l < top; ++l) {
            if (l > lc)
                complete_levels({normals_layer}, {l - 1});
            LevelLock normals_lock;
            ZGeneralPixelMap* normals = request_level(normals_lock, normals_layer, l);
            const ZGeneralPixelMap& was = *kept->normals[size_t(l - lc)];
            if (!normals || normals->inq_width() != was.inq_width() || normals->inq_height() != was.inq_height())
                return false;
            copy_rows(was, *normals);
        }
    } else {
        // The first estimate and the strokes at the working level.
        {
            LevelLock normals_lock;
            ZGeneralPixelMap* normals = request_level(normals_lock, normals_layer, lc);
            if (!normals || !view_masks(lc))
                return false;
            clear_map(*normals);
            kernel->estimate_normals(labels, masks, lc, *normals);
            for (const LightingStroke& s : strokes)
                kernel->paint_stroke(s.nx, s.ny, s.nz, s.path, lc, *normals);
            ++work_counts.coarse_passes;
        }
        for (LevelLock& lock : mask_locks)
            lock.reset();
        if (!next_pass())
            return false;

        // Up the levels: coarser normals from finer ones.
        for (int l = lc + 1; l < top; ++l) {
            complete_levels({normals_layer}, {l - 1});
            LevelLock normals_lock, finer_lock;
            ZGeneralPixelMap* normals = request_level(normals_lock, normals_layer, l);
            ZGeneralPixelMap* finer = hold_level(finer_lock, normals_layer, l - 1, read_slot);
            const ZGeneralPixelMap* image = image_at(l);
            const ZGeneralPixelMap* finer_image = image_at(l - 1);
            if (!normals || !finer)
                return false;
            clear_map(*normals);
            kernel->restrict_normals(*labels_at(l), *labels_at(l - 1), *normals, *finer, *image, *finer_image);
            ++work_counts.coarse_passes;
            if (!next_pass())
                return false;
        }
        if (keep)
            sources.normals.resize(size_t(top - lc));
    }

    // Back down to the requested level; with the normals kept, from below
    // the working level on. What each upsampled level is left without is
    // noted as it is written, for the fill below.
    std::vector<Make3DMissingNormals> missing(size_t(std::max(top, 0)));
    bool first = true;
    for (int L = kept ? lc - 1 : top - 2; L >= level; --L) {
        complete_levels({normals_layer}, {L + 1});
        complete_levels({depth_layer}, {L, L + 1});
        LevelLock normals_lock, coarser_lock, depth_lock, coarser_depth_lock;
        ZGeneralPixelMap* normals = request_level(normals_lock, normals_layer, L);
        ZGeneralPixelMap* coarser = hold_level(coarser_lock, normals_layer, L + 1, read_slot);
        const ZGeneralPixelMap* image = image_at(L);
        const ZGeneralPixelMap* coarser_image = image_at(L + 1);
        ZGeneralPixelMap* depth = hold_level(depth_lock, depth_layer, L, 0);
        ZGeneralPixelMap* coarser_depth = hold_level(coarser_depth_lock, depth_layer, L + 1, read_slot);
        if (!normals || !coarser || !image || !coarser_image || !depth || !coarser_depth)
            return false;
        // At and above the working level the pyramid holds the level's own
        // labels; below it the working level's are read shifted.
        const ZGeneralPixelMap& level_labels = L >= lc ? *labels_at(L) : labels;
        const int shift = L >= lc ? 0 : lc - L;
        if (image->inq_height() < 512 && L >= lc) {
            kernel->diffuse_normals(*labels_at(L), *labels_at(L + 1), *normals, *coarser, *image, *coarser_image, 7,
                                    !first);
        } else {
            kernel->upsample_normals(level_labels, shift, *normals, *coarser, *image, *coarser_image, *depth,
                                     *coarser_depth, L < lc, 3, 3, L == level, &missing[size_t(L)]);
            // Weighed by depth: what a height changes.
            keep = keep && L < lc;
        }
        if (L != 0)
            kernel->add_texture(level_labels, shift, *normals, *image, *depth, L, &missing[size_t(L)]);
        if (L == 4 && building && street.read_value(0) && update_building_normals_available()) {
            std::unique_ptr<ZGeneralPixelMap> painted = building->inq_normals_image(in->inq_rect());
            if (painted)
                kernel->copy_building_normals(*normals, *painted);
        }
        if (keep && !kept) {
            if (L >= lc)
                sources.normals[size_t(L - lc)] = std::make_unique<ZGeneralPixelMap>(*normals);
            if (L == top - 2)
                sources.normals[size_t(top - 1 - lc)] = std::make_unique<ZGeneralPixelMap>(*coarser);
        }
        ++(L >= lc ? work_counts.coarse_passes : work_counts.fine_passes);
        first = false;
        if (!next_pass())
            return false;
    }
    // The requested level is shown. What the sweeps left it without (the
    // first estimate's border, the parts of an object beyond the reach of
    // its spread normals) would be lit as facing away: it continues its
    // surroundings, filled once the sweeps have read every level as they
    // always did. The coarser levels the sweeps wrote are dropped below
    // and made from this one when read, so they are not filled.
    {
        const int L = level;
        LevelLock normals_lock;
        ZGeneralPixelMap* normals = request_level(normals_lock, normals_layer, L);
        if (!normals)
            return false;
        kernel->fill_missing_normals(L >= lc ? *labels_at(L) : labels, L >= lc ? 0 : lc - L, *normals,
                                     &missing[size_t(L)]);
    }
    if (keep && !kept)
        coarse_scenes[level] = std::move(sources);
    drop_coarser_levels({normals_layer, depth_layer, height_layer}, level);
    report_progress(1.0);
    return true;
}
