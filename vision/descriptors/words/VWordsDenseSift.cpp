// VWordsDenseSift: the dictionary's settings.
#include "vision/descriptors/words/VWordsDenseSift.h"

namespace TavikVisionLib {

VWordsDenseSift::VWordsDenseSift(int no_clusters)
{
    set_no_clusters(unsigned(no_clusters));
    set_descriptor_length(128);
    set_whitening(false);
}

}  // namespace TavikVisionLib
