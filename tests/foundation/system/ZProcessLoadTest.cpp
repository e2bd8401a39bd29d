// The thread count of short parallel jobs: the rule given made-up counts,
// one reading of the count shared within the hold time, and the counting of
// runnable threads in a procfs-style task folder.
#include "foundation/system/ZProcessLoad.h"
#include "platform/PlatformCores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ZProcessLoadTest, ShortJobsTakeOneHelperPerFreeCpu)
{
    struct Case {
        int wanted;
        int runnable;
        int processors;
        int threads;
    };
    for (const Case& c : {
             Case{8, 1, 8, 8},   // only the caller runs: every helper
             Case{8, 3, 8, 6},   // two other threads: five helpers
             Case{8, 8, 8, 1},   // the process fills the machine
             Case{8, 17, 8, 1},  // and more
             Case{4, 2, 8, 4},   // never more than wanted
             Case{8, 0, 8, 8},   // count unknown: as before
             Case{8, -1, 8, 8},
             Case{1, 1, 8, 1},   // one thread asked for
             Case{0, 1, 8, 1},
             Case{16, 1, 1, 1},  // one CPU
         }) {
        SCOPED_TRACE(testing::Message() << c.wanted << " wanted, " << c.runnable << " runnable on "
                                        << c.processors);
        EXPECT_EQ(ZProcessLoad::short_job_threads(c.wanted, c.runnable, c.processors), c.threads);
    }
}

TEST(ZProcessLoadTest, OneReadingServesTheHoldTime)
{
    int64_t now = 1'000;
    int readings = 0;
    int runnable = 9;
    ZProcessLoad load([&] { ++readings; return runnable; }, 8, [&] { return now; }, 100);

    EXPECT_EQ(load.inq_short_job_threads(8), 1);
    runnable = 1;
    now += 99;
    EXPECT_EQ(load.inq_short_job_threads(8), 1) << "still the first reading";
    EXPECT_EQ(readings, 1);
    now += 1;
    EXPECT_EQ(load.inq_short_job_threads(8), 8) << "read again once the hold time is over";
    EXPECT_EQ(readings, 2);
    // A single thread is asked for without a reading.
    now += 1'000;
    EXPECT_EQ(load.inq_short_job_threads(1), 1);
    EXPECT_EQ(readings, 2);
    // A clock that steps back reads again rather than trusting the reading.
    now = 0;
    runnable = 5;
    EXPECT_EQ(load.inq_short_job_threads(8), 4);
    EXPECT_EQ(readings, 3);
}

TEST(ZProcessLoadTest, ManyThreadsAskingAtOnceGetAValidCount)
{
    std::atomic<int> readings{0};
    // A clock that stands still: the one reading never goes stale, however
    // long the threads take on a busy machine.
    ZProcessLoad load([&] { ++readings; return 3; }, 8, [] { return int64_t(5'000'000'000); }, 1'000'000'000);
    std::vector<std::thread> threads;
    std::atomic<bool> wrong{false};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (load.inq_short_job_threads(8) != 6)
                    wrong = true;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_GE(readings.load(), 1);
    EXPECT_LE(readings.load(), 8) << "readings are shared, not taken per call";
}

void write_stat(const QString& folder, const QString& tid, const QByteArray& line)
{
    ASSERT_TRUE(QDir(folder).mkpath(tid));
    QFile f(folder + "/" + tid + "/stat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(line);
}

TEST(ZProcessLoadTest, CountsTheTasksInStateR)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    write_stat(folder, "100", "100 (orvenna) R 1 100 100 0 -1 4194560 0 0\n");
    write_stat(folder, "101", "101 (band runner) S 1 100 100 0 -1\n");
    // A name with a space, a parenthesis and a letter R in it.
    write_stat(folder, "102", "102 (a) R (x) S 1 100 100 0 -1\n");
    write_stat(folder, "103", "103 (worker) R 1 100\n");
    write_stat(folder, "104", "104 (io) D 1 100\n");
    write_stat(folder, "105", "");           // a thread that ended while read
    write_stat(folder, "106", "106 (cut");   // cut short
    ASSERT_TRUE(QDir(folder).mkpath("notes")); // not a thread
    EXPECT_EQ(platform::count_runnable_tasks(folder.toStdString()), 2);
    EXPECT_EQ(platform::count_runnable_tasks(folder.toStdString() + "/missing"), 0);
}

TEST(ZProcessLoadTest, ThisProcessCountsItsSpinningThreads)
{
    // The asking thread runs; spinning threads add themselves (each may be
    // waiting for a CPU, which still counts).
    const int alone = platform::runnable_thread_count();
    EXPECT_GE(alone, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back([&] {
            ++started;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    while (started.load() < 3)
        std::this_thread::yield();
    const int busy = platform::runnable_thread_count();
    stop = true;
    for (std::thread& t : spinners)
        t.join();
    EXPECT_GE(busy, 4);
}

} // namespace
