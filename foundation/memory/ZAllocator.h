#pragma once
// The program's memory allocator with its emergency reserve.
//
// The global operator new (every form) is served by one ZAllocator. When the
// heap refuses a request it releases the emergency reserve, asks the memory
// release hooks (ZMemoryReleaseHooks.h: the pixel-map container manager) to
// page one pixel map out, re-creates the reserve and tries again, until the
// request is met or nothing more can be released; then it throws ZException
// with z_out_of_memory_text and code 0. Freeing stays the runtime's: every
// block comes from the C heap, so the standard operator delete (free) returns
// it.
//
// The heap primitives and the hooks are injectable so the recovery can be
// exercised with a heap that refuses on demand; the global instance uses the
// C heap and the installed hooks.

#include <atomic>
#include <cstddef>
#include <mutex>

class ZMemoryReleaseHooks;

class ZAllocator
{
public:
    // Size of the block kept back for the moment the heap runs dry: the
    // paging-out step needs a little memory of its own to get going.
    static constexpr std::size_t reserve_size = 26384;

    // Returns null when the heap refuses. An alignment of 0 asks for the
    // heap's normal alignment; any other is a power of two.
    using HeapAllocate = void* (*)(void* context, std::size_t size, std::size_t alignment);
    using HeapRelease = void (*)(void* context, void* block);

    // hooks null: use whatever inq_memory_release_hooks() answers at the time.
    // constexpr so that the global instance needs no constructor run and is
    // usable by allocations made during static initialisation.
    constexpr ZAllocator(HeapAllocate heap_allocate, HeapRelease heap_release,
                         void* heap_context = nullptr, ZMemoryReleaseHooks* hooks = nullptr)
        : heap_allocate(heap_allocate)
        , heap_release(heap_release)
        , heap_context(heap_context)
        , hooks(hooks)
    {
    }
    ZAllocator(const ZAllocator&) = delete;
    ZAllocator& operator=(const ZAllocator&) = delete;

    // A block of at least size bytes (a distinct block also for 0). Never
    // null: throws the out-of-memory ZException when nothing more can be
    // released, and passes on whatever the release hooks throw.
    void* allocate(std::size_t size, std::size_t alignment = 0);

    bool has_reserve() const { return reserve.load(std::memory_order_acquire) != nullptr; }

    // True when no thread is recovering memory at the moment. Not to be asked
    // from inside the release hooks (the asking thread holds the lock then).
    bool is_recovery_lock_free();

    // Gives the reserve back to the heap. The global instance keeps its
    // reserve for the life of the process; other instances call this before
    // they go.
    void discard_reserve();

    // The instance behind the global operator new.
    static ZAllocator& inq_global();

private:
    void create_reserve();
    void* allocate_after_failure(std::size_t size, std::size_t alignment);
    ZMemoryReleaseHooks& inq_hooks() const;

    HeapAllocate heap_allocate;
    HeapRelease heap_release;
    void* heap_context;
    ZMemoryReleaseHooks* hooks;
    std::atomic<void*> reserve{nullptr};
    // Set while a thread releases memory, so that nobody grabs the memory of
    // the released reserve back for a new reserve before the paging-out step
    // could use it.
    std::atomic<bool> recovering{false};
    // Serialises recovery. Not recursive: a nested failure on the thread that
    // holds it is turned into the out-of-memory exception (see the .cpp).
    std::mutex recovery_lock;
};
