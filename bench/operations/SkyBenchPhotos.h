#pragma once
// The committed labelled photos whose open sky the sky fit finds, for the
// Sky benchmarks: each photo with its hand-drawn Sky region as a mask, at
// the level the Sky operation fits it (about 190 x 125), and the committed
// sky model as the operation reads it.
#include <memory>

class SkiesModel;
class ZGeneralPixelMap;

namespace bench {

// The photos, by index: 0 summer_1am, 1 hfs_001, 2 Kite.
constexpr int n_sky_photos = 3;
const char* sky_photo_name(int index);

// A labelled photo and its Sky mask (255 on Sky), bgra8 and grey8 at the
// photo's own size; null when the label file or the photo cannot be read.
const ZGeneralPixelMap* sky_photo(int index);
const ZGeneralPixelMap* sky_photo_mask(int index);

// Both at the Sky operation's estimation level of the photo, widened (x 257)
// to bgra16 and grey16 when wide; made once each.
struct SkyFitInput {
    std::unique_ptr<ZGeneralPixelMap> image, mask;
};
const SkyFitInput* sky_fit_input(int index, bool wide);

// The committed sky model with the operation's band (sky from row 0).
const SkiesModel& committed_sky_model();

}  // namespace bench
