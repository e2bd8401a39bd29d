// The 8-bit tile kernels; the 16-bit ones build apart so the two compile in
// parallel.
#include "operations/tile/TileKernelWalk.h"

template class TileInternalTyped<uint8_t, uint32_t>;
