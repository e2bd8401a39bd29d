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

// Below this many free bytes in all, give_back_free_pages leaves the heap
// as it is: too little to be worth a walk over every free block of every
// arena, and the pages of the next edit's buffers.
constexpr std::size_t kept_free_bytes = std::size_t(32) << 20;

// Gives the pages of the heap's free blocks back to the system, in every
// thread's arena, once they come to kept_free_bytes or more; the blocks stay
// the heap's, and their pages are faulted in afresh when they are used
// again. What keep_freed_blocks keeps for the next buffer of one piece of
// work would otherwise stay resident for good once that work is done: a
// thread's arena gives back nothing below the kept top, and a free block
// between two held ones never goes back at all. Call it when a piece of work
// has ended, not between its steps. Returns true when pages went back.
bool give_back_free_pages();

} // namespace platform
