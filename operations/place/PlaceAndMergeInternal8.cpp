// The 8-bit Place And Merge kernel; the 16-bit one is compiled apart so the
// two build in parallel.
#include "operations/place/PlaceAndMergeInternalModes.h"

template class PlaceAndMergeInternalTyped<uint8_t, uint32_t>;
