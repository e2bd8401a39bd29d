// The 8-bit merge kernel; its 16-bit twin is compiled apart so the two build
// in parallel.
#include "operations/merge/MergeKernelWalk.h"

template class MergeInternalTyped<uint8_t, uint32_t>;
