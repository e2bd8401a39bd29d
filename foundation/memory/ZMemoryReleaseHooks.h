#pragma once
// The way back from the global allocator to whoever can give memory up.
//
// When the heap refuses a request, the allocator (ZAllocator) asks the
// installed hooks to release memory, one step at a time, and retries. The
// pixel-map container manager lives in a higher layer, so the foundation only
// knows this interface; the manager derives from it and installs itself.
// Until something is installed, nothing is released and a refused request
// ends in the out-of-memory exception.

#include <cstddef>

class ZMemoryReleaseHooks
{
public:
    // Pages the least recently used unlocked pixel map out to a temporary
    // file. Returns the number of bytes given back, 0 when nothing qualified.
    // May allocate (it is called after the emergency reserve was released)
    // and may throw (out of disk space); the allocator passes that on.
    virtual std::size_t swap_out_least_recent() = 0;

    // Drops memory that is merely idle; called when paging out found nothing.
    virtual void release_idle_memory() = 0;

    // The last resort after release_idle_memory. A result other than 0 makes
    // the allocator retry; 0 makes it throw its out-of-memory exception.
    virtual std::size_t release_further() = 0;

protected:
    constexpr ZMemoryReleaseHooks() = default;
    // The hooks are never deleted through this interface.
    ~ZMemoryReleaseHooks() = default;
};

// Makes the given hooks the ones the global allocator calls; null restores the
// built-in hooks that release nothing. The hooks must stay alive until they
// are replaced: an implementation uninstalls itself (passes null) before it is
// destroyed.
//
// The allocator calls the hooks on the thread whose allocation failed, holding
// its own recovery lock, never two at a time. That thread may already hold a
// lock of the implementation (it was allocating inside it), so an
// implementation guarding its state with a non-recursive lock should use
// try_lock there and report nothing released when the lock is busy.
void install_memory_release_hooks(ZMemoryReleaseHooks* hooks);

// The hooks installed now (the built-in ones when nothing is installed).
ZMemoryReleaseHooks& inq_memory_release_hooks();
