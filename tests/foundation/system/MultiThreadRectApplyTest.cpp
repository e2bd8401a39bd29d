#include "foundation/system/MultiThreadRectApply.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <map>
#include <vector>

namespace {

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
        QMutexLocker lock(&mutex);
        calls.push_back({band, QThread::currentThread(), a, b});
        for (int y = band.y0; y < band.y1; ++y)
            ++(*rows)[y];
        last_text = text;
    }

    // A const member with a result, as the program's band kernels may be.
    int count_rows(ZIntRect& band, int* total, int, int, int) const
    {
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
        std::vector<int> tops; // band tops, then the last bottom
    };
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

TEST(MultiThreadRectApplyTest, RunsEveryBandOnItsOwnRunner)
{
    const int workers = inq_worker_count();
    ASSERT_GE(workers, 1);
    ASSERT_LE(workers, 16);
    for (int rows : {1, 2, 3, 7, 16, 17, 100, 1001}) {
        SCOPED_TRACE(rows);
        BandRecorder rec;
        std::map<int, int> visits;
        Apply::RunnerSet runners;
        const ZIntRect r(-4, 20, 11, 20 + rows);
        const char* text = "params";
        Apply::apply(&rec, r, &visits, 42, 2.5, text, runners);

        const int n = std::min(workers, rows);
        EXPECT_EQ(Apply::inq_band_count(r), n);
        ASSERT_EQ(static_cast<int>(runners.size()), n);
        ASSERT_EQ(static_cast<int>(rec.calls.size()), n);

        // Every row exactly once, nothing outside the rectangle.
        ASSERT_EQ(static_cast<int>(visits.size()), rows);
        for (const auto& [y, count] : visits) {
            EXPECT_GE(y, r.y0);
            EXPECT_LT(y, r.y1);
            EXPECT_EQ(count, 1) << "row " << y;
        }

        // Band i ran on runner i with the formula's rows and all columns.
        std::map<QThread*, ZIntRect> band_of_thread;
        for (const BandCall& call : rec.calls) {
            EXPECT_NE(call.thread, QThread::currentThread());
            EXPECT_EQ(call.a, 42);
            EXPECT_EQ(call.b, 2.5);
            band_of_thread[call.thread] = call.band;
        }
        EXPECT_EQ(rec.last_text, text);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(band_of_thread.count(runners[i]), 1u) << "runner " << i;
            EXPECT_EQ(band_of_thread[runners[i]], Apply::inq_band(r, i, n));
            EXPECT_TRUE(runners[i]->isFinished());
        }
        Apply::delete_runners(runners);
        EXPECT_TRUE(runners.empty());
    }
}

TEST(MultiThreadRectApplyTest, ReusesRunnersWhileTheBandCountStays)
{
    const int workers = inq_worker_count();
    BandRecorder rec;
    std::map<int, int> visits;
    Apply::RunnerSet runners;

    Apply::apply(&rec, ZIntRect(0, 0, 5, 64), &visits, 0, 0.0, "", runners);
    const Apply::RunnerSet first = runners;
    ASSERT_EQ(static_cast<int>(first.size()), workers);

    // Same band count: the same threads run again, on the new bands.
    Apply::apply(&rec, ZIntRect(0, 100, 5, 200), &visits, 0, 0.0, "", runners);
    EXPECT_EQ(runners, first);
    EXPECT_EQ(static_cast<int>(visits.size()), 64 + 100);
    for (const auto& [y, count] : visits)
        EXPECT_EQ(count, 1) << "row " << y;

    // One row: one band, so the set is rebuilt with a single runner (unless
    // the machine has one worker, when the set stays).
    Apply::apply(&rec, ZIntRect(0, 300, 5, 301), &visits, 0, 0.0, "", runners);
    ASSERT_EQ(runners.size(), 1u);
    if (workers == 1) {
        EXPECT_EQ(runners, first);
    }
    EXPECT_EQ(visits[300], 1);
    Apply::delete_runners(runners);
}

TEST(MultiThreadRectApplyTest, RectangleWithoutRowsRunsNothing)
{
    BandRecorder rec;
    std::map<int, int> visits;
    Apply::RunnerSet runners;

    const ZIntRect no_rows[] = {ZIntRect(), ZIntRect(0, 5, 10, 5), ZIntRect(0, 9, 10, 2)};
    for (const ZIntRect& r : no_rows) {
        EXPECT_EQ(Apply::inq_band_count(r), 0);
        Apply::apply(&rec, r, &visits, 1, 1.0, "", runners);
        EXPECT_TRUE(runners.empty());
    }

    // An existing set is kept for the next real call.
    Apply::apply(&rec, ZIntRect(0, 0, 4, 4), &visits, 1, 1.0, "", runners);
    const Apply::RunnerSet kept = runners;
    const size_t calls = rec.calls.size();
    for (const ZIntRect& r : no_rows)
        Apply::apply(&rec, r, &visits, 1, 1.0, "", runners);
    EXPECT_EQ(runners, kept);
    EXPECT_EQ(rec.calls.size(), calls);
    Apply::delete_runners(runners);
}

TEST(MultiThreadRectApplyTest, ConstMemberWithResultRunsOnConstObject)
{
    const BandRecorder rec;
    int total = 0;
    ApplyConst::RunnerSet runners;
    ApplyConst::apply(&rec, ZIntRect(0, 0, 3, 250), &total, 0, 0, 0, runners);
    EXPECT_EQ(total, 250);
    ApplyConst::delete_runners(runners);
}
