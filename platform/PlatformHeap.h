#pragma once
// How the C heap hands memory back to the operating system.

#include <cstddef>

namespace platform {

// The largest free block the heap keeps at its top instead of giving it back
// to the system (set by keep_freed_blocks).
constexpr std::size_t kept_heap_top = std::size_t(256) << 20;

// Makes the heap keep freed blocks for the next request instead of returning
// them to the system at once. Opening a photo makes and drops many working
// buffers of a few megabytes each (feature planes, colour planes, masks):
// returned at once, every new one comes back as fresh pages, a page fault
// every 4 KB, which on a virtual machine costs more than the work done in
// the buffer. Blocks up to 32 MB come from the heap and are used again;
// larger ones (whole pictures) are still mapped and returned on their own.
// Call it early in main, before the worker threads start. Returns false
// when the C library refused a setting.
bool keep_freed_blocks();

} // namespace platform
