// Huge-page advice: the whole huge pages inside a large block are marked,
// nothing outside it, and small blocks are left alone.
#include "platform/PlatformMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mman.h>

namespace {

// The VmFlags of the mapping that holds address, from /proc/self/smaps;
// empty when it cannot be read.
std::string flags_at(std::uintptr_t address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = address >= begin && address < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return std::string();
}

constexpr std::size_t mb = std::size_t(1) << 20;

} // namespace

TEST(PlatformMemory, LargeBlocksAskForHugePagesInsideTheBlockOnly)
{
#ifndef MADV_HUGEPAGE
    GTEST_SKIP() << "no huge-page advice on this system";
#else
    void* raw = mmap(nullptr, 16 * mb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + 2 * mb - 1) & ~(2 * mb - 1);
    if (flags_at(aligned).empty()) {
        munmap(raw, 16 * mb);
        GTEST_SKIP() << "no /proc/self/smaps";
    }
    // A block starting 4 KB past a huge-page boundary: its first partial
    // huge page is not advised, the next whole ones are.
    auto* block = reinterpret_cast<void*>(aligned + 4096);
    platform::advise_large_block(block, 8 * mb);
    EXPECT_EQ(flags_at(aligned).find(" hg"), std::string::npos);
    EXPECT_NE(flags_at(aligned + 2 * mb).find(" hg"), std::string::npos);
    EXPECT_NE(flags_at(aligned + 6 * mb).find(" hg"), std::string::npos);
    EXPECT_EQ(flags_at(aligned + 8 * mb).find(" hg"), std::string::npos);

    // Small blocks and null are left alone.
    platform::advise_large_block(reinterpret_cast<void*>(aligned + 10 * mb), 3 * mb);
    EXPECT_EQ(flags_at(aligned + 10 * mb).find(" hg"), std::string::npos);
    platform::advise_large_block(nullptr, 64 * mb);
    munmap(raw, 16 * mb);
#endif
}
