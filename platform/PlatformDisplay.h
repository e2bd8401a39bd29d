#pragma once
// What the machine offers for drawing the window.

#include <string>

namespace platform {

// Whether the kernel shows a graphics device (a DRM card or render node under
// device_dir). Without one, OpenGL falls back to a software rasteriser that
// maps tens of megabytes of compiler and keeps its own copy of every texture.
bool has_render_device(const std::string& device_dir = "/dev/dri");

} // namespace platform
