/*
 * Answers questions about a set on the real line by walking its sorted breakpoints from the left
 * and flipping a state at each one. Edits come down to set_positve_region and to inverting the
 * initial state, which complements the set without touching the list. The union paints the other
 * set's positive stretches into a copy, and the remaining logical operations are built from union
 * and complement. The walks need the list to be sorted and, for edits, even in length. The read
 * methods fill local values first and assign the members only at the end.
 */
#include "vision/geometry/partition/VPartition.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/curve/VCurveRecords.h"

#include <algorithm>
#include <iterator>

namespace TavikVisionLib {

VPartitionSegment::VPartitionSegment(double s, double e) { set(s, e); }

void VPartitionSegment::set(double s, double e)
{
    // Written as a negated comparison so that a NaN at either end is refused as well.
    if (!(s < e)) {
        VError("VPartitionSegment::set -- end value is not greater than start value");
        return;
    }
    start = s;
    end = e;
}

VPartition::VPartition(const VArray& mask)
{
    const int n = mask.inq_count();
    // Each element is painted as a region of its own, and touching regions merge. The mask 0, 1, 1
    // first gives the breakpoints 1, 2; painting [2, 3) then removes the 2 and appends 3, leaving
    // 1, 3.
    for (int i = 0; i < n; ++i)
        if (mask.inq(i) != 0.0)
            set_positve_region(double(i), double(i) + 1.0);
}

void VPartition::set_uniform(bool state)
{
    breakpoints.clear();
    initial_state = state;
}

bool VPartition::inq_value(double x) const
{
    bool state = initial_state;
    for (double b : breakpoints) {
        // A breakpoint equal to x still flips the state, which makes each stretch include its
        // start and exclude its end.
        if (b > x)
            break;
        state = !state;
    }
    return state;
}

// With a negative initial state and breakpoints 1, 3, 5, 9, the window [2, 6] gives (2, 3) and (5,
// 6): the first stretch is cut at a, the last at b.
std::vector<VPartitionSegment> VPartition::inq_positive_segments(double a, double b) const
{
    std::vector<VPartitionSegment> result;
    if (a >= b)
        return result;
    if (breakpoints.empty() || breakpoints.front() > b) {
        if (initial_state)
            result.emplace_back(a, b);
        return result;
    }
    bool state = initial_state;
    auto it = breakpoints.begin();
    // Consumes the breakpoints up to and including a, so that state is the value at a itself.
    while (it != breakpoints.end() && *it <= a) {
        state = !state;
        ++it;
    }
    if (it == breakpoints.end() || *it > b) {
        if (state)
            result.emplace_back(a, b);
        return result;
    }
    if (state)
        result.emplace_back(a, *it);
    double prev = *it;
    state = !state;
    for (++it; it != breakpoints.end() && *it <= b; ++it) {
        if (state)
            result.emplace_back(prev, *it);
        prev = *it;
        state = !state;
    }
    // A breakpoint exactly at b would leave a segment without length here, which VPartitionSegment
    // reports as an error.
    if (state && prev != b)
        result.emplace_back(prev, b);
    return result;
}

std::vector<VPartitionSegment> VPartition::inq_negative_segments(double start, double end) const
{
    // The complement has the same breakpoints, so its positive stretches are the negative ones of
    // this partition.
    return inq_not().inq_positive_segments(start, end);
}

bool VPartition::inq_has_segments(int start, int end) const
{
    return inq_positive_segments(double(start), double(end)).size() +
               inq_negative_segments(double(start), double(end)).size() !=
           0;
}

double VPartition::inq_positive_length(double start, double end) const
{
    double length = 0.0;
    for (const VPartitionSegment& s : inq_positive_segments(start, end))
        length += s.inq_end() - s.inq_start();
    return length;
}

VImage VPartition::inq_image(double start, double end, int width) const
{
    if (width < 1) {
        VError("VPartition::inq_image -- the width must be at least 1\n");
        return VImage();
    }
    VImage image(100, width);
    // The last column falls on end, hence width - 1 steps: 0 to 10 in 5 columns gives a step of
    // 2.5. The separate case for one column avoids a division by zero.
    const double step = width > 1 ? (end - start) / double(width - 1) : 0.0;
    for (int i = 0; i < width; ++i) {
        const int v = inq_value(step * i + start) ? 255 : 0;
        for (int r = 0; r < 100; ++r)
            image.set(r, i, v);
    }
    return image;
}

// Fixes the edge at s, then the edge at e, and finally drops what lies between. For 2, 4, 6, 8 on
// a negative line and the region [1, 5), 1 is inserted, then 5, and 2 and 4 go, leaving 1, 5, 6,
// 8.
void VPartition::set_positve_region(double s, double e)
{
    if (!(s < e)) {
        VError("VPartition::set_positve_region -- invalid region\n");
        return;
    }
    // The state just before s, and the first breakpoint at or after it.
    bool state = initial_state;
    auto it = breakpoints.begin();
    while (it != breakpoints.end() && *it < s) {
        state = !state;
        ++it;
    }
    bool changed = false;
    if (it != breakpoints.end()) {
        if (*it == s && state) {
            // The positive stretch before s runs on into the new one.
            it = breakpoints.erase(it);
            changed = true;
        } else if (*it > s && !state) {
            breakpoints.insert(it, s);
            changed = true;
        }
    }
    // No breakpoint is left at or after s. In a negative state the region is appended whole. A
    // positive state on a negative line means that the breakpoint at s was just erased, so only
    // the new end is missing. On a positive line the region is already covered.
    if (it == breakpoints.end()) {
        if (!state) {
            breakpoints.push_back(s);
            breakpoints.push_back(e);
        } else if (!initial_state) {
            breakpoints.push_back(e);
        }
        return;
    }
    // The old state just below e: one breakpoint before e was added or
    // removed above, which the extra inversion undoes.
    state = changed ? !initial_state : initial_state;
    auto c = breakpoints.begin();
    while (c != breakpoints.end() && *c < e) {
        state = !state;
        ++c;
    }
    if (c != breakpoints.end()) {
        // A breakpoint at e with a negative state before it starts a positive stretch, which now
        // joins the new region, so it goes. After a positive state it ends a stretch and stays as
        // the end of the region.
        if (*c == e) {
            if (!state)
                breakpoints.erase(c);
        } else if (!state) {
            breakpoints.insert(c, e);
        }
    } else if (!initial_state) {
        breakpoints.push_back(e);
    }
    // Runs last, because the walk above counts the old breakpoints to find the state below e. Both
    // bounds are excluded, so the edges at s and e survive.
    breakpoints.remove_if([s, e](double b) { return b > s && b < e; });
}

void VPartition::set_negative_region(double s, double e)
{
    if (!(s < e)) {
        VError("VPartition::set_negative_region -- invalid region\n");
        return;
    }
    // Painting negative is painting positive in the complement. The second inversion turns the
    // result back, so the two must stay paired around the call.
    initial_state = !initial_state;
    set_positve_region(s, e);
    initial_state = !initial_state;
}

void VPartition::toggle_region(double s, double e)
{
    if (!(s < e)) {
        VError("VPartition::and -- invalid region\n");
        return;
    }
    if (breakpoints.empty() || breakpoints.front() > e) {
        // The end goes in first, so that s lands in front of it.
        breakpoints.push_front(e);
        breakpoints.push_front(s);
        return;
    }
    if (s > breakpoints.back()) {
        breakpoints.push_back(s);
        breakpoints.push_back(e);
        return;
    }
    // The symmetric difference of the breakpoints with {s, e}.
    auto toggle = [this](double x) {
        // A breakpoint at x inverts everything from x on, and a second one at the same place would
        // cancel it, so an existing one is erased. Toggling [4, 6) on the breakpoints 2, 6 inserts
        // 4 and erases 6, which leaves 2, 4.
        auto it = std::find_if(breakpoints.begin(), breakpoints.end(), [x](double b) { return b >= x; });
        if (it == breakpoints.end())
            breakpoints.push_back(x);
        else if (*it == x)
            breakpoints.erase(it);
        else
            breakpoints.insert(it, x);
    };
    toggle(s);
    toggle(e);
}

bool VPartition::apply_not()
{
    initial_state = !initial_state;
    return initial_state;
}

// The result is complete before it is assigned, so other may be this same partition. The three
// methods below work alike.
void VPartition::apply_or(const VPartition& other) { *this = inq_or(other); }
void VPartition::apply_and(const VPartition& other) { *this = inq_and(other); }
void VPartition::apply_nand(const VPartition& other) { *this = inq_nand(other); }
void VPartition::apply_nor(const VPartition& other) { *this = inq_nor(other); }

void VPartition::remove_positive_segments_smaller_than(double length)
{
    *this = inq_remove_positive_segments_smaller_than(length);
}

void VPartition::remove_negative_segments_smaller_than(double length)
{
    *this = inq_remove_negative_segments_smaller_than(length);
}

VPartition VPartition::inq_not() const
{
    VPartition result(*this);
    result.initial_state = !initial_state;
    return result;
}

VPartition VPartition::inq_or(const VPartition& other) const
{
    VPartition result(*this);
    if (other.breakpoints.empty()) {
        if (other.initial_state)
            result.set_uniform(true);
        return result;
    }
    // The range has to span the breakpoints of both partitions, so that the margin added below
    // lies outside all of them.
    double lo = other.breakpoints.front();
    double hi = other.breakpoints.back();
    if (!breakpoints.empty()) {
        lo = std::min(lo, breakpoints.front());
        for (double b : breakpoints)
            hi = std::max(hi, b);
    }
    // The other partition on [lo - 1, hi + 1), negative outside it.
    VPartition bounded(other);
    bounded.breakpoints.push_front(lo - 1.0);
    bounded.breakpoints.push_back(hi + 1.0);
    // The added breakpoint at lo - 1 flips the state once more, and this inversion makes up for
    // it: inside the window the copy has the same state as other.
    bounded.initial_state = !bounded.initial_state;
    for (const VPartitionSegment& s : bounded.inq_positive_segments(lo - 1.0, hi + 1.0))
        result.set_positve_region(s.inq_start(), s.inq_end());
    // The margins made lo - 1 and hi + 1 the outermost breakpoints of the result; dropping them
    // lets the outer stretches run on. For [0, 1) united with a positive line that is negative on
    // [2, 5), the list is -1, 2, 5, 6 and becomes 2, 5 with a positive initial state.
    if (other.initial_state && !result.initial_state) {
        // The outer stretches of the other run to infinity.
        if (!result.breakpoints.empty())
            result.breakpoints.pop_front();
        if (!result.breakpoints.empty())
            result.breakpoints.pop_back();
        result.initial_state = true;
    }
    return result;
}

VPartition VPartition::inq_nor(const VPartition& other) const
{
    VPartition result = inq_or(other);
    result.initial_state = !result.initial_state;
    return result;
}

VPartition VPartition::inq_nand(const VPartition& other) const
{
    // De Morgan: not (A and B) equals (not A) or (not B). inq_and inverts this once more.
    VPartition result = inq_not();
    result.apply_or(other.inq_not());
    return result;
}

VPartition VPartition::inq_and(const VPartition& other) const
{
    VPartition result = inq_nand(other);
    result.initial_state = !result.initial_state;
    return result;
}

VPartition VPartition::inq_remove_positive_segments_smaller_than(double length) const
{
    VPartition result(*this);
    std::list<double>& list = result.breakpoints;
    if (list.size() < 2)
        return result;
    // The state just before *q, so a negative value means that a positive stretch begins at q.
    // With no breakpoint after q that stretch is unbounded and is kept.
    bool state = initial_state;
    auto q = list.begin();
    while (q != list.end()) {
        auto r = std::next(q);
        if (!state && r != list.end()) {
            // Both edges go at once, which keeps the count even. Two flips vanish together, so
            // state still holds for the new q and the loop goes on without advancing. With length
            // 1, the list 1, 2, 5, 9 becomes 5, 9.
            if (*r - *q <= length) {
                // The negative stretches on both sides merge.
                q = list.erase(q, std::next(r));
                continue;
            }
        }
        ++q;
        state = !state;
    }
    return result;
}

VPartition VPartition::inq_remove_negative_segments_smaller_than(double length) const
{
    return inq_not().inq_remove_positive_segments_smaller_than(length).inq_not();
}

bool VPartition::write_to_file(VFile& file) const
{
    // The state is written before the breakpoints, the order in which read_from_file takes them.
    // If the first write fails, the second is not tried.
    return file.write(initial_state) && file.write(breakpoints);
}

bool VPartition::read_from_file(VFile& file)
{
    bool state = false;
    std::list<double> list;
    if (!file.read(state) || !file.read(list))
        return false;
    initial_state = state;
    breakpoints = std::move(list);
    return true;
}

void VPartition::write_to_stream(ZWStream& stream) const
{
    // State, count, breakpoints: read_from_stream relies on this order, and on the count to know
    // where the list ends.
    stream.write_bool(initial_state);
    stream.write_int32(int32_t(breakpoints.size()));
    for (double b : breakpoints)
        stream.write_float(float(b));
}

bool VPartition::read_from_stream(ZRStream& stream)
{
    bool state = false;
    int32_t count = 0;
    if (!stream.read_bool(state) || !stream.read_int32(count) || count < 0)
        return false;
    // The count is outside input: nothing is set aside for it, and the
    // first breakpoint the stream cannot give ends the read.
    std::list<double> list;
    for (int32_t i = 0; i < count; ++i) {
        double b = 0.0;
        if (!v_read_stream_float(stream, b))
            return false;
        list.push_back(b);
    }
    initial_state = state;
    breakpoints = std::move(list);
    return true;
}

}  // namespace TavikVisionLib
