/*
 * Gives the tests a source operation that serves ready-made pixel maps, and helpers to fill,
 * render, copy and compare such maps. Data starts in a map made by a helper, is wrapped in a
 * virtual map by the source's set_map, passes through the net, and comes back from render or
 * render_output_image as a clone that the test owns. Pixel access in both 8-bit and 16-bit maps
 * goes through put and sample. A single meta object, created on first use, serves both the
 * registry and add_map_source.
 */
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include "operations/channels/ChannelOpsRegistration.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/selections/SelectionOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QDir>
#include <QImage>

#include <cstring>

namespace {

constexpr OpTypeId map_source_id = 9201;

class MetaMapSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    // No inputs: the picture is put in from outside through set_map, so the source is a leaf of
    // the net.
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return map_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Map source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

class MapSourceOp : public PixelMapOperation {
public:
    explicit MapSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    // Level 0 is already filled by set_map, so only higher levels need work. These are completed
    // for the image and for each selection named in the area; an id the output does not have is
    // skipped. Without an output, as after set_map with a null map, the result is false.
    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (!out)
            return false;
        if (level > 0) {
            out->complete_level(level);
            for (const auto& entry : area.inq_selection_areas())
                if (ZVirtualGeneralPixelMapComponent* s = out->inq_selection(entry.first))
                    s->complete_level(level);
        }
        return true;
    }
    void set_map(ZGeneralPixelMap* map, const std::map<int, ZGeneralPixelMap*>& selections)
    {
        if (!map) {
            clear_output(0);
            return;
        }
        // Each call builds a fresh virtual map, so selections of an earlier picture do not carry
        // over to the new one.
        auto* out = new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0);
        for (const auto& [id, sel] : selections)
            out->add_selection_from_container(new PixelMapContainer(sel, true), id);
        set_output(0, out);
    }
};

PixelMapOperation* MetaMapSourceOp::create_operation()
{
    return new MapSourceOp(this);
}

MetaMapSourceOp* map_source_meta()
{
    // Created on the first call and then shared, so the registered meta object and the one that
    // creates the sources are the same.
    static MetaMapSourceOp* meta = new MetaMapSourceOp;
    return meta;
}

// Clones the pixels between lock and unlock, so the result stays usable after the view is
// unlocked. The view is unlocked even when lock gave null; a null view or a failed lock gives a
// null copy.
std::unique_ptr<ZGeneralPixelMap> copy_of(PixelMapContainerBase* view)
{
    if (!view)
        return nullptr;
    ZGeneralPixelMap* map = view->lock();
    std::unique_ptr<ZGeneralPixelMap> copy;
    if (map)
        copy.reset(map->clone());
    view->unlock();
    return copy;
}

} // namespace

void register_general_test_kinds()
{
    // The static initialiser runs once per process, so each fixture's SetUp may call this function
    // without registering the kinds again.
    static const bool done = [] {
        register_channel_ops();
        register_selection_ops();
        OpRegistry::instance().register_op(new MetaDummyOp);
        OpRegistry::instance().register_op(map_source_meta());
        return true;
    }();
    (void)done;
}

PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::map<int, ZGeneralPixelMap*>& selections)
{
    // The source is created from the shared meta object rather than through add_operation, which
    // has no way to pass the maps. The net is set before the map.
    auto* op = static_cast<MapSourceOp*>(map_source_meta()->create_operation());
    op->set_net(&net, -1);
    op->set_map(map, selections);
    return op;
}

void set_map_source(PixelMapOperation* op, ZGeneralPixelMap* map, const std::map<int, ZGeneralPixelMap*>& selections)
{
    // The cast is unchecked, so op must come from add_map_source.
    static_cast<MapSourceOp*>(op)->set_map(map, selections);
}

std::unique_ptr<ZGeneralPixelMap> make_filled(int width, int height, int type, int b, int g, int r, int a)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const bool wide = ZGeneralPixelMap::inq_bytes_per_channel(type) == 2;
    // A negative alpha, the default, means opaque: 65535 for two bytes per channel, otherwise 255.
    if (a < 0)
        a = wide ? 65535 : 255;
    // Indexed by channel, so a one-channel map takes only b. The type may have at most four
    // channels.
    const int values[4] = {b, g, r, a};
    const int channels = ZGeneralPixelMap::inq_n_channels(type);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
                put(*map, x, y, k, values[k]);
    return map;
}

std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = ZGeneralPixelMap::inq_n_channels(type);
    // An xorshift generator: the same size, type and seed give the same pattern. The state must
    // not be 0, because xorshift never leaves it; the default seed 1 starts it at 2463534243.
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Keeps 16 bits; for an 8-bit map put narrows this further to the low byte.
                put(*map, x, y, k, static_cast<int>(state & 0xffff));
            }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level, int selection_id)
{
    LockedPixelMap locked = net.render_to_pixel_map(level, op, selection_id);
    if (!locked)
        return nullptr;
    // Cloned while the locked map is still in scope, so the caller's copy does not depend on it.
    return std::unique_ptr<ZGeneralPixelMap>(locked.inq_map()->clone());
}

std::unique_ptr<ZGeneralPixelMap> render_output_image(OperationNet& net, PixelMapOperation* op, int output, int level)
{
    ZVirtualGeneralPixelMap* out = op->inq_output(output);
    if (!out)
        return nullptr;
    // Asks for the whole rectangle of the output and goes on with the map that render_output
    // returns, which may be null.
    out = net.render_output(level, op, output, OutputAreaMap(out->inq_rect()), nullptr);
    if (!out)
        return nullptr;
    ZIntRect covered;
    PixelMapContainerWrapper* view = out->inq_level_container(level, covered, 0);
    // A view that covers only part of the output counts as a failure, so a test never compares a
    // half-rendered image.
    if (!view || covered != out->inq_rect())
        return nullptr;
    return copy_of(view);
}

int sample(const ZGeneralPixelMap& map, int x, int y, int k)
{
    // Channels are interleaved: in a four-channel map x = 5, k = 2 is element 22 of the row, which
    // is byte 44 when channels are 16 bits wide. Nothing checks the coordinates.
    const int channels = map.inq_n_channels_of_map();
    if (map.inq_bytes_per_channel() == 2)
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[x * channels + k];
    return map.inq_row(y)[x * channels + k];
}

void put(ZGeneralPixelMap& map, int x, int y, int k, int value)
{
    const int channels = map.inq_n_channels_of_map();
    // The value is narrowed, not clamped: 256 put into an 8-bit map becomes 0.
    if (map.inq_bytes_per_channel() == 2)
        reinterpret_cast<uint16_t*>(map.inq_row(y))[x * channels + k] = static_cast<uint16_t>(value);
    else
        map.inq_row(y)[x * channels + k] = static_cast<uint8_t>(value);
}

bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    // Must come first, because the row length and row count of a are used to read b as well.
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return false;
    const size_t row = static_cast<size_t>(a.inq_width()) * a.inq_bytes_per_pixel();
    for (int y = 0; y < a.inq_height(); ++y)
        if (std::memcmp(a.inq_row(y), b.inq_row(y), row) != 0)
            return false;
    return true;
}

std::unique_ptr<ZGeneralPixelMap> map_of_image(const QImage& image)
{
    // On a little-endian machine a Format_ARGB32 pixel lies in memory as blue, green, red, alpha,
    // which is the order of bgra8, so whole rows can be copied. Copying row by row lets the two
    // row strides differ.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto map = std::make_unique<ZGeneralPixelMap>(argb.width(), argb.height(), bgra8);
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(map->inq_row(y), argb.constScanLine(y), static_cast<size_t>(argb.width()) * 4);
    return map;
}

std::unique_ptr<ZGeneralPixelMap> load_test_photo(int max_side, QString* path)
{
    const QDir root(QStringLiteral("/usr/share/wallpapers"));
    // Themes are tried in name order, and the first readable jpg found this way is used. A missing
    // folder lists no themes and ends in null.
    for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir images(root.filePath(theme + QStringLiteral("/contents/images")));
        const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            continue;
        const QString file = images.filePath(files.first());
        QImage image(file);
        if (image.isNull())
            continue;
        // Set only once a photo has loaded, so on a null result the caller's string is unchanged.
        if (path)
            *path = file;
        // Fits the photo into a square of max_side: 3840 x 2160 with max_side 960 becomes 960 x
        // 540.
        return map_of_image(image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return nullptr;
}
