#pragma once
// ZImageExtraInformation: the resolution a picture file states, as the unit
// (0 none, 1 inch, 2 centimetre) and the pixels per unit across and down.
// Readers build one when the file has both resolutions; it is shared between
// the metadata of a picture and whoever writes the picture again, and never
// changes once built.

#include <cstdint>

class ZImageExtraInformation {
public:
    enum Unit : int32_t {
        unit_none = 0,
        unit_inch = 1,
        unit_centimetre = 2,
    };

    // No unit, 96 x 96.
    ZImageExtraInformation() = default;
    ZImageExtraInformation(int32_t unit, double horizontal_resolution, double vertical_resolution)
        : unit(unit), horizontal_resolution(horizontal_resolution),
          vertical_resolution(vertical_resolution)
    {
    }

    int32_t inq_unit() const { return unit; }
    double inq_horizontal_resolution() const { return horizontal_resolution; }
    double inq_vertical_resolution() const { return vertical_resolution; }

private:
    int32_t unit = unit_none;
    double horizontal_resolution = 96.0;
    double vertical_resolution = 96.0;
};
