// PixelMapContainerManager: keeps the pixel maps of all PixelMapContainer
// objects within a memory budget. It counts the bytes the containers hold
// (each container object plus the map it has in memory) and, whenever the
// count would pass the limit, pages out the least recently used container
// that holds a map and is not locked: that container writes its map to a
// temporary page file and frees it, and reads it back on its next lock.
//
// It is also the global allocator's way of getting memory back: when the
// heap refuses a request, the allocator calls swap_out_least_recent (through
// ZMemoryReleaseHooks) to page out one more map before it retries.
//
// There is one manager for the whole process (inq_global); it is created
// with the first container, installs itself as the allocator's release hooks
// and is never destroyed, so containers that outlive main still find it.
//
// Threads: the editor thread registers, locks and destroys containers, but a
// page-out can start on any thread whose allocation fails, and several
// threads may lock containers. One recursive mutex guards the list, the
// counters and every state change of a container (bringing a map in, paging
// it out, releasing it). It is recursive because a map is allocated while it
// is held, and a failing allocation comes straight back here on the same
// thread; the allocator's call takes it with a bounded wait instead of
// blocking, so a thread that holds it and waits for the allocator cannot
// deadlock with a thread that holds the allocator and waits for it.
#pragma once

#include "foundation/memory/ZMemoryReleaseHooks.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

class PixelMapContainer;

class PixelMapContainerManager final : public ZMemoryReleaseHooks {
public:
    static constexpr int64_t default_memory_limit = 2000000000;
    static constexpr int64_t reduced_memory_limit = 1250000000;

    static PixelMapContainerManager& inq_global();

    PixelMapContainerManager(const PixelMapContainerManager&) = delete;
    PixelMapContainerManager& operator=(const PixelMapContainerManager&) = delete;

    // Called by every constructor of PixelMapContainer: stamps the container,
    // counts the container object and whatever map it already holds, pages
    // other containers out when that passes the limit, and appends it to the
    // list. When paging out fails the container is left unregistered and the
    // exception passes on.
    void register_container(PixelMapContainer* container);
    // Called by the destructor: uncounts the container and drops it from the
    // list.
    void deregister_container(PixelMapContainer* container);

    // Adds n (negative to subtract) to the byte count; growth is checked
    // against the limit.
    void add_bytes(int64_t n);
    // Pages out until n more bytes would fit; the count itself is unchanged.
    // Called before a map of n pixel bytes is created.
    void make_room(int64_t n);
    // Pages out least recently used containers until projected no longer
    // passes the limit or nothing more qualifies (the total may then stay
    // above the limit; nothing is reported).
    void enforce_limit(int64_t projected);

    // Pages out one container and returns the bytes it held in memory; 0 when
    // no container qualifies, or when another thread holds the manager for
    // longer than the allocator can reasonably wait. A failed write throws the
    // out-of-disk-space ZException.
    std::size_t swap_out_least_recent() override;
    // Nothing here is merely idle.
    void release_idle_memory() override;
    // Nothing more to give: always 0.
    std::size_t release_further() override;

    // reduced not 0: the limit becomes 1,250,000,000 bytes; otherwise
    // 2,000,000,000. Lowering the limit pages nothing out by itself: the
    // limit is checked when the count grows.
    void set_memory_limit(int reduced);
    // Any limit in bytes (tests use small ones).
    void set_memory_limit_bytes(int64_t bytes);
    int64_t inq_memory_limit() const { return memory_limit.load(std::memory_order_relaxed); }

    int64_t inq_total_bytes() const;
    // The value the next stamp will take.
    int64_t inq_clock() const;
    int inq_container_count() const;

private:
    friend class PixelMapContainer;
    friend struct PixelMapContainerManagerTestAccess;

    PixelMapContainerManager();
    // Never destroyed: see inq_global.
    ~PixelMapContainerManager() = default;

    // With the mutex held.
    int64_t take_stamp() { return clock++; }
    PixelMapContainer* choose_least_recent() const;
    void link(PixelMapContainer* container);
    void unlink(PixelMapContainer* container);

    mutable std::recursive_timed_mutex mutex;
    // How long the allocator's call waits for the mutex held by another
    // thread before it reports that nothing could be paged out.
    std::chrono::milliseconds busy_wait{2000};

    int64_t clock = 0;
    int64_t total_bytes = 0;
    std::atomic<int64_t> memory_limit{default_memory_limit};
    // Registered containers in registration order, linked through the
    // containers themselves so that registering never allocates.
    PixelMapContainer* first = nullptr;
    PixelMapContainer* last = nullptr;
    int container_count = 0;
};
