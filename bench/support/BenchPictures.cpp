/*
 * Builds the test pictures and masks, and either runs pixel kernels over maps in parallel bands or
 * offers a map as a source node in an operation net. The shared pictures are made on first request
 * and kept in static slots, so later benchmarks read the same pixels and must not alter them.
 * Banded runs share one static runner set, and the kernel's own answer decides between claimed and
 * fixed bands. Settings can be redirected to a temporary folder, which must happen before the
 * QSettings objects concerned are created.
 */
#include "bench/support/BenchPictures.h"

#include "foundation/system/BandRunnerSet.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

namespace bench {

// The first wallpaper folder whose picture loads supplies the photo, stretched to photo_w by
// photo_h without keeping its proportions. If none loads, image stays null and a pattern computed
// from x and y takes its place, so no picture file is required.
std::unique_ptr<ZGeneralPixelMap> make_photo(int type, bool jitter)
{
    QImage image;
    QDir dir(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(sub + QStringLiteral("/contents/images/1920x1080.jpg"));
        if (image.load(path))
            break;
    }
    auto map = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, type);
    if (!image.isNull())
        image = image.scaled(photo_w, photo_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < photo_h; ++y) {
        const QRgb* row = image.isNull() ? nullptr : reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < photo_w; ++x) {
            const int v[4] = {row ? qBlue(row[x]) : (x * 7 + y * 3) % 256, row ? qGreen(row[x]) : (x / 9 + y) % 256,
                              row ? qRed(row[x]) : (x ^ y) % 256, 255};
            // Times 257 maps 0..255 exactly onto 0..65535, and noise of 0 to 256 fills the gap up
            // to the next step: 200 becomes 51400 to 51656, and 201 starts at 51657. At 255 the
            // sum is held at 65535; alpha gets no noise.
            const int noise = jitter && type == bgra16 ? (x * 31 + y * 17) % 257 : 0;
            for (int k = 0; k < 4; ++k) {
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(map->inq_row(y))[x * 4 + k] =
                        static_cast<uint16_t>(std::min(65535, v[k] * 257 + (k < 3 ? noise : 0)));
                else
                    map->inq_row(y)[x * 4 + k] = static_cast<uint8_t>(v[k]);
            }
        }
    }
    return map;
}

const ZGeneralPixelMap& photo(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m)
        m = make_photo(type);
    return *m;
}

const ZGeneralPixelMap& source_photo(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = make_photo(type, true);
        // mat shares the map's memory, so the flip and the final merge, whose size and type
        // already match, write straight into the map. The planes are copies, scaled with
        // saturation: an 8-bit red of 240 ends at 255, a blue of 200 at 140.
        cv::Mat mat = as_mat(*m);
        cv::flip(mat, mat, 0);
        std::vector<cv::Mat> planes;
        cv::split(mat, planes);
        planes[2] = planes[2] * 1.2;
        planes[0] = planes[0] * 0.7;
        cv::merge(planes, mat);
    }
    return *m;
}

// A view without a copy: the map must outlive the matrix, and writes reach the map although it
// comes in as const. It must have four channels, 16-bit for bgra16 and 8-bit otherwise.
cv::Mat as_mat(const ZGeneralPixelMap& map)
{
    return cv::Mat(map.inq_height(), map.inq_width(), map.inq_pixel_type() == bgra16 ? CV_16UC4 : CV_8UC4,
                   map.inq_data(), static_cast<size_t>(map.inq_row_stride()));
}

namespace {

BandRunnerSet& bench_runners()
{
    static BandRunnerSet runners;
    return runners;
}

void run_rect_bands(const ZIntRect& whole, bool claimed, const std::function<void(const ZIntRect&, int)>& band_job)
{
    const int n = std::min(inq_worker_count(), BandRunnerSet::max_bands);
    // As the kernel runs cut them: finer bands claimed by free threads where
    // the kernel allows, else one fixed band per thread.
    if (n > 1 && claimed)
        bench_runners().run_claimed_bands(whole, n * PMOJobArea::pieces_per_band, n, band_job);
    else
        bench_runners().run_bands(whole, n, n, band_job);
}

}  // namespace

// Each input gets the same rectangle as the output band, so inputs must line up with out pixel for
// pixel. All bands use the one kernel object.
void run_banded(PMOInternal& kernel, std::vector<ZGeneralPixelMap*> inputs, ZGeneralPixelMap& out)
{
    const ZIntRect whole(0, 0, out.inq_width(), out.inq_height());
    run_rect_bands(whole, kernel.is_cut_independent(), [&](const ZIntRect& band, int t) {
        std::vector<ZIntRect> rects(inputs.size(), band);
        ZGeneralPixelMap* outs[1] = {&out};
        kernel.apply_to_region(inputs.data(), rects.data(), outs, band.inq_top_left(), band.inq_top_left(), t);
    });
}

void run_bands(int width, int height, bool claimed, const std::function<void(int y0, int y1)>& band_job)
{
    run_rect_bands(ZIntRect(0, 0, width, height), claimed,
                   [&](const ZIntRect& band, int) { band_job(band.y0, band.y1); });
}

namespace {

constexpr OpTypeId bench_source_id = 9230;

class BenchSourceOp : public PixelMapOperation {
public:
    explicit BenchSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    // Level 0 is the picture handed to add_source, so only levels above it have to be completed.
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        if (ZVirtualGeneralPixelMap* out = inq_output(0))
            if (level > 0)
                out->complete_level(level);
        return true;
    }
};

class MetaBenchSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return bench_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Bench source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return new BenchSourceOp(this); }
};

} // namespace

PixelMapOperation* add_source(OperationNet& net, ZGeneralPixelMap* map, ZGeneralPixelMap* selection)
{
    // One meta object serves every source and is never deleted, so operations created from it can
    // refer to it until exit.
    static MetaBenchSourceOp* meta = new MetaBenchSourceOp;
    auto* op = meta->create_operation();
    op->set_net(&net, -1);
    auto* out = new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0);
    if (selection)
        out->add_selection_from_container(new PixelMapContainer(selection, true), 1);
    op->set_output(0, out);
    return op;
}

const ZGeneralPixelMap& ramp_mask(int type)
{
    static std::unique_ptr<ZGeneralPixelMap> maps[2];
    std::unique_ptr<ZGeneralPixelMap>& m = maps[type == bgra16 ? 1 : 0];
    if (!m) {
        m = std::make_unique<ZGeneralPixelMap>(photo_w, photo_h, type == bgra16 ? grey16 : grey8);
        for (int y = 0; y < photo_h; ++y)
            for (int x = 0; x < photo_w; ++x) {
                // Zero at the left edge and full at x = photo_w - 1, the same in every row. The
                // 16-bit product is taken in 64 bits, as 65535 * x passes the int range from x =
                // 32769.
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(m->inq_row(y))[x] = static_cast<uint16_t>(65535LL * x / (photo_w - 1));
                else
                    m->inq_row(y)[x] = static_cast<uint8_t>(255 * x / (photo_w - 1));
            }
    }
    return *m;
}

void use_own_settings()
{
    static QTemporaryDir* settings_home = [] {
        // Never deleted, because the destructor would remove the folder while settings might still
        // be written at exit.
        auto* home = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home->path());
        QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
        QCoreApplication::setApplicationName(QStringLiteral("OrvennaBench"));
        return home;
    }();
    (void)settings_home;
}

} // namespace bench
