#pragma once
// The cloud pictures of the Sky and Lighting sections, made from the skies
// of two committed wallpapers (Kite and EveningGlow):
// - CloudReplacements/<photo>.jpg: the largest rectangle of each photo that
//   lies wholly in its Sky regions, as it is;
// - CloudTextures/Medium, Coarse and Fine.jpg (grey, 1,024 x 1,024): the
//   cloud opacity the sky model finds in Kite's rectangle, its centred
//   square of 1,000 (Medium) or 500 (Coarse) pixels brought to 1,024, and
//   Medium halved and laid 2 x 2 with mirrored copies (Fine);
// - CloudShadows/Rough Big, Soft Big.jpg: Medium cut at its median into 0
//   and 255 and blurred with a radius of 4 or 32; the Small ones halved and
//   laid 2 x 2 mirrored.
// All JPEG of quality 90.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QString>

#include <vector>

class SkiesModel;

namespace scene_data {

struct SkyPhoto;

// The largest axis-aligned rectangle of 255s in a grey8 mask (the first
// found in row order among equals); empty without any.
ZIntRect largest_inside_rectangle(const ZGeneralPixelMap& mask);
// Writes the three folders under output; false (error set) on failure.
bool make_cloud_pictures(const std::vector<SkyPhoto>& photos, SkiesModel& model, const QString& output,
                         QString& error);
// Whether every JPEG of the three folders under a matches its namesake
// under b within the tolerance in every channel of every pixel.
bool same_cloud_pictures(const QString& a, const QString& b, int tolerance, QString& error);

}  // namespace scene_data
