/*
 * Builds, queries, edits and combines run-length selections, and uses them to spread packed values
 * over full-length arrays. Operations whose result size is not known beforehand collect runs in a
 * RunList and pass them to take_runs, which stores them in the ZShortVector base. The parity of a
 * run's index is its only mark of kind, so a zero run is written wherever two runs of one kind
 * must follow each other. combine and expand end with compact, while united, set_inside and
 * from_labels may leave zero runs behind. The spreading methods check sizes through inq_sums
 * before for_each_inside_element writes anything.
 */
#include "pixelmaps/map/ZRunLengthMask.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/text/ZWideString.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

constexpr int max_run = ZRunLengthMask::max_run;

// The report of a position beyond a mask's coverage, at the place callers
// have always seen it under.
void report_beyond_coverage()
{
    if (report_program_error(ZWideString("ZRunLengthMask: asked is_inside for a position outside coverage of mask. "),
                             "ZRunLengthMask", 187))
        program_error_break();
}

// Limits only from above: the values passed here are sums of runs, which are not negative in a
// well-formed mask.
int clamp_to_int(int64_t v)
{
    return static_cast<int>(std::min<int64_t>(v, INT_MAX));
}

// Walks a mask position by position: each call gives the kind of the next
// position (0 outside, 1 inside), or -1 past the coverage.
class PositionWalker {
public:
    // Keeps the pointer without copying, so the runs must stay in place and unchanged while the
    // walker is in use.
    PositionWalker(const int16_t* runs, int count) : runs(runs), count(count) {}

    int next()
    {
        // A loop rather than a single step, because zero runs hold no position and have to be
        // passed over; with runs 2, 0, 3 the third call goes from run 0 straight to run 2.
        while (left == 0) {
            if (index + 1 >= count) {
                // With left at 0 and index at the end, further calls come back here and give -1
                // again.
                index = count;
                return -1;
            }
            ++index;
            left = runs[index];
        }
        --left;
        return index & 1;
    }

    // How many further positions have the kind that next() gave last.
    int64_t inq_left() const { return left; }

    // Moves n positions on within the current run (n <= inq_left()).
    void skip(int64_t n) { left -= n; }

private:
    const int16_t* runs;
    int count;
    // Starts before the first run, so that the first next() loads run 0.
    int index = -1;
    // Positions of the current run that next() has not given out yet.
    int64_t left = 0;
};

// Runs written one after another into a growing list, for the operations
// whose result size is not known beforehand.
using RunList = std::vector<int16_t>;

// The cast does not check its value: callers must have split anything above max_run beforehand.
void push_run(RunList& runs, int64_t v)
{
    runs.push_back(static_cast<int16_t>(v));
}

// set_inside on a list of runs, with the walk started at pair `pair` whose
// first position is `start`. The caller guarantees that the walk from the
// front would not have stopped before that pair.
void set_inside_from(RunList& v, int64_t position, size_t pair, int64_t start)
{
    // s is the first position of the run being looked at. It has to equal the sum of all runs
    // before the pair, or the position is marked in the wrong place.
    int64_t s = start;
    for (size_t k = pair; 2 * k < v.size(); ++k) {
        const size_t oi = 2 * k;
        const int64_t o = v[oi];
        if (position < s + o) {
            // Split the outside run around the position.
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(oi) + 1, 2, int16_t(0));
            // With the single run 5 and position 2 the runs become 2, 1, 2. Either outer part may
            // be 0, which keeps the parity of the runs that follow.
            v[oi] = static_cast<int16_t>(position - s);
            v[oi + 1] = 1;
            v[oi + 2] = static_cast<int16_t>(s + o - position - 1);
            return;
        }
        s += o;
        const size_t ii = oi + 1;
        if (ii >= v.size())
            return;  // beyond the coverage
        const int64_t i = v[ii];
        if (position < s + i)
            return;  // already inside
        s += i;
        if (position == s && ii + 1 < v.size() && v[ii + 1] != 0) {
            // The first position after the inside run: the run grows.
            const int64_t next_o = v[ii + 1];
            // A full inside run cannot grow, so a new one is opened behind a zero outside run: 0,
            // 32767, 5 with position 32767 becomes 0, 32767, 0, 1, 4.
            if (i == max_run) {
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(ii) + 1, 2, int16_t(0));
                v[ii + 2] = 1;
                v[ii + 3] = static_cast<int16_t>(next_o - 1);
            } else {
                // The inside run behind the gap, or 0 when the outside run is the last element.
                const int64_t next_i = ii + 2 < v.size() ? v[ii + 2] : 0;
                // The position fills a gap of one, so both inside runs join: 3, 4, 1, 2 with
                // position 7 becomes 3, 7. A joined length of exactly 32767 is not merged and goes
                // to the branch below, which leaves a zero run between the two.
                if (next_o == 1 && i + 1 + next_i < max_run) {
                    v[ii] = static_cast<int16_t>(i + 1 + next_i);
                    // The gap is erased together with the inside run behind it, which keeps later
                    // runs at their parity; only a gap that ends the list is erased alone.
                    const size_t removed = ii + 2 < v.size() ? 2 : 1;
                    v.erase(v.begin() + static_cast<std::ptrdiff_t>(ii) + 1,
                            v.begin() + static_cast<std::ptrdiff_t>(ii + 1 + removed));
                } else {
                    v[ii] = static_cast<int16_t>(i + 1);
                    v[ii + 1] = static_cast<int16_t>(next_o - 1);
                }
            }
            return;
        }
    }
}

// Spreading kernels: fn(dst_index, packed_index) for each inside element.
template <class Fn>
void for_each_inside_element(const int16_t* runs, int count, int k, Fn&& fn)
{
    // d counts elements of the full-length array and e those of the packed one; outside runs move
    // d alone. Runs 2, 3 with k = 2 give the calls (4, 0) to (9, 5).
    int64_t d = 0;
    int64_t e = 0;
    for (int j = 0; j < count; ++j) {
        const int64_t n = static_cast<int64_t>(runs[j]) * k;
        if ((j & 1) == 0) {
            d += n;
            continue;
        }
        for (int64_t t = 0; t < n; ++t)
            fn(d++, e++);
    }
}

// Row e of the matrix times v, summed in 32 bits with wrap-around.
template <int C>
int32_t row_product_fixed(const int16_t* row, const int16_t* v)
{
    // Each product of two 16-bit values fits 32 bits, but their sum may not. Adding unsigned makes
    // the wrap-around well defined, where signed overflow would not be.
    uint32_t sum = 0;
    for (int c = 0; c < C; ++c)
        sum += static_cast<uint32_t>(static_cast<int32_t>(row[c]) * v[c]);
    return static_cast<int32_t>(sum);
}

// Same arithmetic as row_product_fixed, for a column count known only at run time; the two must
// stay in step, since the column count alone decides which is used.
int32_t row_product(const int16_t* row, const int16_t* v, int columns)
{
    uint32_t sum = 0;
    for (int c = 0; c < columns; ++c)
        sum += static_cast<uint32_t>(static_cast<int32_t>(row[c]) * v[c]);
    return static_cast<int32_t>(sum);
}

// C is the column count fixed at compile time, or 0 to take it from columns. The caller must have
// checked that m has a row for each inside element, as e is used as a row index unchecked.
template <int C>
void add_products(const int16_t* runs, int count, const ZShortMatrixMN& m, const int16_t* v, int columns, int k,
                  int16_t* dst)
{
    for_each_inside_element(runs, count, k, [&](int64_t d, int64_t e) {
        const int16_t* row = m.inq_row_data(static_cast<int>(e));
        const int32_t p = C > 0 ? row_product_fixed<C>(row, v) : row_product(row, v, columns);
        // The shift drops 12 fraction bits, so a sum of 8192 adds 2, and a sum of -1 adds -1
        // because the shift rounds down. Only the low 16 bits of the shifted value are added.
        dst[d] = static_cast<int16_t>(static_cast<uint16_t>(dst[d]) + static_cast<uint16_t>(p >> 12));
    });
}

} // namespace

// ---- Assignment and builders ----------------------------------------------------------

ZRunLengthMask& ZRunLengthMask::operator=(const ZRunLengthMask& m)
{
    if (this != &m)
        ZShortVector::operator=(m);
    return *this;
}

// The runs are neither checked nor compacted; is_well_formed tells whether they form a valid mask.
ZRunLengthMask& ZRunLengthMask::operator=(const ZShortVector& runs)
{
    ZShortVector::operator=(runs);
    return *this;
}

void ZRunLengthMask::take_runs(const int16_t* runs, size_t n)
{
    // The base counts its elements in an int, so a longer list is refused before the present runs
    // are touched.
    if (n > static_cast<size_t>(INT_MAX))
        throw ZException(z_out_of_memory_text, 0);
    set_values(static_cast<int>(n), runs);
}

bool ZRunLengthMask::set_all_inside(int n)
{
    RunList runs;
    // Each round writes a whole pair, so 40000 becomes 0, 32767, 0, 7233.
    for (int64_t rest = std::max(n, 0); rest > 0; rest -= max_run) {
        push_run(runs, 0);
        push_run(runs, std::min<int64_t>(rest, max_run));
    }
    take_runs(runs.data(), runs.size());
    return true;
}

bool ZRunLengthMask::set_all_outside(int n)
{
    RunList runs;
    for (int64_t rest = std::max(n, 0); rest > 0; rest -= max_run) {
        // The zero inside run goes between pieces only, putting each piece at an even index: 70000
        // becomes 32767, 0, 32767, 0, 4466.
        if (!runs.empty())
            push_run(runs, 0);
        push_run(runs, std::min<int64_t>(rest, max_run));
    }
    take_runs(runs.data(), runs.size());
    compact();
    return true;
}

// Labels 5, 7, 7, 5 with key 7 give runs 1, 2, 1. When the first label equals the key, a zero
// outside run is written first; no labels at all give a single zero run, a mask without positions.
ZRunLengthMask ZRunLengthMask::from_labels(const ZShortVector& labels, int16_t key)
{
    RunList runs;
    runs.reserve(static_cast<size_t>(labels.inq_count()) + 2);
    bool inside = false;
    int64_t r = 0;
    for (int j = 0; j < labels.inq_count(); ++j) {
        const bool kind = labels[j] == key;
        if (kind != inside) {
            push_run(runs, r);
            inside = kind;
            r = 0;
        } else if (r == max_run) {
            push_run(runs, max_run);
            push_run(runs, 0);
            r = 0;
        }
        ++r;
    }
    push_run(runs, r);
    ZRunLengthMask mask;
    mask.take_runs(runs.data(), runs.size());
    return mask;
}

// ---- Queries ------------------------------------------------------------------------------

bool ZRunLengthMask::is_inside(int position) const
{
    if (position < 0)
        return false;
    const int16_t* v = inq_values();
    const int n = inq_count();
    // s is the end of the runs passed so far. A zero run leaves it unchanged, so neither test can
    // succeed on such a run.
    int64_t s = 0;
    for (int j = 0; j < n; j += 2) {
        s += v[j];
        if (position < s)
            return false;
        // An odd count means that the mask ends with an outside run, which has no partner to read.
        if (j + 1 >= n)
            break;
        s += v[j + 1];
        if (position < s)
            return true;
    }
    report_beyond_coverage();
    return false;
}

void ZRunLengthMask::inq_sums(int64_t& outside, int64_t& inside) const
{
    outside = 0;
    inside = 0;
    const int16_t* v = inq_values();
    for (int j = 0; j < inq_count(); ++j)
        (j & 1 ? inside : outside) += v[j];
}

int ZRunLengthMask::inq_n_inside() const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    return clamp_to_int(inside);
}

int ZRunLengthMask::inq_n_outside() const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    return clamp_to_int(outside);
}

// Adds before clamping, so the result is INT_MAX at most even when the two clamped sums together
// would overflow an int.
int ZRunLengthMask::inq_length() const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    return clamp_to_int(outside + inside);
}

bool ZRunLengthMask::is_well_formed() const
{
    const int16_t* v = inq_values();
    int64_t total = 0;
    for (int j = 0; j < inq_count(); ++j) {
        // The upper limit 32767 needs no test, being the largest value the element type holds.
        if (v[j] < 0)
            return false;
        total += v[j];
    }
    return total <= INT_MAX;
}

// ---- Changes in place ----------------------------------------------------------------------

void ZRunLengthMask::compact()
{
    // Works in one pass over the same storage: b is the run still being merged, j the next element
    // to read and o the next to write. o stays below j, so no unread element is overwritten. Runs
    // 3, 0, 4, 2 become 7, 2.
    const int n = inq_count();
    if (n < 3)
        return;
    int16_t* v = inq_values();
    int b = v[0];
    int j = 1;
    int o = 0;
    while (j < n - 1) {
        const int d = v[j];
        // A run of the other kind ends the merging, so b is final and this run takes its place.
        if (d != 0) {
            v[o++] = static_cast<int16_t>(b);
            b = d;
            ++j;
            continue;
        }
        const int e = v[j + 1];
        j += 2;
        // The sum would not fit a run, so the zero separator is written back and merging starts
        // anew from e.
        if (b + e > max_run) {
            v[o++] = static_cast<int16_t>(b);
            v[o++] = 0;
            b = e;
        } else {
            b += e;
        }
    }
    v[o] = static_cast<int16_t>(b);
    int written = o + 1;
    // The last element is copied without a test, so a zero there stays. When the final zero run
    // before it was merged, j has already reached n and nothing is left to copy.
    if (j < n)
        v[written++] = v[j];
    shrink_to(written);
}

void ZRunLengthMask::set_inside(int position)
{
    if (position < 0)
        return;
    // The walk edits a copy, because it may insert or erase runs.
    RunList runs(inq_values(), inq_values() + inq_count());
    const size_t before = runs.size();
    set_inside_from(runs, position, 0, 0);
    if (runs.size() == before) {
        // Same layout: change the runs where they are.
        std::copy(runs.begin(), runs.end(), inq_values());
        return;
    }
    take_runs(runs.data(), runs.size());
}

void ZRunLengthMask::invert()
{
    if (inq_count() == 0)
        return;
    // Shifting each run by one index flips its parity and with it its kind: 3, 2 becomes 0, 3, 2,
    // and inverting again drops the leading zero run.
    if (inq_values()[0] != 0)
        insert(0, 1);
    else
        remove(0, 1);
}

// ---- Combinations ------------------------------------------------------------------------

ZRunLengthMask ZRunLengthMask::combine(const ZRunLengthMask& other, bool compact_to_other) const
{
    const int16_t* a = inq_values();
    const int16_t* c = other.inq_values();
    const int na = inq_count();
    const int nc = other.inq_count();
    RunList out;
    out.reserve(static_cast<size_t>(na) + static_cast<size_t>(nc));
    int64_t d = 0;
    if (na > 0 && nc > 0) {
        int ia = 0;
        int ic = 0;
        // b and cc are what remains of the current run of this mask and of other; d is the length
        // of the result run not yet written, and result_inside its kind.
        int64_t b = a[0];
        int64_t cc = c[0];
        bool result_inside = false;
        for (;;) {
            // Moves past used-up and zero runs, so the stretch f taken below is at least one
            // position long.
            while (b == 0 && ++ia < na)
                b = a[ia];
            while (cc == 0 && ++ic < nc)
                cc = c[ic];
            // The shorter mask ends the result; positions that only one of them covers are left
            // out.
            if (ia >= na || ic >= nc)
                break;
            const bool a_inside = ia & 1;
            const bool c_inside = ic & 1;
            const int64_t f = std::min(b, cc);
            b -= f;
            cc -= f;
            const bool wanted = a_inside && c_inside;
            if (compact_to_other && !c_inside) {
                // Dropped positions; an open inside run still ends here.
                if (wanted != result_inside) {
                    push_run(out, d);
                    result_inside = wanted;
                    d = 0;
                }
                continue;
            }
            if (wanted != result_inside) {
                push_run(out, d);
                result_inside = wanted;
                d = f;
            } else if (d + f > max_run) {
                push_run(out, d);
                push_run(out, 0);
                d = f;
            } else {
                d += f;
            }
        }
    }
    push_run(out, d);
    ZRunLengthMask result;
    result.take_runs(out.data(), out.size());
    // Packing can leave zero runs where dropped positions lay: 0, 4 combined along 0, 2, 1, 1
    // gives 0, 2, 0, 1, which becomes 0, 3.
    result.compact();
    return result;
}

ZRunLengthMask ZRunLengthMask::expand(const ZRunLengthMask& inner) const
{
    const int16_t* v = inq_values();
    const int n = inq_count();
    const int16_t* w = inner.inq_values();
    const int nw = inner.inq_count();
    RunList out;
    out.reserve((static_cast<size_t>(n) + static_cast<size_t>(nw)) * 2 + 2);
    // a is what remains of inner's current run. It carries over from one inside run of this mask
    // to the next, since inner counts only inside positions.
    int64_t a = nw > 0 ? w[0] : 0;
    // An empty inner is exhausted from the start, so only this mask's outside runs reach the
    // result.
    bool inner_exhausted = nw == 0;
    bool inner_inside = false;
    int next = 1;  // the next run of inner to take
    for (int j = 0; j < n; j += 2) {
        push_run(out, v[j]);
        if (j + 1 >= n)
            break;
        if (!inner_inside)
            push_run(out, 0);  // so the first piece of the split lands on an outside index
        int64_t i = v[j + 1];
        // Cuts this inside run along inner's runs. With 2, 3, 1, 2 and inner 1, 3, 1 the list
        // becomes 2, 0, 1, 2, 1, 1, 1, 0, and compact makes it 3, 2, 1, 1, 1, 0.
        while (i > 0 && !inner_exhausted) {
            if (i < a) {
                push_run(out, i);
                a -= i;
                break;
            }
            push_run(out, a);
            inner_inside = !inner_inside;
            i -= a;
            if (next < nw) {
                a = w[next++];
            } else {
                a = 0;
                inner_exhausted = true;
            }
        }
        if (out.size() % 2 == 1)
            push_run(out, 0);  // so this mask's next outside run lands on an outside index
    }
    ZRunLengthMask result;
    result.take_runs(out.data(), out.size());
    result.compact();
    return result;
}

// The result is that of starting from set_all_outside(coverage) and calling
// set_inside for every position in increasing order that is inside this mask
// or, when it is not, inside other. Here the same calls are made, but each
// one starts its walk at the pair the previous ones reached, and only the
// inside positions are visited: the work grows with the runs and the inside
// positions instead of with the coverage times the runs.
ZRunLengthMask ZRunLengthMask::united(const ZRunLengthMask& other) const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    const int64_t coverage = outside + inside;
    // Without positions of its own the mask gives back other whole, with other's coverage.
    if (coverage == 0)
        return other;
    if (other.inq_length() == 0)
        return *this;

    ZRunLengthMask start;
    start.set_all_outside(clamp_to_int(coverage));
    RunList v(start.inq_values(), start.inq_values() + start.inq_count());

    PositionWalker mine(inq_values(), inq_count());
    PositionWalker theirs(other.inq_values(), other.inq_count());
    bool reported = false;
    // The pair where the next walk starts and its first position. Both stay valid across calls
    // because set_inside_from changes no run before the pair it is given.
    size_t pair = 0;
    int64_t pair_start = 0;
    int64_t p = 0;
    while (p < coverage) {
        const int my_kind = mine.next();
        if (my_kind < 0)
            break;
        const int their_kind = theirs.next();
        const bool in = my_kind == 1 || their_kind == 1;
        // Past other's end its kind is -1 and counts as outside. The report is made only for a
        // position outside this mask, as other need not be asked about one already inside.
        if (my_kind != 1 && their_kind < 0 && !reported) {
            report_beyond_coverage();
            reported = true;
        }
        // Positions up to the next change of either kind share the answer.
        int64_t span = 1 + mine.inq_left();
        if (their_kind >= 0)
            span = std::min(span, 1 + theirs.inq_left());
        // next() has already used one position of the span, hence one less here.
        mine.skip(span - 1);
        if (their_kind >= 0)
            theirs.skip(span - 1);
        if (in) {
            for (int64_t q = p; q < p + span; ++q) {
                // Pairs that end before q can no longer stop the walk.
                while (2 * pair + 2 < v.size() && pair_start + v[2 * pair] + v[2 * pair + 1] < q) {
                    // The comparison is strict: a pair ending exactly at q must remain the start,
                    // because set_inside_from then lengthens its inside run instead of splitting
                    // the next outside run.
                    pair_start += v[2 * pair] + v[2 * pair + 1];
                    ++pair;
                }
                set_inside_from(v, q, pair, pair_start);
            }
        }
        p += span;
    }
    ZRunLengthMask result;
    result.take_runs(v.data(), v.size());
    return result;
}

// ---- Spreading packed values -----------------------------------------------------------

void ZRunLengthMask::unpack_add(const ZShortVector& src, int k, ZShortVector& dst) const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    // The products are formed in 64 bits and tested before the first write. Longer vectors are
    // accepted, and their surplus elements are not used.
    if (k < 0 || inside * k > src.inq_count() || (outside + inside) * k > dst.inq_count()) {
        Z_PROGRAM_ERROR(ZWideString("ZRunLengthMask: unpack_add with vectors too short for the mask."));
        return;
    }
    const int16_t* s = src.inq_values();
    int16_t* d = dst.inq_values();
    for_each_inside_element(inq_values(), inq_count(), k, [&](int64_t di, int64_t e) {
        d[di] = static_cast<int16_t>(static_cast<uint16_t>(d[di]) + static_cast<uint16_t>(s[e]));
    });
}

void ZRunLengthMask::unpack(const ZIntArray& src, int k, ZIntArray& dst) const
{
    int64_t outside, inside;
    inq_sums(outside, inside);
    if (k < 0 || inside * k > src.inq_count() || (outside + inside) * k > dst.inq_count()) {
        Z_PROGRAM_ERROR(ZWideString("ZRunLengthMask: unpack with arrays too short for the mask."));
        return;
    }
    const int* s = src.inq_values();
    int* d = dst.inq_values();
    for_each_inside_element(inq_values(), inq_count(), k, [&](int64_t di, int64_t e) { d[di] = s[e]; });
}

void ZRunLengthMask::unpack_add_products(const ZShortMatrixMN& m, const ZShortVector& v, int exponent, int k,
                                         ZShortVector& dst) const
{
    // add_products shifts by a fixed 12, so another exponent cannot be served.
    if (exponent != 12) {
        if (report_program_error(ZWideString(u""), "ZRunLengthMask", 670))
            program_error_break();
        return;
    }
    int64_t outside, inside;
    inq_sums(outside, inside);
    const int columns = m.inq_n_columns();
    // One matrix row is needed for each inside element, that is inside * k rows; elements of v
    // beyond the column count are ignored.
    if (k < 0 || inside * k > m.inq_n_rows() || columns > v.inq_count() ||
        (outside + inside) * k > dst.inq_count()) {
        Z_PROGRAM_ERROR(ZWideString("ZRunLengthMask: unpack_add_products with operands too small for the mask."));
        return;
    }
    const int16_t* runs = inq_values();
    const int n = inq_count();
    const int16_t* vv = v.inq_values();
    int16_t* d = dst.inq_values();
    // Frequent loop lengths get their own instance with the count fixed at compile time; any other
    // count goes to instance 0, with the same results.
    switch (columns) {
    case 1: add_products<1>(runs, n, m, vv, columns, k, d); break;
    case 2: add_products<2>(runs, n, m, vv, columns, k, d); break;
    case 4: add_products<4>(runs, n, m, vv, columns, k, d); break;
    case 8: add_products<8>(runs, n, m, vv, columns, k, d); break;
    case 12: add_products<12>(runs, n, m, vv, columns, k, d); break;
    case 16: add_products<16>(runs, n, m, vv, columns, k, d); break;
    default: add_products<0>(runs, n, m, vv, columns, k, d); break;
    }
}

// ---- Streams -------------------------------------------------------------------------------

bool ZRunLengthMask::read(ZRStream& stream)
{
    ZRunLengthMask runs;
    // Reads into a temporary, so a failure leaves this mask as it was. The call names the base
    // class because a plain read would call this method again without end.
    if (!runs.ZShortVector::read(stream) || !runs.is_well_formed())
        return false;
    *this = std::move(runs);
    return true;
}
