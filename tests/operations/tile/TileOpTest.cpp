// The Tile kind in a net: its metadata and name, when it has an output,
// what it renders against a plain repetition of the tile, partial redraws
// and coarser levels, the Area mask and its reset, and dirty areas.
#include "operations/tile/TileOp.h"

#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/tile/support/TileTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Puts Tile operations into small nets and checks what they report, render and invalidate. A test
// wraps its maps in sources, connects them with add_tile, and then either renders the result or
// changes an input or a parameter and looks again. Changes made through the net and changes made
// directly on the operation or its parameter are kept apart on purpose, since the checks on the
// Area run only for the former. The fixture registers the kinds first, as the registry lookup and
// the nets rely on them.
class TileOpTest : public ::testing::Test {
protected:
    // Runs before each test, so the registration is repeated when several tests share a process
    // and has to stand that.
    void SetUp() override { register_tile_test_kinds(); }
};

// The tile repeated from the top-left corner over a w x h picture.
std::unique_ptr<ZGeneralPixelMap> repeated(const ZGeneralPixelMap& tile, int w, int h, int type)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    // The count includes the alpha, so the tile's alpha is repeated too. A test that compares with
    // a rendered Tile has to put the base's alpha in its place.
    const int channels = map->inq_n_channels_of_map();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < channels; ++k)
                set_sample(*map, x, y, k, sample(tile, x % tile.inq_width(), y % tile.inq_height(), k));
    return map;
}

TEST_F(TileOpTest, KindParametersAndName)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::tile);
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), "MetaTileOp");
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Tile"));
    EXPECT_EQ(meta->inq_secondary_id(), 41);
    EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("combine")});
    EXPECT_EQ(meta->inq_n_inputs(), 3);
    EXPECT_EQ(meta->inq_accepted_input_types(2), 5);
    const char* names[] = {"Area", "Opacity", "Merge type", "Tiling method"};
    ASSERT_EQ(meta->inq_n_parameters(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i]));
    // One past the last parameter gives null rather than a neighbour; the operation itself is held
    // to the same rule further down.
    EXPECT_EQ(meta->inq_parameter(4), nullptr);
    auto* tile_meta = static_cast<MetaTileOp*>(meta);
    // The order of the items matters, because a parameter stores the position: 1 is the
    // checkerboard and 2 the random choice in the tests below.
    EXPECT_EQ(tile_meta->tiling_method_meta.items,
              (QStringList{QStringLiteral("Just 1st input"), QStringLiteral("Checkerboard"), QStringLiteral("Random")}));
    // The Area offers selections of input 0, the base, and not of the tiles.
    EXPECT_EQ(tile_meta->tile_area_meta.inputs, (QVector<int32_t>{0}));
    EXPECT_EQ(tile_meta->tile_area_meta.help, QStringLiteral("Which area to tile"));

    OperationNet net("Main", 1);
    auto* a = add_map_source(net, make_flat(8, 8, bgra8, 10).release());
    auto* b = add_map_source(net, make_flat(3, 3, bgra8, 20).release());
    // The trailing 3 is the merge type, which is where the Multiply in the operation's name comes
    // from.
    TileOp* op = add_tile(net, a, b, nullptr, 3);
    EXPECT_EQ(op->inq_name(), QStringLiteral("Multiply Tile"));
    // The second tile's slot is counted even while nothing is connected to it; a fourth input
    // appears only once an Area is chosen.
    EXPECT_EQ(op->inq_n_inputs(), 3);
    EXPECT_EQ(op->inq_parameter(3), op->tiling_method_parameter());
    EXPECT_EQ(op->inq_parameter(4), nullptr);
    EXPECT_TRUE(AreaLimitedOperation::is_area_limited(op));
    EXPECT_EQ(op->inq_area_parameter(), op->tile_area_parameter());
}

TEST_F(TileOpTest, OutputOnlyWhenTheInputsFit)
{
    OperationNet net("Main", 1);
    // release() hands the map over, so the test must not touch or free it afterwards.
    auto* base = add_map_source(net, make_flat(16, 12, grey8, 10).release());
    auto* t1 = add_map_source(net, make_flat(4, 3, bgra8, 20).release());
    auto* wider = add_map_source(net, make_flat(5, 3, bgra8, 20).release());
    auto* wide16 = add_map_source(net, make_flat(4, 3, bgra16, 20).release());
    auto* empty = add_map_source(net, new ZGeneralPixelMap(0, 0, bgra8));

    TileOp* op = add_tile(net, base, t1);
    ASSERT_NE(op->inq_output(0), nullptr);
    // A grey base under a colour tile gives a colour output of the base's size.
    EXPECT_EQ(op->inq_output(0)->inq_n_channels(), 4);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 16);

    // From here on each step starts from the state the last one left, so the steps cannot be
    // reordered freely. The output goes away as soon as the inputs stop fitting and comes back
    // when they fit again.
    net.set_parameter(op->tiling_method_parameter(), 1);
    EXPECT_EQ(op->inq_output(0), nullptr) << "checkerboard without a second tile";
    op->set_input(wider, 2, 0);
    EXPECT_EQ(op->inq_output(0), nullptr) << "second tile one pixel wider";
    // One source may serve as both tiles. The output returns here, which shows that the next
    // refusal comes from the depth alone.
    op->set_input(t1, 2, 0);
    EXPECT_NE(op->inq_output(0), nullptr);

    op->set_input(wide16, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr) << "depths differ";
    op->set_input(empty, 1, 0);
    EXPECT_EQ(op->inq_output(0), nullptr) << "an empty tile is no tile";
    EXPECT_EQ(op->inq_tile_kernel(), nullptr);
    // Without a kernel a request to compute is answered with false instead of reading the unfit
    // inputs.
    EXPECT_FALSE(op->compute_area(0, 0, OutputAreaMap(ZIntRect(0, 0, 4, 4))));
}

TEST_F(TileOpTest, NormalAtFullOpacityRepeatsTheTile)
{
    for (const int type : {bgra8, bgra16}) {
        OperationNet net("Main", 1);
        auto base_map = make_scene(70, 45, type);
        // Tiles of 13 x 9 on 70 x 45: the last column of the grid is cut to 70 - 5 * 13 = 5
        // pixels, while the rows come out even.
        auto tile_map = make_pattern(13, 9, type, 2);
        auto expected = repeated(*tile_map, 70, 45, type);
        // The base's alpha, not the tile's.
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 70; ++x)
                set_sample(*expected, x, y, 3, sample(*base_map, x, y, 3));
        auto* base = add_map_source(net, base_map.release());
        auto* t1 = add_map_source(net, tile_map.release());
        TileOp* op = add_tile(net, base, t1);
        // A second tile left connected is not read under "Just 1st input".
        op->set_input(add_map_source(net, make_flat(13, 9, type, 0).release()), 2, 0);
        auto out = render(net, op);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(same_pixels(*out, *expected)) << type;
        // A partial redraw gives the full render's pixels.
        OperationNet fresh("Main", 1);
        // The makers are called again with the same arguments and give the same pixels. A second
        // net has rendered nothing yet, so the piece cannot be cut out of an earlier full result.
        auto* fb = add_map_source(fresh, make_scene(70, 45, type).release());
        auto* ft = add_map_source(fresh, make_pattern(13, 9, type, 2).release());
        TileOp* fop = add_tile(fresh, fb, ft);
        // The corner lies inside a tile, at column 17 - 13 = 4 and row 11 - 9 = 2. A grid that
        // began at the requested corner would be shifted by that much.
        const ZIntRect part(17, 11, 51, 30);
        auto piece = render_area(fresh, fop, part);
        ASSERT_NE(piece, nullptr);
        EXPECT_TRUE(same_pixels(*piece, *crop(*expected, part)));
    }
}

TEST_F(TileOpTest, CoarserLevelsLayTheGridOfTheLevel)
{
    OperationNet net("Main", 1);
    auto* base = add_map_source(net, make_scene(64, 40, bgra8).release());
    auto* t1 = add_map_source(net, make_pattern(10, 8, bgra8, 7).release());
    auto* t2 = add_map_source(net, make_pattern(10, 8, bgra8, 8).release());
    TileOp* op = add_tile(net, base, t1, t2, 0, 2);
    auto out = render(net, op, 1);
    // The expected tiles are the sources rendered at the same level, so the test compares with a
    // repetition of the reduced tile, not with a reduction of the full-size result.
    auto tile1 = render(net, t1, 1);
    auto tile2 = render(net, t2, 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(tile1->inq_width(), 5);
    for (int y = 0; y < out->inq_height(); ++y)
        for (int x = 0; x < out->inq_width(); ++x) {
            // At level 1 the 10 x 8 tile is 5 x 4, and cells are counted in that size. Pixel (7,
            // 5) lies in cell (1, 1) at tile pixel (2, 1), the cell that starts at (10, 8) at full
            // size, so each cell keeps its tile on all levels.
            const bool second = TileInternal::uses_second_tile(tiling_random, x / 5, y / 4);
            const ZGeneralPixelMap& t = second ? *tile2 : *tile1;
            ASSERT_EQ(sample(*out, x, y, 0), sample(t, x % 5, y % 4, 0)) << x << " " << y;
        }
}

TEST_F(TileOpTest, AreaMaskAndItsReset)
{
    OperationNet net("Main", 1);
    // The selection has id 5 and covers the left half, x from 0 to 9. The Area parameter below
    // names it by that id.
    auto* base = add_map_source(net, make_flat(20, 10, bgra8, 0).release(),
                                {{5, make_mask(20, 10, grey8, ZIntRect(0, 0, 10, 10)).release()}});
    auto* t1 = add_map_source(net, make_flat(4, 4, bgra8, 255).release());
    TileOp* op = add_tile(net, base, t1);
    net.set_parameter(op->tile_area_parameter(), 5);
    // Choosing an Area adds the mask as a fourth input, at index 3.
    EXPECT_EQ(op->inq_n_inputs(), 4);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sample(*out, 3, 3, 0), 254); // full mask at opacity 1
    EXPECT_EQ(sample(*out, 15, 3, 0), 0);  // outside the mask: the base
    EXPECT_EQ(sample(*out, 15, 3, 3), 255);

    // The base loses the selection: the Area goes back to none, undoably.
    auto* plain = add_map_source(net, make_flat(20, 10, bgra8, 0).release());
    // The input is replaced through the net, because that is the way that runs the check on the
    // Area and resets it.
    net.set_input(op, plain, 0, 0);
    EXPECT_EQ(op->tile_area_parameter()->inq_value(), 0);
    EXPECT_EQ(op->inq_n_inputs(), 3);
    auto unmasked = render(net, op);
    ASSERT_NE(unmasked, nullptr);
    // This pixel lay outside the mask before. Now it is the tile's full 255 and not 254, so no
    // mask is applied any more, not even a full one.
    EXPECT_EQ(sample(*unmasked, 15, 3, 0), 255);
}

TEST_F(TileOpTest, AreaNamingAMissingSelectionReadsNoMask)
{
    OperationNet net("Main", 1);
    auto* base = add_map_source(net, make_flat(12, 8, bgra8, 0).release());
    auto* t1 = add_map_source(net, make_flat(4, 4, bgra8, 200).release());
    TileOp* op = add_tile(net, base, t1);
    // Set without the net, so no check runs: the mask input is absent.
    op->tile_area_parameter()->set_value(9);
    ZIntRect covered;
    // Index 3 is the mask's slot. An absent mask gives a null map and leaves the covered area
    // empty.
    EXPECT_EQ(op->inq_input_pixel_map(3, 0, covered), nullptr);
    EXPECT_TRUE(covered.is_empty());
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    // Exactly the tile's value. A full mask would have given (200 * 255) >> 8 = 199, so the render
    // went down the unmasked path.
    EXPECT_EQ(sample(*out, 5, 5, 0), 200);
}

TEST_F(TileOpTest, DirtyAreas)
{
    OperationNet net("Main", 1);
    auto* base = add_map_source(net, make_flat(40, 30, bgra8, 0).release());
    auto* t1 = add_map_source(net, make_flat(4, 4, bgra8, 200).release());
    TileOp* op = add_tile(net, base, t1);
    ASSERT_NE(render(net, op), nullptr);
    ZIntRect seen;
    // Connected only after the first render, so that only the changes made below are collected.
    // Several signals for one change are joined into one rect.
    QObject::connect(op, &PixelMapOperation::output_invalidated, [&](int, ZIntRect r) {
        if (seen.is_empty())
            seen = r;
        else
            seen.unite(r);
    });
    // A change in the tile dirties the whole output; one in the base, its own place.
    t1->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 1, 1)), -1, -1);
    EXPECT_EQ(seen, ZIntRect(0, 0, 40, 30));
    // Cleared between the two changes; otherwise the whole output would stay in the union and hide
    // the small rect of the base.
    seen = ZIntRect();
    base->forward_invalidation(OutputAreaMap(ZIntRect(0, 0, 5, 5)), -1, -1);
    EXPECT_EQ(seen, ZIntRect(0, 0, 5, 5));
    // The tile is asked for whole, input 2 not at all under "Just 1st input".
    int level = 0;
    OutputAreaMap r(ZIntRect(8, 8, 9, 9));
    // One output pixel at (8, 8) widens to the tile's full 4 x 4, a place that has nothing to do
    // with the request's own position.
    op->map_input_area(1, level, r);
    EXPECT_EQ(r.bounds, ZIntRect(0, 0, 4, 4));
    OutputAreaMap r2(ZIntRect(8, 8, 9, 9));
    op->map_input_area(2, level, r2);
    EXPECT_TRUE(r2.bounds.is_empty());
}

TEST_F(TileOpTest, OpacityZeroPassesTheBaseThrough)
{
    OperationNet net("Main", 1);
    auto* base = add_map_source(net, make_scene(20, 10, bgra8).release());
    auto* t1 = add_map_source(net, make_flat(4, 4, bgra8, 200).release());
    TileOp* op = add_tile(net, base, t1, nullptr, 1, 0, 0.0f);
    // With nothing of the tile to add, the operation reports no effect, yet it still has an output
    // to render, and that must equal the base in all channels.
    EXPECT_FALSE(op->has_effect());
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(same_pixels(*out, *make_scene(20, 10, bgra8)));
}

} // namespace
