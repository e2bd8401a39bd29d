#pragma once
// How typical each colour is of clear sky, 0 (never) to 253, by colour cell:
// index (blue >> 4) * 256 + (green >> 4) * 16 + (red >> 4) of 8-bit channels
// (the top four bits of 16-bit ones). Made by SceneDataMaker TABLES from the
// labelled training photos (SkyColourPrior.cpp is generated).
#include <cstdint>

extern const uint8_t sky_colour_prior[4096];
