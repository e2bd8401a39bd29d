// The plain libjpeg-turbo decode that the JPEG peers of the benchmarks run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Decodes the file row by row into packed RGB (components 3) or blue,
// green, red, alpha (components 4); row_at(y, width, height) hands out the
// place of row y. False when the file cannot be opened.
bool plain_jpeg_decode(const std::string& name, int components,
                       const std::function<uint8_t*(int y, int width, int height)>& row_at);
