/*
 * Exercises image handles that share reference-counted components, each holding the mip levels of
 * one picture or selection mask, and the map of rectangles that says which areas a query or
 * invalidation covers. Pixels and validity live in the component, so a change made through one
 * handle shows in the others. Ownership of the main component and tracking of selections belong to
 * the single handle, and they decide what its invalidation and cost estimate reach. The tests
 * therefore make level 0 valid first, then act through one handle and look through another. The
 * last tests check the rectangle map on its own.
 */
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

using namespace pixel_map_test;

namespace {

// A handle whose main image is fully valid at level 0 (made from a filled
// container), with the whole rectangle as the usual area.
ZVirtualGeneralPixelMap* make_valid_handle(int w, int h, int type)
{
    // The pixels are written between lock and unlock, before the handle is made. The caller gets a
    // raw pointer and must delete it, which the tests do by wrapping it in a unique_ptr.
    auto* container = new PixelMapContainer(w, h, type);
    ZGeneralPixelMap* map = container->lock();
    fill_noise(*map, 1);
    container->unlock();
    return new ZVirtualGeneralPixelMap(container, 0);
}

// Makes the whole of a component valid at level 0.
void validate_all(ZVirtualGeneralPixelMapComponent& c)
{
    ZIntRect parts[5];
    ZIntRect valid;
    // The returned wrapper is ignored and no pixel is written: requesting the whole rectangle is
    // enough to make later validity checks on it succeed.
    c.request_area(c.inq_rect(), 0, c.inq_rect(), parts, valid);
}

} // namespace

TEST(ZVirtualGeneralPixelMapTest, OnlyTheMakerInvalidatesTheMainComponent)
{
    std::unique_ptr<ZVirtualGeneralPixelMap> maker(make_valid_handle(64, 64, bgra8));
    ZVirtualGeneralPixelMap copy(*maker);
    EXPECT_TRUE(maker->is_owning_component());
    EXPECT_FALSE(copy.is_owning_component());
    EXPECT_EQ(copy.inq_component(), maker->inq_component());

    const OutputAreaMap areas(ZIntRect(0, 0, 64, 64));
    // A copy did not make the main component, so its call returns false and leaves the shared
    // validity untouched.
    EXPECT_FALSE(copy.invalidate(areas));
    EXPECT_TRUE(maker->is_area_valid(0, areas));
    EXPECT_EQ(copy.estimate_cost(0, areas), 0);
    EXPECT_TRUE(maker->invalidate(areas));
    EXPECT_FALSE(copy.is_area_valid(0, areas)); // shared: the copy sees it too
    EXPECT_EQ(maker->estimate_cost(0, areas), 64 * 64);
    // The maker counts all 4096 invalid pixels, while the copy reports 0 for the same invalid
    // area, because a handle that doesn't own the main component adds no cost for it.
    EXPECT_EQ(copy.estimate_cost(0, areas), 0);
}

TEST(ZVirtualGeneralPixelMapTest, SelectionsAreSharedBetweenHandlesAndInvalidatedWhereTracked)
{
    // The arguments are width, height, channels, depth and tag. An optional sixth one names a
    // handle whose selections are to be shared.
    ZVirtualGeneralPixelMap image(64, 64, 4, 0, 0);
    image.add_selection(3);
    ZVirtualGeneralPixelMapComponent* mask = image.inq_selection(3);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->inq_n_channels(), 1);
    EXPECT_EQ(mask->inq_tag(), 6);
    EXPECT_EQ(mask->inq_width(), 64);
    // The mask has to be valid before the invalidation below, or the check that it stayed valid
    // would prove nothing about the call being skipped.
    validate_all(*mask);

    // No main rectangle is set here, so the results for this map depend on selection 3 alone.
    OutputAreaMap areas;
    areas.unite(3, ZIntRect(0, 0, 64, 64));
    // add_selection does not track: invalidation through the handle skips it.
    EXPECT_FALSE(image.is_selection_tracked(3));
    EXPECT_FALSE(image.invalidate(areas));
    EXPECT_TRUE(mask->is_area_valid(0, ZIntRect(0, 0, 64, 64)));

    // A pass-through copy shares the same mask and tracks it.
    ZVirtualGeneralPixelMap pass(image);
    EXPECT_EQ(pass.inq_selection(3), mask);
    EXPECT_TRUE(pass.is_selection_tracked(3));
    EXPECT_TRUE(pass.is_area_valid(0, areas));
    EXPECT_EQ(pass.estimate_cost(0, areas), 0);
    // Returns true through the tracked mask, although this handle doesn't own the main component.
    // The mask is shared, so the untracked handle then sees it as invalid too.
    EXPECT_TRUE(pass.invalidate(areas));
    EXPECT_FALSE(image.is_area_valid(0, areas));
    EXPECT_EQ(pass.estimate_cost(0, areas), 64 * 64);

    // insert_selection shares and tracks.
    ZVirtualGeneralPixelMap other(64, 64, 4, 0, 0);
    // The main component of one image can serve as a selection of another; it is shared by
    // pointer, not copied.
    other.insert_selection(image.inq_component(), 9);
    EXPECT_TRUE(other.is_selection_tracked(9));
    EXPECT_EQ(other.inq_selection(9), image.inq_component().get());

    // A new image started from another's selections shares them too.
    ZVirtualGeneralPixelMap derived(64, 64, 1, 1, 0, &image);
    EXPECT_EQ(derived.inq_selection(3), mask);
    EXPECT_TRUE(derived.is_owning_component());
    EXPECT_NE(derived.inq_component(), image.inq_component());

    // A component lives while some handle holds it; a selection outlives
    // the handle that cleared it when another still shares it.
    std::weak_ptr<ZVirtualGeneralPixelMapComponent> watch;
    {
        ZVirtualGeneralPixelMap holder(32, 32, 1, 0, 0);
        holder.add_selection(1);
        ZVirtualGeneralPixelMap keeper(holder);
        // The temporary shared_ptr dies with this statement, so only the two handles keep the
        // watched main component alive. It must expire once both leave the block.
        watch = std::shared_ptr<ZVirtualGeneralPixelMapComponent>(keeper.inq_component());
        holder.clear_selections();
        EXPECT_TRUE(holder.inq_selection_ids().isEmpty());
        EXPECT_NE(keeper.inq_selection(1), nullptr);
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ZVirtualGeneralPixelMapTest, CopySelectionsKeepsIdsAlreadyPresent)
{
    ZVirtualGeneralPixelMap a(16, 16, 1, 0, 0);
    a.add_selection(1);
    a.add_selection(2);
    ZVirtualGeneralPixelMap b(16, 16, 1, 0, 0);
    b.add_selection(2);
    ZVirtualGeneralPixelMapComponent* own = b.inq_selection(2);
    // Id 2 exists on both sides, so b keeps its own mask, still untracked. Id 1 is new to b, so it
    // arrives shared with a and tracked.
    b.copy_selections_from(a);
    EXPECT_EQ(b.inq_selection(2), own);
    EXPECT_FALSE(b.is_selection_tracked(2));
    EXPECT_EQ(b.inq_selection(1), a.inq_selection(1));
    EXPECT_TRUE(b.is_selection_tracked(1));
    EXPECT_EQ(b.inq_selection_ids(), (QList<int>{1, 2}));

    auto* extra = new ZVirtualGeneralPixelMapComponent(16, 16, 1, 0, 6, 0);
    b.add_selection_component(extra, 7);
    EXPECT_EQ(b.inq_selection(7), extra);
    EXPECT_EQ(b.inq_selection_ids(), (QList<int>{1, 2, 7}));
}

TEST(ZVirtualGeneralPixelMapTest, AbsentSelectionsMakeAreaTestsFalseWithoutAddingEntries)
{
    std::unique_ptr<ZVirtualGeneralPixelMap> image(make_valid_handle(32, 32, grey8));
    OutputAreaMap areas(ZIntRect(0, 0, 32, 32));
    EXPECT_TRUE(image->is_area_valid(0, areas));
    EXPECT_TRUE(image->is_area_allocated(0, areas));
    // The main area stays valid, but a single id the image lacks turns the combined answer false,
    // at level 0 as well as in the search through finer levels.
    areas.unite(5, ZIntRect(0, 0, 8, 8));
    EXPECT_FALSE(image->is_area_valid(0, areas));
    EXPECT_FALSE(image->is_area_allocated(0, areas));
    EXPECT_FALSE(image->is_area_valid_at_or_below(3, areas));
    // Guards against a lookup that inserts an empty entry for a missing id, which would make a
    // plain query change the handle.
    EXPECT_TRUE(image->inq_selection_ids().isEmpty());
    EXPECT_EQ(image->inq_selection(5), nullptr);
}

TEST(ZVirtualGeneralPixelMapTest, ValidityAtOrBelowLooksAtFinerLevels)
{
    std::unique_ptr<ZVirtualGeneralPixelMap> image(make_valid_handle(64, 64, grey8));
    const OutputAreaMap areas(ZIntRect(0, 0, 32, 32));
    EXPECT_FALSE(image->is_area_valid(2, areas));
    EXPECT_FALSE(image->is_area_allocated(2, areas));
    // Level 2 itself isn't even allocated; the answer comes from level 0. Level -1 has nothing at
    // or below it, so it gives false instead of being clamped to 0.
    EXPECT_TRUE(image->is_area_valid_at_or_below(2, areas));
    EXPECT_TRUE(image->is_area_valid_at_or_below(99, areas)); // clamped
    EXPECT_FALSE(image->is_area_valid_at_or_below(-1, areas));
    // Levels are clamped for the cost too.
    EXPECT_EQ(image->estimate_cost(99, areas), image->estimate_cost(image->inq_n_levels() - 1, areas));

    image->update_level(2);
    EXPECT_TRUE(image->is_area_valid(2, areas));
    // Valid areas are given in level 0 coordinates: the result is 64 x 64, not the 16 x 16 that
    // level 2 measures.
    EXPECT_EQ(image->inq_valid_area(2), image->inq_rect());
    EXPECT_TRUE(image->invalidate_level(2, areas));
    EXPECT_FALSE(image->is_area_valid(2, areas));
    EXPECT_TRUE(image->is_area_valid(0, areas));
    // Clears the coarser levels over the whole image but must spare level 0, the source from which
    // they can be rebuilt.
    image->invalidate_mips(OutputAreaMap(image->inq_rect()));
    EXPECT_TRUE(image->inq_valid_area(2).is_empty());
    EXPECT_TRUE(image->is_area_valid(0, areas));
}

TEST(ZVirtualGeneralPixelMapTest, LevelForHeightCountsHalvings)
{
    ZVirtualGeneralPixelMap tall(4000, 3000, 4, 0, 0);
    EXPECT_EQ(tall.calc_level_for_height(600), 3); // 3000, 1500, 750, 375
    EXPECT_EQ(tall.calc_level_for_height(750), 2);
    EXPECT_EQ(tall.calc_level_for_height(3000), 0);
    // Halving rounds down, so 3000 reaches 1 after 11 steps and 0 after 12. A negative target
    // gives the same 12.
    EXPECT_EQ(tall.calc_level_for_height(0), 12);
    EXPECT_EQ(tall.calc_level_for_height(-5), 12);
    ZVirtualGeneralPixelMap low(700, 500, 1, 0, 0);
    EXPECT_EQ(low.calc_level_for_height(600), 0);
}

TEST(ZVirtualGeneralPixelMapTest, ForwardedFields)
{
    ZVirtualGeneralPixelMap colour(30, 20, 4, 1, 5);
    EXPECT_EQ(colour.inq_n_colour_channels(), 3);
    EXPECT_EQ(colour.inq_depth(), 1);
    EXPECT_EQ(colour.inq_tag(), 5);
    EXPECT_EQ(colour.inq_rect(), ZIntRect(0, 0, 30, 20));
    // Sizes are halved and rounded down to 1: 30, 15, 7, 3, 1 makes five levels.
    EXPECT_EQ(colour.inq_n_levels(), 5);
    ZVirtualGeneralPixelMap grey(30, 20, 1, 0, 0);
    EXPECT_EQ(grey.inq_n_colour_channels(), 1);

    // set_base_container: a new owned main component, selections kept.
    grey.add_selection(4);
    ZVirtualGeneralPixelMap copy(grey);
    // Before this call the copy only shares grey's main component. Afterwards it owns a new one,
    // while mask 4 is still the one shared with grey.
    copy.set_base_container(new PixelMapContainer(8, 8, grey8), 2);
    EXPECT_TRUE(copy.is_owning_component());
    EXPECT_EQ(copy.inq_width(), 8);
    EXPECT_EQ(copy.inq_tag(), 2);
    EXPECT_EQ(copy.inq_selection(4), grey.inq_selection(4));
}

TEST(ZVirtualGeneralPixelMapTest, SameContentIsOneWay)
{
    ZVirtualGeneralPixelMap first(16, 16, 4, 0, 0);
    ZVirtualGeneralPixelMap copy(first);
    EXPECT_TRUE(first.has_same_content(copy));
    EXPECT_TRUE(copy.has_same_content(first));
    copy.add_selection(2);
    // Extra selections in the argument don't matter, but one that the calling handle has and the
    // argument lacks gives false. The equal-sized stranger fails too, since components are
    // compared by identity.
    EXPECT_TRUE(first.has_same_content(copy));
    EXPECT_FALSE(copy.has_same_content(first));
    ZVirtualGeneralPixelMap stranger(16, 16, 4, 0, 0);
    EXPECT_FALSE(first.has_same_content(stranger));

    ZVirtualGeneralPixelMap shared(first.inq_component());
    EXPECT_FALSE(shared.is_owning_component());
    EXPECT_TRUE(shared.has_same_content(first));
}

TEST(ZVirtualGeneralPixelMapTest, RequestsGoThroughToTheMainComponent)
{
    ZVirtualGeneralPixelMap image(64, 32, 1, 0, 0);
    ZIntRect parts[5];
    ZIntRect valid;
    PixelMapContainerWrapper* view = image.request_area(ZIntRect(0, 0, 64, 32), 0, image.inq_rect(), parts, valid);
    // Nothing is valid yet, so the first part to be filled is the whole rectangle.
    EXPECT_EQ(parts[0], image.inq_rect());
    {
        ZGeneralPixelMap* map = view->lock();
        fill_bytes(*map, 60);
        view->unlock();
    }
    image.complete_level(2);
    ZIntRect area;
    PixelMapContainerWrapper* level2 = image.inq_level_container(2, area, 1);
    EXPECT_EQ(area, image.inq_rect());
    ZGeneralPixelMap* map = level2->lock();
    EXPECT_EQ(map->inq_width(), 16);
    // Level 2 of a 64 x 32 image is 16 x 8, so this is its last pixel. A constant picture keeps
    // its value 60 when reduced.
    EXPECT_EQ(byte_at(*map, 15, 7), 60);
    level2->unlock();

    ZIntRect r(3, 3, 9, 9);
    // Level 2 works in steps of 4, so 3 goes down to 0 and 9 up to 12. Shrinking to level 3, in
    // steps of 8, then pulls 12 back to 8. Both calls change r in place.
    image.expand_rect_to_level(r, 2);
    EXPECT_EQ(r, ZIntRect(0, 0, 12, 12));
    image.shrink_rect_to_level(r, 3);
    EXPECT_EQ(r, ZIntRect(0, 0, 8, 8));
    EXPECT_EQ(image.scale_rect_to_level(2, r), ZIntRect(0, 0, 2, 2));
    image.discard_levels();
    EXPECT_TRUE(image.inq_valid_area(0).is_empty());
}

// ---- OutputAreaMap ------------------------------------------------------------------

TEST(OutputAreaMapTest, UniteIgnoresIdZeroAndEmptyRectangles)
{
    OutputAreaMap m;
    EXPECT_TRUE(m.is_empty());
    m.unite(0, ZIntRect(0, 0, 5, 5));
    m.unite(4, ZIntRect());
    // Zero width counts as empty even though the height is 6, so no entry for id 4 is made.
    m.unite(4, ZIntRect(2, 2, 2, 8));
    EXPECT_TRUE(m.is_empty());
    m.unite(4, ZIntRect(0, 0, 5, 5));
    m.unite(4, ZIntRect(10, 10, 12, 12));
    // Uniting gives the bounding box, including the gap between the two rectangles. For an id
    // without an entry, the second argument is returned instead.
    EXPECT_EQ(m.inq_selection_area(4, ZIntRect()), ZIntRect(0, 0, 12, 12));
    EXPECT_EQ(m.inq_selection_area(5, ZIntRect(1, 1, 2, 2)), ZIntRect(1, 1, 2, 2));
    EXPECT_FALSE(m.is_empty()); // a selection entry alone is something
    EXPECT_TRUE(m.bounds.empty);

    OutputAreaMap n(ZIntRect(0, 0, 3, 3));
    n.unite(2, ZIntRect(1, 1, 3, 3));
    m.unite(n);
    EXPECT_EQ(m.bounds, ZIntRect(0, 0, 3, 3));
    EXPECT_TRUE(m.has_selection(2));
    EXPECT_TRUE(m.has_selection(4));
    EXPECT_EQ(m.selection_areas.begin()->first, 2); // ascending ids
}

TEST(OutputAreaMapTest, ContainsNeedsEveryRectangleCovered)
{
    OutputAreaMap big(ZIntRect(0, 0, 100, 100));
    big.unite(1, ZIntRect(0, 0, 50, 50));
    OutputAreaMap small(ZIntRect(10, 10, 20, 20));
    EXPECT_TRUE(big.contains(small));
    small.unite(1, ZIntRect(5, 5, 10, 10));
    EXPECT_TRUE(big.contains(small));
    // Id 2 has no entry in big, so containment fails although the rectangle would fit inside big's
    // bounds.
    small.unite(2, ZIntRect(5, 5, 10, 10));
    EXPECT_FALSE(big.contains(small));

    OutputAreaMap no_bounds;
    no_bounds.unite(1, ZIntRect(0, 0, 50, 50));
    OutputAreaMap also_no_bounds;
    also_no_bounds.unite(1, ZIntRect(0, 0, 5, 5));
    EXPECT_FALSE(no_bounds.contains(also_no_bounds)); // empty bounds never contain
    // The argument's selection lies within big's, yet its empty bounds alone make the answer
    // false.
    EXPECT_FALSE(big.contains(also_no_bounds));
}
