// VWordsTexton: the dictionary's settings.
#include "vision/descriptors/words/VWordsTexton.h"

namespace TavikVisionLib {

VWordsTexton::VWordsTexton(int no_clusters)
{
    set_no_clusters(unsigned(no_clusters));
    set_descriptor_length(17);
    set_whitening(true);
}

}  // namespace TavikVisionLib
