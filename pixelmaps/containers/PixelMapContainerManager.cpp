// PixelMapContainerManager: the byte count, the memory limit, the choice of
// the container to page out, and the allocator's way in.
#include "pixelmaps/containers/PixelMapContainerManager.h"

#include "pixelmaps/containers/PixelMapContainer.h"

using ManagerGuard = std::lock_guard<std::recursive_timed_mutex>;

PixelMapContainerManager& PixelMapContainerManager::inq_global()
{
    // Made on first use and never destroyed: containers may be destroyed
    // during static destruction, and the allocator may call in until the
    // process ends.
    static PixelMapContainerManager* const manager = new PixelMapContainerManager();
    return *manager;
}

PixelMapContainerManager::PixelMapContainerManager()
{
    install_memory_release_hooks(this);
}

void PixelMapContainerManager::register_container(PixelMapContainer* container)
{
    ManagerGuard guard(mutex);
    const int64_t added = static_cast<int64_t>(sizeof(PixelMapContainer))
                          + container->inq_bytes_in_memory_locked();
    container->access_stamp = take_stamp();
    total_bytes += added;
    try {
        // Before the container is listed, so that its own map is not the
        // one that makes room for it.
        enforce_limit(total_bytes);
    } catch (...) {
        total_bytes -= added;
        throw;
    }
    link(container);
}

void PixelMapContainerManager::deregister_container(PixelMapContainer* container)
{
    ManagerGuard guard(mutex);
    if (!container->registered)
        return;
    total_bytes -= static_cast<int64_t>(sizeof(PixelMapContainer))
                   + container->inq_bytes_in_memory_locked();
    unlink(container);
}

void PixelMapContainerManager::add_bytes(int64_t n)
{
    ManagerGuard guard(mutex);
    total_bytes += n;
    if (n > 0)
        enforce_limit(total_bytes);
}

void PixelMapContainerManager::make_room(int64_t n)
{
    ManagerGuard guard(mutex);
    enforce_limit(total_bytes + n);
}

void PixelMapContainerManager::enforce_limit(int64_t projected)
{
    ManagerGuard guard(mutex);
    while (projected > inq_memory_limit()) {
        PixelMapContainer* chosen = choose_least_recent();
        if (!chosen)
            return;
        const int64_t bytes = chosen->inq_bytes_in_memory_locked();
        chosen->swap_out_locked();
        projected -= bytes;
    }
}

std::size_t PixelMapContainerManager::swap_out_least_recent()
{
    // The calling thread may already hold the mutex (it was allocating inside
    // a state change): the recursive mutex lets it in. Another thread that
    // holds it may itself be waiting for the allocator that is calling us, so
    // the wait is bounded.
    std::unique_lock<std::recursive_timed_mutex> guard(mutex, std::defer_lock);
    if (!guard.try_lock_for(busy_wait))
        return 0;
    PixelMapContainer* chosen = choose_least_recent();
    if (!chosen)
        return 0;
    const int64_t bytes = chosen->inq_bytes_in_memory_locked();
    chosen->swap_out_locked();
    return static_cast<std::size_t>(bytes);
}

void PixelMapContainerManager::release_idle_memory()
{
}

std::size_t PixelMapContainerManager::release_further()
{
    return 0;
}

void PixelMapContainerManager::set_memory_limit(int reduced)
{
    set_memory_limit_bytes(reduced != 0 ? reduced_memory_limit : default_memory_limit);
}

void PixelMapContainerManager::set_memory_limit_bytes(int64_t bytes)
{
    memory_limit.store(bytes, std::memory_order_relaxed);
}

int64_t PixelMapContainerManager::inq_total_bytes() const
{
    ManagerGuard guard(mutex);
    return total_bytes;
}

int64_t PixelMapContainerManager::inq_clock() const
{
    ManagerGuard guard(mutex);
    return clock;
}

int PixelMapContainerManager::inq_container_count() const
{
    ManagerGuard guard(mutex);
    return container_count;
}

PixelMapContainer* PixelMapContainerManager::choose_least_recent() const
{
    // Strictly smaller stamps only: among equal stamps the earliest
    // registered container wins.
    PixelMapContainer* chosen = nullptr;
    for (PixelMapContainer* c = first; c; c = c->next)
        if (c->can_swap_out_locked() && (!chosen || c->access_stamp < chosen->access_stamp))
            chosen = c;
    return chosen;
}

void PixelMapContainerManager::link(PixelMapContainer* container)
{
    container->previous = last;
    container->next = nullptr;
    if (last)
        last->next = container;
    else
        first = container;
    last = container;
    container->registered = true;
    ++container_count;
}

void PixelMapContainerManager::unlink(PixelMapContainer* container)
{
    if (container->previous)
        container->previous->next = container->next;
    else
        first = container->next;
    if (container->next)
        container->next->previous = container->previous;
    else
        last = container->previous;
    container->previous = nullptr;
    container->next = nullptr;
    container->registered = false;
    --container_count;
}
