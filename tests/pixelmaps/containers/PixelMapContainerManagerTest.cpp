// PixelMapContainerManager: the byte count, paging under a memory limit in
// least-recently-used order, the allocator's way in (also from a thread that
// already holds the manager), and containers locked from several threads
// while page-outs run.
#include "tests/pixelmaps/support/PixelMapContainerTestSupport.h"
#include "tests/pixelmaps/support/PixelMapTestSupport.h"

#include "foundation/memory/ZAllocator.h"
#include "foundation/errors/ZException.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerManager.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace pixel_map_container_test;
using pixel_map_test::fill_noise;
using pixel_map_test::same_pixels;

namespace {

class PixelMapContainerManagerTest : public ContainerFixture {};

using Containers = std::vector<std::unique_ptr<PixelMapContainer>>;

Containers make_containers(int n, int width, int height, int type)
{
    Containers all;
    for (int i = 0; i < n; ++i)
        all.emplace_back(new PixelMapContainer(width, height, type));
    return all;
}

void touch(PixelMapContainer& c)
{
    c.lock();
    c.unlock();
}

std::vector<bool> in_memory(const Containers& all)
{
    std::vector<bool> result;
    for (const auto& c : all)
        result.push_back(c->is_in_memory());
    return result;
}

TEST_F(PixelMapContainerManagerTest, MemoryLimitSettings)
{
    manager().set_memory_limit(1);
    EXPECT_EQ(manager().inq_memory_limit(), 1250000000);
    manager().set_memory_limit(0);
    EXPECT_EQ(manager().inq_memory_limit(), 2000000000);
    manager().set_memory_limit_bytes(12345);
    EXPECT_EQ(manager().inq_memory_limit(), 12345);
}

TEST_F(PixelMapContainerManagerTest, RegistrationCountsTheContainerObject)
{
    {
        PixelMapContainer a(10, 10, grey8);
        PixelMapContainer b(10, 10, grey8);
        EXPECT_EQ(manager().inq_container_count(), baseline_count + 2);
        EXPECT_EQ(manager().inq_total_bytes(), baseline_total + 2 * container_bytes);
        touch(a);
        EXPECT_EQ(manager().inq_total_bytes(), baseline_total + 2 * container_bytes + map_bytes(10, 10, grey8));
    }
    // The fixture checks that both are uncounted again.
}

TEST_F(PixelMapContainerManagerTest, FourMapsFitAndTheFifthPagesOutTheLeastRecentlyLocked)
{
    // The arrangement of the default limit (2,000,000,000 bytes, maps of
    // 400,000,000 pixel bytes), scaled down.
    const int w = 100, h = 100;
    const int64_t one = map_bytes(w, h, bgra8);
    Containers all = make_containers(5, w, h, bgra8);
    set_limit_for_maps(5, 4 * one);

    for (int i = 0; i < 4; ++i)
        touch(*all[i]);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, true, true, true, false}));

    touch(*all[4]);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{false, true, true, true, true}));
    EXPECT_TRUE(all[0]->is_paged_out());
    EXPECT_LE(manager().inq_total_bytes(), manager().inq_memory_limit());

    // The first one comes back and the next least recent goes.
    touch(*all[0]);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, false, true, true, true}));
    // Locking one that is in memory only refreshes its stamp: 2 was the
    // least recent, now 3 is.
    touch(*all[2]);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, false, true, true, true}));
    touch(*all[1]);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(manager().inq_total_bytes(), baseline_total + 5 * container_bytes + 4 * one);
}

TEST_F(PixelMapContainerManagerTest, PageOutFollowsTheOrderOfTheLastLocks)
{
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}};
    for (const auto& order : orders) {
        Containers all = make_containers(4, 16, 16, grey8);
        for (int i : order)
            touch(*all[i]);
        std::vector<int> paged;
        for (int step = 0; step < 4; ++step) {
            std::vector<bool> before = in_memory(all);
            const std::size_t bytes = manager().swap_out_least_recent();
            EXPECT_EQ(bytes, static_cast<std::size_t>(map_bytes(16, 16, grey8)));
            for (int i = 0; i < 4; ++i)
                if (before[i] && !all[i]->is_in_memory())
                    paged.push_back(i);
        }
        EXPECT_EQ(paged, order);
        EXPECT_EQ(manager().swap_out_least_recent(), 0u);
    }
}

TEST_F(PixelMapContainerManagerTest, WhenEveryMapIsLockedTheTotalMayPassTheLimit)
{
    Containers all = make_containers(3, 50, 50, bgra8);
    set_limit_for_maps(3, map_bytes(50, 50, bgra8));
    for (auto& c : all)
        c->lock();
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, true, true}));
    EXPECT_GT(manager().inq_total_bytes(), manager().inq_memory_limit());
    EXPECT_EQ(manager().swap_out_least_recent(), 0u);
    EXPECT_EQ(pages.count(), 0);
    for (auto& c : all)
        c->unlock();
    // Shrinking never pages out; the next growth does, down to the limit.
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, true, true}));
    PixelMapContainer extra(1, 1, grey8);
    touch(extra);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(extra.is_in_memory());
}

TEST_F(PixelMapContainerManagerTest, LimitIsCheckedOnlyWhenTheCountGrows)
{
    Containers all = make_containers(3, 20, 20, grey16);
    for (auto& c : all)
        touch(*c);
    manager().set_memory_limit_bytes(baseline_total);
    all[1]->release();
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, false, true}));

    // make_room pages out as needed without counting the bytes itself.
    set_limit_for_maps(3, 2 * map_bytes(20, 20, grey16));
    const int64_t total = manager().inq_total_bytes();
    manager().make_room(map_bytes(20, 20, grey16));
    EXPECT_EQ(in_memory(all), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(manager().inq_total_bytes(), total - map_bytes(20, 20, grey16));
}

TEST_F(PixelMapContainerManagerTest, AdoptingABigMapMakesRoomAtRegistration)
{
    Containers all = make_containers(2, 30, 30, bgra8);
    touch(*all[0]);
    touch(*all[1]);
    set_limit_for_maps(3, 2 * map_bytes(30, 30, bgra8));
    PixelMapContainer adopting(new ZGeneralPixelMap(30, 30, bgra8), true);
    // The new container is not the one that makes room for itself.
    EXPECT_EQ(in_memory(all), (std::vector<bool>{false, true}));
    EXPECT_TRUE(adopting.is_in_memory());
}

// A heap that refuses requests of at least refuse_from bytes a given number
// of times.
struct RefusingHeap {
    std::size_t refuse_from = 0;
    std::atomic<int> refusals_left{0};

    static void* allocate(void* context, std::size_t size, std::size_t)
    {
        auto* heap = static_cast<RefusingHeap*>(context);
        if (size >= heap->refuse_from && heap->refusals_left.load() > 0) {
            --heap->refusals_left;
            return nullptr;
        }
        return std::malloc(size);
    }
    static void release(void*, void* block) { std::free(block); }
};

TEST_F(PixelMapContainerManagerTest, AllocatorRecoversByPagingOutTheLeastRecent)
{
    Containers all = make_containers(2, 40, 40, bgra8);
    touch(*all[1]);
    touch(*all[0]);
    RefusingHeap heap;
    heap.refuse_from = 1 << 20;
    heap.refusals_left = 1;
    ZAllocator allocator(&RefusingHeap::allocate, &RefusingHeap::release, &heap, &manager());

    void* block = allocator.allocate(1 << 20);
    ASSERT_NE(block, nullptr);
    allocator.discard_reserve();
    RefusingHeap::release(nullptr, block);
    EXPECT_EQ(in_memory(all), (std::vector<bool>{true, false}));

    // With everything locked nothing can be given back.
    all[0]->lock();
    heap.refusals_left = 1000;
    try {
        allocator.allocate(1 << 20);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), z_out_of_memory_text);
        EXPECT_EQ(e.inq_code(), 0);
    }
    allocator.discard_reserve();
    all[0]->unlock();
}

TEST_F(PixelMapContainerManagerTest, AllocatorCallFromTheThreadHoldingTheManagerGoesThrough)
{
    Containers all = make_containers(2, 40, 40, grey8);
    touch(*all[0]);
    touch(*all[1]);
    // The thread is inside a state change of the manager when its allocation
    // fails: the call must not wait for itself.
    std::size_t bytes = 0;
    {
        std::lock_guard<std::recursive_timed_mutex> held(PixelMapContainerManagerTestAccess::mutex(manager()));
        bytes = manager().swap_out_least_recent();
    }
    EXPECT_EQ(bytes, static_cast<std::size_t>(map_bytes(40, 40, grey8)));
    EXPECT_EQ(in_memory(all), (std::vector<bool>{false, true}));
}

TEST_F(PixelMapContainerManagerTest, AllocatorCallGivesUpWhileAnotherThreadHoldsTheManager)
{
    Containers all = make_containers(1, 40, 40, grey8);
    touch(*all[0]);
    const auto saved_wait = PixelMapContainerManagerTestAccess::busy_wait(manager());
    PixelMapContainerManagerTestAccess::set_busy_wait(manager(), std::chrono::milliseconds(50));

    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_timed_mutex> held(PixelMapContainerManagerTestAccess::mutex(manager()));
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t bytes = manager().swap_out_least_recent();
    const auto waited = std::chrono::steady_clock::now() - start;
    release = true;
    holder.join();
    PixelMapContainerManagerTestAccess::set_busy_wait(manager(), saved_wait);

    // It gave up (nothing paged out) after waiting its own time at least; a
    // call that waited for the holder would never return, as the holder lets
    // go only after it.
    EXPECT_EQ(bytes, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_TRUE(all[0]->is_in_memory());
    // Free again: the same call pages out.
    EXPECT_NE(manager().swap_out_least_recent(), 0u);
}

// Containers locked and unlocked from several threads under a small limit,
// with another thread paging out all the time: every lock must see its own
// pixels, whether they stayed in memory or went out and came back.
TEST_F(PixelMapContainerManagerTest, ConcurrentLocksWithPageOutsKeepThePixels)
{
    const int w = 96, h = 64;
    const int n_shared = 4, n_threads = 4;
    Containers shared = make_containers(n_shared, w, h, bgra8);
    Containers own = make_containers(n_threads, w, h, bgra8);
    std::vector<std::unique_ptr<ZGeneralPixelMap>> expected;
    for (int i = 0; i < n_shared; ++i) {
        ZGeneralPixelMap* m = shared[i]->lock();
        fill_noise(*m, 500u + i);
        expected.emplace_back(new ZGeneralPixelMap(*m));
        shared[i]->unlock();
    }
    for (auto& c : own) {
        std::memset(c->lock()->inq_data(), 0, static_cast<size_t>(w) * h * 4);
        c->unlock();
    }
    set_limit_for_maps(n_shared + n_threads, 3 * map_bytes(w, h, bgra8));

    std::atomic<int> failures{0};
    std::atomic<int> exceptions{0};
    std::atomic<bool> stop{false};
    std::atomic<long> page_outs{0};

    std::thread pager([&] {
        while (!stop) {
            try {
                if (manager().swap_out_least_recent() != 0)
                    ++page_outs;
            } catch (...) {
                ++exceptions;
            }
            std::this_thread::yield();
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::thread> workers;
    for (int t = 0; t < n_threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 gen(77u + t);
            uint8_t own_value = 0;
            PixelMapContainerWrapper window;
            // On a busy machine the workers can finish before the pager first runs: keep
            // going (within a deadline) until at least one page-out has raced with them.
            for (int iteration = 0;
                 iteration < 300 || (page_outs.load() == 0 && std::chrono::steady_clock::now() < deadline);
                 ++iteration) {
                try {
                    const unsigned pick = gen() % 4;
                    if (pick == 0) {
                        PixelMapContainer& c = *own[t];
                        ZGeneralPixelMap* m = c.lock_without_refresh();
                        const uint8_t* data = m->inq_data();
                        for (int k = 0; k < w * h * 4; ++k)
                            if (data[k] != own_value) {
                                ++failures;
                                break;
                            }
                        own_value = static_cast<uint8_t>(iteration + 1);
                        std::memset(m->inq_data(), own_value, static_cast<size_t>(w) * h * 4);
                        c.unlock();
                    } else if (pick == 1) {
                        const int i = static_cast<int>(gen() % n_shared);
                        window.set_area(shared[i].get(), ZIntRect(8, 4, 40, 36));
                        ZGeneralPixelMap* view = window.lock();
                        for (int y = 0; y < 32; ++y)
                            if (std::memcmp(view->inq_row(y), expected[i]->inq_row(y + 4) + 8 * 4, 32 * 4) != 0) {
                                ++failures;
                                break;
                            }
                        window.unlock();
                    } else {
                        const int i = static_cast<int>(gen() % n_shared);
                        ZGeneralPixelMap* m = shared[i]->lock();
                        if (!same_pixels(*m, *expected[i]))
                            ++failures;
                        shared[i]->unlock();
                    }
                } catch (...) {
                    ++exceptions;
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    stop = true;
    pager.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(exceptions.load(), 0);
    EXPECT_GT(page_outs.load(), 0);
    for (int i = 0; i < n_shared; ++i) {
        EXPECT_TRUE(shared[i]->is_unlocked());
        EXPECT_TRUE(same_pixels(*shared[i]->lock(), *expected[i]));
        shared[i]->unlock();
    }
    for (auto& c : own)
        EXPECT_TRUE(c->is_unlocked());
}

#ifndef ORVENNA_SANITIZE

// Size of the process's address space in bytes, from /proc.
long long address_space_bytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmSize:", 7) == 0)
            kib = std::atoll(line + 7);
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

// Runs in a child process: a real heap that runs dry while a lock allocates
// its map, inside the manager's mutex. The allocator must be able to page
// out another container from that very thread and go on.
[[noreturn]] void lock_more_maps_than_the_address_space_holds()
{
    QTemporaryDir pages;
    qputenv("TMPDIR", pages.path().toUtf8());
    manager().set_memory_limit(0);
    const int n = 12;
    const int w = 1024, h = 2048;  // 8 MB each
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    Containers all = make_containers(n, w, h, bgra8);

    const long long used = address_space_bytes();
    if (used < 0)
        std::_Exit(10);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(used + 48ll * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(11);

    try {
        for (int i = 0; i < n; ++i) {
            std::memset(all[i]->lock()->inq_data(), i + 1, bytes);
            all[i]->unlock();
        }
        int paged = 0;
        for (auto& c : all)
            if (c->is_paged_out())
                ++paged;
        if (paged == 0)
            std::_Exit(12);
        for (int i = 0; i < n; ++i) {
            const uint8_t* data = all[i]->lock()->inq_data();
            for (size_t k = 0; k < bytes; k += 4093)
                if (data[k] != i + 1)
                    std::_Exit(13);
            all[i]->unlock();
        }
    } catch (...) {
        std::_Exit(14);
    }
    all.clear();
    std::_Exit(pages.isValid() && QDir(pages.path()).isEmpty() ? 0 : 15);
}

TEST(PixelMapContainerManagerDeathTest, HeapRunningDryInsideALockPagesOutAndGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lock_more_maps_than_the_address_space_holds(), ::testing::ExitedWithCode(0), "");
}

#endif // ORVENNA_SANITIZE

} // namespace
