// VSegmentDescriptorBoWTexton: its dictionary.
#include "vision/descriptors/segment/VSegmentDescriptorBoWTexton.h"

#include "vision/descriptors/words/VWordsTexton.h"

namespace TavikVisionLib {

// Runs from renew_dictionary, which stores the returned dictionary and takes the descriptor length
// from it.
std::unique_ptr<VWordsBase> VSegmentDescriptorBoWTexton::make_words(int no_clusters) const
{
    return std::make_unique<VWordsTexton>(no_clusters);
}

}  // namespace TavikVisionLib
