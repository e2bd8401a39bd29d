#pragma once
// The one way the vision library reads picture files: JPEG, TIFF and PNG
// files (told by their first bytes, else by their extension) through the
// program's readers and their damage limits, other formats through Qt from a
// regular file opened without waiting. Either way the declared size is held
// to a pixel limit before any pixel is allocated.
#include <cstdint>
#include <memory>

class QImage;
class ZGeneralPixelMap;

namespace TavikVisionLib {

class VString;

// Fills map (the program's readers; the file's first line is its last row)
// or image (Qt; first line first) and returns true; on failure both are
// empty and the failure is reported as who's. Pictures of more than
// max_pixels pixels are refused, as are any beyond the readers' own limit.
bool v_read_picture(const VString& file_name, int64_t max_pixels, const char* who,
                    std::unique_ptr<ZGeneralPixelMap>& map, QImage& image);

}  // namespace TavikVisionLib
