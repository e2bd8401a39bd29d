// The 16-bit merge kernel.
#include "operations/merge/MergeKernelWalk.h"

template class MergeInternalTyped<uint16_t, uint64_t>;
