// Claimed bands of BandRunnerSet: every band runs once on some slot, a slot
// never runs two bands at once, and a thread stuck on its band leaves the
// others to the threads that are free.
#include "foundation/system/BandRunnerSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

TEST(BandRunnerSetTest, ClaimedBandsCoverEveryRowOnceWithOneBandPerSlotAtATime)
{
    BandRunnerSet set;
    struct Case {
        ZIntRect r;
        int bands;
        int threads;
    };
    for (const Case& c : {Case{ZIntRect(3, 5, 40, 105), 32, 8}, Case{ZIntRect(0, 0, 10, 7), 7, 3},
                          Case{ZIntRect(0, 10, 4, 13), 12, 16}, Case{ZIntRect(0, 0, 8, 64), 5, 1},
                          Case{ZIntRect(0, 0, 8, 64), 0, 4}}) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands on " << c.threads << " threads");
        std::mutex m;
        std::vector<int> rows(static_cast<size_t>(c.r.inq_height()), 0);
        std::vector<std::atomic<int>> busy(BandRunnerSet::max_bands);
        bool overlapped = false;
        int calls = 0;
        set.run_claimed_bands(c.r, c.bands, c.threads, [&](const ZIntRect& band, int slot) {
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, std::max(1, std::min(c.threads, c.bands)));
            if (busy[static_cast<size_t>(slot)].fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            {
                std::lock_guard<std::mutex> guard(m);
                ++calls;
                EXPECT_EQ(band.x0, c.r.x0);
                EXPECT_EQ(band.x1, c.r.x1);
                for (int y = band.y0; y < band.y1; ++y)
                    ++rows[static_cast<size_t>(y - c.r.y0)];
            }
            busy[static_cast<size_t>(slot)].fetch_sub(1);
        });
        EXPECT_FALSE(overlapped);
        EXPECT_EQ(calls, c.bands);
        for (size_t y = 0; y < rows.size(); ++y)
            EXPECT_EQ(rows[y], c.bands > 0 ? 1 : 0) << "row " << y;
    }
}

// A helper held up on its first band: with bands claimed, the other threads
// finish every other band meanwhile (with one fixed share of bands per
// thread the held one would keep several, and the wait below would run out).
TEST(BandRunnerSetTest, AThreadHeldOnItsBandLeavesTheRestToTheOthers)
{
    BandRunnerSet set;
    const int n = 24;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> done{0};
    std::atomic<bool> held{false};
    std::atomic<bool> others_finished_first{true};
    set.run_claimed_bands(ZIntRect(0, 0, 16, 240), n, 4, [&](const ZIntRect&, int) {
        if (std::this_thread::get_id() != caller && !held.exchange(true)) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() < n - 1 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (done.load() < n - 1)
                others_finished_first = false;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done.fetch_add(1);
    });
    EXPECT_EQ(done.load(), n);
    EXPECT_TRUE(others_finished_first.load());
}
