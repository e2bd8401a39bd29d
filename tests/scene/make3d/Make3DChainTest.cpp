// The Make 3D operation on a real photo, chained as the Lighting section
// wires it: summer_1am with the masks of its hand-drawn labels as object
// selections (Image To Selection), Make 3D, a Combine Selections that
// carries its layers to Outdoor Render, and its normal map as the
// relighting's second input. Also: one band against all bands, and the net
// written to a file and read back.
#include "scene/make3d/Make3DOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/blur/BlurOpsRegistration.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "scene/make3d/Make3DInternal.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/scene/make3d/support/Make3DSceneSupport.h"

#include <QPointF>
#include <QPolygonF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

void register_chain_kinds()
{
    static const bool done = [] {
        register_general_test_kinds();
        if (!OpRegistry::instance().find(OpTypeIds::load_image))
            register_source_ops();
        if (!OpRegistry::instance().find(OpTypeIds::outdoor_render))
            register_advanced_ops();
        if (!OpRegistry::instance().find(OpTypeIds::make_3d))
            register_make3d_op();
        if (!OpRegistry::instance().find(OpTypeIds::noise_control))
            register_blur_ops();
        return true;
    }();
    (void)done;
}

class Make3DChainTest : public ::testing::Test {
protected:
    void SetUp() override { register_chain_kinds(); }

    // Writes one mask per label and builds the chain on the photo.
    void build(const QString& stem = QStringLiteral("summer_1am"), const std::map<QString, QPolygonF>& added = {})
    {
        ASSERT_TRUE(dir.isValid());
        make3d_scene::Chain chain;
        ASSERT_TRUE(make3d_scene::build_chain(net, dir.path(), chain, nullptr, stem, added))
            << chain.error.toStdString();
        photo = chain.photo;
        make3d = chain.make3d;
        combine = chain.combine;
        relight = chain.relight;
        ids = chain.ids;
        width = chain.width;
        height = chain.height;
    }

    // A stroke along a row of EveningGlow's beach, from x 450 to 1200, not
    // yet ended.
    void draw_across_the_beach(int row)
    {
        make3d->start_lighting_scribble(450, row);
        for (int x = 460; x <= 1200; x += 10)
            make3d->continue_lighting_scribble(x, row);
    }

    // The largest change of a colour channel at (x, y).
    static int largest_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int x, int y)
    {
        int most = 0;
        for (int k = 0; k < 3; ++k)
            most = std::max(most, std::abs(sample(a, x, y, k) - sample(b, x, y, k)));
        return most;
    }

    // Every third pixel of every third row above row end is the same in both.
    void expect_same_above(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int end) const
    {
        for (int y = 0; y < end; y += 3)
            for (int x = 0; x < width; x += 3)
                ASSERT_EQ(largest_difference(a, b, x, y), 0) << x << "," << y;
    }

    // The relit picture, the depth layer and the normals at a level, drawn
    // in that order.
    struct Drawn {
        std::unique_ptr<ZGeneralPixelMap> lit;
        std::unique_ptr<ZGeneralPixelMap> depth;
        std::unique_ptr<ZGeneralPixelMap> normals;
    };
    static Drawn draw(OperationNet& in, const make3d_scene::Chain& chain, int level)
    {
        Drawn drawn;
        drawn.lit = render(in, chain.relight, level);
        drawn.depth = render(in, chain.make3d, level, chain.make3d->depth_id_parameter().inq_value());
        drawn.normals = render_output_image(in, chain.make3d, 1, level);
        EXPECT_TRUE(drawn.lit && drawn.depth && drawn.normals);
        return drawn;
    }
    Drawn draw(int level)
    {
        make3d_scene::Chain chain;
        chain.make3d = make3d;
        chain.relight = relight;
        return draw(net, chain, level);
    }
    static void expect_same(const Drawn& a, const Drawn& b, const char* what)
    {
        ASSERT_TRUE(a.lit && a.depth && a.normals && b.lit && b.depth && b.normals) << what;
        EXPECT_TRUE(same_pixels(*a.lit, *b.lit)) << what;
        EXPECT_TRUE(same_pixels(*a.depth, *b.depth)) << what;
        EXPECT_TRUE(same_pixels(*a.normals, *b.normals)) << what;
    }

    // The index of the object whose selection is the label's; -1: none.
    static int object_of(const make3d_scene::Chain& chain, const QString& label)
    {
        for (int k = 0; k < chain.make3d->inq_count(); ++k)
            if (chain.make3d->object_parameter(k).inq_value() == chain.ids.at(label))
                return k;
        return -1;
    }
    int object_of(const QString& label) const
    {
        make3d_scene::Chain chain;
        chain.make3d = make3d;
        chain.ids = ids;
        return object_of(chain, label);
    }

    // The same chain built afresh in a net of its own: what a net that has
    // computed nothing before draws. With noise_control the photo reaches
    // the chain through a Noise Control, whose render of a coarse level is
    // not a reduction of its full size, as in the editor's chain.
    struct Fresh {
        QTemporaryDir dir;
        OperationNet net{"Fresh Make 3D chain", 100};
        make3d_scene::Chain chain;
    };
    static std::unique_ptr<Fresh> fresh_chain(bool noise_control = false)
    {
        auto fresh = std::make_unique<Fresh>();
        EXPECT_TRUE(fresh->dir.isValid());
        PixelMapOperation* photo = nullptr;
        if (noise_control) {
            auto* loader = static_cast<LoadImageOp*>(fresh->net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
            fresh->net.set_parameter(loader->file_name_parameter(), make3d_scene::photo_path());
            photo = fresh->net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr);
            EXPECT_NE(photo, nullptr);
            fresh->net.set_input(photo, loader, 0, 0);
            fresh->net.set_input(photo, loader, 1, 0);
            fresh->net.set_parameter(static_cast<ParameterTyped<float>*>(photo->inq_parameter(0)), 0.8f);
        }
        EXPECT_TRUE(make3d_scene::build_chain(fresh->net, fresh->dir.path(), fresh->chain, photo))
            << fresh->chain.error.toStdString();
        return fresh;
    }

    QTemporaryDir dir;
    OperationNet net{"Make 3D chain", 100};
    PixelMapOperation* photo = nullptr;
    Make3DOp* make3d = nullptr;
    CombineSelectionsOp* combine = nullptr;
    OutdoorRenderOp* relight = nullptr;
    std::map<QString, int> ids;
    int width = 0;
    int height = 0;
};

TEST_F(Make3DChainTest, LabelledPhotoIsRelitThroughItsDepthAndNormals)
{
    build();
    ASSERT_NE(relight->inq_output(0), nullptr);
    const int depth_id = make3d->depth_id_parameter().inq_value();
    auto depth = render(net, make3d, 0, depth_id);
    auto sky = render(net, make3d, 0, ids[QStringLiteral("Sky")]);
    auto lit = render(net, relight);
    auto original = render(net, photo);
    ASSERT_TRUE(depth && sky && lit && original);
    EXPECT_FALSE(same_pixels(*lit, *original));

    // C where the sky is fully labelled (away from its edge), growing from
    // the bottom row towards the horizon elsewhere.
    const int horizon = int(make3d->inq_line_point_parameter(0)->inq_value().y());
    EXPECT_GT(horizon, 0);
    EXPECT_LT(horizon, height);
    int sky_pixels = 0;
    for (int y = 0; y < height; y += 17)
        for (int x = 0; x < width; x += 19) {
            bool inside = true;
            for (int dy = -24; dy <= 24 && inside; dy += 8)
                for (int dx = -24; dx <= 24 && inside; dx += 8)
                    inside = sample(*sky, std::clamp(x + dx, 0, width - 1), std::clamp(y + dy, 0, height - 1)) == 255;
            if (inside) {
                ++sky_pixels;
                EXPECT_EQ(sample(*depth, x, y), 255) << x << "," << y;
            }
        }
    EXPECT_GT(sky_pixels, 100);
    const int water = ids[QStringLiteral("Water")];
    auto water_mask = render(net, make3d, 0, water);
    ASSERT_TRUE(water_mask);
    // Along a column of the lake the depth falls towards the bottom row.
    int column = -1;
    for (int x = 0; x < width && column < 0; x += 7)
        if (sample(*water_mask, x, height - 1) == 255 && sample(*water_mask, x, height * 3 / 4) == 255)
            column = x;
    ASSERT_GE(column, 0);
    EXPECT_LT(sample(*depth, column, height - 1), sample(*depth, column, height * 3 / 4));
    EXPECT_LT(sample(*depth, column, height - 1), 32);
}

TEST_F(Make3DChainTest, OneBandAndAllBandsGiveTheSameOutputs)
{
    build();
    const Drawn bands = draw(0);
    // The same chain in a net of its own, every pass on one band.
    std::unique_ptr<Fresh> fresh = fresh_chain();
    ASSERT_NE(fresh->chain.make3d->inq_kernel(), nullptr);
    fresh->chain.make3d->inq_kernel()->set_band_count(1);
    expect_same(bands, draw(fresh->net, fresh->chain, 0), "one band");
}

// A full-size render (an export, a 100 % view) works through the coarser
// levels on its way down; a fitted view drawn after it shows what a net
// that draws only the fitted level shows (a project reopened at that view),
// as does a fitted view drawn before it.
TEST_F(Make3DChainTest, AFittedLevelAfterAFullSizeRenderIsThatOfANetThatDrawsOnlyThatLevel)
{
    const struct {
        int fit;
        bool noise_control;
    } cases[] = {{1, false}, {2, false}, {1, true}};
    for (const auto& c : cases) {
        const int fit = c.fit;
        SCOPED_TRACE(testing::Message() << "level " << fit << (c.noise_control ? ", through Noise Control" : ""));
        std::unique_ptr<Fresh> used = fresh_chain(c.noise_control);
        const Drawn full = draw(used->net, used->chain, 0);
        const Drawn fitted = draw(used->net, used->chain, fit);
        std::unique_ptr<Fresh> fresh = fresh_chain(c.noise_control);
        expect_same(fitted, draw(fresh->net, fresh->chain, fit), "the fitted level after full size");
        expect_same(full, draw(fresh->net, fresh->chain, 0), "full size after the fitted level");
    }
}

// A window over part of the picture asks Make 3D for its layers there: they
// are those of the whole picture drawn by a net of its own, at full size and
// at a coarser level, and the photo before Make 3D (here a Noise Control, as
// in the editor) is drawn only where the window passes it through: the
// layers are made from the masks alone. The normals and the relit picture
// asked afterwards are those of the fresh net; they are compared on the
// photo as loaded, since Noise Control's render of a part differs from that
// part of its whole render by a rounding step here and there.
TEST_F(Make3DChainTest, ThePartOfTheLayersAWindowAsksForIsThatOfTheWholePicture)
{
    for (const bool noise_control : {true, false})
        for (const int level : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (noise_control ? ", through Noise Control" : ""));
            std::unique_ptr<Fresh> used = fresh_chain(noise_control);
            std::unique_ptr<Fresh> whole = fresh_chain(noise_control);
            Make3DOp* op = used->chain.make3d;
            const int w = used->chain.width;
            const int h = used->chain.height;
            ASSERT_GT(w, 64);
            ASSERT_GT(h, 64);
            const ZIntRect part((w / 4) & ~15, (h / 4) & ~15, (w / 2) & ~15, (h / 2) & ~15);
            const int layer_ids[] = {op->depth_id_parameter().inq_value(), op->height_id_parameter().inq_value()};
            OutputAreaMap window(part);
            for (int id : layer_ids)
                window.unite(id, part);
            ZVirtualGeneralPixelMap* out = used->net.render_output(level, op, 0, window, nullptr);
            ASSERT_NE(out, nullptr);

            const ZIntRect scaled = out->scale_rect_to_level(level, part);
            for (int id : layer_ids) {
                SCOPED_TRACE(testing::Message() << "layer " << id);
                const std::unique_ptr<ZGeneralPixelMap> all = render(whole->net, whole->chain.make3d, level, id);
                ASSERT_TRUE(all);
                ZVirtualGeneralPixelMapComponent* layer = out->inq_selection(id);
                ASSERT_NE(layer, nullptr);
                LockedPixelMap drawn(static_cast<PixelMapContainerBase*>(layer->inq_area_container(part, level, 0)));
                ASSERT_TRUE(drawn);
                ASSERT_EQ(drawn.inq_map()->inq_width(), scaled.inq_width());
                ASSERT_EQ(drawn.inq_map()->inq_height(), scaled.inq_height());
                int differing = 0;
                for (int y = 0; y < scaled.inq_height(); ++y)
                    for (int x = 0; x < scaled.inq_width(); ++x)
                        differing += sample(*drawn.inq_map(), x, y) != sample(*all, scaled.x0 + x, scaled.y0 + y);
                EXPECT_EQ(differing, 0);
            }
            if (noise_control) {
                const ZVirtualGeneralPixelMapComponent& photo = *used->chain.photo->inq_output(0)->inq_component();
                EXPECT_TRUE(photo.is_area_valid(level, part));
                EXPECT_FALSE(photo.is_area_allocated(level, ZIntRect(0, 0, w, h)));
                EXPECT_FALSE(photo.is_area_valid(level, ZIntRect(w - 16, h - 16, w, h)));
            } else {
                expect_same(draw(used->net, used->chain, level), draw(whole->net, whole->chain, level),
                            "the whole picture after the window's part");
            }
        }
}

// Path: a forest whose trees fill the whole top half of the picture, the
// grass meeting them nearly everywhere (as the segmentation has it; the
// hand-drawn labels leave a gap). The grass stands in front of the trees'
// lower edge, so the trees get few normals of their own, which spread
// upwards only so far; the top and the right edge lie beyond their reach
// and on the first estimate's border. Every pixel the relighting reads has
// a normal all the same, at the full size exported and at the levels the
// window shows.
TEST_F(Make3DChainTest, EveryPixelOfAForestHasANormal)
{
    // The grass fills the gap but for a notch over x 560 .. 700, where the
    // trees stand on open ground and get their few normals.
    const QPolygonF grass({QPointF(0, 500), QPointF(560, 500), QPointF(560, 560), QPointF(700, 560),
                           QPointF(700, 500), QPointF(1600, 500), QPointF(1600, 560), QPointF(0, 560)});
    build(QStringLiteral("Path"), {{QStringLiteral("Grass"), grass}});
    ASSERT_GT(object_of(QStringLiteral("Tree")), -1);
    for (int level : {0, 1, 3}) {
        const std::unique_ptr<ZGeneralPixelMap> normals = render_output_image(net, make3d, 1, level);
        ASSERT_TRUE(normals) << level;
        int missing = 0;
        for (int y = 0; y < normals->inq_height(); ++y)
            for (int x = 0; x < normals->inq_width(); ++x)
                if (sample(*normals, x, y, 0) == 0 && sample(*normals, x, y, 1) == 0 && missing++ == 0) {
                    ADD_FAILURE() << "level " << level << ": no normal at " << x << "," << y;
                }
        EXPECT_EQ(missing, 0) << "level " << level;
    }
}

// A step of an object's height redraws from the label map and the normals
// at and above the working level that the last computation of that level
// left: only the depth and the refining sweep below the working level run
// again, and the pictures are those of a net that computed nothing before.
// Undone, the first pictures come back.
TEST_F(Make3DChainTest, AHeightStepKeepsTheLabelsAndCoarseNormalsAndDrawsAsAFreshNet)
{
    build();
    const int tree = object_of(QStringLiteral("Tree"));
    ASSERT_GE(tree, 0);
    const float first = make3d->height_parameter(tree).read_value(0);
    ASSERT_GT(first, 1.0f);
    const Drawn first0 = draw(0);
    const Drawn first1 = draw(1);
    const Make3DOp::WorkCounts built = make3d->inq_work_counts();
    ASSERT_GT(built.label_maps, 0);
    ASSERT_GT(built.coarse_passes, 0);

    int fine = built.fine_passes;
    bool normals_moved = false;
    bool lit_moved = false;
    // The trees stand about 44 pixels tall: at these heights their upper
    // parts stand farther.
    for (const float tall : {20.0f, 8.0f}) {
        SCOPED_TRACE(tall);
        net.set_parameter(&make3d->height_parameter(tree), tall);
        const Drawn step0 = draw(0);
        const Drawn step1 = draw(1);
        EXPECT_EQ(make3d->inq_work_counts().label_maps, built.label_maps);
        EXPECT_EQ(make3d->inq_work_counts().coarse_passes, built.coarse_passes);
        EXPECT_GT(make3d->inq_work_counts().fine_passes, fine);
        fine = make3d->inq_work_counts().fine_passes;
        // The step shows in the depth and, through it, in the normals and
        // the relit picture.
        EXPECT_FALSE(same_pixels(*step0.depth, *first0.depth));
        normals_moved = normals_moved || !same_pixels(*step0.normals, *first0.normals);
        lit_moved = lit_moved || !same_pixels(*step0.lit, *first0.lit);

        std::unique_ptr<Fresh> fresh = fresh_chain();
        fresh->net.set_parameter(&fresh->chain.make3d->height_parameter(tree), tall);
        expect_same(step0, draw(fresh->net, fresh->chain, 0), "level 0");
        expect_same(step1, draw(fresh->net, fresh->chain, 1), "level 1");
    }

    EXPECT_TRUE(normals_moved);
    EXPECT_TRUE(lit_moved);

    net.undo();
    net.undo();
    ASSERT_EQ(make3d->height_parameter(tree).read_value(0), first);
    expect_same(draw(0), first0, "undone, level 0");
    expect_same(draw(1), first1, "undone, level 1");
    EXPECT_EQ(make3d->inq_work_counts().label_maps, built.label_maps);
    EXPECT_EQ(make3d->inq_work_counts().coarse_passes, built.coarse_passes);
}

// Changes that reach the label map or the normals at and above the working
// level make them again; after a change of a parameter the pictures are
// those of a fresh net with the same change. (A stroke's end, and a new
// selection, draw some levels before the view's; the inputs' coarser levels
// then come from those, and a net made with the change rounds otherwise.)
TEST_F(Make3DChainTest, ChangesTheCoarseNormalsStandOnMakeThemAgain)
{
    using Change = std::function<void(Fresh&, int tree)>;
    const struct {
        const char* name;
        bool new_labels;
        bool as_fresh;
        Change change;
    } cases[] = {
        {"a texture", false, true,
         [](Fresh& f, int tree) { f.net.set_parameter(&f.chain.make3d->texture_parameter(tree), 0.7f); }},
        {"the tree laid flat", false, true,
         [](Fresh& f, int tree) { f.net.set_parameter(&f.chain.make3d->height_parameter(tree), 0.0f); }},
        {"another selection for the tree", true, false,
         [](Fresh& f, int tree) {
             f.net.set_parameter(&f.chain.make3d->object_parameter(tree), f.chain.ids.at(QStringLiteral("Water")));
         }},
        {"the tree's mask drawn anew", true, false,
         [](Fresh& f, int) {
             for (int i = 0; i < f.net.inq_n_operations(); ++i)
                 if (auto* loader = dynamic_cast<LoadImageOp*>(f.net.inq_operation(i)))
                     if (loader->file_name_parameter()->inq_value().endsWith(QStringLiteral("/Tree.png"))) {
                         const QString water = f.dir.path() + QStringLiteral("/Water.png");
                         f.net.set_parameter(loader->file_name_parameter(), water);
                     }
         }},
        {"a lighting stroke", false, false,
         [](Fresh& f, int) {
             Make3DOp* m = f.chain.make3d;
             m->start_lighting_scribble(200, 900);
             for (int x = 210; x < 600; x += 10)
                 m->continue_lighting_scribble(x, 900);
             m->aim_lighting_stroke(400, 700);
             m->end_lighting_scribble();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Fresh> used = fresh_chain();
        Make3DOp* made = used->chain.make3d;
        const int tree = object_of(used->chain, QStringLiteral("Tree"));
        ASSERT_GE(tree, 0);
        const Drawn before = draw(used->net, used->chain, 0);
        const Make3DOp::WorkCounts built = made->inq_work_counts();
        c.change(*used, tree);
        const Drawn after = draw(used->net, used->chain, 0);
        EXPECT_GT(made->inq_work_counts().coarse_passes, built.coarse_passes);
        if (c.new_labels)
            EXPECT_GT(made->inq_work_counts().label_maps, built.label_maps);
        EXPECT_FALSE(same_pixels(*after.normals, *before.normals));
        if (!c.as_fresh)
            continue;

        // The fresh net's photo and labels drawn at level 0 first, as in the
        // net above, so that their coarser levels come from level 0 in both.
        std::unique_ptr<Fresh> fresh = fresh_chain();
        ASSERT_TRUE(render(fresh->net, fresh->chain.make3d->inq_input_source(0), 0));
        c.change(*fresh, tree);
        expect_same(after, draw(fresh->net, fresh->chain, 0), c.name);
    }
}

// The view switches between levels 1 and 0 at every step of a drag, and the
// extents of the masks measured at each are kept while the masks stay. A
// mask drawn anew (the tree's file now holds the lake) is measured afresh
// at both levels: the depth is a fresh net's with the same change.
TEST_F(Make3DChainTest, AMaskDrawnAnewIsMeasuredAfreshAtBothLevelsOfADrag)
{
    auto draw_tree_as_water = [](Fresh& f) {
        for (int i = 0; i < f.net.inq_n_operations(); ++i)
            if (auto* loader = dynamic_cast<LoadImageOp*>(f.net.inq_operation(i)))
                if (loader->file_name_parameter()->inq_value().endsWith(QStringLiteral("/Tree.png")))
                    f.net.set_parameter(loader->file_name_parameter(), f.dir.path() + QStringLiteral("/Water.png"));
    };
    auto depth_at = [](Fresh& f, int level) {
        return render(f.net, f.chain.make3d, level, f.chain.make3d->depth_id_parameter().inq_value());
    };
    std::unique_ptr<Fresh> used = fresh_chain();
    const int tree = object_of(used->chain, QStringLiteral("Tree"));
    ASSERT_GE(tree, 0);
    std::unique_ptr<ZGeneralPixelMap> before[2];
    for (int level : {0, 1, 0, 1}) {
        before[level] = depth_at(*used, level);
        ASSERT_TRUE(before[level]) << level;
    }
    draw_tree_as_water(*used);
    std::unique_ptr<ZGeneralPixelMap> after[2];
    after[1] = depth_at(*used, 1);
    after[0] = depth_at(*used, 0);
    ASSERT_TRUE(after[0] && after[1]);

    std::unique_ptr<Fresh> fresh = fresh_chain();
    draw_tree_as_water(*fresh);
    for (int level : {1, 0}) {
        SCOPED_TRACE(level);
        const std::unique_ptr<ZGeneralPixelMap> drawn = depth_at(*fresh, level);
        ASSERT_TRUE(drawn);
        EXPECT_FALSE(same_pixels(*after[level], *before[level]));
        EXPECT_TRUE(same_pixels(*after[level], *drawn));
    }
}

// A lighting stroke drawn across EveningGlow's beach relights a band of the
// beach along its path, not just the pixels under it, and leaves the
// picture away from it as it was.
TEST_F(Make3DChainTest, AStrokeAcrossTheBeachRelightsTheBandAlongIt)
{
    build(QStringLiteral("EveningGlow"));
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);
    const int row = 850;
    draw_across_the_beach(row);
    make3d->end_lighting_scribble();
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    auto stroked = render(net, relight);
    ASSERT_TRUE(stroked);

    auto change = [&](int x, int y) { return largest_difference(*stroked, *lit, x, y); };
    // Rows 8 to 32 pixels off the path, along its middle: the light there
    // has changed visibly on most of the pebbles.
    int near = 0;
    int near_changed = 0;
    int strongest = 0;
    for (int y = row - 32; y <= row + 32; ++y) {
        if (std::abs(y - row) < 8)
            continue;
        for (int x = 550; x < 1100; x += 2) {
            ++near;
            near_changed += change(x, y) > 3 ? 1 : 0;
            strongest = std::max(strongest, change(x, y));
        }
    }
    EXPECT_GT(near_changed, near / 2) << "of " << near << " pixels beside the stroke";
    EXPECT_GE(strongest, 6);
    // Far from the stroke nothing moved.
    expect_same_above(*stroked, *lit, row - 200);
}

// After the path, the pointer tilts the stroke's surface: aimed up and
// aimed down from the stroke's end, the beach along it is lit clearly
// differently (by 24 levels or more on most of it, where a stroke without
// a tilt moves the light by a few), and the picture far from it stays as it
// was.
TEST_F(Make3DChainTest, AStrokeTiltedByThePointerVisiblyLightsOrShadesTheBeachAlongIt)
{
    build(QStringLiteral("EveningGlow"));
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);
    const int row = 850;
    draw_across_the_beach(row);
    const LightingStroke drawn = make3d->inq_strokes().back();
    // The pointer a twentieth of the picture's height above the end: a steep
    // tilt upwards; as far below: downwards.
    const double reach = height / 20.0;
    make3d->aim_lighting_stroke(1200, row - reach);
    const LightingStroke up = make3d->inq_strokes().back();
    auto aimed_up = render(net, relight);
    make3d->aim_lighting_stroke(1200, row + reach);
    const LightingStroke down = make3d->inq_strokes().back();
    auto aimed_down = render(net, relight);
    make3d->end_lighting_scribble();
    ASSERT_TRUE(aimed_up && aimed_down);
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    EXPECT_EQ(make3d->inq_strokes().back().path, drawn.path);
    EXPECT_LT(up.ny, -0.9);
    EXPECT_GT(down.ny, 0.9);

    // Along the stroke and up to 16 pixels off it.
    int band = 0;
    int clearly = 0;
    for (int y = row - 16; y <= row + 16; ++y)
        for (int x = 550; x < 1100; x += 2) {
            ++band;
            clearly += largest_difference(*aimed_up, *aimed_down, x, y) >= 24 ? 1 : 0;
        }
    EXPECT_GT(clearly, band / 2) << "of " << band << " pixels along the stroke";
    expect_same_above(*aimed_up, *lit, row - 200);
    expect_same_above(*aimed_down, *lit, row - 200);
}

TEST_F(Make3DChainTest, NetFileRoundTripKeepsTheChainAndItsStrokes)
{
    build();
    make3d->start_lighting_scribble(200, 900);
    for (int x = 210; x < 600; x += 10)
        make3d->continue_lighting_scribble(x, 900);
    make3d->end_lighting_scribble();
    ASSERT_EQ(make3d->inq_strokes().size(), 1u);
    auto lit = render(net, relight);
    ASSERT_TRUE(lit);

    const QString path = dir.path() + QStringLiteral("/chain.knet");
    save_operation_net(net, ZFilePath(path));
    OperationNetSet read = load_operation_net(ZFilePath(path));
    ASSERT_NE(read.main, nullptr);
    OperationNet& copy = *read.main;
    Make3DOp* make3d_copy = nullptr;
    PixelMapOperation* relight_copy = nullptr;
    for (int i = 0; i < copy.inq_n_operations(); ++i) {
        PixelMapOperation* op = copy.inq_operation(i);
        if (auto* m = dynamic_cast<Make3DOp*>(op))
            make3d_copy = m;
        if (dynamic_cast<OutdoorRenderOp*>(op))
            relight_copy = op;
    }
    ASSERT_TRUE(make3d_copy && relight_copy);
    EXPECT_EQ(make3d_copy->inq_strokes(), make3d->inq_strokes());
    EXPECT_EQ(make3d_copy->count_parameter().inq_value(), make3d->count_parameter().inq_value());
    // The scribble rendered the normals at level 3 first, and the coarse
    // levels of the inputs then came from level 3: the copy takes the same
    // path, so that its coarse levels round alike.
    ASSERT_TRUE(render_output_image(copy, make3d_copy, 1, 3));
    auto lit_copy = render(copy, relight_copy);
    ASSERT_TRUE(lit_copy);
    EXPECT_TRUE(same_pixels(*lit, *lit_copy));
}

} // namespace
