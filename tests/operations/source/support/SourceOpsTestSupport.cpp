/*
 * Gives the source-operation tests their input, a way to a result and measures to judge it.
 * Pictures are generated in memory or read through ImageMagick, an operation that outputs a ready
 * map feeds them to a net, and rendered output comes back as a plain copy for the comparison
 * functions. Failures are reported by value, as null, false, an empty string or a negative
 * difference, so the calling test decides what they mean.
 */
#include "tests/operations/source/support/SourceOpsTestSupport.h"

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
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr OpTypeId map_source_id = 9200;

class MetaMapSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return map_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Map source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override;
};

} // namespace

// Its output is built around the map given to set_map, so level 0 needs no computing; compute_area
// only fills the coarser levels.
class MapSourceOp : public PixelMapOperation {
public:
    explicit MapSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    // Completes the whole level whatever part is asked for; area serves only to name the selection
    // layers to complete along with it. False means that no map is set.
    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (out && level > 0) {
            out->complete_level(level);
            for (const auto& entry : area.inq_selection_areas())
                if (ZVirtualGeneralPixelMapComponent* s = out->inq_selection(entry.first))
                    s->complete_level(level);
        }
        return out != nullptr;
    }
    // A null map clears the output. Otherwise the maps are taken over by containers in the new
    // output, so a caller holding a unique_ptr must release it.
    void set_map(ZGeneralPixelMap* map, const std::map<int, ZGeneralPixelMap*>& selections = {})
    {
        if (!map) {
            clear_output(0);
            return;
        }
        auto* out = new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0);
        for (const auto& [id, selection] : selections)
            out->add_selection_from_container(new PixelMapContainer(selection, true), id);
        set_output(0, out);
    }
};

namespace {

PixelMapOperation* MetaMapSourceOp::create_operation()
{
    return new MapSourceOp(this);
}

// One object for the whole process, made on first use and never deleted, shared by the registry
// and add_map_source.
MetaMapSourceOp* map_source_meta()
{
    static MetaMapSourceOp* meta = new MetaMapSourceOp;
    return meta;
}

} // namespace

void register_source_test_kinds()
{
    register_source_ops();
    OpRegistry::instance().register_op(new MetaDummyOp);
    OpRegistry::instance().register_op(map_source_meta());
}

// Creates the operation from its meta object instead of through net.add_operation, then ties it to
// the net with set_net.
PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::map<int, ZGeneralPixelMap*>& selections)
{
    auto* op = static_cast<MapSourceOp*>(map_source_meta()->create_operation());
    op->set_net(&net, -1);
    op->set_map(map, selections);
    return op;
}

// op must come from add_map_source, as the cast is unchecked. The new output is built without
// selections, so layers given earlier are gone afterwards.
void set_map_source(PixelMapOperation* op, ZGeneralPixelMap* map)
{
    static_cast<MapSourceOp*>(op)->set_map(map);
}

// Fills the map from a 32-bit xorshift generator, one step per channel in row order, so equal
// arguments give equal samples. A state of 0 would stay 0; the large start value keeps small seeds
// away from it. With the same size, seed and channel count, an 8-bit map holds the low bytes of
// the 16-bit one.
std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = ZGeneralPixelMap::inq_n_channels(type);
    const bool wide = ZGeneralPixelMap::inq_bytes_per_channel(type) == 2;
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < channels; ++k) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                if (wide)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * channels + k] = static_cast<uint16_t>(state);
                else
                    map->inq_row(y)[x * channels + k] = static_cast<uint8_t>(state);
            }
        }
    }
    return map;
}

// Sums two slow waves whose frequencies differ by channel. The value stays within 0.5 plus or
// minus 0.45, which is 13 to 242 in 8 bits, so the clamp never cuts a wave flat.
std::unique_ptr<ZGeneralPixelMap> make_smooth(int width, int height, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    const int channels = ZGeneralPixelMap::inq_n_channels(type);
    const bool wide = ZGeneralPixelMap::inq_bytes_per_channel(type) == 2;
    const double top = wide ? 65535.0 : 255.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < channels; ++k) {
                double v = 0.5 + 0.25 * std::sin(x * (0.011 + 0.004 * k) + y * 0.007) +
                           0.2 * std::cos(y * (0.013 - 0.003 * k) - x * 0.005);
                if (k == 3)
                    v = 1.0;
                const double s = std::lround(std::clamp(v, 0.0, 1.0) * top);
                if (wide)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * channels + k] = static_cast<uint16_t>(s);
                else
                    map->inq_row(y)[x * channels + k] = static_cast<uint8_t>(s);
            }
        }
    }
    return map;
}

// The same full rectangle is requested at every level, and covered is compared with the full
// rectangle too, so a level that is only partly filled counts as a failure. The copy belongs to
// the caller and outlives the net.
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
    if (!view || covered != out->inq_rect())
        return nullptr;
    // The clone has to be made between lock and unlock. If lock gives null, copy stays empty and
    // the caller gets null.
    ZGeneralPixelMap* map = view->lock();
    std::unique_ptr<ZGeneralPixelMap> copy;
    if (map)
        copy.reset(map->clone());
    view->unlock();
    return copy;
}

// Returns int so that callers can subtract two samples without wrapping. x, y and k are not
// checked against the map. Channel 1 of pixel 17 in a four-channel row is element 17 x 4 + 1 = 69.
int sample(const ZGeneralPixelMap& map, int x, int y, int k)
{
    const int channels = map.inq_n_channels_of_map();
    if (map.inq_bytes_per_channel() == 2)
        return reinterpret_cast<const uint16_t*>(map.inq_row(y))[x * channels + k];
    return map.inq_row(y)[x * channels + k];
}

bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return false;
    // Only the pixels count, not what may lie behind the last one in a row: 40 pixels of 8 bytes
    // compare 320 bytes.
    const size_t row = static_cast<size_t>(a.inq_width()) * a.inq_bytes_per_pixel();
    for (int y = 0; y < a.inq_height(); ++y)
        if (std::memcmp(a.inq_row(y), b.inq_row(y), row) != 0)
            return false;
    return true;
}

int max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int margin, int channels)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return -1;
    // Without this limit the default of 4 would read past the pixels of a one-channel map.
    channels = std::min(channels, a.inq_n_channels_of_map());
    int worst = 0;
    // A margin of half the width or height or more leaves no pixel, and the result is 0 as for
    // equal maps.
    for (int y = margin; y < a.inq_height() - margin; ++y)
        for (int x = margin; x < a.inq_width() - margin; ++x)
            for (int k = 0; k < channels; ++k)
                worst = std::max(worst, std::abs(sample(a, x, y, k) - sample(b, x, y, k)));
    return worst;
}

// Averages over channel samples, not pixels: one sample off by 30 in a 10 x 10 map with 3 channels
// gives 30 / 300 = 0.1. The default leaves alpha out, unlike max_difference. No samples give 0, a
// mismatch -1.
double mean_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int margin, int channels)
{
    if (a.inq_width() != b.inq_width() || a.inq_height() != b.inq_height() || a.inq_pixel_type() != b.inq_pixel_type())
        return -1.0;
    channels = std::min(channels, a.inq_n_channels_of_map());
    double sum = 0.0;
    int64_t n = 0;
    for (int y = margin; y < a.inq_height() - margin; ++y)
        for (int x = margin; x < a.inq_width() - margin; ++x)
            for (int k = 0; k < channels; ++k, ++n)
                sum += std::abs(sample(a, x, y, k) - sample(b, x, y, k));
    return n ? sum / static_cast<double>(n) : 0.0;
}

bool run_tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program cannot be started. The wait ends after two minutes, and the
    // QProcess destructor then kills a program that is still running.
    if (!process.waitForFinished(120000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool has_tool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Which photo is found depends on the machine, so a test can rely on the size limit and the format
// but not on the content.
QString make_test_photo(const QString& folder, const QString& name, int max_side)
{
    if (!has_tool(QStringLiteral("convert")))
        return QString();
    // A few photos the packages ship; the first one found is used.
    const QStringList candidates = {
        QStringLiteral("/usr/share/wallpapers/Mountain/contents/images/5120x2880.png"),
        QStringLiteral("/usr/share/wallpapers/Path/contents/images/5120x2880.jpg"),
        QStringLiteral("/usr/share/wallpapers/Flow/contents/images/5120x2880.jpg"),
        QStringLiteral("/usr/share/doc/opencv-doc/examples/data/lena.jpg"),
        QStringLiteral("/usr/share/doc/opencv-doc/examples/data/building.jpg"),
        QStringLiteral("/usr/share/doc/opencv-doc/examples/data/baboon.jpg"),
    };
    QString source;
    for (const QString& c : candidates)
        if (QFileInfo::exists(c)) {
            source = c;
            break;
        }
    if (source.isEmpty()) {
        // Any wallpaper photo there is.
        QDir dir(QStringLiteral("/usr/share/wallpapers"));
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir images(dir.filePath(sub + QStringLiteral("/contents/images")));
            const QStringList files = images.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files);
            if (!files.isEmpty()) {
                source = images.filePath(files.first());
                break;
            }
        }
    }
    if (source.isEmpty())
        return QString();
    const QString out = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // The > tells ImageMagick to shrink only: with max_side 1024 a 5120x2880 photo becomes
    // 1024x576, while a 512x512 one keeps its size. No shell is involved, so it needs no quoting.
    const QString geometry = QStringLiteral("%1x%1>").arg(max_side);
    if (!run_tool(QStringLiteral("convert"), {source, QStringLiteral("-resize"), geometry, QStringLiteral("-alpha"),
                                              QStringLiteral("off"), QStringLiteral("-depth"), QStringLiteral("8"),
                                              QStringLiteral("PNG24:") + out}))
        return QString();
    return out;
}

std::unique_ptr<ZGeneralPixelMap> read_with_imagemagick(const QString& path, int bits)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("pixels.rgb"));
    const QString size_file = dir.filePath(QStringLiteral("size.txt"));
    // Decodes to bare red, green, blue samples without a header, low byte first at 16 bits. The
    // size is therefore asked for separately below.
    if (!run_tool(QStringLiteral("convert"), {path, QStringLiteral("-alpha"), QStringLiteral("off"),
                                              QStringLiteral("-colorspace"), QStringLiteral("sRGB"),
                                              QStringLiteral("-endian"), QStringLiteral("LSB"), QStringLiteral("-depth"),
                                              QString::number(bits), QStringLiteral("rgb:") + raw}))
        return nullptr;
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), path});
    if (!identify.waitForFinished(60000))
        return nullptr;
    const QStringList wh = QString::fromLatin1(identify.readAllStandardOutput()).split(QLatin1Char(' '));
    if (wh.size() < 2)
        return nullptr;
    const int w = wh[0].toInt();
    const int h = wh[1].toInt();
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.readAll();
    const int bpc = bits == 16 ? 2 : 1;
    // toInt gives 0 for text that is no number, which ends here too. The exact length, such as 640
    // x 480 x 3 x 2 = 1,843,200 bytes at 16 bits, keeps the loops below inside the data.
    if (w <= 0 || h <= 0 || bytes.size() != static_cast<qint64>(w) * h * 3 * bpc)
        return nullptr;
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, bits == 16 ? bgra16 : bgra8);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                const int at = static_cast<int>(((static_cast<qint64>(y) * w + x) * 3 + k) * bpc);
                // char may be signed, so without the casts a byte of 0x80 or more would come out
                // negative and spoil the value.
                const int v = bpc == 2 ? (static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8))
                                       : static_cast<uint8_t>(bytes[at]);
                // rgb order in the file, bgr in the map.
                if (bpc == 2)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * 4 + (2 - k)] = static_cast<uint16_t>(v);
                else
                    map->inq_row(y)[x * 4 + (2 - k)] = static_cast<uint8_t>(v);
            }
            if (bpc == 2)
                reinterpret_cast<uint16_t*>(map->inq_row(y))[x * 4 + 3] = 65535;
            else
                map->inq_row(y)[x * 4 + 3] = 255;
        }
    }
    return map;
}

// The map needs blue, green and red as its first three channels; alpha is dropped. Going from
// channel 2 down to 0 turns that order into rgb, and the low byte goes first to match the LSB
// option given to convert.
bool write_with_imagemagick(const ZGeneralPixelMap& map, const QString& path)
{
    const bool wide = map.inq_bytes_per_channel() == 2;
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("pixels.rgb"));
    QByteArray bytes;
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x)
            for (int k = 2; k >= 0; --k) {
                const int v = sample(map, x, y, k);
                bytes.append(static_cast<char>(v & 0xff));
                if (wide)
                    bytes.append(static_cast<char>(v >> 8));
            }
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered samples; convert might otherwise read a short file.
    f.close();
    const QString size = QStringLiteral("%1x%2").arg(map.inq_width()).arg(map.inq_height());
    // Raw samples carry no header, so size, byte order and depth have to stand before the input
    // name.
    return run_tool(QStringLiteral("convert"),
                    {QStringLiteral("-size"), size, QStringLiteral("-endian"), QStringLiteral("LSB"),
                     QStringLiteral("-depth"), wide ? QStringLiteral("16") : QStringLiteral("8"),
                     QStringLiteral("rgb:") + raw, path});
}
