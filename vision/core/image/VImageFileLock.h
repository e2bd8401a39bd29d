#pragma once
// The one lock of the vision library's TIFF reading: the program's TIFF
// reader allows a single instance in the process, so every loader of the
// library (images and arrays) holds this lock while its reader lives.
#include <mutex>

namespace TavikVisionLib {

std::mutex& v_tiff_reader_mutex();

}  // namespace TavikVisionLib
