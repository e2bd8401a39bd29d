// The 16-bit tile kernels.
#include "operations/tile/TileKernelWalk.h"

template class TileInternalTyped<uint16_t, uint64_t>;
