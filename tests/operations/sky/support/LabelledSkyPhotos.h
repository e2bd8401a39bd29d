#pragma once
// The committed photos with their hand-drawn Sky regions (the label file),
// read once for the sky tests.
#include "tools/scene-data/SkyModelMaker.h"

#include <vector>

namespace sky_test {

const std::vector<scene_data::SkyPhoto>& labelled_sky_photos();
// The photo of that stem; null when it is not among them.
const scene_data::SkyPhoto* labelled_sky_photo(const char* stem);

}  // namespace sky_test
