// Fixtures of the colour match tests (RGB Color Match, HSV Color Match):
// statistics records written by an operation, read as big-endian ints, and
// built from ints.
#pragma once

#include "foundation/streams/ZData.h"

#include <cstdint>
#include <memory>
#include <vector>

class PixelMapOperation;
class ZGeneralPixelMap;

namespace colour_test {

// The statistics record op writes.
ZData record_of(PixelMapOperation& op);
// The big-endian 32-bit ints of d; a tail of fewer than 4 bytes is left out.
std::vector<int32_t> ints_of(const ZData& d);
// The ints of v as a record.
ZData bytes_of(const std::vector<int32_t>& v);
// Three blocks, each a count and its values.
std::vector<int32_t> record(const std::vector<std::vector<int32_t>>& blocks);
// step, 2 step, ..., n step.
std::vector<int32_t> rising(int n, int step);
// A wallpaper of plasma-workspace-wallpapers (theme, image size such as
// "1280x800"), read in place as bgra8, at most max_side pixels on its long
// side; null when the package is missing.
std::unique_ptr<ZGeneralPixelMap> wallpaper(const char* theme, const char* size, int max_side);

} // namespace colour_test
