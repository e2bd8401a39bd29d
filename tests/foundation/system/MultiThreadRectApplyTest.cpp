/*
 * Tests the templates that split a rectangle into horizontal bands and run a member function on
 * each band from several threads. The target objects record what each band call received, under a
 * mutex or in atomics, and the tests compare the records with inq_band and inq_band_count once
 * apply has returned. The band count depends on the worker count of the machine, so expected
 * totals are computed from it instead of being fixed. Tests that pass a RunnerSet can inspect its
 * helper threads; the others leave that argument out.
 */
#include "foundation/system/MultiThreadRectApply.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// One call of record as it arrived. Calls are stored in the order the threads got the lock, which
// varies from run to run, so tests must not rely on their order.
struct BandCall
{
    ZIntRect band;
    QThread* thread;
    int a;
    double b;
};

// Records every band it is run on; rows counts how often each row was visited.
class BandRecorder
{
public:
    void record(ZIntRect& band, std::map<int, int>* rows, int a, double b, const char* text)
    {
        // Bands run at the same time, and this one lock covers the call list, the caller's map and
        // last_text. A row missing from the map starts at 0, so a row visited twice shows as 2 and
        // a row outside the rectangle as an extra key.
        QMutexLocker lock(&mutex);
        calls.push_back({band, QThread::currentThread(), a, b});
        for (int y = band.y0; y < band.y1; ++y)
            ++(*rows)[y];
        last_text = text;
    }

    // A const member with a result, as the program's band kernels may be.
    int count_rows(ZIntRect& band, int* total, int, int, int) const
    {
        // The total belongs to the caller and is shared by all bands, so it is added to under the
        // lock. The mutex is mutable so that a const member can take it.
        QMutexLocker lock(&mutex);
        *total += band.y1 - band.y0;
        return band.y1 - band.y0;
    }

    mutable QMutex mutex;
    std::vector<BandCall> calls;
    const char* last_text = nullptr;
};

using Apply = MultiThreadRectApply4Params<BandRecorder, std::map<int, int>*, int, double, const char*,
                                          &BandRecorder::record>;
using ApplyConst = MultiThreadRectApply4Params<const BandRecorder, int*, int, int, int,
                                               &BandRecorder::count_rows, int>;

} // namespace

TEST(MultiThreadRectApplyTest, BandsFollowTheFormulaAndCoverEveryRowOnce)
{
    struct Case
    {
        int y0, y1, n;
        // Needs n + 1 entries, since band i is checked against tops[i] and tops[i + 1].
        std::vector<int> tops; // band tops, then the last bottom
    };
    // Band i starts at y0 + i * H / n, rounded down, where H is the height. For 5..12 in 4, H is 7
    // and the offsets are 0, 7/4 = 1, 14/4 = 3 and 21/4 = 5, giving tops 5, 6, 8 and 10. Rounding
    // applies to the offset, not to the coordinate: -7..2 in 2 splits at -7 + 9/2 = -3.
    const Case cases[] = {
        {0, 10, 3, {0, 3, 6, 10}},
        {5, 12, 4, {5, 6, 8, 10, 12}},
        {-7, 2, 2, {-7, -3, 2}},
        {0, 1, 1, {0, 1}},
        {0, 3, 3, {0, 1, 2, 3}},
        {0, 17, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},
        // i * H needs more than 32 bits here.
        {0, 2000000000, 16, {0, 125000000, 250000000, 375000000, 500000000, 625000000, 750000000,
                             875000000, 1000000000, 1125000000, 1250000000, 1375000000, 1500000000,
                             1625000000, 1750000000, 1875000000, 2000000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y0 << ".." << c.y1 << " in " << c.n);
        const ZIntRect r(3, c.y0, 9, c.y1);
        for (int i = 0; i < c.n; ++i) {
            const ZIntRect band = Apply::inq_band(r, i, c.n);
            EXPECT_EQ(band, ZIntRect(3, c.tops[i], 9, c.tops[i + 1])) << "band " << i;
        }
    }
}

TEST(MultiThreadRectApplyTest, RunsEveryBandOnceOffTheFormula)
{
    const int workers = inq_worker_count();
    ASSERT_GE(workers, 1);
    ASSERT_LE(workers, 16);
    // One set serves all the row counts below, so the helper limit checked at the end holds over
    // calls with few and with many bands.
    Apply::RunnerSet runners;
    for (int rows : {1, 2, 3, 7, 16, 17, 100, 1001}) {
        SCOPED_TRACE(rows);
        BandRecorder rec;
        std::map<int, int> visits;
        const ZIntRect r(-4, 20, 11, 20 + rows);
        const char* text = "params";
        Apply::apply(&rec, r, &visits, 42, 2.5, text, runners);

        // No band is ever empty: 3 rows on 8 workers give 3 bands, while 100 rows give 8.
        const int n = std::min(workers, rows);
        EXPECT_EQ(Apply::inq_band_count(r), n);
        ASSERT_EQ(static_cast<int>(rec.calls.size()), n);

        // Every row exactly once, nothing outside the rectangle.
        ASSERT_EQ(static_cast<int>(visits.size()), rows);
        for (const auto& [y, count] : visits) {
            EXPECT_GE(y, r.y0);
            EXPECT_LT(y, r.y1);
            EXPECT_EQ(count, 1) << "row " << y;
        }
        // The bands are the formula's, whichever thread ran them.
        std::set<std::pair<int, int>> bands;
        for (const BandCall& call : rec.calls) {
            EXPECT_EQ(call.a, 42);
            EXPECT_EQ(call.b, 2.5);
            EXPECT_EQ(call.band.x0, r.x0);
            EXPECT_EQ(call.band.x1, r.x1);
            bands.insert({call.band.y0, call.band.y1});
        }
        for (int i = 0; i < n; ++i) {
            const ZIntRect b = Apply::inq_band(r, i, n);
            EXPECT_EQ(bands.count({b.y0, b.y1}), 1u) << "band " << i;
        }
        // Compares the two addresses, not the characters: the pointer itself must arrive
        // unchanged.
        EXPECT_EQ(rec.last_text, text);
    }
    // The helper threads live on between calls and are never more than the
    // bands of a call (the caller runs bands too).
    EXPECT_LE(runners.inq_n_helpers(), workers - 1);
}

TEST(MultiThreadRectApplyTest, TenRowsInFourBands)
{
    const ZIntRect r(0, 0, 5, 10);
    // The offsets i * 10 / 4 are 0, 2, 5 and 7, so the spare rows are spread over the bands (2, 3,
    // 2, 3) and not all given to the last one.
    const int expected[][2] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
    for (int i = 0; i < 4; ++i) {
        const ZIntRect b = Apply::inq_band(r, i, 4);
        EXPECT_EQ(b.y0, expected[i][0]);
        EXPECT_EQ(b.y1, expected[i][1]);
    }
}

TEST(MultiThreadRectApplyTest, HelperThreadsAreReusedAcrossCalls)
{
    if (inq_worker_count() < 2)
        GTEST_SKIP() << "one worker: every band runs on the caller";
    BandRecorder rec;
    std::map<int, int> visits;
    Apply::RunnerSet runners;
    // 64 rows exceed the largest worker count of 16, so there is one band per worker and at least
    // one helper has to start.
    Apply::apply(&rec, ZIntRect(0, 0, 5, 64), &visits, 0, 0.0, "", runners);
    const int helpers = runners.inq_n_helpers();
    EXPECT_GE(helpers, 1);
    std::set<QThread*> threads_first;
    for (const BandCall& c : rec.calls)
        threads_first.insert(c.thread);
    // The blocks start at row 100, clear of rows 0 to 63 above, and do not overlap one another.
    // Each of the 51 calls therefore adds 64 new rows, and any count other than 1 is a fault in a
    // single call.
    for (int k = 0; k < 50; ++k)
        Apply::apply(&rec, ZIntRect(0, 100 + 64 * k, 5, 164 + 64 * k), &visits, 0, 0.0, "", runners);
    EXPECT_EQ(runners.inq_n_helpers(), helpers);
    EXPECT_EQ(static_cast<int>(visits.size()), 64 * 51);
    for (const auto& [y, count] : visits)
        EXPECT_EQ(count, 1) << "row " << y;
}

TEST(MultiThreadRectApplyTest, RectangleWithoutRowsRunsNothing)
{
    BandRecorder rec;
    std::map<int, int> visits;
    Apply::RunnerSet runners;
    // The last two have heights 0 and -7; a bottom above the top must count as no rows too.
    const ZIntRect no_rows[] = {ZIntRect(), ZIntRect(0, 5, 10, 5), ZIntRect(0, 9, 10, 2)};
    for (const ZIntRect& r : no_rows) {
        EXPECT_EQ(Apply::inq_band_count(r), 0);
        Apply::apply(&rec, r, &visits, 1, 1.0, "", runners);
    }
    EXPECT_TRUE(rec.calls.empty());
    // A call without bands must not start a thread.
    EXPECT_EQ(runners.inq_n_helpers(), 0);
}

TEST(MultiThreadRectApplyTest, ConstMemberWithResultRunsOnConstObject)
{
    const BandRecorder rec;
    int total = 0;
    ApplyConst::apply(&rec, ZIntRect(0, 0, 3, 250), &total, 0, 0, 0);
    EXPECT_EQ(total, 250);
}

namespace {

// Every form of the family over one object that sums rows and arguments.
class FormsTarget {
public:
    void none(ZIntRect& band) const { add(band, 0); }
    void two(ZIntRect& band, int a, int b) const { add(band, a + b); }
    void four_id(ZIntRect& band, int a, int b, int c, int d, int index) const
    {
        // add takes and releases the mutex itself, so it has to run before the lock below: QMutex
        // is not recursive, and calling add with the lock held would deadlock.
        add(band, a + b + c + d);
        QMutexLocker lock(&mutex);
        indices.push_back({index, band.y0});
    }
    void five(ZIntRect& band, int a, int b, int c, int d, int e) const { add(band, a + b + c + d + e); }

    // Runs once per band. One apply therefore raises rows by the height of the rectangle, but
    // extras by the argument sum times the number of bands.
    void add(const ZIntRect& band, int extra) const
    {
        QMutexLocker lock(&mutex);
        rows += band.y1 - band.y0;
        extras += extra;
    }

    mutable QMutex mutex;
    mutable int rows = 0;
    mutable int extras = 0;
    mutable std::vector<std::pair<int, int>> indices;
};

} // namespace

TEST(MultiThreadRectApplyTest, EveryFormPassesItsArguments)
{
    const ZIntRect r(0, 0, 2, 40);
    const int n = MultiThreadRectApply<const FormsTarget, &FormsTarget::none>::inq_band_count(r);
    FormsTarget t;
    MultiThreadRectApply<const FormsTarget, &FormsTarget::none>::apply(&t, r);
    EXPECT_EQ(t.rows, 40);
    EXPECT_EQ(t.extras, 0);

    MultiThreadRectApplyParams<const FormsTarget, int, int, &FormsTarget::two>::apply(&t, r, 1, 2);
    EXPECT_EQ(t.rows, 80);
    // The totals are not reset between forms: 1 + 2 in each of n bands gives 3n here, and the five
    // ones below bring it to 8n.
    EXPECT_EQ(t.extras, 3 * n);

    MultiThreadRectApply5Params<const FormsTarget, int, int, int, int, int, &FormsTarget::five>::apply(&t, r, 1, 1, 1,
                                                                                                       1, 1);
    EXPECT_EQ(t.rows, 120);
    EXPECT_EQ(t.extras, 8 * n);

    using WithId = MultiThreadRectApply4ParamsWithID<const FormsTarget, int, int, int, int, &FormsTarget::four_id>;
    // The caller passes four arguments; the band index is added by the template as the last one.
    WithId::apply(&t, r, 0, 0, 0, 1);
    ASSERT_EQ(static_cast<int>(t.indices.size()), n);
    // The band with the lowest rows has index 0, and the indices follow the
    // bands in order.
    std::sort(t.indices.begin(), t.indices.end());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(t.indices[i].first, i);
        EXPECT_EQ(t.indices[i].second, WithId::inq_band(r, i, n).y0);
    }
}

namespace {

// Counts the bands of each object that are running at the moment.
std::atomic<int> running_bands[2];
std::atomic<bool> overlapped{false};

// Its bands report whether a band of the other object is running. The id must be 0 or 1, because
// it indexes running_bands and 1 - id selects the other object.
class ExclusiveTarget {
public:
    explicit ExclusiveTarget(int id) : id(id) {}
    void band(ZIntRect& b, int* out, int, int, int) const
    {
        // Announce first, look second: if two bands overlap, at least one of them sees the other.
        // With the order reversed both could read 0 and miss it.
        running_bands[id].fetch_add(1);
        if (running_bands[1 - id].load() != 0)
            overlapped = true;
        // Enough work that two calls sharing the set would meet.
        int s = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int k = 0; k < 2000; ++k)
                s += (y * k) & 7;
        // The sum is never negative, so s + 1 is at least 1 and a 0 left in out means the band did
        // not run. Each band writes only the element of its own top row, so no lock is needed.
        out[b.y0] = s + 1;
        running_bands[id].fetch_sub(1);
    }
    int id;
};

using Exclusive = MultiThreadRectApply4Params<const ExclusiveTarget, int*, int, int, int, &ExclusiveTarget::band>;

} // namespace

TEST(MultiThreadRectApplyTest, OneSetServesOneCallAtATime)
{
    // Two threads using the same instantiation (and so the same runner set)
    // at once: the set's lock makes them take turns, and every call still
    // computes all its rows (the run also has to pass the sanitizers).
    ExclusiveTarget a(0), b(1);
    auto caller = [](const ExclusiveTarget* t, int* failures) {
        std::vector<int> out(64);
        for (int k = 0; k < 100; ++k) {
            // Cleared before each call, or values from the previous round would hide a band that
            // was skipped.
            std::fill(out.begin(), out.end(), 0);
            Exclusive::apply(t, ZIntRect(0, 0, 1, 64), out.data(), 0, 0, 0);
            const int n = Exclusive::inq_band_count(ZIntRect(0, 0, 1, 64));
            for (int i = 0; i < n; ++i)
                if (out[Exclusive::inq_band(ZIntRect(0, 0, 1, 64), i, n).y0] == 0)
                    ++*failures;
        }
    };
    // Plain ints are enough: each thread writes its own counter, and both are read only after the
    // joins.
    int failures_a = 0, failures_b = 0;
    std::thread ta(caller, &a, &failures_a);
    std::thread tb(caller, &b, &failures_b);
    ta.join();
    tb.join();
    EXPECT_EQ(failures_a, 0);
    EXPECT_EQ(failures_b, 0);
    EXPECT_FALSE(overlapped.load());
}

TEST(MultiThreadRectApplyTest, ABandsExceptionReachesTheCallerAfterAllBands)
{
    struct Thrower {
        void band(ZIntRect& b, std::atomic<int>* done, int, int, int) const
        {
            // Only the first band of a rectangle starting at row 0 throws; the others count
            // themselves, which gives the band count minus one.
            if (b.y0 == 0)
                throw std::runtime_error("band failed");
            done->fetch_add(1);
        }
    };
    Thrower t;
    std::atomic<int> done{0};
    using A = MultiThreadRectApply4Params<const Thrower, std::atomic<int>*, int, int, int, &Thrower::band>;
    const ZIntRect r(0, 0, 1, 32);
    EXPECT_THROW(A::apply(&t, r, &done, 0, 0, 0), std::runtime_error);
    EXPECT_EQ(done.load(), A::inq_band_count(r) - 1);
    // The set is usable again.
    done = 0;
    // Rows 1 to 33 have no band starting at 0, so nothing throws. The height is still 32, so the
    // band count of r applies here as well.
    A::apply(&t, ZIntRect(0, 1, 1, 33), &done, 0, 0, 0);
    EXPECT_EQ(done.load(), A::inq_band_count(r));
}
