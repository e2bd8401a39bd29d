#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "tests/pixelmaps/support/MipReferenceReduction.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace pixel_map_test;

namespace {

using Component = ZVirtualGeneralPixelMapComponent;

// Locks a container (or wrapper) for the scope of a test step.
template <class Holder>
class Locked {
public:
    explicit Locked(Holder* h) : holder(h), map(h->lock()) {}
    ~Locked() { holder->unlock(); }
    ZGeneralPixelMap& operator*() const { return *map; }
    ZGeneralPixelMap* operator->() const { return map; }

private:
    Holder* holder;
    ZGeneralPixelMap* map;
};

// A container of the given type whose pixels the filler writes.
PixelMapContainer* make_container(int w, int h, int type, const std::function<void(ZGeneralPixelMap&)>& fill)
{
    auto* c = new PixelMapContainer(w, h, type);
    Locked<PixelMapContainer> map(c);
    fill(*map);
    return c;
}

PixelMapContainer* make_noise_container(int w, int h, int type, unsigned seed)
{
    return make_container(w, h, type, [seed](ZGeneralPixelMap& m) { fill_noise(m, seed); });
}

// Level 0 as a plain map, for the reference.
ZGeneralPixelMap copy_of_level(Component& c, int level)
{
    Locked<PixelMapContainer> map(c.inq_level_container_ptr(level));
    return ZGeneralPixelMap(*map);
}

ReductionRule level_rule(int d, int s)
{
    ReductionRule rule;
    rule.block = 1 << (d - s);
    rule.step = std::max(1, rule.block / 16);
    rule.round_up = false;
    return rule;
}

// Requests the whole level and checks every sample of it (alpha excepted)
// against the truncating box average of the level-0 map.
template <class T>
void expect_whole_level_is_box_average(Component& c, const ZGeneralPixelMap& level0, int level)
{
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(c.inq_rect(), level, c.inq_rect(), parts, valid);
    for (const ZIntRect& p : parts)
        EXPECT_TRUE(p.is_empty());
    ASSERT_EQ(c.inq_level_origin(level), ZIntPoint(0, 0));
    Locked<PixelMapContainer> map(c.inq_level_container_ptr(level));
    int x = 0, y = 0, ch = 0;
    const bool bad = find_reference_mismatch<T>(level0, *map, level_rule(level, 0), c.inq_n_channels() == 4 ? 3 : 1,
                                                x, y, ch);
    EXPECT_FALSE(bad) << "level " << level << " first mismatch at (" << x << ", " << y << ") channel " << ch;
}

void expect_all_empty(const ZIntRect parts[5])
{
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(parts[i].is_empty()) << "part " << i;
}

} // namespace

// ---- Geometry -----------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, LevelCountStopsWhenASideReachesOne)
{
    struct Case {
        int w, h, levels;
    };
    for (const Case& c : {Case{4000, 3000, 12}, Case{5, 3, 2}, Case{1, 50, 1}, Case{50, 1, 1}, Case{2, 2, 2},
                          Case{74, 140, 7}, Case{128, 128, 8}}) {
        Component component(c.w, c.h, 1, 0, 0, 0);
        EXPECT_EQ(component.inq_n_levels(), c.levels) << c.w << " x " << c.h;
    }
}

TEST(ZVirtualGeneralPixelMapComponentTest, RectangleConversionsRoundOnlyAtTheImageBorder)
{
    Component c(5, 3, 1, 0, 0, 0);
    EXPECT_EQ(c.scale_rect_to_level(1, ZIntRect(0, 0, 5, 3)), ZIntRect(0, 0, 3, 2));
    ZIntRect r(0, 0, 5, 3);
    c.to_level_coords(r, 1);
    EXPECT_EQ(r, ZIntRect(0, 0, 3, 2));

    Component big(100, 60, 1, 0, 0, 0);
    // Inside the image the size is truncated, at the border rounded up.
    EXPECT_EQ(big.scale_rect_to_level(2, ZIntRect(8, 4, 20, 12)), ZIntRect(2, 1, 5, 3));
    EXPECT_EQ(big.scale_rect_to_level(3, ZIntRect(96, 56, 100, 60)), ZIntRect(12, 7, 13, 8));

    ZIntRect shrunk(3, 5, 30, 60);
    big.shrink_rect_to_level(shrunk, 3);
    EXPECT_EQ(shrunk, ZIntRect(8, 8, 24, 60)); // y1 is the image height: kept
    ZIntRect nothing(3, 3, 6, 6);
    big.shrink_rect_to_level(nothing, 3);
    EXPECT_TRUE(nothing.empty);

    ZIntRect expanded(3, 5, 30, 58);
    big.expand_rect_to_level(expanded, 3);
    EXPECT_EQ(expanded, ZIntRect(0, 0, 32, 60)); // 64 clipped to the height
    ZIntRect empty;
    big.expand_rect_to_level(empty, 3);
    EXPECT_TRUE(empty.empty);
}

// ---- Construction -------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, ContainerConstructorSetsTagAndOpaqueAlpha)
{
    Component colour(make_container(4, 3, bgra8, [](ZGeneralPixelMap& m) { fill_bytes(m, 7); }), 9);
    EXPECT_EQ(colour.inq_tag(), 0);
    EXPECT_EQ(colour.inq_n_channels(), 4);
    EXPECT_EQ(colour.inq_depth(), 0);
    EXPECT_EQ(colour.inq_valid_area(0), ZIntRect(0, 0, 4, 3));
    {
        Locked<PixelMapContainer> map(colour.inq_base_container());
        EXPECT_EQ(byte_at(*map, 3, 2, 3), 255);
        EXPECT_EQ(byte_at(*map, 3, 2, 0), 7);
    }

    Component grey_default(make_noise_container(4, 3, grey8, 1), 0);
    EXPECT_EQ(grey_default.inq_tag(), 6);
    Component grey_tagged(make_noise_container(4, 3, grey16, 1), 3);
    EXPECT_EQ(grey_tagged.inq_tag(), 3);
    EXPECT_EQ(grey_tagged.inq_depth(), 1);

    int n = -1, d = -1;
    pixel_type_layout(single32, &n, &d);
    EXPECT_EQ(n, -1);
    pixel_type_layout(packed16, &n, &d);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d, 1);
}

// ---- Valid and stale bookkeeping ------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, RequestsGrowTheValidAreaAndLeavePartsToRender)
{
    Component c(200, 100, 1, 0, 0, 0);
    const ZIntRect all = c.inq_rect();
    ZIntRect parts[5];
    ZIntRect valid;

    PixelMapContainerWrapper* view = c.request_area(ZIntRect(40, 20, 80, 60), 0, all, parts, valid);
    EXPECT_EQ(valid, ZIntRect(40, 20, 80, 60));
    EXPECT_EQ(parts[0], ZIntRect(40, 20, 80, 60));
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(parts[i].is_empty());
    EXPECT_EQ(view->inq_width(), 40);
    EXPECT_EQ(view->inq_height(), 40);
    EXPECT_FALSE(c.is_area_valid(0, ZIntRect(30, 20, 50, 30)));
    EXPECT_TRUE(c.is_area_valid(0, ZIntRect(40, 20, 80, 60)));
    EXPECT_TRUE(c.is_area_allocated(0, ZIntRect(40, 20, 80, 60)));

    // A request to the right: the bounding union, with only the new strip to render.
    c.request_area(ZIntRect(80, 20, 120, 60), 0, all, parts, valid);
    EXPECT_EQ(valid, ZIntRect(40, 20, 120, 60));
    EXPECT_TRUE(parts[0].is_empty());
    EXPECT_TRUE(parts[1].is_empty());
    EXPECT_EQ(parts[2], ZIntRect(80, 20, 120, 60));
    EXPECT_TRUE(parts[3].is_empty());

    // A request that overlaps diagonally: above, left and below strips.
    c.request_area(ZIntRect(20, 10, 60, 70), 0, all, parts, valid);
    EXPECT_EQ(valid, ZIntRect(20, 10, 120, 70));
    EXPECT_EQ(parts[0], ZIntRect(20, 10, 120, 20));
    EXPECT_EQ(parts[1], ZIntRect(20, 20, 40, 60));
    EXPECT_TRUE(parts[2].is_empty());
    EXPECT_EQ(parts[3], ZIntRect(20, 60, 120, 70));
    EXPECT_TRUE(c.is_area_allocated(0, valid));

    // Inside the clean valid area: nothing to do, a view of the unchanged area.
    view = c.request_area(ZIntRect(50, 30, 60, 40), 0, all, parts, valid);
    expect_all_empty(parts);
    EXPECT_EQ(valid, ZIntRect(20, 10, 120, 70));
    EXPECT_EQ(view->inq_width(), 100);
    EXPECT_EQ(view->inq_height(), 60);
}

TEST(ZVirtualGeneralPixelMapComponentTest, ClipLimitsTheValidAreaUnlessTheUnionStaysARectangle)
{
    Component c(200, 100, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 100, 100), 0, c.inq_rect(), parts, valid);
    // Clipped to the right half, but the left half joins it exactly: kept.
    c.request_area(ZIntRect(100, 0, 200, 100), 0, ZIntRect(100, 0, 200, 100), parts, valid);
    EXPECT_EQ(valid, ZIntRect(0, 0, 200, 100));
    EXPECT_EQ(parts[2], ZIntRect(100, 0, 200, 100));

    // Clip inside the valid area: the valid area is kept whole.
    c.request_area(ZIntRect(0, 0, 10, 10), 0, ZIntRect(0, 0, 50, 50), parts, valid);
    EXPECT_EQ(valid, ZIntRect(0, 0, 200, 100));
    expect_all_empty(parts);

    // A clip whose union with the old area is no rectangle: the valid area
    // shrinks to the clipped request.
    Component d(200, 100, 1, 0, 0, 0);
    d.request_area(ZIntRect(0, 0, 100, 100), 0, d.inq_rect(), parts, valid);
    d.request_area(ZIntRect(150, 0, 200, 50), 0, ZIntRect(50, 0, 200, 50), parts, valid);
    EXPECT_EQ(valid, ZIntRect(50, 0, 200, 50));
    EXPECT_TRUE(parts[0].is_empty());
    EXPECT_TRUE(parts[1].is_empty());
    EXPECT_EQ(parts[2], ZIntRect(100, 0, 200, 50));
    EXPECT_TRUE(parts[3].is_empty());
    EXPECT_FALSE(d.is_area_valid(0, ZIntRect(0, 60, 10, 70)));
}

TEST(ZVirtualGeneralPixelMapComponentTest, InvalidationMarksStaleAndRequestsHandItBack)
{
    Component c(256, 128, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 128, 128), 0, c.inq_rect(), parts, valid);

    // Overlapping: the overlap goes stale.
    EXPECT_TRUE(c.invalidate(ZIntRect(100, 100, 200, 120)));
    EXPECT_EQ(c.inq_stale_area(0), ZIntRect(100, 100, 128, 120));
    EXPECT_EQ(c.inq_valid_area(0), ZIntRect(0, 0, 128, 128));
    EXPECT_FALSE(c.is_area_valid(0, ZIntRect(110, 110, 111, 111)));
    EXPECT_TRUE(c.is_area_valid(0, ZIntRect(0, 0, 100, 100)));
    // The same area again: nothing new.
    EXPECT_FALSE(c.invalidate(ZIntRect(100, 100, 200, 120)));
    EXPECT_FALSE(c.invalidate(ZIntRect()));

    // The next request hands the stale part back to render and clears it.
    c.request_area(ZIntRect(0, 0, 10, 10), 0, c.inq_rect(), parts, valid);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(parts[i].is_empty());
    EXPECT_EQ(parts[4], ZIntRect(100, 100, 128, 120));
    EXPECT_TRUE(c.inq_stale_area(0).is_empty());
    EXPECT_TRUE(c.is_area_valid(0, ZIntRect(0, 0, 128, 128)));

    // Disjoint: counts as a change, changes no area.
    EXPECT_TRUE(c.invalidate(ZIntRect(200, 0, 256, 50)));
    EXPECT_EQ(c.inq_valid_area(0), ZIntRect(0, 0, 128, 128));
    EXPECT_TRUE(c.inq_stale_area(0).is_empty());

    // Covering: the valid area (and any stale part with it) goes.
    c.invalidate(ZIntRect(10, 10, 20, 20));
    EXPECT_TRUE(c.invalidate(c.inq_rect()));
    EXPECT_TRUE(c.inq_valid_area(0).is_empty());
    EXPECT_TRUE(c.inq_stale_area(0).is_empty());
    EXPECT_FALSE(c.is_area_valid(0, ZIntRect(0, 0, 1, 1)));
    EXPECT_TRUE(c.is_area_valid(0, ZIntRect()));
    // An empty level is left alone.
    EXPECT_FALSE(c.invalidate(ZIntRect(0, 0, 5, 5)));
}

TEST(ZVirtualGeneralPixelMapComponentTest, LevelInvalidationWidensToTheLevelGrid)
{
    Component c(make_noise_container(64, 64, grey8, 3), 0);
    c.complete_level(2);
    ASSERT_EQ(c.inq_valid_area(2), c.inq_rect());
    EXPECT_TRUE(c.invalidate_level(2, ZIntRect(5, 6, 9, 7)));
    EXPECT_EQ(c.inq_stale_area(2), ZIntRect(4, 4, 12, 8));
    EXPECT_TRUE(c.inq_stale_area(0).is_empty());
    EXPECT_FALSE(c.is_area_valid(2, ZIntRect(4, 4, 8, 8)));
    EXPECT_FALSE(c.invalidate_level(7, ZIntRect(0, 0, 4, 4)));

    // invalidate_mips leaves level 0 alone.
    c.invalidate_mips(ZIntRect(0, 0, 64, 64));
    EXPECT_EQ(c.inq_valid_area(0), c.inq_rect());
    EXPECT_TRUE(c.inq_valid_area(2).is_empty());

    // update_level repairs a stale part from the clean level 0.
    c.complete_level(2);
    c.invalidate_level(2, ZIntRect(5, 6, 9, 7));
    c.update_level(2);
    EXPECT_TRUE(c.inq_stale_area(2).is_empty());
    EXPECT_TRUE(c.is_area_valid(2, c.inq_rect()));
}

TEST(ZVirtualGeneralPixelMapComponentTest, ClearAndDiscardEmptyTheLevels)
{
    Component c(make_noise_container(64, 32, grey8, 3), 0);
    c.complete_level(1);
    c.invalidate_level(1, ZIntRect(0, 0, 4, 4));
    c.clear_valid_areas();
    for (int level = 0; level < 2; ++level) {
        EXPECT_TRUE(c.inq_valid_area(level).is_empty());
        EXPECT_TRUE(c.inq_stale_area(level).is_empty());
        EXPECT_NE(c.inq_level_container_ptr(level), nullptr);
    }
    c.discard_levels();
    EXPECT_EQ(c.inq_base_container(), nullptr);
    EXPECT_EQ(c.inq_level_container_ptr(1), nullptr);
    EXPECT_EQ(c.inq_level_origin(1), ZIntPoint(0, 0));
}

// ---- Derivation ---------------------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, DerivedLevelsAreTheBoxAverageOfLevelZero)
{
    for (int type : {grey8, grey16, bgra8, bgra16}) {
        SCOPED_TRACE(type);
        Component c(make_noise_container(157, 141, type, 40 + static_cast<unsigned>(type)), 0);
        const ZGeneralPixelMap level0 = copy_of_level(c, 0);
        // Each level straight from level 0 (nothing finer is valid yet), up
        // to steps that sample every second and every fourth pixel.
        for (int level : {1, 3, 5, 6}) {
            Component fresh(make_container(157, 141, type, [&](ZGeneralPixelMap& m) { m.copy_from(level0); }), 0);
            if (type == grey8 || type == bgra8)
                expect_whole_level_is_box_average<uint8_t>(fresh, level0, level);
            else
                expect_whole_level_is_box_average<uint16_t>(fresh, level0, level);
        }
    }
}

// Values in steps of 64 make every 2 x 2 average exact for three levels, so a
// level reduced from a reduced level must equal the average of level 0.
TEST(ZVirtualGeneralPixelMapComponentTest, LevelsFromFinerLevelsEqualTheBoxAverageOfLevelZero)
{
    Component c(make_container(96, 64, grey8,
                               [](ZGeneralPixelMap& m) {
                                   for (int y = 0; y < 64; ++y)
                                       for (int x = 0; x < 96; ++x)
                                           byte_at(m, x, y) = static_cast<uint8_t>(64 * ((x * 7 + y * 3 + x * y) % 4));
                               }),
                0);
    const ZGeneralPixelMap level0 = copy_of_level(c, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    for (int level = 1; level <= 3; ++level) {
        c.request_area(c.inq_rect(), level, c.inq_rect(), parts, valid);
        expect_all_empty(parts);
    }
    // Poison level 0: level 3 was derived from level 2, not from level 0.
    {
        Locked<PixelMapContainer> map(c.inq_base_container());
        fill_bytes(*map, 1);
    }
    Locked<PixelMapContainer> l3(c.inq_level_container_ptr(3));
    int x = 0, y = 0, ch = 0;
    EXPECT_FALSE(find_reference_mismatch<uint8_t>(level0, *l3, level_rule(3, 0), 1, x, y, ch))
        << x << ", " << y;
    EXPECT_EQ(byte_at(*l3, 0, 0), reference_average<uint8_t>(level0, level_rule(3, 0), 0, 0, 0));
}

// A level an owner rendered itself (here: other pixels written over a
// derived level) does not change what reduce_level gives: the reduction of
// the finer level, as copy_mip_area would have derived it.
TEST(ZVirtualGeneralPixelMapComponentTest, ReducedLevelIgnoresWhatTheLevelHolds)
{
    for (int type : {grey8, bgra16}) {
        SCOPED_TRACE(type);
        Component c(make_noise_container(157, 141, type, 11 + static_cast<unsigned>(type)), 0);
        ZIntRect parts[5];
        ZIntRect valid;
        c.request_area(c.inq_rect(), 1, c.inq_rect(), parts, valid);
        c.request_area(c.inq_rect(), 3, c.inq_rect(), parts, valid);
        expect_all_empty(parts);
        const ZGeneralPixelMap derived = copy_of_level(c, 3);
        {
            Locked<PixelMapContainer> l3(c.inq_level_container_ptr(3));
            fill_bytes(*l3, 1);
        }
        const std::unique_ptr<ZGeneralPixelMap> reduced = c.reduce_level(1, 3);
        ASSERT_NE(reduced, nullptr);
        EXPECT_TRUE(same_pixels(*reduced, derived));
        Locked<PixelMapContainer> l3(c.inq_level_container_ptr(3));
        EXPECT_EQ(l3->inq_row(0)[0], 1) << "the level itself is left alone";
        // Nothing finer to reduce from, or a level that is not valid.
        EXPECT_EQ(c.reduce_level(3, 1), nullptr);
        EXPECT_EQ(c.reduce_level(2, 4), nullptr);
    }
}

TEST(ZVirtualGeneralPixelMapComponentTest, FiveByThreeReducesAsDocumented)
{
    Component c(make_container(5, 3, grey8,
                               [](ZGeneralPixelMap& m) {
                                   for (int y = 0; y < 3; ++y)
                                       for (int x = 0; x < 5; ++x)
                                           byte_at(m, x, y) = static_cast<uint8_t>(10 * (y * 5 + x + 1));
                               }),
                0);
    ASSERT_EQ(c.inq_n_levels(), 2);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 5, 3), 1, c.inq_rect(), parts, valid);
    expect_all_empty(parts);
    Locked<PixelMapContainer> l1(c.inq_level_container_ptr(1));
    ASSERT_EQ(l1->inq_width(), 3);
    ASSERT_EQ(l1->inq_height(), 2);
    const int expected[2][3] = {{40, 60, 75}, {115, 135, 150}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(byte_at(*l1, x, y), expected[y][x]);
}

TEST(ZVirtualGeneralPixelMapComponentTest, DeriveModeDecidesWhatIsDerived)
{
    auto make = [](int mode) {
        auto c = std::make_unique<Component>(64, 64, 1, 0, 0, mode);
        ZIntRect parts[5];
        ZIntRect valid;
        PixelMapContainerWrapper* view = c->request_area(c->inq_rect(), 0, c->inq_rect(), parts, valid);
        Locked<PixelMapContainerWrapper> map(view);
        fill_bytes(*map, 50);
        return c;
    };
    ZIntRect parts[5];
    ZIntRect valid;

    auto whole_only = make(Component::derive_whole_image_only);
    whole_only->request_area(ZIntRect(0, 0, 64, 64), 3, ZIntRect(0, 0, 64, 64), parts, valid);
    expect_all_empty(parts);
    auto whole_only2 = make(Component::derive_whole_image_only);
    whole_only2->request_area(ZIntRect(0, 0, 32, 32), 3, ZIntRect(0, 0, 64, 64), parts, valid);
    EXPECT_EQ(parts[0], ZIntRect(0, 0, 32, 32));

    auto never = make(Component::derive_never);
    never->request_area(ZIntRect(0, 0, 64, 64), 3, ZIntRect(0, 0, 64, 64), parts, valid);
    EXPECT_EQ(parts[0], ZIntRect(0, 0, 64, 64));

    auto always = make(Component::derive_always);
    always->request_area(ZIntRect(0, 0, 32, 32), 3, ZIntRect(0, 0, 64, 64), parts, valid);
    expect_all_empty(parts);
    Locked<PixelMapContainer> l3(always->inq_level_container_ptr(3));
    EXPECT_EQ(byte_at(*l3, 1, 1), 50);
}

TEST(ZVirtualGeneralPixelMapComponentTest, OneByNImagesWorkOnLevelZero)
{
    Component c(1, 40, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 1, 40), 4, c.inq_rect(), parts, valid);
    EXPECT_EQ(parts[0], ZIntRect(0, 0, 1, 40));
    EXPECT_EQ(c.inq_valid_area(0), ZIntRect(0, 0, 1, 40));
}

TEST(ZVirtualGeneralPixelMapComponentTest, ContainersGrowAroundTheRequestAndKeepValidPixels)
{
    Component c(1000, 800, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    PixelMapContainerWrapper* view = c.request_area(ZIntRect(400, 400, 480, 480), 0, c.inq_rect(), parts, valid);
    {
        Locked<PixelMapContainerWrapper> map(view);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                byte_at(*map, x, y) = static_cast<uint8_t>(x + y);
    }
    EXPECT_EQ(c.inq_covered_area(0), ZIntRect(400, 400, 480, 480));

    view = c.request_area(ZIntRect(480, 400, 500, 480), 0, c.inq_rect(), parts, valid);
    // Grown around the new request by a quarter of it on each side.
    EXPECT_EQ(c.inq_covered_area(0), ZIntRect(375, 380, 525, 500));
    EXPECT_EQ(c.inq_level_origin(0), ZIntPoint(375, 380));
    Locked<PixelMapContainerWrapper> map(view);
    EXPECT_EQ(map->inq_width(), 100);
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 80; x += 5)
            ASSERT_EQ(byte_at(*map, x, y), x + y) << x << ", " << y;
}

// The container of a level that reaches the image's right edge keeps its
// last, partial column when it grows, also with an origin away from 0.
TEST(ZVirtualGeneralPixelMapComponentTest, GrowingKeepsTheLastPartialColumn)
{
    Component c(make_noise_container(101, 64, grey8, 8), 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(64, 32, 101, 64), 1, c.inq_rect(), parts, valid);
    expect_all_empty(parts);
    ASSERT_EQ(c.inq_level_origin(1), ZIntPoint(64, 32));
    c.request_area(ZIntRect(64, 0, 101, 32), 1, c.inq_rect(), parts, valid);
    ASSERT_EQ(valid, ZIntRect(64, 0, 101, 64));
    c.discard_levels();
    EXPECT_EQ(c.inq_base_container(), nullptr);

    Component d(make_noise_container(101, 64, grey8, 8), 0);
    const ZGeneralPixelMap level0 = copy_of_level(d, 0);
    d.request_area(ZIntRect(64, 32, 101, 64), 1, d.inq_rect(), parts, valid);
    // Level 0 goes: the grown level 1 can only keep what it held.
    d.invalidate_level(0, d.inq_rect());
    d.request_area(ZIntRect(0, 32, 64, 64), 1, d.inq_rect(), parts, valid);
    EXPECT_EQ(valid, ZIntRect(0, 32, 101, 64));
    PixelMapContainerWrapper* view = d.inq_area_container(ZIntRect(96, 32, 101, 64), 1, 0);
    Locked<PixelMapContainerWrapper> map(view);
    ASSERT_EQ(map->inq_width(), 3); // level columns 48, 49, 50
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(byte_at(*map, 2, y), reference_average<uint8_t>(level0, level_rule(1, 0), 50, 16 + y, 0)) << y;
}

TEST(ZVirtualGeneralPixelMapComponentTest, DerivedColourLevelsCarryThePicturesAlpha)
{
    // A component's picture is opaque at 8 and 16 bits; new level containers
    // start cleared, so derived levels that left alpha alone read as
    // transparent.
    Component c8(make_container(32, 32, bgra8, [](ZGeneralPixelMap& m) {
        fill_bytes(m, 200);
        m.set_alpha_opaque();
    }), 0);
    Component c16(make_container(32, 32, bgra16, [](ZGeneralPixelMap& m) {
        fill_bytes(m, 0x40);
        m.set_alpha_opaque();
    }), 0);
    for (Component* c : {&c8, &c16}) {
        ZIntRect parts[5];
        ZIntRect valid;
        c->request_area(ZIntRect(0, 0, 32, 32), 2, c->inq_rect(), parts, valid);
        expect_all_empty(parts);
    }
    Locked<PixelMapContainer> a(c8.inq_level_container_ptr(2));
    EXPECT_EQ(byte_at(*a, 3, 3, 0), 200);
    EXPECT_EQ(byte_at(*a, 3, 3, 3), 255);
    Locked<PixelMapContainer> b(c16.inq_level_container_ptr(2));
    const uint16_t* px = reinterpret_cast<const uint16_t*>(b->inq_row(3)) + 4 * 3;
    EXPECT_EQ(px[0], 0x4040);
    EXPECT_EQ(px[3], 65535);
}

TEST(ZVirtualGeneralPixelMapComponentTest, LevelsWithoutPixelsGiveAnEmptyView)
{
    Component c(64, 64, 4, 0, 0, 0);
    PixelMapContainerWrapper* view = c.inq_area_container(ZIntRect(0, 0, 8, 8), 2, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->inq_container(), nullptr);
    EXPECT_EQ(view->inq_width(), 0);
    ZIntRect area(1, 1, 2, 2);
    view = c.inq_level_container(1, area, 1);
    EXPECT_TRUE(area.empty);
    EXPECT_EQ(view->inq_container(), nullptr);
    {
        RecordingErrorOutput errors;
        EXPECT_EQ(view->lock(), nullptr);
        view->unlock();
        EXPECT_EQ(errors.count(), 1);
    }
    // A request that meets no clip on a level never allocated.
    ZIntRect parts[5];
    ZIntRect valid;
    view = c.request_area(ZIntRect(0, 0, 8, 8), 1, ZIntRect(), parts, valid);
    EXPECT_TRUE(valid.is_empty());
    EXPECT_EQ(view->inq_container(), nullptr);
}

// A level whose valid area went by invalidation keeps no stale area, so a
// later update never repairs pixels the level's container does not hold.
TEST(ZVirtualGeneralPixelMapComponentTest, StaleAreasAreNeverRepairedOutsideTheContainer)
{
    Component c(make_noise_container(512, 512, grey8, 4), 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 64, 64), 2, c.inq_rect(), parts, valid);
    c.invalidate_level(2, ZIntRect(0, 0, 32, 32));
    EXPECT_FALSE(c.inq_stale_area(2).is_empty());
    c.invalidate_level(2, ZIntRect(0, 0, 64, 64));
    EXPECT_TRUE(c.inq_valid_area(2).is_empty());
    EXPECT_TRUE(c.inq_stale_area(2).is_empty());
    // The container moves to a far corner while the level holds nothing.
    c.ensure_level_container(2, ZIntRect(448, 448, 512, 512));
    EXPECT_EQ(c.inq_level_origin(2), ZIntPoint(448, 448));
    c.update_level(2);
    EXPECT_TRUE(c.inq_stale_area(2).is_empty());
    // Level 0 is clean and whole, so the update makes level 2 whole.
    EXPECT_EQ(c.inq_valid_area(2), c.inq_rect());
    EXPECT_TRUE(c.is_area_allocated(2, c.inq_rect()));
}

TEST(ZVirtualGeneralPixelMapComponentTest, UpdateLevelExtendsOverCleanFinerLevels)
{
    Component c(make_noise_container(128, 96, grey16, 5), 0);
    const ZGeneralPixelMap level0 = copy_of_level(c, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 64, 96), 1, c.inq_rect(), parts, valid);
    c.update_level(1);
    EXPECT_EQ(c.inq_valid_area(1), c.inq_rect());
    Locked<PixelMapContainer> l1(c.inq_level_container_ptr(1));
    int x = 0, y = 0, ch = 0;
    EXPECT_FALSE(find_reference_mismatch<uint16_t>(level0, *l1, level_rule(1, 0), 1, x, y, ch)) << x << ", " << y;
}

// A component whose levels are each its owner's own render (labels, a
// per-level fill) never takes a reduction of a finer level: neither over
// what the level lacks nor over a stale part.
TEST(ZVirtualGeneralPixelMapComponentTest, UpdateLevelDerivesNothingForAComponentThatIsNeverDerived)
{
    Component c(make_noise_container(128, 96, grey8, 7), 0);
    c.set_derive_mode(Component::derive_never);
    c.update_level(1);
    EXPECT_TRUE(c.inq_valid_area(1).is_empty());

    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 64, 96), 1, c.inq_rect(), parts, valid);
    EXPECT_EQ(parts[0], ZIntRect(0, 0, 64, 96)) << "the owner renders the part";
    c.invalidate_level(1, ZIntRect(0, 0, 32, 32));
    const ZIntRect stale = c.inq_stale_area(1);
    ASSERT_FALSE(stale.is_empty());
    c.update_level(1);
    EXPECT_EQ(c.inq_valid_area(1), ZIntRect(0, 0, 64, 96));
    EXPECT_EQ(c.inq_stale_area(1), stale);
}

// An operation's output: its owner, asked for a level, renders all of it
// (what it lacks, its stale part, a fresh container unseeded), however
// clean level 0 is, and the request's cost counts every pixel; a reader
// that brings the level up to date or completes it has it reduced from the
// clean finer level.
TEST(ZVirtualGeneralPixelMapComponentTest, AnOutputsOwnerRendersEveryLevelAndReadersHaveItReduced)
{
    for (bool completed : {false, true}) {
        SCOPED_TRACE(completed);
        Component c(make_noise_container(128, 96, grey8, 7), 0);
        c.set_derive_mode(Component::derive_when_read);
        EXPECT_FALSE(c.is_derived_on_request());
        const ZGeneralPixelMap level0 = copy_of_level(c, 0);
        EXPECT_EQ(c.estimate_cost(ZIntRect(0, 0, 128, 96), 2), 32 * 24);

        ZIntRect parts[5];
        ZIntRect valid;
        c.request_area(ZIntRect(0, 0, 64, 96), 1, c.inq_rect(), parts, valid);
        EXPECT_EQ(parts[0], ZIntRect(0, 0, 64, 96));
        c.invalidate_level(1, ZIntRect(0, 0, 32, 32));
        c.request_area(ZIntRect(0, 0, 64, 96), 1, c.inq_rect(), parts, valid);
        EXPECT_EQ(parts[4], ZIntRect(0, 0, 32, 32)) << "the stale part is the owner's to render again";
        c.request_area(ZIntRect(0, 0, 128, 96), 3, c.inq_rect(), parts, valid);
        EXPECT_EQ(parts[0], ZIntRect(0, 0, 128, 96));

        // A reader, on a component holding level 0 alone.
        Component d(make_noise_container(128, 96, grey8, 7), 0);
        d.set_derive_mode(Component::derive_when_read);
        if (completed)
            d.complete_level(2);
        else
            d.update_level(2);
        EXPECT_EQ(d.inq_valid_area(2), d.inq_rect());
        Locked<PixelMapContainer> l2(d.inq_level_container_ptr(2));
        int x = 0, y = 0, ch = 0;
        EXPECT_FALSE(find_reference_mismatch<uint8_t>(level0, *l2, level_rule(2, 0), 1, x, y, ch))
            << x << ", " << y;
    }
}

// What fills a level of an operation's output decides whether the net takes
// it as the owner's render of that level: a reduction for a reader (brought
// up to date or completed) and a request made as help for a render of
// another level (a blur's coarser level, a pyramid of the owner's own) are
// derived; the
// owner's request at the level the net asks for, or outside any render, is
// its render and replaces a derived part. A component derived on request
// counts its reductions as rendered.
TEST(ZVirtualGeneralPixelMapComponentTest, DerivedPartsAreNotTheOwnersRenderOfTheLevel)
{
    enum Fill { by_update, by_completion, by_help, by_owner, by_owner_outside_render };
    struct Case {
        const char* name;
        int derive_mode;
        Fill fill;
        bool rendered;
    };
    const Case cases[] = {
        {"reader update", Component::derive_when_read, by_update, false},
        {"reader completion", Component::derive_when_read, by_completion, false},
        {"help for level 0", Component::derive_never, by_help, false},
        {"a pyramid of the owner's own", Component::derive_when_read, by_help, false},
        {"owner at the asked level", Component::derive_when_read, by_owner, true},
        {"owner outside a render", Component::derive_never, by_owner_outside_render, true},
        {"reduced on request", Component::derive_always, by_update, true},
    };
    const ZIntRect left(0, 0, 64, 96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Component d(make_noise_container(128, 96, grey8, 7), 0);
        d.set_derive_mode(c.derive_mode);
        ZIntRect parts[5];
        ZIntRect valid;
        switch (c.fill) {
        case by_update:
            d.update_level(2);
            break;
        case by_completion:
            d.complete_level(2);
            break;
        case by_help: {
            Component::RenderScope scope(0);
            d.request_area(d.inq_rect(), 2, d.inq_rect(), parts, valid);
            break;
        }
        case by_owner: {
            Component::RenderScope scope(2);
            d.request_area(d.inq_rect(), 2, d.inq_rect(), parts, valid);
            break;
        }
        case by_owner_outside_render:
            d.request_area(d.inq_rect(), 2, d.inq_rect(), parts, valid);
            break;
        }
        ASSERT_TRUE(d.is_area_valid(2, d.inq_rect()));
        EXPECT_EQ(d.is_area_rendered(2, left), c.rendered);
        EXPECT_EQ(d.is_area_rendered(2, d.inq_rect()), c.rendered);
        if (c.rendered || d.is_derived_on_request())
            continue;
        EXPECT_EQ(d.inq_derived_area(2), d.inq_rect());
        EXPECT_GT(d.estimate_cost(left, 2), 0) << "the net renders a derived part again";

        // The owner's render of the left half makes that half its render;
        // the rest stays derived.
        {
            Component::RenderScope scope(2);
            d.invalidate_level(2, left);
            d.request_area(left, 2, d.inq_rect(), parts, valid);
        }
        EXPECT_EQ(parts[4], left);
        EXPECT_TRUE(d.is_area_rendered(2, left));
        EXPECT_FALSE(d.is_area_rendered(2, d.inq_rect()));
        EXPECT_EQ(d.inq_derived_area(2), ZIntRect(64, 0, 128, 96));
        // Emptied levels hold nothing derived.
        d.invalidate(d.inq_rect());
        EXPECT_TRUE(d.inq_derived_area(2).is_empty());
    }
}

// Before the net has the owner render a level, the derived parts of that
// level and of every coarser one go stale: the owner renders them again and
// a reader has the coarser ones reduced from the new pixels. The owner's
// renders stay, and a component derived on request keeps everything.
TEST(ZVirtualGeneralPixelMapComponentTest, DroppingDerivedLevelsLeavesTheOwnersRendersClean)
{
    Component c(128, 96, 1, 0, 0, Component::derive_when_read);
    ZIntRect parts[5];
    ZIntRect valid;
    auto fill = [&](int level, int value) {
        Component::RenderScope scope(level);
        Locked<PixelMapContainerWrapper> map(c.request_area(c.inq_rect(), level, c.inq_rect(), parts, valid));
        fill_bytes(*map, value);
    };
    fill(0, 40);
    // Levels 2 and 3 reduced for a reader from level 0, then the owner's
    // render of level 1, which they would be reduced from now.
    c.update_level(2);
    c.update_level(3);
    fill(1, 80);
    for (int level : {2, 3}) {
        ASSERT_TRUE(c.is_area_valid(level, c.inq_rect())) << level;
        Locked<PixelMapContainer> map(c.inq_level_container_ptr(level));
        ASSERT_EQ(byte_at(*map, 1, 1), 40) << level;
    }

    c.drop_derived_levels(1);
    EXPECT_TRUE(c.is_area_rendered(0, c.inq_rect()));
    EXPECT_TRUE(c.is_area_rendered(1, c.inq_rect()));
    for (int level : {2, 3}) {
        EXPECT_FALSE(c.is_area_valid(level, c.inq_rect())) << level;
        EXPECT_TRUE(c.inq_derived_area(level).is_empty()) << level;
    }
    // A reader now has level 3 reduced from the owner's level 1.
    c.update_level(3);
    ASSERT_TRUE(c.is_area_valid(3, c.inq_rect()));
    {
        Locked<PixelMapContainer> l3(c.inq_level_container_ptr(3));
        EXPECT_EQ(byte_at(*l3, 1, 1), 80);
    }
    EXPECT_FALSE(c.is_area_rendered(3, c.inq_rect()));

    Component always(make_noise_container(64, 64, grey8, 3), 0);
    always.complete_level(2);
    always.drop_derived_levels(0);
    EXPECT_TRUE(always.is_area_rendered(2, always.inq_rect()));
}

// A component reduced from level 0 (a loaded photo) gives a level the box
// average of level 0 whichever levels were made before it, whether the
// level is requested, completed or brought up to date; reduced from the
// nearest finer level, a level truncates twice and differs.
TEST(ZVirtualGeneralPixelMapComponentTest, ALevelReducedFromLevelZeroIsTheSameWhicheverLevelsCameFirst)
{
    enum Way { by_request, by_completion, by_update };
    const std::vector<std::vector<int>> orders = {{3}, {1, 3}, {1, 2, 3}, {2, 1, 3}, {4, 2, 3}};
    for (int type : {bgra8, grey16})
        for (const std::vector<int>& order : orders)
            for (Way way : {by_request, by_completion, by_update}) {
                SCOPED_TRACE(testing::Message() << "type " << type << ", last of " << order.size() << " levels from "
                                                << order.front() << ", way " << int(way));
                Component c(make_noise_container(157, 141, type, 21), 0);
                c.set_reduced_from_level_0(true);
                const ZGeneralPixelMap level0 = copy_of_level(c, 0);
                for (size_t i = 0; i + 1 < order.size(); ++i)
                    c.complete_level(order[i]);
                const int level = order.back();
                ZIntRect parts[5];
                ZIntRect valid;
                if (way == by_request) {
                    c.request_area(c.inq_rect(), level, c.inq_rect(), parts, valid);
                    expect_all_empty(parts);
                } else if (way == by_completion) {
                    c.complete_level(level);
                } else {
                    // A corner rendered by its owner's request first; the
                    // rest is brought up to date.
                    c.request_area(ZIntRect(0, 0, 64, 64), level, ZIntRect(0, 0, 64, 64), parts, valid);
                    c.update_level(level);
                }
                ASSERT_EQ(c.inq_valid_area(level), c.inq_rect());
                Locked<PixelMapContainer> map(c.inq_level_container_ptr(level));
                const int n_checked = type == bgra8 ? 3 : 1;
                int x = 0, y = 0, ch = 0;
                const bool bad = type == bgra8
                                     ? find_reference_mismatch<uint8_t>(level0, *map, level_rule(level, 0), n_checked, x, y, ch)
                                     : find_reference_mismatch<uint16_t>(level0, *map, level_rule(level, 0), n_checked, x, y, ch);
                EXPECT_FALSE(bad) << "first mismatch at (" << x << ", " << y << ") channel " << ch;
            }

    // The same noise through levels 1 and 2 without the setting: level 3 is
    // level 2 reduced, another picture.
    Component nearest(make_noise_container(157, 141, bgra8, 21), 0);
    const ZGeneralPixelMap level0 = copy_of_level(nearest, 0);
    for (int level : {1, 2, 3})
        nearest.complete_level(level);
    Locked<PixelMapContainer> map(nearest.inq_level_container_ptr(3));
    int x = 0, y = 0, ch = 0;
    EXPECT_TRUE(find_reference_mismatch<uint8_t>(level0, *map, level_rule(3, 0), 3, x, y, ch));
}

TEST(ZVirtualGeneralPixelMapComponentTest, CompleteLevelMakesTheWholeLevelValid)
{
    Component c(make_noise_container(80, 60, grey8, 6), 0);
    c.complete_level(2);
    // The first call allocates and seeds from level 0, which covers everything.
    EXPECT_EQ(c.inq_valid_area(2), c.inq_rect());
    c.invalidate_level(2, ZIntRect(0, 0, 8, 8));
    c.complete_level(2);
    EXPECT_TRUE(c.is_area_valid(2, c.inq_rect()));
}

TEST(ZVirtualGeneralPixelMapComponentTest, AllocationSeedsFromTheFinerLevelInMemory)
{
    Component c(make_noise_container(64, 64, grey8, 7), 0);
    c.allocate_level_container(2, ZIntRect(0, 0, 32, 32));
    EXPECT_EQ(c.inq_valid_area(2), ZIntRect(0, 0, 32, 32));
    c.invalidate_level(0, ZIntRect(0, 0, 8, 8));
    // Stale pixels of the seed stay stale in the seeded level.
    c.allocate_level_container(3, ZIntRect(0, 0, 64, 64));
    EXPECT_EQ(c.inq_valid_area(3), ZIntRect(0, 0, 64, 64));
    EXPECT_EQ(c.inq_stale_area(3), ZIntRect(0, 0, 8, 8));
}

// ---- Cost estimates -----------------------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, CostCountsLevelPixelsAndCheapDerivations)
{
    Component unknown(1024, 1024, 1, 0, 0, 0);
    EXPECT_EQ(unknown.estimate_cost(ZIntRect(0, 0, 256, 256), 2), 4096);
    EXPECT_EQ(unknown.estimate_cost(ZIntRect(0, 0, 256, 256), 0), 65536);

    Component known(make_noise_container(1024, 1024, grey8, 1), 0);
    EXPECT_EQ(known.estimate_cost(ZIntRect(0, 0, 256, 256), 0), 0);
    EXPECT_EQ(known.estimate_cost(ZIntRect(0, 0, 256, 256), 2), 41); // (65536 + 99) / 100 = 656 over 16
    known.invalidate(ZIntRect(0, 0, 256, 256));
    EXPECT_EQ(known.estimate_cost(ZIntRect(0, 0, 256, 256), 0), 65536);

    // A request near the valid area is expected to join it: the whole gap
    // between them counts; a far one counts alone.
    Component partial(1024, 1024, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    partial.request_area(ZIntRect(0, 0, 100, 100), 0, partial.inq_rect(), parts, valid);
    EXPECT_EQ(partial.estimate_cost(ZIntRect(120, 0, 140, 10), 0), 40 * 100);
    EXPECT_EQ(partial.estimate_cost(ZIntRect(300, 0, 320, 10), 0), 20 * 10);
    // Stale pixels inside the valid area count too.
    partial.invalidate(ZIntRect(0, 0, 10, 10));
    EXPECT_EQ(partial.estimate_cost(ZIntRect(0, 0, 50, 50), 0), 100);
}

// ---- Bounds ----------------------------------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, MassBoundsComeFromAWholeFineLevel)
{
    Component small(make_noise_container(32, 32, grey8, 1), 0); // 6 levels
    ZIntRect mass, soft;
    EXPECT_FALSE(small.calc_mass_bounds(&mass, &soft, 1.0));
    EXPECT_EQ(mass, small.inq_rect());
    EXPECT_EQ(soft, small.inq_rect());

    Component blob(make_container(128, 128, grey8,
                                  [](ZGeneralPixelMap& m) {
                                      m.clear();
                                      m.fill_grey(255, ZIntRect(40, 24, 72, 88));
                                      m.fill_grey(128, ZIntRect(44, 30, 46, 32));
                                  }),
                   6);
    EXPECT_TRUE(blob.calc_mass_bounds(&mass, &soft, 1.0));
    EXPECT_EQ(mass, ZIntRect(40, 24, 72, 88));
    EXPECT_EQ(soft, ZIntRect(44, 30, 46, 32));

    ZIntRect cached;
    blob.inq_mass_bounds(cached, 0);
    EXPECT_EQ(cached, ZIntRect(40, 24, 72, 88));
    blob.inq_mass_bounds(cached, 4);
    EXPECT_EQ(cached, ZIntRect(32, 16, 80, 96));
    blob.inq_soft_bounds(cached);
    EXPECT_EQ(cached, ZIntRect(44, 30, 46, 32));
}

// A mask as an operation's output holds it: each level its owner's render.
// render_blob renders the level with a full-on rectangle r (level-0 pixels)
// on nothing.
struct OwnedMask {
    Component c{128, 128, 1, 0, 6, Component::derive_when_read};
    void render_blob(int level, const ZIntRect& r)
    {
        ZIntRect parts[5];
        ZIntRect valid;
        Component::RenderScope scope(level);
        Locked<PixelMapContainerWrapper> map(c.request_area(c.inq_rect(), level, c.inq_rect(), parts, valid));
        map->clear();
        map->fill_grey(255, ZIntRect(r.x0 >> level, r.y0 >> level, r.x1 >> level, r.y1 >> level));
    }
    ZIntRect bounds()
    {
        ZIntRect out;
        c.inq_mass_bounds(out, 0);
        return out;
    }
};

const ZIntRect first_blob(40, 24, 72, 88);
const ZIntRect moved_blob(8, 16, 24, 40);

// The cached bounds follow the mask: whichever way its level 0 changes
// (rendered again after an invalidation, written in place with its mips
// invalidated as a brush does, invalidated at level 0 alone), the next
// inquiry measures the new pixels.
TEST(ZVirtualGeneralPixelMapComponentTest, CachedBoundsFollowAChangedMask)
{
    const struct {
        const char* how;
        std::function<void(OwnedMask&)> change;
    } cases[] = {
        {"rendered again",
         [](OwnedMask& m) {
             m.c.invalidate(m.c.inq_rect());
             m.render_blob(0, moved_blob);
         }},
        {"written in place",
         [](OwnedMask& m) {
             {
                 Locked<PixelMapContainer> map(m.c.inq_level_container_ptr(0));
                 map->clear();
                 map->fill_grey(255, moved_blob);
             }
             m.c.invalidate_mips(m.c.inq_rect());
         }},
        {"level 0 invalidated",
         [](OwnedMask& m) {
             m.c.invalidate_level(0, m.c.inq_rect());
             m.render_blob(0, moved_blob);
         }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.how);
        OwnedMask m;
        m.render_blob(0, first_blob);
        m.c.update_level(1);
        ASSERT_EQ(m.bounds(), first_blob);
        entry.change(m);
        EXPECT_EQ(m.bounds(), moved_blob);
    }
}

// A drag renders a coarser level of a mask over and over, each time
// dropping the reduction a reader had made of it: the bounds, measured on
// level 0, are not measured again for that (level 0 written behind the
// component's back does not show). Dropping the level they were measured
// on does measure them again, from the owner's render of it, and so does a
// finer level made whole.
TEST(ZVirtualGeneralPixelMapComponentTest, CachedBoundsOutliveOnlyTheDropOfCoarserLevels)
{
    OwnedMask m;
    m.render_blob(0, first_blob);
    m.c.update_level(1);
    ASSERT_FALSE(m.c.inq_derived_area(1).is_empty());
    ASSERT_EQ(m.bounds(), first_blob);
    {
        Locked<PixelMapContainer> map(m.c.inq_level_container_ptr(0));
        map->clear();
    }
    m.c.drop_derived_levels(1);
    ASSERT_FALSE(m.c.is_area_valid(1, m.c.inq_rect()));
    EXPECT_EQ(m.bounds(), first_blob);

    // Measured on level 1, reduced for a reader while level 0 was gone ...
    OwnedMask d;
    d.render_blob(0, first_blob);
    d.c.update_level(1);
    d.c.invalidate_level(0, d.c.inq_rect());
    ASSERT_EQ(d.bounds(), first_blob);
    // ... then the owner renders level 1 afresh: its own pixels count.
    d.c.drop_derived_levels(1);
    d.render_blob(1, moved_blob);
    EXPECT_EQ(d.bounds(), moved_blob);
    // Level 0 rendered whole again, with nothing invalidated: the finer
    // level is measured.
    d.render_blob(0, first_blob);
    EXPECT_EQ(d.bounds(), first_blob);
}

// ---- Snapshots ---------------------------------------------------------------------------------------------

TEST(ZVirtualGeneralPixelMapComponentTest, TakeAndRestoreLevelsRoundTrip)
{
    Component c(make_noise_container(64, 48, bgra16, 9), 0);
    c.complete_level(1);
    c.complete_level(3);
    const ZGeneralPixelMap before0 = copy_of_level(c, 0);
    const ZGeneralPixelMap before3 = copy_of_level(c, 3);

    QVector<ZGeneralPixelMap*> saved = c.take_levels();
    ASSERT_EQ(saved.size(), c.inq_n_levels());
    EXPECT_NE(saved[0], nullptr);
    EXPECT_NE(saved[1], nullptr);
    EXPECT_EQ(saved[2], nullptr);
    EXPECT_TRUE(same_pixels(*saved[0], before0));
    {
        ZGeneralPixelMap zero(before0.inq_width(), before0.inq_height(), bgra16);
        zero.clear();
        EXPECT_TRUE(same_pixels(copy_of_level(c, 0), zero));
    }
    EXPECT_EQ(c.inq_valid_area(3), c.inq_rect()); // areas unchanged

    delete saved[1];
    saved[1] = nullptr; // that level is discarded on restore
    c.restore_levels(saved);
    EXPECT_TRUE(same_pixels(copy_of_level(c, 0), before0));
    EXPECT_TRUE(same_pixels(copy_of_level(c, 3), before3));
    EXPECT_EQ(c.inq_level_container_ptr(1), nullptr);
    EXPECT_TRUE(c.inq_valid_area(1).is_empty());
}

TEST(ZVirtualGeneralPixelMapComponentTest, RestoreDiscardsLevelsWhoseContainerChanged)
{
    Component c(256, 256, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(0, 0, 64, 64), 0, c.inq_rect(), parts, valid);
    QVector<ZGeneralPixelMap*> saved = c.take_levels();
    c.request_area(ZIntRect(64, 0, 200, 64), 0, c.inq_rect(), parts, valid); // grows the container
    c.restore_levels(saved);
    EXPECT_EQ(c.inq_base_container(), nullptr);
    EXPECT_TRUE(c.inq_valid_area(0).is_empty());
}

TEST(ZVirtualGeneralPixelMapComponentTest, WriteBaseAreaCopiesIntoLevelZero)
{
    Component c(40, 30, 1, 0, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(ZIntRect(8, 8, 40, 30), 0, c.inq_rect(), parts, valid);
    ZGeneralPixelMap source(40, 30, grey8);
    fill_bytes(source, 99);
    c.write_base_area(&source, ZIntRect(10, 10, 20, 20));
    Locked<PixelMapContainer> map(c.inq_base_container());
    EXPECT_EQ(byte_at(*map, 2, 2), 99);   // level-0 (10, 10)
    EXPECT_EQ(byte_at(*map, 1, 1), 0);    // (9, 9) untouched
    EXPECT_EQ(byte_at(*map, 11, 11), 99); // (19, 19)
    EXPECT_EQ(byte_at(*map, 12, 12), 0);  // (20, 20)
}

TEST(ZVirtualGeneralPixelMapComponentTest, RequestTimeIsResetAndRead)
{
    Component::reset_request_time();
    EXPECT_EQ(Component::inq_request_time(), 0);
    Component c(make_noise_container(2048, 2048, bgra8, 2), 0);
    ZIntRect parts[5];
    ZIntRect valid;
    c.request_area(c.inq_rect(), 1, c.inq_rect(), parts, valid);
    EXPECT_GE(Component::inq_request_time(), 0);
    Component::reset_request_time();
    EXPECT_EQ(Component::inq_request_time(), 0);
}
