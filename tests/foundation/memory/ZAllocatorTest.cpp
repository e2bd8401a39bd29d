// The allocator's recovery from a refusing heap, exercised with a heap that
// refuses on demand and release hooks that count what they are asked to do.
#include "foundation/memory/ZAllocator.h"
#include "foundation/errors/ZException.h"
#include "foundation/memory/ZMemoryReleaseHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compared character by character with what the thrown exception carries; the two adjacent
// literals join into one string, so the space before the closing quote of the first one counts.
const char* const expected_out_of_memory_text
    = "Out of memory: the images you are working with are too large.  If you are saving an "
      "image, try exporting at half or quarter size.";

// A C heap that refuses requests of at least refuse_from bytes while
// refusals_left is above 0 (always when it is negative), and keeps track of
// its live blocks so that leaks and double releases show.
struct FakeHeap
{
    // A request is refused only when it reaches this size and refusals_left is not 0, so the
    // defaults serve everything. Tests set it to big (1048576), which lets the 26384-byte reserve
    // and small requests through while the big one fails.
    std::size_t refuse_from = std::numeric_limits<std::size_t>::max();
    int refusals_left = 0;
    // C leaves it open whether malloc(0) yields null or a unique block; setting this makes the
    // heap take the null side.
    bool null_for_zero = false;

    // Held by all four functions below, because the racing tests enter allocate from several
    // threads at once.
    std::mutex mutex;
    std::set<void*> live;
    // Sizes of all requests in order, the refused ones included, so the number of attempts can be
    // counted.
    std::vector<std::size_t> requests;
    int refused = 0;
    int double_releases = 0;

    // Static with an untyped context so that its address fits a plain function pointer; the
    // fixture passes the FakeHeap itself as the context.
    static void* allocate(void* context, std::size_t size, std::size_t alignment)
    {
        auto* heap = static_cast<FakeHeap*>(context);
        std::lock_guard<std::mutex> guard(heap->mutex);
        heap->requests.push_back(size);
        if (size >= heap->refuse_from && heap->refusals_left != 0) {
            // Only a positive count runs down: 1 refuses once and then serves, while -1 stays -1
            // and refuses for as long as the test leaves it.
            if (heap->refusals_left > 0)
                --heap->refusals_left;
            ++heap->refused;
            return nullptr;
        }
        // Comes after the refusal check and leaves the refused count alone: a null for zero bytes
        // is a legal answer, not exhaustion.
        if (size == 0 && heap->null_for_zero)
            return nullptr;
        void* block = nullptr;
        // Alignment 0 asks for nothing special and goes to malloc. Otherwise posix_memalign wants
        // a power of two that is a multiple of the pointer size, so a small value such as 4 is
        // raised to 8 on a 64-bit platform. Blocks from both calls may go to std::free.
        if (alignment == 0)
            block = std::malloc(size);
        else if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment,
                                size)
                 != 0)
            block = nullptr;
        // Null never enters the set, so live holds real blocks only.
        if (block)
            heap->live.insert(block);
        return block;
    }

    static void release(void* context, void* block)
    {
        auto* heap = static_cast<FakeHeap*>(context);
        std::lock_guard<std::mutex> guard(heap->mutex);
        // erase answers 0 for an address that is not live, which covers a second release and also
        // a null block. The lock spans erase and free, so no other thread can register a recycled
        // address before its old entry is gone.
        if (heap->live.erase(block) == 0)
            ++heap->double_releases;
        std::free(block);
    }

    // Counts the allocator's reserve too, since it comes from the same heap: two blocks in use
    // plus the reserve give 3.
    std::size_t live_count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return live.size();
    }

    int count_requests(std::size_t size)
    {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (std::size_t r : requests)
            n += r == size ? 1 : 0;
        return n;
    }
};

// Release hooks that page out `pixel_maps` maps, one per call, and count the
// calls; on_swap runs inside swap_out_least_recent before it answers.
struct FakeHooks final : ZMemoryReleaseHooks
{
    // A plain int, unlike the counters below: it is changed inside swap_out_least_recent and
    // relies on those calls not overlapping, which inside and overlaps check.
    int pixel_maps = 0;
    // 0 tells the allocator that nothing more can be released, which ends in the out-of-memory
    // exception; any other value makes it try the heap again.
    std::size_t further_result = 0;
    std::function<void()> on_swap;

    std::atomic<int> swaps{0};
    std::atomic<int> idles{0};
    std::atomic<int> furthers{0};
    // Number of swap_out_least_recent calls running at this moment; above 1 means that paging out
    // was not serialised.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Counts the page-outs that began while the allocator still held its reserve. It stays 0 when
    // no allocator is set, as in the tests of the global operators.
    std::atomic<int> reserve_present_at_swap{0};
    ZAllocator* allocator = nullptr;

    std::size_t swap_out_least_recent() override
    {
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is still in here.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        ++swaps;
        if (allocator && allocator->has_reserve())
            ++reserve_present_at_swap;
        // Lowers inside again on every way out, including an exception thrown by on_swap. Without
        // it, the next call after a throwing one would be counted as an overlap.
        struct Leave
        {
            std::atomic<int>& inside;
            ~Leave() { --inside; }
        } leave{inside};
        if (on_swap)
            on_swap();
        // One map is used up per successful call, so n maps let n calls answer non-zero and the
        // next one answers 0.
        if (pixel_maps > 0) {
            --pixel_maps;
            return 1000 + 36;
        }
        return 0;
    }
    void release_idle_memory() override { ++idles; }
    std::size_t release_further() override
    {
        ++furthers;
        return further_result;
    }
};

// Wires an allocator to the fake heap and hooks. A test sets up refusals and hook answers first,
// then allocates, and must give each block back through release, because TearDown checks the
// heap's books after every test.
class ZAllocatorTest : public ::testing::Test
{
protected:
    static constexpr std::size_t big = 1 << 20;

    FakeHeap heap;
    FakeHooks hooks;
    // Declared after heap and hooks because it is given their addresses; members are destroyed in
    // reverse order, so it also goes before them.
    ZAllocator allocator{&FakeHeap::allocate, &FakeHeap::release, &heap, &hooks};

    ZAllocatorTest() { hooks.allocator = &allocator; }

    void TearDown() override
    {
        // The reserve is a live block like the others and would be reported as a leak if it were
        // not handed back first.
        allocator.discard_reserve();
        EXPECT_EQ(heap.live_count(), 0u) << "blocks leaked";
        EXPECT_EQ(heap.double_releases, 0);
    }

    // Goes through the fake heap rather than straight to std::free, so that the block leaves the
    // live set.
    void release(void* block) { FakeHeap::release(&heap, block); }

    // Passes only if allocate throws a ZException with the expected text and code 0. If a block
    // comes back instead, it is released before the failure is recorded, so that TearDown does not
    // add a leak report.
    void expect_out_of_memory(std::size_t size)
    {
        try {
            void* block = allocator.allocate(size);
            release(block);
            ADD_FAILURE() << "allocation of " << size << " bytes did not throw";
        } catch (const ZException& e) {
            EXPECT_STREQ(e.inq_text(), expected_out_of_memory_text);
            EXPECT_EQ(e.inq_code(), 0);
        }
    }
};

TEST_F(ZAllocatorTest, FirstAllocationCreatesTheReserveBeforeServing)
{
    EXPECT_FALSE(allocator.has_reserve());
    void* block = allocator.allocate(40);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allocator.has_reserve());
    // An assertion that stops the test, since the next two lines index into the vector.
    ASSERT_EQ(heap.requests.size(), 2u);
    EXPECT_EQ(heap.requests[0], 26384u);
    EXPECT_EQ(heap.requests[1], 40u);

    // Later calls find the reserve and only ask for the block.
    void* second = allocator.allocate(8);
    EXPECT_EQ(heap.requests.size(), 3u);
    EXPECT_EQ(heap.live_count(), 3u);
    release(block);
    release(second);
}

TEST_F(ZAllocatorTest, RefusedOnceServedAfterOnePageOut)
{
    heap.refuse_from = big;
    heap.refusals_left = 1;
    hooks.pixel_maps = 5;

    auto* block = static_cast<unsigned char*>(allocator.allocate(big));
    ASSERT_NE(block, nullptr);
    // Writes to all of the 1048576 bytes, so the block has to be usable over its full size.
    std::memset(block, 0xAB, big);
    EXPECT_EQ(hooks.swaps, 1);
    EXPECT_EQ(hooks.reserve_present_at_swap, 0) << "reserve must be released before paging out";
    // The page-out answered non-zero, so the later and costlier steps must not have been asked.
    EXPECT_EQ(hooks.idles, 0);
    EXPECT_EQ(hooks.furthers, 0);
    EXPECT_TRUE(allocator.has_reserve());
    EXPECT_TRUE(allocator.is_recovery_lock_free());
    // Reserve at start, reserve again after the page-out.
    EXPECT_EQ(heap.count_requests(ZAllocator::reserve_size), 2);
    release(block);
}

TEST_F(ZAllocatorTest, NothingLeftToReleaseThrowsOutOfMemory)
{
    heap.refuse_from = big;
    heap.refusals_left = -1;
    hooks.pixel_maps = 3;

    // Attempts one to three are refused and page out one map each (3, 2, 1). The fourth refusal
    // finds no map, release_idle_memory is called, release_further answers 0, and the exception is
    // thrown: four requests, four page-outs.
    expect_out_of_memory(big);
    // One map per attempt, then the fruitless fourth asks the further steps.
    EXPECT_EQ(hooks.swaps, 4);
    EXPECT_EQ(hooks.idles, 1);
    EXPECT_EQ(hooks.furthers, 1);
    EXPECT_EQ(heap.count_requests(big), 4);
    EXPECT_TRUE(allocator.is_recovery_lock_free());
    EXPECT_FALSE(allocator.has_reserve()) << "the reserve is re-created by the next call";

    void* block = allocator.allocate(16);
    EXPECT_TRUE(allocator.has_reserve());
    release(block);
}

TEST_F(ZAllocatorTest, ReleaseFurtherReportingMemoryMakesItRetry)
{
    heap.refuse_from = big;
    heap.refusals_left = 1;
    // With no pixel maps the single page-out answers 0, so only this non-zero answer can lead to
    // the second request, which the heap then serves.
    hooks.further_result = 4096;

    void* block = allocator.allocate(big);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hooks.swaps, 1);
    EXPECT_EQ(hooks.idles, 1);
    EXPECT_EQ(hooks.furthers, 1);
    EXPECT_TRUE(allocator.has_reserve());
    release(block);
}

TEST_F(ZAllocatorTest, ExceptionFromPagingOutPassesThroughWithLockReleased)
{
    // Static so that the captureless lambda can name it and its address stays valid in the
    // handler.
    static const char disk_full[] = "out of disk space";
    heap.refuse_from = big;
    heap.refusals_left = -1;
    hooks.on_swap = [] { throw ZException(disk_full, 0); };

    try {
        allocator.allocate(big);
        ADD_FAILURE() << "did not throw";
    } catch (const ZException& e) {
        // EXPECT_EQ on C strings compares addresses, so the very exception text thrown by the hook
        // must arrive, not an equal one.
        EXPECT_EQ(e.inq_text(), disk_full);
    }
    EXPECT_TRUE(allocator.is_recovery_lock_free());

    // The allocator is usable afterwards and builds its reserve again.
    heap.refusals_left = 0;
    void* block = allocator.allocate(big);
    EXPECT_TRUE(allocator.has_reserve());
    release(block);
}

TEST_F(ZAllocatorTest, NestedFailureInsidePagingOutThrowsAtOnce)
{
    heap.refuse_from = big;
    heap.refusals_left = -1;
    // One map stays available, so the nested exception cannot be explained by having nothing left
    // to page out.
    hooks.pixel_maps = 1;
    int nested_out_of_memory = 0;
    bool reserve_back_inside = true;
    hooks.on_swap = [&] {
        // Small requests of the paging-out step are served from the memory
        // the reserve gave back, not turned into a new reserve.
        void* small = allocator.allocate(64);
        reserve_back_inside = allocator.has_reserve();
        release(small);
        try {
            allocator.allocate(big);
        } catch (const ZException& e) {
            if (std::string(e.inq_text()) == expected_out_of_memory_text)
                ++nested_out_of_memory;
            // Rethrown so that it leaves through swap_out_least_recent and the outer allocate,
            // where expect_out_of_memory catches it.
            throw;
        }
    };

    // Run on another thread so that a deadlock fails the test instead of
    // hanging the whole run.
    auto outcome = std::async(std::launch::async, [&] { expect_out_of_memory(big); });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "nested failure deadlocked";
        // Returning is no way out: the destructor of a future from std::async waits for its
        // thread, so a deadlocked one would hang the test here.
        std::abort();
    }
    outcome.get();
    EXPECT_EQ(nested_out_of_memory, 1);
    EXPECT_FALSE(reserve_back_inside);
    // Still 1 after two refused big requests, which shows that the nested one threw without
    // starting a page-out of its own.
    EXPECT_EQ(hooks.swaps, 1);
    EXPECT_TRUE(allocator.is_recovery_lock_free());
}

TEST_F(ZAllocatorTest, ZeroBytesGiveDistinctBlocks)
{
    // The second pass makes the heap answer null for size 0; the allocator must still come up with
    // two different non-null blocks.
    for (bool null_for_zero : {false, true}) {
        heap.null_for_zero = null_for_zero;
        void* a = allocator.allocate(0);
        void* b = allocator.allocate(0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(hooks.swaps, 0) << "a zero-byte request is no exhaustion";
        release(a);
        release(b);
    }
}

TEST_F(ZAllocatorTest, AlignedRequestsAreAlignedAlsoAfterRecovery)
{
    heap.refuse_from = big;
    heap.refusals_left = 1;
    hooks.pixel_maps = 1;
    // The first request is refused, so the block comes from the repeated one, which has to carry
    // the alignment of 256 along.
    void* block = allocator.allocate(big, 256);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 256, 0u);
    EXPECT_EQ(hooks.swaps, 1);
    release(block);
}

TEST_F(ZAllocatorTest, ThreadsRacingForTheReserveKeepExactlyOne)
{
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    // Sized before the threads start, so each writes its own element and nothing is reallocated
    // under them.
    std::vector<void*> blocks(threads, nullptr);
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ++ready;
            // Spins until all 8 threads have arrived, so that their first allocations, which find
            // no reserve, fall together.
            while (ready < threads) {
            }
            blocks[i] = allocator.allocate(32);
        });
    for (auto& t : pool)
        t.join();
    EXPECT_TRUE(allocator.has_reserve());
    // Every block served plus one reserve; losers gave theirs back.
    EXPECT_EQ(heap.live_count(), static_cast<std::size_t>(threads) + 1);
    for (void* b : blocks)
        release(b);
}

TEST_F(ZAllocatorTest, ConcurrentFailuresRecoverOneAtATime)
{
    constexpr int threads = 6;
    heap.refuse_from = big;
    heap.refusals_left = threads * 2;
    // Far more maps than the 12 refusals can use up, so no thread runs into out of memory; an
    // exception leaving a std::thread would end the process.
    hooks.pixel_maps = 1000;
    // The pause holds each page-out open long enough for other refused threads to run into it.
    hooks.on_swap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

    std::vector<std::thread> pool;
    std::vector<void*> blocks(threads, nullptr);
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] { blocks[i] = allocator.allocate(big); });
    for (auto& t : pool)
        t.join();
    for (void* b : blocks) {
        EXPECT_NE(b, nullptr);
        release(b);
    }
    EXPECT_EQ(hooks.overlaps, 0) << "two threads paged out at the same time";
    // Only a lower bound, because the number of page-outs that 12 refusals lead to depends on
    // timing.
    EXPECT_GE(hooks.swaps, 1);
    EXPECT_TRUE(allocator.has_reserve());
    EXPECT_TRUE(allocator.is_recovery_lock_free());
}

TEST(ZMemoryReleaseHooksTest, InstalledHooksReplaceTheBuiltInOnes)
{
    ZMemoryReleaseHooks& built_in = inq_memory_release_hooks();
    EXPECT_EQ(built_in.swap_out_least_recent(), 0u);
    EXPECT_EQ(built_in.release_further(), 0u);

    FakeHooks hooks;
    install_memory_release_hooks(&hooks);
    EXPECT_EQ(&inq_memory_release_hooks(), &hooks);
    // Null puts the built-in hooks back. This has to happen before the local hooks object dies, or
    // the installed pointer would outlive it.
    install_memory_release_hooks(nullptr);
    EXPECT_EQ(&inq_memory_release_hooks(), &built_in);
}

// The global operators: replaced in the normal build, the runtime's under the
// sanitizers (whose allocator reports a huge request instead of refusing it).
#ifndef ORVENNA_SANITIZE

TEST(ZAllocatorGlobalTest, OperatorNewKeepsTheGlobalReserve)
{
    delete new int(7);
    EXPECT_TRUE(ZAllocator::inq_global().has_reserve());

    // An alignment above what plain operator new guarantees makes the array new-expression choose
    // the overload that takes an alignment.
    struct alignas(128) Wide
    {
        char bytes[128];
    };
    auto* wide = new Wide[3];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 128, 0u);
    delete[] wide;
}

TEST(ZAllocatorGlobalTest, HugeRequestAsksTheInstalledHooksThenThrows)
{
    FakeHooks hooks;
    install_memory_release_hooks(&hooks);
    // About 4.6e18 bytes with a 64-bit size_t, more than a heap can serve.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
    try {
        void* block = ::operator new(huge);
        ::operator delete(block);
        ADD_FAILURE() << "a request of a quarter of the address space was served";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), expected_out_of_memory_text);
        EXPECT_EQ(e.inq_code(), 0);
    }
    // The fake hooks have no maps and a further result of 0, so a single round asks each step once
    // and gives up. Checked before the nothrow calls below, which may raise the counters again.
    EXPECT_EQ(hooks.swaps, 1);
    EXPECT_EQ(hooks.idles, 1);
    EXPECT_EQ(hooks.furthers, 1);

    // The nothrow forms must turn the same failure into null instead of letting the exception out.
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::align_val_t(64), std::nothrow), nullptr);
    // Uninstalled before hooks goes out of scope, and before the calls below use the global
    // allocator again.
    install_memory_release_hooks(nullptr);

    EXPECT_TRUE(ZAllocator::inq_global().is_recovery_lock_free());
    // A direct call of the operator: a new-expression paired with delete may be elided.
    ::operator delete(::operator new(sizeof(int)));
    EXPECT_TRUE(ZAllocator::inq_global().has_reserve());
}

#endif // ORVENNA_SANITIZE

} // namespace
