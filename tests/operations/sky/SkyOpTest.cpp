// The Sky operation in nets: its kind, its areas and invalidations, the
// model file's absence, and a real photo with its hand-drawn sky.
#include "operations/sky/SkyOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/kernels/HeldMap.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/sky/SkyInternal.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tools/scene-data/SkyModelMaker.h"
#include "tests/operations/core/support/LevelPainterSource.h"
#include "tests/operations/sky/support/LabelledSkyPhotos.h"
#include "tests/support/SourceFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int sky_id = 7;

void register_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        register_source_ops();
        register_sky_op();
        return true;
    }();
    (void)done;
}

// The data folder for the operations made while it lives.
class DataFolder {
public:
    explicit DataFolder(const QString& path) : previous(inq_data_directory())
    {
        set_data_directory(ZFilePath(path, true));
    }
    ~DataFolder() { set_data_directory(previous); }

private:
    ZFilePath previous;
};

const QString committed_data = inq_source_path("/data/");

// A 120 x 80 photo: a blue sky over the top 40 rows of the middle 80
// columns (the mask), grey elsewhere.
std::unique_ptr<ZGeneralPixelMap> make_photo(int type)
{
    const bool wide = type == bgra16;
    auto photo = std::make_unique<ZGeneralPixelMap>(120, 80, type);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool sky = y < 40 && x >= 20 && x < 100;
            const int v[4] = {sky ? 210 + x / 10 : 90, sky ? 150 + y / 4 : 100, sky ? 110 + y / 2 : 80, 200 + x / 3};
            for (int k = 0; k < 4; ++k)
                put(*photo, x, y, k, wide ? v[k] * 257 : v[k]);
        }
    return photo;
}

ZGeneralPixelMap* make_mask(int type)
{
    const int full = type == grey16 ? 65535 : 255;
    return make_grey(120, 80, type, [&](int x, int y) { return y < 40 && x >= 20 && x < 100 ? full : 0; }).release();
}

const ZIntRect sky_rect(20, 0, 100, 40);

// A net with the photo and its "Sky" selection feeding a Sky operation.
struct SkyNet {
    OperationNet net{"Main", 1};
    PixelMapOperation* source = nullptr;
    SkyOp* sky = nullptr;

    explicit SkyNet(int type = bgra8, bool with_sky = true)
    {
        register_kinds();
        std::map<int, ZGeneralPixelMap*> selections;
        if (with_sky) {
            net.insert_component(QStringLiteral("Sky"), sky_id, false);
            selections[sky_id] = make_mask(type == bgra16 ? grey16 : grey8);
        }
        source = add_map_source(net, make_photo(type).release(), selections);
        sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
        net.set_input(sky, source, 0, 0);
        net.set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
        if (with_sky)
            net.set_parameter(sky->sky_parameter(), sky_id);
    }
};

// Every output_invalidated of an operation while it lives.
struct Invalidations {
    std::vector<std::pair<int, ZIntRect>> seen;
    QMetaObject::Connection connection;
    explicit Invalidations(PixelMapOperation* op)
    {
        connection = QObject::connect(op, &PixelMapOperation::output_invalidated,
                                      [this](int output, ZIntRect r) { seen.emplace_back(output, r); });
    }
    ~Invalidations() { QObject::disconnect(connection); }
};

double max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, const ZIntRect& r, int channels = 3)
{
    double worst = 0.0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            for (int k = 0; k < channels; ++k)
                worst = std::max(worst, double(std::abs(sample(a, x, y, k) - sample(b, x, y, k))));
    return worst;
}

// Output 1's clouds layer, whole, at a level.
std::unique_ptr<ZGeneralPixelMap> render_clouds(OperationNet& net, SkyOp* sky, int level = 0)
{
    const int id = sky->clouds_component_parameter()->inq_value();
    ZVirtualGeneralPixelMap* out = sky->inq_output(1);
    if (!out || id == 0)
        return nullptr;
    OutputAreaMap area(out->inq_rect());
    area.unite(id, out->inq_rect());
    out = net.render_output(level, sky, 1, area, nullptr);
    ZVirtualGeneralPixelMapComponent* layer = out ? out->inq_selection(id) : nullptr;
    if (!layer)
        return nullptr;
    ZIntRect covered;
    PixelMapContainerBase* view = layer->inq_level_container(level, covered, 0);
    if (!view || covered != out->inq_rect())
        return nullptr;
    ZGeneralPixelMap* map = view->lock();
    std::unique_ptr<ZGeneralPixelMap> copy(map ? map->clone() : nullptr);
    if (map)
        view->unlock();
    return copy;
}

// A source that renders every level itself, photo and "Sky" selection
// alike, as the segmentation's masks and the removal stage render their
// levels: its render of a level differs from a reduction of a finer one.
// Each pixel samples the level-0 picture at its top-left corner, and the
// sky grows bluer by level.
constexpr int painter_width = 480, painter_height = 360;

int painter_pixel(int x, int y, int level, int k)
{
    if (y < painter_height / 2) {
        const int v[4] = {150 + 25 * level + x % 3 * 10, 150 + y / 8, 90 + y / 6, 255};
        return v[k];
    }
    const int v[4] = {70 + (x + y) % 7, 95, 60 + x / 16, 255};
    return v[k];
}

// The painter feeding a Sky operation that mixes in a library sky, so the
// fitted model shows in the picture.
struct PainterSkyNet {
    OperationNet net{"Main", 1};
    PixelMapOperation* source = nullptr;
    SkyOp* sky = nullptr;

    PainterSkyNet()
    {
        register_kinds();
        net.insert_component(QStringLiteral("Sky"), sky_id, false);
        source = add_level_painter(net, painter_width, painter_height, painter_pixel, sky_id,
                                   [](int, int y, int, int) { return y < painter_height / 2 ? 255 : 0; });
        sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
        net.set_input(sky, source, 0, 0);
        net.set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
        net.set_parameter(sky->sky_parameter(), sky_id);
        net.set_parameter(sky->weight_parameter(1), 0.5f);
    }
};

// A labelled photo and its "Sky" selection from a source that renders
// only the areas asked of it, as the segmentation does: what the Sky
// operation's input holds depends on what was asked before.
struct PhotoPainterSkyNet {
    OperationNet net{"Main", 1};
    PixelMapOperation* source = nullptr;
    SkyOp* sky = nullptr;

    PhotoPainterSkyNet(MipPyramid& image, MipPyramid& mask)
    {
        register_kinds();
        net.insert_component(QStringLiteral("Sky"), sky_id, false);
        const ZGeneralPixelMap* full = image.inq_level(0);
        auto at = [](MipPyramid& levels, int x, int y, int level, int k) {
            const ZGeneralPixelMap* map = levels.inq_level(level);
            return int(map->inq_row(y >> level)[(x >> level) * map->inq_n_channels_of_map() + k]);
        };
        source = add_level_painter(
            net, full->inq_width(), full->inq_height(),
            [&image, at](int x, int y, int level, int k) { return k == 3 ? 255 : at(image, x, y, level, k); },
            sky_id, [&mask, at](int x, int y, int level, int) { return at(mask, x, y, level, 0); });
        sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
        net.set_input(sky, source, 0, 0);
        net.set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
        net.set_parameter(sky->sky_parameter(), sky_id);
        net.set_parameter(sky->weight_parameter(1), 0.4f);
        net.set_parameter(sky->exposure_parameter(), 0.3f);
    }

    // Output 1 (with its clouds layer) then output 0 over each rectangle in
    // turn, or the other way round; false when a render failed.
    bool render_pieces(const std::vector<ZIntRect>& pieces, int level, bool clouds_first)
    {
        const int clouds = sky->clouds_component_parameter()->inq_value();
        for (const ZIntRect& piece : pieces) {
            OutputAreaMap with_clouds(piece);
            with_clouds.unite(clouds, piece);
            for (const int output : clouds_first ? std::vector<int>{1, 0} : std::vector<int>{0, 1})
                if (!net.render_output(level, sky, output, output == 1 ? with_clouds : OutputAreaMap(piece), nullptr))
                    return false;
        }
        return true;
    }
};

// The three pictures the Sky operation makes at a level: output 0, output
// 1 and output 1's clouds layer.
struct SkyPictures {
    std::unique_ptr<ZGeneralPixelMap> picture, atmosphere, clouds;

    SkyPictures(OperationNet& net, SkyOp* sky, int level)
        : picture(render(net, sky, level)),
          atmosphere(render_output_image(net, sky, 1, level)),
          clouds(render_clouds(net, sky, level))
    {
    }
    bool is_complete() const { return picture && atmosphere && clouds; }
};

}  // namespace

TEST(SkyOp, KindAndParameters)
{
    DataFolder data(committed_data);
    MetaSkyOp meta;
    EXPECT_EQ(meta.inq_type_id(), 522);
    EXPECT_EQ(meta.inq_secondary_id(), 1000);
    EXPECT_EQ(meta.inq_name(), QStringLiteral("Sky"));
    EXPECT_EQ(meta.inq_categories(), QStringList{QString()});
    EXPECT_FALSE(meta.is_listed());
    EXPECT_EQ(meta.inq_n_inputs(), 1);
    EXPECT_EQ(meta.inq_accepted_input_types(0), 4);
    EXPECT_EQ(meta.inq_n_outputs(), 2);
    ASSERT_EQ(meta.inq_n_parameters(), 76);

    for (int i = 0; i < 64; ++i) {
        const auto* p = dynamic_cast<const MetaParameterTyped<float>*>(meta.inq_parameter(i));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->inq_name(), QStringLiteral("P %1").arg(i));
        EXPECT_EQ(p->inq_help(), QStringLiteral("Description %1").arg(i));
        EXPECT_TRUE(p->checks_neutral());
        EXPECT_EQ(p->inq_extra_value(), 0);
        EXPECT_EQ(p->inq_default(), 0.0f);
        EXPECT_EQ(p->inq_maximum(), 1.0f);
    }
    const QStringList names{"Sky",           "Clouds",          "Clouds Component", "Exposure",
                            "Temperature",   "Tint",            "Auto Correct",     "Precision",
                            "Copy to image", "Cloud Density",   "Separate clouds from atmosphere",
                            "Target Sky Color"};
    for (int i = 64; i < 76; ++i) {
        ASSERT_NE(meta.inq_parameter(i), nullptr) << i;
        EXPECT_EQ(meta.inq_parameter(i)->inq_name(), names[i - 64]);
        EXPECT_EQ(meta.inq_parameter(i)->inq_extra_value(), -1) << i;
    }
    EXPECT_EQ(meta.inq_parameter(76), nullptr);
    EXPECT_TRUE(meta.sky_meta.is_copied_between_nets());
    EXPECT_FALSE(meta.clouds_component_meta.is_copied_between_nets());
    EXPECT_EQ(meta.sky_meta.inputs, QVector<int32_t>{0});

    // Floats: checks neutral, default, limits, slider, neutral.
    struct Row {
        const MetaParameterTyped<float>* meta;
        bool checks;
        float def, lo, hi, slider_lo, slider_hi, neutral;
    };
    const Row rows[] = {{&meta.exposure_meta, true, 0, -6, 6, -1, 1, 0},
                        {&meta.temperature_meta, true, 0, -1, 1, -1, 1, 0},
                        {&meta.tint_meta, true, 0, -1, 1, -1, 1, 0},
                        {&meta.auto_correct_meta, true, 0, 0, 1, 0, 1, 0},
                        {&meta.precision_meta, true, 1, 0, 1, 0, 1, 1},
                        {&meta.copy_meta, false, 0, 0, 1, 0, 1, 0},
                        {&meta.cloud_density_meta, false, 0, -1, 1, -1, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.meta->inq_name().toStdString());
        EXPECT_EQ(r.meta->checks_neutral(), r.checks);
        EXPECT_EQ(r.meta->inq_default(), r.def);
        EXPECT_EQ(r.meta->inq_minimum(), r.lo);
        EXPECT_EQ(r.meta->inq_maximum(), r.hi);
        EXPECT_EQ(r.meta->slider_minimum, r.slider_lo);
        EXPECT_EQ(r.meta->slider_maximum, r.slider_hi);
        EXPECT_EQ(r.meta->inq_neutral(), r.neutral);
    }
    EXPECT_TRUE(meta.separate_meta.inq_default());
    EXPECT_FALSE(meta.separate_meta.checks_neutral());
    const ZF_Pixel target = meta.target_meta.inq_default();
    EXPECT_DOUBLE_EQ(target.red, 171.0 / 255.0);
    EXPECT_DOUBLE_EQ(target.green, 191.0 / 255.0);
    EXPECT_DOUBLE_EQ(target.blue, 227.0 / 255.0);
    EXPECT_DOUBLE_EQ(target.alpha, 1.0);
    EXPECT_DOUBLE_EQ(meta.target_meta.inq_minimum().alpha, 1.0);
    EXPECT_DOUBLE_EQ(meta.target_meta.inq_maximum().red, 1.0);

    // The weights are named after the model's skies.
    SkyOp op(&meta);
    ASSERT_EQ(op.inq_n_presets(), 8);
    const QStringList skies = op.inq_kernel()->inq_sky_names();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(op.inq_parameter(i)->inq_name(), i < 8 ? skies[i] : QStringLiteral("P %1").arg(i)) << i;
    EXPECT_EQ(op.inq_n_inputs(), 1);
    EXPECT_EQ(op.inq_n_outputs(), 1);
    EXPECT_EQ(op.inq_area_parameter(), op.sky_parameter());
    op.sky_parameter()->set_value(sky_id);
    EXPECT_EQ(op.inq_n_inputs(), 2);
    op.sky_parameter()->set_value(0);
    EXPECT_EQ(op.inq_n_inputs(), 1);
}

TEST(SkyOp, EstimationLevelFollowsTheGeometricMeanSide)
{
    const struct {
        int w, h, level;
    } cases[] = {{4000, 3000, 5}, {80, 60, 0}, {100, 100, 0}, {200, 200, 1}, {6000, 4000, 5}, {1, 1, 0}, {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SkyOp::calc_estimation_level(c.w, c.h), c.level) << c.w << " x " << c.h;

    DataFolder data(committed_data);
    SkyNet s;
    EXPECT_EQ(s.sky->inq_estimation_level(), 0);
}

TEST(SkyOp, ParameterChangesInvalidateTheirOutputsOnly)
{
    DataFolder data(committed_data);
    SkyNet s;
    ASSERT_NE(render_output_image(s.net, s.sky, 0), nullptr);
    ASSERT_NE(render_output_image(s.net, s.sky, 1), nullptr);
    const ZIntRect whole(0, 0, 120, 80);
    const auto expect = [&](const char* what, auto change, std::vector<std::pair<int, ZIntRect>> wanted) {
        SCOPED_TRACE(what);
        Invalidations seen(s.sky);
        change();
        ASSERT_EQ(seen.seen.size(), wanted.size());
        for (size_t i = 0; i < wanted.size(); ++i) {
            EXPECT_EQ(seen.seen[i].first, wanted[i].first);
            EXPECT_EQ(seen.seen[i].second, wanted[i].second);
        }
    };
    expect("exposure, nothing copied", [&] { s.net.set_parameter(s.sky->exposure_parameter(), 0.5f); },
           {{0, sky_rect}});
    expect("copy to image", [&] { s.net.set_parameter(s.sky->copy_parameter(), 0.5f); }, {{0, whole}});
    expect("exposure, copied", [&] { s.net.set_parameter(s.sky->exposure_parameter(), 0.7f); }, {{0, whole}});
    expect("cloud density", [&] { s.net.set_parameter(s.sky->cloud_density_parameter(), 0.3f); }, {{1, sky_rect}});
    expect("precision", [&] { s.net.set_parameter(s.sky->precision_parameter(), 0.5f); }, {{1, sky_rect}});
    expect("separation", [&] { s.net.set_parameter(s.sky->separate_parameter(), false); }, {{-1, whole}});

    // The clouds layer's area travels with its output's invalidations.
    EXPECT_EQ(s.sky->inq_output(1)->inq_selection_ids(), QList<int>{s.sky->clouds_component_parameter()->inq_value()});
}

TEST(SkyOp, WithoutASkySelectionTheWholePictureIsSky)
{
    DataFolder data(committed_data);
    SkyNet s(bgra8, false);
    ASSERT_NE(render_output_image(s.net, s.sky, 0), nullptr);
    const ZIntRect whole(0, 0, 120, 80);
    {
        Invalidations seen(s.sky);
        s.net.set_parameter(s.sky->exposure_parameter(), 0.5f);
        ASSERT_EQ(seen.seen.size(), 1u);
        EXPECT_EQ(seen.seen[0].second, whole);
    }
    {
        // Separating, the target colour is not used.
        Invalidations seen(s.sky);
        s.net.set_parameter(s.sky->target_parameter(), ZF_Pixel(0.5, 0.5, 0.5, 1.0));
        EXPECT_TRUE(seen.seen.empty());
    }
    {
        // Without separation or copy strength neither.
        s.net.set_parameter(s.sky->separate_parameter(), false);
        Invalidations seen(s.sky);
        s.net.set_parameter(s.sky->target_parameter(), ZF_Pixel(0.4, 0.5, 0.5, 1.0));
        EXPECT_TRUE(seen.seen.empty());
    }
}

TEST(SkyOp, CloudsComponentIsNamedRenamedAndRemoved)
{
    DataFolder data(committed_data);
    SkyNet s;
    const int id = s.sky->clouds_component_parameter()->inq_value();
    ASSERT_NE(id, 0);
    EXPECT_NE(id, sky_id);
    EXPECT_EQ(s.net.inq_component_name(id), QStringLiteral("Clouds"));
    s.net.set_parameter(s.sky->clouds_name_parameter(), QStringLiteral("Wolken"));
    EXPECT_EQ(s.net.inq_component_name(id), QStringLiteral("Wolken"));
    // A taken name gets a number.
    s.net.set_parameter(s.sky->clouds_name_parameter(), QStringLiteral("Sky"));
    EXPECT_EQ(s.net.inq_component_name(id), QStringLiteral("Sky 2"));
    EXPECT_EQ(s.net.inq_component_name(sky_id), QStringLiteral("Sky"));

    // The layer has opacity inside the sky only.
    auto layer = render_clouds(s.net, s.sky);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(sample(*layer, 5, 70), 0);
    EXPECT_EQ(sample(*layer, 10, 10), 0);

    s.net.remove_operation(s.sky);
    EXPECT_EQ(s.net.inq_component_name(id), QString());
}

TEST(SkyOp, LostSkySelectionDrawsAsWithoutOneUntilReset)
{
    DataFolder data(committed_data);
    SkyNet s;
    s.net.set_parameter(s.sky->exposure_parameter(), 1.0f);
    auto with_sky = render(s.net, s.sky);
    auto photo = render(s.net, s.source);
    ASSERT_TRUE(with_sky && photo);
    // Outside the sky the photo stays.
    EXPECT_EQ(max_difference(*with_sky, *photo, ZIntRect(0, 40, 120, 80), 4), 0.0);
    EXPECT_GT(sample(*with_sky, 60, 10, 1), sample(*photo, 60, 10, 1) + 40);

    // The source loses the selection: nothing reads a missing layer, and
    // the whole picture is drawn as sky.
    set_map_source(s.source, make_photo(bgra8).release(), {});
    ASSERT_EQ(s.sky->sky_parameter()->inq_value(), sky_id);
    auto without = render(s.net, s.sky);
    ASSERT_NE(without, nullptr);
    EXPECT_NE(sample(*without, 5, 70, 1), sample(*photo, 5, 70, 1));
    for (int y = 0; y < 80; y += 9)
        for (int x = 0; x < 120; x += 11)
            ASSERT_EQ(sample(*without, x, y, 3), sample(*photo, x, y, 3));
    s.sky->check_components();
    EXPECT_EQ(s.sky->sky_parameter()->inq_value(), 0);
}

TEST(SkyOp, MissingOrDamagedModelLeavesThePhotosOwnSky)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("missing/Sky"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("cut/Sky"));
    ASSERT_TRUE(QFile::copy(committed_data + "Sky/sm.sm", dir.filePath("cut/Sky/sm.sm")));
    {
        QFile cut(dir.filePath("cut/Sky/sm.sm"));
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cut.resize(cut.size() - 1));
    }
    for (const char* folder : {"missing", "cut"}) {
        SCOPED_TRACE(folder);
        DataFolder data(dir.filePath(folder));
        SkyNet s;
        auto photo = render(s.net, s.source);
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(s.sky->inq_n_presets(), 0);
        EXPECT_FALSE(s.sky->inq_model_error().isEmpty());
        EXPECT_EQ(s.sky->inq_parameter(0)->inq_name(), QStringLiteral("P 0"));
        s.net.set_parameter(s.sky->weight_parameter(0), 1.0f);
        s.net.set_parameter(s.sky->exposure_parameter(), 1.0f);
        auto out = render(s.net, s.sky);
        ASSERT_NE(out, nullptr);
        EXPECT_GT(sample(*out, 60, 10, 1), sample(*photo, 60, 10, 1) + 40);
        EXPECT_EQ(max_difference(*out, *photo, ZIntRect(0, 40, 120, 80), 4), 0.0);
        // The clouds output works too.
        EXPECT_NE(render_output_image(s.net, s.sky, 1), nullptr);
    }
}

TEST(SkyOp, NeutralSettingsPassThePhotoAtBothDepths)
{
    DataFolder data(committed_data);
    for (int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        SkyNet s(type);
        auto out = render(s.net, s.sky);
        auto photo = render(s.net, s.source);
        ASSERT_TRUE(out && photo);
        // The refitted sky is drawn where the mask is full: it matches the
        // photo's smooth sky within the dither.
        const double tolerance = type == bgra16 ? 3 * 257 : 3;
        EXPECT_LE(max_difference(*out, *photo, sky_rect), tolerance);
        EXPECT_EQ(max_difference(*out, *photo, ZIntRect(0, 40, 120, 80), 4), 0.0);
        EXPECT_EQ(max_difference(*out, *photo, ZIntRect(0, 0, 20, 40), 4), 0.0);
    }
}

// The window shows a coarse level first when a render is slow and the
// finer one after it; an export renders the finest level at once. The
// model is fitted on the first render after the input changed, and the
// picture at a level must not depend on which level that render was.
TEST(SkyOp, FitDoesNotDependOnTheLevelRenderedFirst)
{
    DataFolder data(committed_data);
    {
        PainterSkyNet probe;
        ASSERT_EQ(probe.sky->inq_estimation_level(), 2);
        ASSERT_GE(probe.sky->inq_n_presets(), 2);
    }
    for (const int level : {1, 0}) {
        SCOPED_TRACE(level);
        PainterSkyNet direct_net;
        auto wanted = render(direct_net.net, direct_net.sky, level);
        ASSERT_NE(wanted, nullptr);
        for (const int first : {3, 2}) {
            SCOPED_TRACE(first);
            PainterSkyNet coarse_first;
            ASSERT_NE(render(coarse_first.net, coarse_first.sky, first), nullptr);
            auto got = render(coarse_first.net, coarse_first.sky, level);
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(same_pixels(*got, *wanted));
        }
    }
}

// The sky sliders change how the fitted sky is drawn, not the photo it was
// fitted to: a step of any of them redraws from the fit it has, and only a
// change of the photo asks for a new one.
TEST(SkyOp, SliderStepsRedrawWithoutRefitting)
{
    DataFolder data(committed_data);
    PainterSkyNet s;
    ASSERT_NE(render(s.net, s.sky, 1), nullptr);
    SkyInternal* kernel = s.sky->inq_kernel();
    ASSERT_FALSE(kernel->needs_refit);
    const ZVector fitted = kernel->inq_fitted().inq_vector();
    const ZVector first = kernel->inq_adjusted().inq_vector();
    for (const float step : {0.3f, 0.6f, -0.4f}) {
        SCOPED_TRACE(step);
        s.net.set_parameter(s.sky->exposure_parameter(), step);
        s.net.set_parameter(s.sky->weight_parameter(1), 0.5f + step / 2);
        s.net.set_parameter(s.sky->temperature_parameter(), step);
        EXPECT_FALSE(kernel->needs_refit);
        ASSERT_NE(render(s.net, s.sky, 1), nullptr);
        EXPECT_FALSE(kernel->needs_refit);
        EXPECT_TRUE(kernel->inq_fitted().inq_vector() == fitted);
        EXPECT_FALSE(kernel->inq_adjusted().inq_vector() == first);
    }
    s.sky->input_invalidated(0, -1, OutputAreaMap(ZIntRect(0, 0, painter_width, painter_height)));
    EXPECT_TRUE(kernel->needs_refit);
}

TEST(SkyOp, RealPhotoWithItsLabelledSky)
{
    const scene_data::SkyPhoto* found = sky_test::labelled_sky_photo("hfs_001");
    ASSERT_NE(found, nullptr);
    DataFolder data(committed_data);
    register_kinds();

    OperationNet net("Main", 1);
    net.insert_component(QStringLiteral("Sky"), sky_id, false);
    PixelMapOperation* source = add_map_source(net, found->image->clone(), {{sky_id, found->mask->clone()}});
    auto* sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
    net.set_input(sky, source, 0, 0);
    net.set_parameter(sky->sky_parameter(), sky_id);
    ASSERT_GE(sky->inq_n_presets(), 2);

    // Library sky 1 at weight 1 replaces the fitted one inside the sky.
    net.set_parameter(sky->weight_parameter(1), 1.0f);
    auto out = render(net, sky);
    ASSERT_NE(out, nullptr);
    const ZGeneralPixelMap& photo = *found->image;
    const ZGeneralPixelMap& mask = *found->mask;
    SkiesModel model;
    model.read(SkyInternal::inq_model_path());
    model.sky_from_row_0 = true;
    SkyParams library;
    ZVector v(30);
    for (int r = 0; r < 30; ++r)
        v[r] = model.library_params.inq_value(r, 1);
    library.set_from_vector(v);
    const int w = photo.inq_width(), h = photo.inq_height();
    // The sky's frame as the fit measured it (the fitting level's size
    // brought back to full resolution).
    const int fw = sky->inq_kernel()->inq_full_width();
    ASSERT_NEAR(fw, w, 1 << sky->inq_estimation_level());
    const int extent = sky->inq_kernel()->inq_sky_row();
    ASSERT_GT(extent, 0);
    int checked = 0;
    double worst = 0.0;
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 7) {
            if (mask.inq_row(y)[x] != 255)
                continue;
            for (int k = 0; k < 3; ++k) {
                const double want = std::clamp(library.inq_colour(k, double(x) / fw, double(y) / extent), 0.0, 255.0);
                worst = std::max(worst, std::abs(want - sample(*out, x, y, k)));
            }
            ++checked;
        }
    EXPECT_GT(checked, 100);
    EXPECT_LE(worst, 2.0);
    // Outside the sky nothing changes with nothing copied.
    for (int y = 0; y < h; y += 5)
        for (int x = 0; x < w; x += 5) {
            if (mask.inq_row(y)[x] == 0)
                ASSERT_EQ(std::memcmp(out->inq_row(y) + 4 * x, photo.inq_row(y) + 4 * x, 4), 0) << x << ", " << y;
        }

    // One weight change is one undo step.
    net.set_parameter(sky->weight_parameter(1), 0.5f);
    net.undo();
    EXPECT_EQ(sky->weight_parameter(1)->inq_value(), 1.0f);
    net.undo();
    EXPECT_EQ(sky->weight_parameter(1)->inq_value(), 0.0f);
}

TEST(SkyOp, NetFileKeepsThePixelsAndTheCloudsComponent)
{
    DataFolder data(committed_data);
    register_kinds();
    QTemporaryDir dir;
    const QString saved = dir.filePath("sky.onet");
    std::unique_ptr<ZGeneralPixelMap> before, clouds_before;
    int clouds_id = 0;
    {
        OperationNet net("Main", 1);
        auto* load = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(load->file_name_parameter(), inq_source_path("/data/training/photos/hfs_001.jpg"));
        auto* sky = static_cast<SkyOp*>(net.add_operation(OpTypeIds::sky, 1, 0, nullptr));
        net.set_input(sky, load, 0, 0);
        net.set_parameter(sky->clouds_name_parameter(), QStringLiteral("Clouds"));
        net.set_parameter(sky->weight_parameter(2), 0.6f);
        net.set_parameter(sky->exposure_parameter(), -0.5f);
        net.set_parameter(sky->copy_parameter(), 0.4f);
        clouds_id = sky->clouds_component_parameter()->inq_value();
        before = render(net, sky, 2);
        clouds_before = render_output_image(net, sky, 1, 2);
        ASSERT_TRUE(before && clouds_before);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    SkyOp* sky = nullptr;
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (auto* s = dynamic_cast<SkyOp*>(op))
            sky = s;
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->clouds_component_parameter()->inq_value(), clouds_id);
    EXPECT_EQ(nets.main->inq_component_name(clouds_id), QStringLiteral("Clouds"));
    EXPECT_FLOAT_EQ(sky->weight_parameter(2)->inq_value(), 0.6f);
    auto after = render(*nets.main, sky, 2);
    auto clouds_after = render_output_image(*nets.main, sky, 1, 2);
    ASSERT_TRUE(after && clouds_after);
    EXPECT_TRUE(same_pixels(*after, *before));
    EXPECT_TRUE(same_pixels(*clouds_after, *clouds_before));
}

// What the Sky operation draws of a labelled photo must not depend on how
// the window asks for it: the whole picture at once, strips top-down and
// bottom-up, tiles in a scattered order, each in a net of its own, and
// again in the first net after its input changed, at two levels; the
// picture, the sky without its clouds and the clouds layer, byte for byte.
TEST(SkyOp, PicturesDoNotDependOnTheAreasAskedOrTheirOrder)
{
    const scene_data::SkyPhoto* found = sky_test::labelled_sky_photo("summer_1am");
    ASSERT_NE(found, nullptr);
    DataFolder data(committed_data);
    MipPyramid image(found->image, true, false), mask(found->mask, true, false);
    const int w = found->image->inq_width(), h = found->image->inq_height();

    for (const int level : {2, 1}) {
        SCOPED_TRACE(level);
        // Rectangles on the level's grid, cut unevenly.
        const int g = 1 << level;
        auto on_grid = [g](int v) { return v / g * g; };
        std::vector<ZIntRect> strips, tiles;
        for (int y = 0; y < h;) {
            const int y1 = std::min(h, on_grid(y + h / 5 + 37));
            strips.emplace_back(0, y, w, y1);
            y = y1;
        }
        const int xs[4] = {0, on_grid(w / 3 + 50), on_grid(2 * w / 3 - 30), w};
        const int ys[4] = {0, on_grid(h / 4 + 20), on_grid(h / 2 + 60), h};
        for (const int k : {4, 0, 8, 2, 6, 1, 7, 3, 5})
            tiles.emplace_back(xs[k % 3], ys[k / 3], xs[k % 3 + 1], ys[k / 3 + 1]);
        const std::vector<ZIntRect> bottom_up(strips.rbegin(), strips.rend());

        PhotoPainterSkyNet first(image, mask);
        ASSERT_TRUE(first.render_pieces({ZIntRect(0, 0, w, h)}, level, true));
        const SkyPictures wanted(first.net, first.sky, level);
        ASSERT_TRUE(wanted.is_complete());
        // The photo has clouds for the layer to show.
        int opaque = 0;
        for (int y = 0; y < wanted.clouds->inq_height(); y += 2)
            for (int x = 0; x < wanted.clouds->inq_width(); x += 2)
                opaque += sample(*wanted.clouds, x, y, 0) > 64;
        ASSERT_GT(opaque, 50);

        const struct {
            const char* name;
            const std::vector<ZIntRect>& pieces;
            bool clouds_first;
        } asks[] = {{"strips top-down", strips, true}, {"strips bottom-up", bottom_up, false},
                    {"scattered tiles", tiles, true}};
        for (const auto& ask : asks) {
            SCOPED_TRACE(ask.name);
            PhotoPainterSkyNet s(image, mask);
            ASSERT_TRUE(s.render_pieces(ask.pieces, level, ask.clouds_first));
            const SkyPictures got(s.net, s.sky, level);
            ASSERT_TRUE(got.is_complete());
            EXPECT_TRUE(same_pixels(*got.picture, *wanted.picture));
            EXPECT_TRUE(same_pixels(*got.atmosphere, *wanted.atmosphere));
            EXPECT_TRUE(same_pixels(*got.clouds, *wanted.clouds));
        }

        // The first net again, with what it holds from its first render.
        first.sky->input_invalidated(0, -1, OutputAreaMap(ZIntRect(0, 0, w, h)));
        ASSERT_TRUE(first.render_pieces(tiles, level, false));
        const SkyPictures again(first.net, first.sky, level);
        ASSERT_TRUE(again.is_complete());
        EXPECT_TRUE(same_pixels(*again.picture, *wanted.picture));
        EXPECT_TRUE(same_pixels(*again.atmosphere, *wanted.atmosphere));
        EXPECT_TRUE(same_pixels(*again.clouds, *wanted.clouds));
    }
}
