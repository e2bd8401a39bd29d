// The 8-bit blend kernel of the Sparkle pastes: the merge kernel template
// with its weights kept in 16 bits (the weights never exceed 256). Compiled
// apart from its 16-bit twin so the two build in parallel.
#include "operations/merge/MergeKernelWalk.h"

template class MergeInternalTyped<uint8_t, uint16_t>;
