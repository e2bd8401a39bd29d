/*
 * Builds the maps, nets and comparisons that the blur tests share. Maps are either made from
 * formulas, so that every run sees the same pixels, or loaded from an installed wallpaper. A small
 * source operation puts such a map into a net, and render and render_area return copies of what
 * the net computes from it. run_in_bands skips the net and drives a kernel directly, one band
 * after another. Every sample access goes through sample and set_sample, which hide the two
 * channel depths.
 */
#include "tests/operations/blur/support/BlurTestSupport.h"

#include "operations/blur/BlurOpsRegistration.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr OpTypeId map_source_id = 9210;

// Describes a source with no inputs and no parameters, so a net has nothing to compute or set
// before it.
class MetaMapSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return map_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Map source"); }
    QStringList inq_categories() const override { return {QString()}; }
    // Defined further down, since it needs the complete MapSourceOp.
    PixelMapOperation* create_operation() override;
};

// Hands out a map that add_map_source has already placed in its output, so computing an area
// copies no pixels.
class MapSourceOp : public PixelMapOperation {
public:
    explicit MapSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        // Level 0 is the map itself; only the reduced levels have to be completed before they are
        // read.
        if (out && level > 0)
            out->complete_level(level);
        return out != nullptr;
    }
};

PixelMapOperation* MetaMapSourceOp::create_operation()
{
    return new MapSourceOp(this);
}

MetaMapSourceOp* map_source_meta()
{
    // One instance serves both the registry and add_map_source. It is created on first use and
    // never deleted, so operations made from it can keep their pointer to it.
    static MetaMapSourceOp* meta = new MetaMapSourceOp;
    return meta;
}

bool is_wide(const ZGeneralPixelMap& map)
{
    return map.inq_bytes_per_channel() == 2;
}

} // namespace

void register_blur_test_kinds()
{
    // The fixture calls this before every test, but the kinds must be registered only once per
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        register_source_ops();
        register_blur_ops();
        OpRegistry::instance().register_op(new MetaDummyOp);
        OpRegistry::instance().register_op(map_source_meta());
    });
}

// Makes the source without going through the net's add_operation, so its output can be filled in
// at once. Each selection pairs an id with its mask. The maps must be allocated singly on the
// heap, as with a released unique_ptr, since raw pointers are handed over to containers here.
PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::vector<std::pair<int, ZGeneralPixelMap*>>& selections)
{
    auto* op = static_cast<MapSourceOp*>(map_source_meta()->create_operation());
    op->set_net(&net, -1);
    auto* out = new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0);
    for (const auto& [id, mask] : selections)
        out->add_selection_from_container(new PixelMapContainer(mask, true), id);
    op->set_output(0, out);
    return op;
}

// Fills every channel with value except the fourth, which is always at full scale, so colour maps
// are opaque whatever the value.
std::unique_ptr<ZGeneralPixelMap> make_flat(int width, int height, int type, int value)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = map->inq_n_channels_of_map();
    const int top = is_wide(*map) ? 65535 : 255;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
                set_sample(*map, x, y, k, k == 3 ? top : value);
    return map;
}

// Fills the map with repeatable xorshift noise, the fourth channel included. The state advances
// once per sample, so the same seed gives another picture at another width. It must not start at
// 0, where it would stay for good; small seeds are far from that.
std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = map->inq_n_channels_of_map();
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                set_sample(*map, x, y, k, static_cast<int>(is_wide(*map) ? (state & 0xffff) : (state & 0xff)));
            }
    return map;
}

std::unique_ptr<ZGeneralPixelMap> make_scene(int width, int height, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = map->inq_n_channels_of_map();
    const double top = is_wide(*map) ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                // The two waves stay between 0.10 and 0.80. A bright block adds 0.2 and the
                // texture up to 0.025 either way, so the sum can reach 1.025 and has to be clamped
                // below. The channel number changes the wave's frequency, so the channels differ.
                double v = 0.45 + 0.2 * std::sin(x * (0.05 + 0.01 * k) + y * 0.03) + 0.15 * std::cos(y * 0.07 - x * 0.02);
                // A few hard edges and some fine texture.
                if ((x / 23 + y / 17) % 3 == 0)
                    v += 0.2;
                v += 0.05 * (((x * 7 + y * 13 + k * 5) % 11) / 10.0 - 0.5);
                if (k == 3)
                    v = 1.0;
                set_sample(*map, x, y, k, static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * top)));
            }
    return map;
}

// Full scale inside r and 0 outside; r.x1 and r.y1 are already outside. Only channel 0 is written,
// so the type should be a grey one.
std::unique_ptr<ZGeneralPixelMap> make_mask(int width, int height, int type, const ZIntRect& r)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int top = is_wide(*map) ? 65535 : 255;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            set_sample(*map, x, y, 0, x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1 ? top : 0);
    return map;
}

// Renders the operation's whole output and returns a copy owned by the caller. The result is null
// for an empty output, a failed render or a level that is not fully covered.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level)
{
    const ZIntRect whole = op->inq_output_rect(0);
    if (whole.is_empty())
        return nullptr;
    ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(whole), nullptr);
    if (!out)
        return nullptr;
    ZIntRect covered;
    PixelMapContainerWrapper* view = out->inq_level_container(level, covered, 0);
    // A partly computed level would otherwise pass for the full picture in the comparisons.
    if (!view || covered != out->inq_rect())
        return nullptr;
    ZGeneralPixelMap* map = view->lock();
    std::unique_ptr<ZGeneralPixelMap> copy;
    // Cloned while the lock is held, so the copy does not depend on the container after unlock.
    if (map)
        copy.reset(map->clone());
    view->unlock();
    return copy;
}

// Like render, but asks only for area, in level 0 pixels, and returns just that part at the given
// level.
std::unique_ptr<ZGeneralPixelMap> render_area(OperationNet& net, PixelMapOperation* op, const ZIntRect& area,
                                              int level)
{
    ZVirtualGeneralPixelMap* out = net.render_output(level, op, 0, OutputAreaMap(area), nullptr);
    if (!out)
        return nullptr;
    PixelMapContainerWrapper* view = out->inq_area_container(area, level, 0);
    if (!view)
        return nullptr;
    ZGeneralPixelMap* map = view->lock();
    std::unique_ptr<ZGeneralPixelMap> copy;
    if (map)
        copy.reset(map->clone());
    view->unlock();
    return copy;
}

std::unique_ptr<ZGeneralPixelMap> crop(const ZGeneralPixelMap& map, const ZIntRect& r)
{
    // The clone of the view has the size of r, so same_pixels can compare it directly with a
    // partial render.
    ZGeneralPixelMap view(map, r);
    return std::unique_ptr<ZGeneralPixelMap>(view.clone());
}

void run_in_bands(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs, ZGeneralPixelMap& out, int n)
{
    run_in_bands(kernel, inputs, out, n, ZIntRect(0, 0, inputs[0]->inq_width(), inputs[0]->inq_height()));
}

// Calls the kernel for n horizontal bands in turn on the calling thread, passing the band number
// as the last argument. All inputs get the same rectangle, and the output goes to the same
// position.
void run_in_bands(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs, ZGeneralPixelMap& out, int n,
                  const ZIntRect& rect)
{
    const int h = rect.inq_height();
    for (int t = 0; t < n; ++t) {
        // Each band ends where the next begins, so no row is missed or done twice: 10 rows in 4
        // bands split at 0, 2, 5, 7 and 10. The 64-bit product keeps t * h from overflowing.
        const int y0 = rect.y0 + static_cast<int>(static_cast<int64_t>(t) * h / n);
        const int y1 = rect.y0 + static_cast<int>(static_cast<int64_t>(t + 1) * h / n);
        // With more bands than rows some come out empty and are skipped.
        if (y1 <= y0)
            continue;
        const ZIntRect band(rect.x0, y0, rect.x1, y1);
        std::vector<ZIntRect> rects(inputs.size(), band);
        ZGeneralPixelMap* outs[1] = {&out};
        kernel.apply_to_region(inputs.data(), rects.data(), outs, ZIntPoint(rect.x0, y0), ZIntPoint(rect.x0, y0), t);
    }
}

// Returns the stored value, 0 to 255 or 0 to 65535. Neither the position nor the channel is
// checked, so they must lie inside the map.
int sample(const ZGeneralPixelMap& map, int x, int y, int k)
{
    const int channels = map.inq_n_channels_of_map();
    if (is_wide(map))
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[x * channels + k];
    return map.inq_row(y)[x * channels + k];
}

// The value is cut to the channel's width, not clamped: 256 stored at 8 bits becomes 0. Callers
// have to keep it in range.
void set_sample(ZGeneralPixelMap& map, int x, int y, int k, int value)
{
    const int channels = map.inq_n_channels_of_map();
    if (is_wide(map))
        reinterpret_cast<uint16_t*>(map.inq_row(y))[x * channels + k] = static_cast<uint16_t>(value);
    else
        map.inq_row(y)[x * channels + k] = static_cast<uint8_t>(value);
}

// Sizes and pixel types must match too. Passing 3 channels leaves the fourth of a colour map out
// of the comparison.
bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return false;
    return max_difference(a, b, channels) == 0;
}

// Returns the largest difference of any sample, or -1 for maps of different size, which keeps that
// case apart from 0 for equal pixels.
int max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height())
        return -1;
    // Capped at what both maps have, so callers can pass 3 for grey maps as well.
    channels = std::min({channels, a.inq_n_channels_of_map(), b.inq_n_channels_of_map()});
    int worst = 0;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int k = 0; k < channels; ++k)
                worst = std::max(worst, std::abs(sample(a, x, y, k) - sample(b, x, y, k)));
    return worst;
}

// The average difference in sample units, so 16-bit maps give figures up to 257 times larger than
// 8-bit ones. It is -1 for different sizes and 0 when there is nothing to compare.
double mean_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height())
        return -1.0;
    channels = std::min({channels, a.inq_n_channels_of_map(), b.inq_n_channels_of_map()});
    double sum = 0.0;
    int64_t n = 0;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int k = 0; k < channels; ++k, ++n)
                sum += std::abs(sample(a, x, y, k) - sample(b, x, y, k));
    return n ? sum / static_cast<double>(n) : 0.0;
}

QStringList wallpaper_photos(int n)
{
    QStringList found;
    const QDir root(QStringLiteral("/usr/share/wallpapers"));
    // Sorted by name, so the same installation always gives the same photos. Themes without a
    // picture of this size are passed over, and fewer than n paths may come back.
    for (const QString& theme : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (found.size() >= n)
            break;
        const QString path = root.filePath(theme + QStringLiteral("/contents/images/800x600.jpg"));
        if (QFile::exists(path))
            found << path;
    }
    return found;
}

// Returns null when no wallpaper is found or it cannot be decoded, so callers must be ready to go
// without one.
std::unique_ptr<ZGeneralPixelMap> load_wallpaper(int max_side, int type)
{
    const QStringList candidates = {
        QStringLiteral("/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg"),
        QStringLiteral("/usr/share/wallpapers/BytheWater/contents/images/1920x1080.jpg"),
    };
    QString path;
    for (const QString& c : candidates)
        if (QFileInfo::exists(c)) {
            path = c;
            break;
        }
    // Neither preferred picture is installed, so the first JPEG of any theme will do.
    if (path.isEmpty()) {
        QDir dir(QStringLiteral("/usr/share/wallpapers"));
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir images(dir.filePath(sub + QStringLiteral("/contents/images")));
            const QStringList files = images.entryList({QStringLiteral("*.jpg")}, QDir::Files);
            if (!files.isEmpty()) {
                path = images.filePath(files.first());
                break;
            }
        }
    }
    if (path.isEmpty())
        return nullptr;
    QImage image(path);
    if (image.isNull())
        return nullptr;
    // Only shrinks, keeping the proportions: 1920 x 1080 with max_side 960 becomes 960 x 540.
    if (std::max(image.width(), image.height()) > max_side)
        image = image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto bgra = std::make_unique<ZGeneralPixelMap>(image.convertToFormat(QImage::Format_ARGB32));
    bgra->flip_vertical();
    // Any other type falls through to a bgra16 result.
    if (type == bgra8)
        return bgra;
    auto wide = std::make_unique<ZGeneralPixelMap>(bgra->inq_width(), bgra->inq_height(), bgra16);
    for (int y = 0; y < bgra->inq_height(); ++y)
        for (int x = 0; x < bgra->inq_width(); ++x)
            for (int k = 0; k < 4; ++k)
                set_sample(*wide, x, y, k, sample(*bgra, x, y, k) * 257);
    return wide;
}
