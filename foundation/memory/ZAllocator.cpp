#include "foundation/memory/ZAllocator.h"

#include "foundation/errors/ZException.h"
#include "foundation/memory/ZMemoryReleaseHooks.h"

#include <cstdlib>
#include <new>

namespace {

// The allocator whose recovery this thread is running, if any. The recovery
// lock is not recursive, and the paging-out step allocates: should one of its
// allocations fail as well, waiting for the lock this thread already holds
// would hang the program, so such a request fails at once instead.
thread_local const ZAllocator* t_recovering = nullptr;

// Holds the recovery lock for one release-and-page-out step and marks the
// step as running; undone on the way out, also when the hooks throw.
class ZRecoveryScope
{
public:
    ZRecoveryScope(std::mutex& lock, std::atomic<bool>& recovering, const ZAllocator* allocator)
        : lock(lock)
        , recovering(recovering)
        , previous(t_recovering)
    {
        lock.lock();
        t_recovering = allocator;
        recovering.store(true, std::memory_order_relaxed);
    }
    ~ZRecoveryScope()
    {
        recovering.store(false, std::memory_order_relaxed);
        t_recovering = previous;
        lock.unlock();
    }
    ZRecoveryScope(const ZRecoveryScope&) = delete;
    ZRecoveryScope& operator=(const ZRecoveryScope&) = delete;

private:
    std::mutex& lock;
    std::atomic<bool>& recovering;
    const ZAllocator* previous;
};

void* c_heap_allocate(void*, std::size_t size, std::size_t alignment)
{
    if (alignment == 0)
        return std::malloc(size);
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void c_heap_release(void*, void* block)
{
    std::free(block);
}

// Constant-initialised: no constructor runs, and no destructor either (every
// member is trivially destructible), so allocations made before main or after
// it returns are served the same way.
ZAllocator g_allocator(&c_heap_allocate, &c_heap_release);

} // namespace

ZAllocator& ZAllocator::inq_global()
{
    return g_allocator;
}

void* ZAllocator::allocate(std::size_t size, std::size_t alignment)
{
    // While some thread recovers, the memory of the released reserve is meant
    // for its paging-out step; do not take it back for a new reserve.
    if (reserve.load(std::memory_order_relaxed) == nullptr
        && !recovering.load(std::memory_order_relaxed))
        create_reserve();
    if (void* block = heap_allocate(heap_context, size, alignment))
        return block;
    return allocate_after_failure(size, alignment);
}

void ZAllocator::create_reserve()
{
    void* block = heap_allocate(heap_context, reserve_size, 0);
    if (!block)
        return;
    // Two threads may find the reserve missing at the same moment; the one
    // that loses the exchange gives its block back instead of leaking it.
    void* expected = nullptr;
    if (!reserve.compare_exchange_strong(expected, block, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
        heap_release(heap_context, block);
}

void ZAllocator::discard_reserve()
{
    if (void* block = reserve.exchange(nullptr, std::memory_order_acq_rel))
        heap_release(heap_context, block);
}

bool ZAllocator::is_recovery_lock_free()
{
    if (!recovery_lock.try_lock())
        return false;
    recovery_lock.unlock();
    return true;
}

ZMemoryReleaseHooks& ZAllocator::inq_hooks() const
{
    return hooks ? *hooks : inq_memory_release_hooks();
}

void* ZAllocator::allocate_after_failure(std::size_t size, std::size_t alignment)
{
    // A heap may answer 0 bytes with null; one byte is just as distinct a
    // block and must not be mistaken for exhaustion.
    if (size == 0) {
        size = 1;
        if (void* block = heap_allocate(heap_context, size, alignment))
            return block;
    }
    for (;;) {
        if (t_recovering == this)
            throw ZException(z_out_of_memory_text, 0);
        {
            ZRecoveryScope scope(recovery_lock, recovering, this);
            discard_reserve();
            ZMemoryReleaseHooks& release = inq_hooks();
            if (release.swap_out_least_recent() == 0) {
                release.release_idle_memory();
                if (release.release_further() == 0)
                    throw ZException(z_out_of_memory_text, 0);
            }
            create_reserve();
        }
        if (void* block = heap_allocate(heap_context, size, alignment))
            return block;
    }
}

// The replacement of the global allocation operators. Under the sanitizer
// build they stay the runtime's, so that the sanitizer's own allocator can
// check every block; ZAllocator itself is still built and tested there.
#ifndef ORVENNA_SANITIZE

namespace {

std::size_t checked_alignment(std::align_val_t alignment)
{
    const std::size_t value = static_cast<std::size_t>(alignment);
    // The runtime's operators refuse the same way; no heap can honour it.
    if (value == 0 || (value & (value - 1)) != 0)
        throw std::bad_alloc();
    return value;
}

} // namespace

void* operator new(std::size_t size)
{
    return g_allocator.allocate(size);
}

void* operator new[](std::size_t size)
{
    return g_allocator.allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return g_allocator.allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return g_allocator.allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return g_allocator.allocate(size, checked_alignment(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return g_allocator.allocate(size, checked_alignment(alignment));
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return g_allocator.allocate(size, checked_alignment(alignment));
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return g_allocator.allocate(size, checked_alignment(alignment));
    } catch (...) {
        return nullptr;
    }
}

#endif // ORVENNA_SANITIZE

// The operators above are pulled into a program by its own references to
// operator new. A link option --undefined=orvenna_allocator_anchor on the
// foundation library makes that independent of the order in which the linker
// meets the archives.
extern "C" const int orvenna_allocator_anchor = 0;
