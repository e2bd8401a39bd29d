#include "foundation/memory/ZMemoryReleaseHooks.h"

#include <atomic>

namespace {

// Stands in until the container manager installs itself. Constant-initialised
// (no constructor runs), so allocations made during static initialisation can
// already reach it.
class ZNoMemoryRelease final : public ZMemoryReleaseHooks
{
public:
    constexpr ZNoMemoryRelease() = default;
    std::size_t swap_out_least_recent() override { return 0; }
    void release_idle_memory() override {}
    std::size_t release_further() override { return 0; }
};

ZNoMemoryRelease g_no_release;
std::atomic<ZMemoryReleaseHooks*> g_installed{nullptr};

} // namespace

void install_memory_release_hooks(ZMemoryReleaseHooks* hooks)
{
    g_installed.store(hooks, std::memory_order_release);
}

ZMemoryReleaseHooks& inq_memory_release_hooks()
{
    ZMemoryReleaseHooks* hooks = g_installed.load(std::memory_order_acquire);
    if (hooks)
        return *hooks;
    return g_no_release;
}
