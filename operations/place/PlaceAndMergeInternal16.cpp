// The 16-bit Place And Merge kernel.
#include "operations/place/PlaceAndMergeInternalModes.h"

template class PlaceAndMergeInternalTyped<uint16_t, uint64_t>;
