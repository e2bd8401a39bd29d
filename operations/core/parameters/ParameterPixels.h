// ParameterPixels: a length given in percent of the width or height of the
// picture (the metadata says which), so that settings carry over between
// pictures of different sizes. A float parameter in every other respect.
#pragma once

#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"

class ZVirtualGeneralPixelMap;

class ParameterPixels : public ParameterTyped<float> {
public:
    ParameterPixels(int n_readers, const MetaParameterPixels* meta, ParameterOwner* operation);
    ~ParameterPixels() override;

    const MetaParameterPixels* inq_meta() const override { return pixels_meta; }

    // The length in pixels of the map's measured side (level 0); at least
    // 1 when the metadata asks for it.
    float inq_pixels(const ZVirtualGeneralPixelMap& map) const;
    // Pixels per percent of the picture feeding the input; 10 (one percent
    // of a 1000-pixel side) while nothing feeds it.
    float inq_pixels_per_percent(int input) const;
    // The length on a 1000-pixel side.
    float inq_default_pixels() const;

private:
    float inq_measured_side(const ZVirtualGeneralPixelMap& map) const;

    const MetaParameterPixels* pixels_meta;
};
