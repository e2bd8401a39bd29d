#pragma once
// The sky model's colour prior, learned from the same colour-cell counts as
// the refiner's sky-likeness table: how typical each cell (blue, green and
// red reduced to 4 bits) is of clear sky, 0 (never) to 253.
//
// Only cells where blue leads (red and green at most blue) may be non-zero,
// and none with blue 15 and green 4 or less; of those the ones most often
// Sky rather than anything else get values from their log-odds, up to a
// fixed number of non-zero cells. A few telling cells (the deepest blues,
// the greys) are set by hand over whatever the photos say. The table is
// written as the C++ source operations/sky/SkyColourPrior.cpp.
#include "tools/scene-data/SkyLikenessTables.h"

#include <QByteArray>

#include <array>
#include <cstdint>

namespace scene_data {

using SkyColourPriorTable = std::array<uint8_t, 4096>;

constexpr int sky_colour_prior_non_zero = 1179;

SkyColourPriorTable make_sky_colour_prior(const SkyCellCounts& counts);
QByteArray sky_colour_prior_source(const SkyColourPriorTable& table);

}  // namespace scene_data
