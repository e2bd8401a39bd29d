// copy_mip_area of ZVirtualGeneralPixelMapComponent: the truncating area
// average between two levels, run in row bands on the worker threads.
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include "tests/pixelmaps/support/MipReferenceReduction.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/system/ZProcessLoad.h"
#include "foundation/system/ZProcessor.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapPageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace pixel_map_test;

namespace {

using Component = ZVirtualGeneralPixelMapComponent;

class LockedContainer {
public:
    explicit LockedContainer(PixelMapContainer* c) : container(c), map(c->lock()) {}
    ~LockedContainer() { container->unlock(); }
    ZGeneralPixelMap& operator*() const { return *map; }
    ZGeneralPixelMap* operator->() const { return map; }

private:
    PixelMapContainer* container;
    ZGeneralPixelMap* map;
};

// A component whose level 0 holds the given map and which derives nothing
// by itself, so that every reduction below is an explicit copy_mip_area.
// With paged_out, level 0 starts out in a page file written row by row.
struct Fixture {
    Fixture(const ZGeneralPixelMap& level0, bool paged_out = false)
    {
        PixelMapContainer* container = nullptr;
        if (paged_out) {
            PixelMapPageWriter writer(level0.inq_width(), level0.inq_height(), level0.inq_pixel_type());
            for (int y = 0; y < level0.inq_height(); ++y)
                writer.write_row(y, level0.inq_row(y));
            container = writer.finish();
            EXPECT_TRUE(container && container->is_paged_out());
        } else {
            container = new PixelMapContainer(level0.inq_width(), level0.inq_height(), level0.inq_pixel_type());
            LockedContainer map(container);
            map->copy_from(level0);
        }
        component = std::make_unique<Component>(container, 0);
        component->set_derive_mode(Component::derive_never);
    }

    // Gives the level a container over the area (nothing derived) with every
    // byte set to fill.
    void prepare_level(int level, const ZIntRect& area, uint8_t fill)
    {
        component->ensure_level_container(level, area);
        LockedContainer map(component->inq_level_container_ptr(level));
        fill_bytes(*map, fill);
    }

    // Reduces all of level 0 into the level, prepared with fill first.
    void reduce_all(int level, uint8_t fill)
    {
        prepare_level(level, component->inq_rect(), fill);
        component->copy_mip_area(0, level, component->inq_rect());
    }

    std::unique_ptr<Component> component;
};

ReductionRule rule_for(int d, int s)
{
    ReductionRule rule;
    rule.block = 1 << (d - s);
    rule.step = std::max(1, rule.block / 16);
    return rule;
}

// Checks the destination pixels (level pixels) of rectangle r of a level
// whose container starts at the level's origin, against the reference.
template <class T>
void expect_reference(Component& c, const ZGeneralPixelMap& source, int d, int s, const ZIntRect& level_rect,
                      int n_checked)
{
    LockedContainer map(c.inq_level_container_ptr(d));
    const ZIntPoint o = c.inq_level_origin(d);
    const int ox = o.x >> d, oy = o.y >> d;
    for (int y = level_rect.y0; y < level_rect.y1; ++y)
        for (int x = level_rect.x0; x < level_rect.x1; ++x)
            for (int ch = 0; ch < n_checked; ++ch)
                ASSERT_EQ(sample<T>(*map, x - ox, y - oy, ch), reference_average<T>(source, rule_for(d, s), x, y, ch))
                    << "level " << d << " from " << s << " at (" << x << ", " << y << ") channel " << ch;
}

ZGeneralPixelMap grey_5x3()
{
    ZGeneralPixelMap m(5, 3, grey8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            byte_at(m, x, y) = static_cast<uint8_t>(10 * (y * 5 + x + 1));
    return m;
}

} // namespace

TEST(MipLevelReductionTest, AveragesTruncate)
{
    ZGeneralPixelMap m(4, 2, grey8);
    const uint8_t values[2][4] = {{1, 2, 0, 0}, {1, 2, 0, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            byte_at(m, x, y) = values[y][x];
    Fixture f(m);
    f.prepare_level(1, ZIntRect(0, 0, 4, 2), 0xEE);
    f.component->copy_mip_area(0, 1, ZIntRect(0, 0, 4, 2));
    LockedContainer l1(f.component->inq_level_container_ptr(1));
    EXPECT_EQ(byte_at(*l1, 0, 0), 1); // 6 / 4
    EXPECT_EQ(byte_at(*l1, 1, 0), 0); // 1 / 4
}

TEST(MipLevelReductionTest, FiveByThreeToLevelOne)
{
    Fixture f(grey_5x3());
    f.prepare_level(1, ZIntRect(0, 0, 5, 3), 0);
    f.component->copy_mip_area(0, 1, ZIntRect(0, 0, 5, 3));
    LockedContainer l1(f.component->inq_level_container_ptr(1));
    EXPECT_EQ(byte_at(*l1, 2, 0), 75);  // (50 + 100) / 2
    EXPECT_EQ(byte_at(*l1, 0, 1), 115); // (110 + 120) / 2
    EXPECT_EQ(byte_at(*l1, 2, 1), 150); // 150 / 1
}

// Steps of 2, 4, 8, 16 use every pixel of a block; 32 and 64 sample every
// second and fourth pixel, and a last block cut to 10 columns at the edge
// yields ceil(10 / 4) = 3 samples per row.
TEST(MipLevelReductionTest, EveryStepMatchesTheReferenceAverage)
{
    ZGeneralPixelMap level0(74, 140, grey16);
    fill_noise(level0, 17);
    Fixture f(level0);
    ASSERT_EQ(f.component->inq_n_levels(), 7);
    for (int d = 1; d <= 6; ++d) {
        f.prepare_level(d, f.component->inq_rect(), 0);
        f.component->copy_mip_area(0, d, f.component->inq_rect());
        const ZIntRect level_rect = f.component->scale_rect_to_level(d, f.component->inq_rect());
        expect_reference<uint16_t>(*f.component, level0, d, 0, level_rect, 1);
    }
    // Level 6 is 2 x 3: its last column averages the 10 columns 64 .. 73.
    EXPECT_EQ(f.component->scale_rect_to_level(6, f.component->inq_rect()), ZIntRect(0, 0, 2, 3));
}

TEST(MipLevelReductionTest, FromAnyFinerLevelWithOffsetContainers)
{
    ZGeneralPixelMap level0(300, 200, bgra8);
    fill_noise(level0, 3);
    Fixture f(level0);
    // Level 1 only over a part, its container away from the origin.
    const ZIntRect part1(64, 32, 300, 200);
    f.prepare_level(1, part1, 0);
    f.component->copy_mip_area(0, 1, part1);
    ASSERT_EQ(f.component->inq_level_origin(1), ZIntPoint(64, 32));

    // Level 4 from level 1 over a rectangle inside both.
    const ZIntRect part4(128, 48, 300, 200);
    f.prepare_level(4, part4, 0);
    f.component->copy_mip_area(1, 4, part4);

    ZGeneralPixelMap level1(150, 100, bgra8);
    level1.clear();
    {
        LockedContainer l1(f.component->inq_level_container_ptr(1));
        level1.copy_area(*l1, l1->inq_rect(), ZIntPoint(32, 16));
    }
    expect_reference<uint8_t>(*f.component, level1, 4, 1, f.component->scale_rect_to_level(4, part4), 3);
}

// Alpha is reduced like the colour channels: whatever the level held before
// (here 0x4D4D; new levels start cleared) is replaced by the picture's, which
// a component keeps opaque.
TEST(MipLevelReductionTest, AlphaOfColourLevelsIsThePicturesAlpha)
{
    ZGeneralPixelMap level0(40, 40, bgra16);
    fill_noise(level0, 5);
    Fixture f(level0);
    f.reduce_all(2, 0x4D);
    LockedContainer l2(f.component->inq_level_container_ptr(2));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(word_at(*l2, x, y, 3), 0xFFFF);
            ASSERT_EQ(word_at(*l2, x, y, 1), reference_average<uint16_t>(level0, rule_for(2, 0), x, y, 1));
        }
}

// Rows are split into one band per worker; every band must write what the
// serial reference computes, also the rows where two bands meet and bands
// that start right of column 0 but end at the level's last column.
TEST(MipLevelReductionTest, BandParallelReductionEqualsTheSerialResult)
{
    ASSERT_GE(inq_worker_count(), 1);
    ZGeneralPixelMap level0(333, 1001, bgra8);
    fill_noise(level0, 23);
    Fixture f(level0);
    f.prepare_level(1, f.component->inq_rect(), 0);
    f.component->copy_mip_area(0, 1, f.component->inq_rect());
    expect_reference<uint8_t>(*f.component, level0, 1, 0, ZIntRect(0, 0, 167, 501), 3);

    Fixture g(level0);
    const ZIntRect right(96, 0, 333, 1001);
    g.prepare_level(1, g.component->inq_rect(), 0);
    g.component->copy_mip_area(0, 1, right);
    const ZIntRect level_rect = g.component->scale_rect_to_level(1, right);
    EXPECT_EQ(level_rect, ZIntRect(48, 0, 167, 501));
    expect_reference<uint8_t>(*g.component, level0, 1, 0, level_rect, 3);
    {
        LockedContainer l1(g.component->inq_level_container_ptr(1));
        EXPECT_EQ(byte_at(*l1, 47, 50, 0), 0); // left of the rectangle: untouched
    }

    // A steeper step over an area small enough to run on the calling thread
    // gives the same as the bands would.
    Fixture k(level0);
    k.prepare_level(3, k.component->inq_rect(), 0);
    k.component->copy_mip_area(0, 3, right);
    expect_reference<uint8_t>(*k.component, level0, 3, 0, k.component->scale_rect_to_level(3, right), 3);

    // One destination row: a single band.
    Fixture h(level0);
    h.prepare_level(1, h.component->inq_rect(), 0);
    h.component->copy_mip_area(0, 1, ZIntRect(0, 10, 333, 12));
    expect_reference<uint8_t>(*h.component, level0, 1, 0, ZIntRect(0, 5, 167, 6), 3);
}

// A short reduction while the process's own threads fill every CPU (when
// it runs on the calling thread alone) writes what it writes on a quiet
// machine, band by band: the reference average everywhere.
TEST(MipLevelReductionTest, ShortReductionWithEveryCpuTakenEqualsTheQuietOne)
{
    ZGeneralPixelMap level0(1201, 803, bgra8);
    fill_noise(level0, 41);
    Fixture quiet(level0);
    quiet.reduce_all(1, 0);

    Fixture busy(level0);
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> spinners;
        for (int i = 0; i < std::max(2, inq_processor_count()); ++i)
            spinners.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        // Past the time one reading of the thread count is kept.
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(ZProcessLoad::default_hold_ns) + std::chrono::milliseconds(10));
        busy.reduce_all(1, 0);
        stop = true;
        for (std::thread& t : spinners)
            t.join();
    }

    const ZIntRect level_rect(0, 0, 601, 402);
    expect_reference<uint8_t>(*busy.component, level0, 1, 0, level_rect, 3);
    LockedContainer a(quiet.component->inq_level_container_ptr(1));
    LockedContainer b(busy.component->inq_level_container_ptr(1));
    for (int y = 0; y < level_rect.y1; ++y)
        ASSERT_EQ(std::memcmp(a->inq_row(y), b->inq_row(y), size_t(level_rect.x1) * 4), 0) << "row " << y;
}

// What a level's container does not hold is never written, even when a
// caller asks for more.
TEST(MipLevelReductionTest, StaysInsideBothContainers)
{
    ZGeneralPixelMap level0(128, 128, grey8);
    fill_bytes(level0, 80);
    Fixture f(level0);
    f.prepare_level(2, ZIntRect(0, 0, 32, 32), 1);
    f.component->copy_mip_area(0, 2, f.component->inq_rect());
    LockedContainer l2(f.component->inq_level_container_ptr(2));
    ASSERT_EQ(l2->inq_width(), 8);
    EXPECT_EQ(byte_at(*l2, 7, 7), 80);

    f.component->copy_mip_area(0, 1, f.component->inq_rect()); // level 1 has no container: nothing
    EXPECT_EQ(f.component->inq_level_container_ptr(1), nullptr);
}

// A paged-out source level is read from its page file a strip at a time and
// stays paged out; every level, whole or in part, is bit for bit what the
// source in memory gives, and a fresh level is seeded from it as from a map
// in memory.
TEST(MipLevelReductionTest, PagedOutSourceGivesTheSameLevelsAndStaysOut)
{
    struct Case {
        int width, height, type;
    };
    for (const Case& k : {Case{4001, 3, bgra8}, Case{333, 1001, bgra8}, Case{37, 29, bgra16}, Case{3, 4001, grey8},
                          Case{2501, 1703, bgra8}, Case{1, 1, bgra8}}) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height << " type " << k.type);
        ZGeneralPixelMap level0(k.width, k.height, k.type);
        fill_noise(level0, 11);
        if (k.type == bgra8 || k.type == bgra16)
            level0.set_alpha_opaque();
        Fixture memory(level0);
        Fixture paged(level0, true);
        const int levels = memory.component->inq_n_levels();
        const ZIntRect whole = memory.component->inq_rect();
        for (int d = 1; d < levels; ++d) {
            ZIntRect part(std::min(k.width - 1, 96), std::min(k.height - 1, 64), k.width, k.height);
            memory.component->expand_rect_to_level(part, d);
            for (const ZIntRect& area : {whole, part}) {
                memory.prepare_level(d, whole, 0);
                paged.prepare_level(d, whole, 0);
                memory.component->copy_mip_area(0, d, area);
                paged.component->copy_mip_area(0, d, area);
                LockedContainer a(memory.component->inq_level_container_ptr(d));
                LockedContainer b(paged.component->inq_level_container_ptr(d));
                ASSERT_TRUE(same_pixels(*a, *b)) << "level " << d;
            }
        }
        EXPECT_TRUE(paged.component->inq_level_container_ptr(0)->is_paged_out());

        // A level the component derives by itself, seeded from level 0.
        if (levels < 2)
            continue;
        Fixture fresh_memory(level0);
        Fixture fresh_paged(level0, true);
        const int d = std::min(2, levels - 1);
        for (Fixture* f : {&fresh_memory, &fresh_paged}) {
            f->component->set_derive_mode(Component::derive_always);
            f->component->complete_level(d);
            EXPECT_EQ(f->component->inq_valid_area(d), whole);
        }
        LockedContainer a(fresh_memory.component->inq_level_container_ptr(d));
        LockedContainer b(fresh_paged.component->inq_level_container_ptr(d));
        EXPECT_TRUE(same_pixels(*a, *b));
        EXPECT_TRUE(fresh_paged.component->inq_level_container_ptr(0)->is_paged_out());
    }
}
