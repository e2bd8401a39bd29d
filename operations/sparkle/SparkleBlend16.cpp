// The 16-bit blend kernel of the Sparkle pastes: the merge kernel template
// with its weights kept in 32 bits.
#include "operations/merge/MergeKernelWalk.h"

template class MergeInternalTyped<uint16_t, uint32_t>;
