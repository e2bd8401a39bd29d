// The scan-line fill shared by the three forms of region growing. A form
// supplies its pixel test, its write and its border flag; the skeleton does
// the left scan, the span and the queueing of neighbouring runs.
#include "selection/brush/RegionGrowing.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// First in, first out queue of seed points in a ring that doubles when full:
// no seed is ever dropped, however many runs wait.
class SeedQueue {
public:
    // The capacity starts as a power of two and only doubles, so it stays one. The index masks in
    // push, pop and grow rely on that: & (capacity - 1) wraps an index only for such a size.
    SeedQueue() : ring(new Seed[initial_capacity]), capacity(initial_capacity) {}

    bool is_empty() const { return count == 0; }

    void push(int x, int y)
    {
        // The ring must have a free slot before the write, or the new seed would overwrite the
        // oldest one, since head + count wraps back to head when the ring is full.
        if (count == capacity)
            grow();
        // With capacity 4096, head 4095 and count 1, the slot is 4096 & 4095 = 0, so the new seed
        // wraps to the front.
        ring[(head + count) & (capacity - 1)] = Seed{x, y};
        ++count;
    }

    // The queue must not be empty: count is unsigned, so taking from an empty queue would wrap it
    // to a huge number. scan_fill checks is_empty before each call.
    void pop(int& x, int& y)
    {
        const Seed& s = ring[head];
        x = s.x;
        y = s.y;
        head = (head + 1) & (capacity - 1);
        --count;
    }

private:
    struct Seed {
        int32_t x;
        int32_t y;
    };
    static constexpr size_t initial_capacity = 4096;

    void grow()
    {
        // The allocation comes before any member changes, so if it throws, the queue still holds
        // its seeds as they were.
        std::unique_ptr<Seed[]> bigger(new Seed[capacity * 2]);
        // The seeds are copied in queue order, oldest first, which unwraps the ring. That is why
        // head becomes 0 below; a plain block copy would leave the wrapped part in the wrong
        // place.
        for (size_t i = 0; i < count; ++i)
            bigger[i] = ring[(head + i) & (capacity - 1)];
        ring = std::move(bigger);
        capacity *= 2;
        head = 0;
    }

    std::unique_ptr<Seed[]> ring;
    size_t capacity;
    size_t head = 0;
    size_t count = 0;
};

// The skeleton. Form supplies:
//   bool fillable(int x, int y, bool near) const;
//   void fill(int x, int y);
//   bool near(int x, int y) const;   (the predicate form's border flag)
//   int margin;
// Returns the number of pixels filled.
template <class Form>
int scan_fill(Form& form, int seed_x, int seed_y, int width, int height, int step)
{
    SeedQueue queue;
    queue.push(seed_x, seed_y);
    int count = 0;
    const int margin = form.margin;
    while (!queue.is_empty()) {
        int x;
        int y;
        queue.pop(x, y);
        bool near = form.near(x, y);
        if (x >= 0) {
            while (form.fillable(x, y, near)) {
                x -= step;
                if (x < 0)
                    break;
                // Once set, the flag stays set for the rest of the left scan. It may be true for a
                // pixel that is not near a border, but not false for one that is.
                if (x < margin)
                    near = true;
            }
        }
        // From a fillable seed the scan stopped one step before the run or left of the map, so one
        // step right is the run's first pixel. With seed 7 and step 2 it visits 7, 5, 3, 1, stops
        // at -1 and starts at 1, still on the seed's lattice.
        x += step;
        if (x >= width)
            continue;
        // Each flag says that the current run in that neighbouring row already has its seed. A gap
        // clears it: if the row is fillable at x = 3, 4 and 6, seeds go in at 3 and 6 only.
        bool lower_queued = false;
        bool upper_queued = false;
        const bool has_lower = y >= step;
        const bool has_upper = y < height - step;
        // These two tell whether the neighbouring row lies in the border zone. With margin 2 and
        // height 10, rows 0, 1, 8 and 9 do, so y = 2 sets lower_edge and y = 7 sets upper_edge.
        // They look one row away, which matches the predicate form's step of 1.
        const bool lower_edge = y - 1 < margin;
        const bool upper_edge = y + 1 >= height - margin;
        // The flag is computed afresh because the left scan may have left it set for a pixel
        // further left or right.
        near = form.near(x, y);
        while (x < width && form.fillable(x, y, near)) {
            form.fill(x, y);
            ++count;
            if (has_lower) {
                // The neighbour shares this column, so near covers its horizontal distance to the
                // border and the edge flag its vertical one.
                if (form.fillable(x, y - step, near || lower_edge)) {
                    if (!lower_queued) {
                        queue.push(x, y - step);
                        lower_queued = true;
                    }
                } else {
                    lower_queued = false;
                }
            }
            if (has_upper) {
                if (form.fillable(x, y + step, near || upper_edge)) {
                    if (!upper_queued) {
                        queue.push(x, y + step);
                        upper_queued = true;
                    }
                } else {
                    upper_queued = false;
                }
            }
            x += step;
            // x may equal width here. That is harmless because near only compares coordinates; the
            // loop condition tests x before fillable reads a pixel.
            near = form.near(x, y);
        }
    }
    return count;
}

// Coordinates are not checked and T must match the map's element size. The pointer can be writable
// even though the map reference is const, which is how the forms fill through const references.
// Widening x first keeps the byte offset from overflowing an int.
template <class T>
inline T* element(const ZGeneralPixelMap& map, int x, int y)
{
    return reinterpret_cast<T*>(map.inq_row(y) + static_cast<ptrdiff_t>(x) * map.inq_bytes_per_pixel());
}

template <class S>
struct ThresholdForm {
    const ZGeneralPixelMap& target;
    const ZGeneralPixelMap& source;
    S threshold;
    uint8_t fill_value;
    int margin = 0;

    bool near(int, int) const { return false; }
    bool fillable(int x, int y, bool) const
    {
        // Both tests are strict: with threshold 100, a source value of 99 fills and 100 does not.
        // A filled pixel equals fill_value and so fails the first test; a fill_value of 0 fills
        // nothing.
        return *element<uint8_t>(target, x, y) < fill_value && *element<const S>(source, x, y) < threshold;
    }
    void fill(int x, int y) { *element<uint8_t>(target, x, y) = fill_value; }
};

struct ValueForm {
    const ZGeneralPixelMap& map;
    uint8_t new_value;
    uint8_t old_value;
    int margin = 0;

    bool near(int, int) const { return false; }
    bool fillable(int x, int y, bool) const { return *element<uint8_t>(map, x, y) == old_value; }
    void fill(int x, int y) { *element<uint8_t>(map, x, y) = new_value; }
};

template <class M, class S>
struct PredicateForm {
    const ZGeneralPixelMap& mark;
    const ZGeneralPixelMap& source;
    M fill_value;
    RegionGrowPredicate<M, S>& predicate;
    int margin;
    int width;
    int height;
    int source_stride;

    // With margin 2 and width 10, columns 2 to 7 are clear of the border, given a row that is
    // clear too.
    bool near(int x, int y) const
    {
        return x < margin || x >= width - margin || y < margin || y >= height - margin;
    }
    bool fillable(int x, int y, bool is_near) const
    {
        const M* m = element<const M>(mark, x, y);
        // Marked pixels are turned away before the predicate is asked, which ends the fill
        // whatever the predicate answers. An unmarked pixel may be asked about several times, by
        // the left scan, the fill pass and the neighbour tests, so a predicate that keeps state
        // must allow for repeats.
        if (*m == fill_value)
            return false;
        return predicate.accepts(m, element<const S>(source, x, y), x, y, source_stride, is_near);
    }
    void fill(int x, int y) { *element<M>(mark, x, y) = fill_value; }
};

} // namespace

template <class S>
int grow_region_below_thresholds(ZGeneralPixelMap& target, const ZGeneralPixelMap& source, int seed_x, int seed_y,
                                 S threshold, uint8_t fill_value, int step)
{
    // The bounds come from the target alone, so the source must cover at least the same area.
    const int width = target.inq_width();
    const int height = target.inq_height();
    if (step < 1 || seed_x < 0 || seed_y < 0 || seed_x >= width || seed_y >= height)
        return 0;
    ThresholdForm<S> form{target, source, threshold, fill_value};
    return scan_fill(form, seed_x, seed_y, width, height, step);
}

void flood_fill_value(ZGeneralPixelMap& map, int seed_x, int seed_y, uint8_t new_value, uint8_t old_value)
{
    const int width = map.inq_width();
    const int height = map.inq_height();
    // With equal values a filled pixel would stay fillable and the queue would keep being
    // refilled. The size test must precede the clamping, which would turn a seed of 0 into -1 on
    // an empty map.
    if (new_value == old_value || width < 1 || height < 1)
        return;
    seed_x = seed_x < 0 ? 0 : std::min(seed_x, width - 1);
    seed_y = seed_y < 0 ? 0 : std::min(seed_y, height - 1);
    ValueForm form{map, new_value, old_value};
    scan_fill(form, seed_x, seed_y, width, height, 1);
}

template <class M, class S>
void grow_region_by_predicate(ZGeneralPixelMap& mark, const ZGeneralPixelMap& source, int seed_x, int seed_y,
                              M fill_value, RegionGrowPredicate<M, S>& predicate, int margin)
{
    const int width = mark.inq_width();
    const int height = mark.inq_height();
    if (margin < 0 || width < 2 * margin + 1 || height < 2 * margin + 1)
        return;
    // Only the seed is kept out of the border zone; the fill may spread into it, with the flag
    // set. With margin 2 and width 10 the seed lands in 2 to 7, and at the minimum width of 5 only
    // column 2 is left.
    seed_x = seed_x < margin ? margin : std::min(seed_x, width - margin - 1);
    seed_y = seed_y < margin ? margin : std::min(seed_y, height - margin - 1);
    // The division turns bytes into elements: a row stride of 1024 bytes gives 512 for 16-bit
    // sources.
    const int source_stride = source.inq_row_stride() / static_cast<int>(sizeof(S));
    PredicateForm<M, S> form{mark, source, fill_value, predicate, margin, width, height, source_stride};
    scan_fill(form, seed_x, seed_y, width, height, 1);
}

// The templates are defined in this source file, so other files can link only to the element types
// instantiated here. A new combination needs its own line.
template int grow_region_below_thresholds<uint8_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int, uint8_t,
                                                   uint8_t, int);
template int grow_region_below_thresholds<uint16_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int, uint16_t,
                                                    uint8_t, int);
template void grow_region_by_predicate<uint8_t, uint8_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int,
                                                         uint8_t, RegionGrowPredicate<uint8_t, uint8_t>&, int);
template void grow_region_by_predicate<uint8_t, uint16_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int,
                                                          uint8_t, RegionGrowPredicate<uint8_t, uint16_t>&, int);
template void grow_region_by_predicate<uint16_t, uint8_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int,
                                                          uint16_t, RegionGrowPredicate<uint16_t, uint8_t>&, int);
template void grow_region_by_predicate<uint16_t, uint16_t>(ZGeneralPixelMap&, const ZGeneralPixelMap&, int, int,
                                                           uint16_t, RegionGrowPredicate<uint16_t, uint16_t>&, int);
