// VSegmentDescriptorBoWSIFT: its dictionary.
#include "vision/descriptors/segment/VSegmentDescriptorBoWSIFT.h"

#include "vision/descriptors/words/VWordsDenseSift.h"

namespace TavikVisionLib {

// The caller owns the result; renew_dictionary asks for 100 words and then reads the count back.
std::unique_ptr<VWordsBase> VSegmentDescriptorBoWSIFT::make_words(int no_clusters) const
{
    return std::make_unique<VWordsDenseSift>(no_clusters);
}

}  // namespace TavikVisionLib
