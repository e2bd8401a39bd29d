#pragma once
// What the operation benchmarks share: the 24-megapixel photo (a Plasma
// wallpaper scaled up, or a synthetic scene without one), its OpenCV view,
// the worker pool's banded kernel run, and a source kind that hands a
// picture to a net.
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

class OperationNet;
class PixelMapOperation;
class PMOInternal;
class ZGeneralPixelMap;

namespace bench {

constexpr int photo_w = 6000;
constexpr int photo_h = 4000;

// A fresh photo of the given pixel type (bgra8 or bgra16). With jitter, the
// 16-bit colour values get a little noise that keeps them off the multiples
// of 257.
std::unique_ptr<ZGeneralPixelMap> make_photo(int type, bool jitter = false);
// The photo of each type, made once.
const ZGeneralPixelMap& photo(int type);
// A second picture for the colour sources of the colour matches, made
// once: the photo (with jitter) turned upside down and warmed (red x 1.2,
// blue x 0.7), so that a match moves every channel.
const ZGeneralPixelMap& source_photo(int type);

// A soft mask the size of the photo (grey8 for bgra8, grey16 for bgra16):
// a horizontal ramp from 0 to full scale, made once.
const ZGeneralPixelMap& ramp_mask(int type);

// The map's pixels as a four-channel cv::Mat, without a copy.
cv::Mat as_mat(const ZGeneralPixelMap& map);

// The pool's way: rows cut into one band per worker, band t as thread t.
void run_banded(PMOInternal& kernel, std::vector<ZGeneralPixelMap*> inputs, ZGeneralPixelMap& out);

// Rows 0 .. height of a picture cut and run as run_banded cuts and runs a
// kernel's (claimed pieces when claimed, else one band per worker), on the
// same threads: band_job gets each band's first and end row. For peers that
// must do their work on the bands ours gets.
void run_bands(int width, int height, bool claimed, const std::function<void(int y0, int y1)>& band_job);

// Settings in a folder of the run's own (never the user's), under the
// program's organisation and a benchmark application name; once per run.
void use_own_settings();

// An operation of net whose output is map (taken over), with selection
// (taken over, may be null) as its selection layer of id 1.
PixelMapOperation* add_source(OperationNet& net, ZGeneralPixelMap* map, ZGeneralPixelMap* selection);

} // namespace bench
