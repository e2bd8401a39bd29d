// Colour conversion between two ICC profiles with Little CMS 2.
//
// An empty ZICC stands for sRGB. Two equal profiles need no conversion: the
// pixels are left exactly as they are. The Little CMS transform is made on
// the first conversion for a pixel layout and kept while the layout stays
// the same. Conversions work in place and report false, leaving the pixels
// untouched, when the profiles could not be opened or Little CMS cannot
// convert between them in that layout.
//
// One object belongs to one thread at a time.
#pragma once

#include "foundation/colour/ZFloatRGB.h"

#include <cstdint>

class ZICC;
class ZFilePath;

class ZColourTransform
{
public:
    // No profiles: every conversion leaves the pixels as they are.
    ZColourTransform();
    ZColourTransform(const ZICC& source, const ZICC& target);
    ~ZColourTransform();

    ZColourTransform(const ZColourTransform&) = delete;
    ZColourTransform& operator=(const ZColourTransform&) = delete;

    // True when the profiles are equal (nothing to convert) or both opened.
    bool set_profiles(const ZICC& source, const ZICC& target);
    bool set_from_srgb(const ZICC& target);
    bool set_to_srgb(const ZICC& source);

    // One colour through 16-bit samples: channels are clamped to 0..1 and
    // quantised when a conversion takes place, untouched otherwise.
    bool transform_rgb(ZFloatRGB& colour);

    // Rows of count pixels, converted in place. Alpha passes through.
    bool transform_bgr16(uint16_t* pixels, int count);
    bool transform_bgr8(uint8_t* pixels, int count);
    bool transform_bgr_double(double* pixels, int count);
    bool transform_bgra8(uint8_t* pixels, int count);
    bool transform_rgb16(uint16_t* pixels, int count);
    bool transform_rgb8(uint8_t* pixels, int count);
    bool transform_rgb_double(double* pixels, int count);
    bool transform_rgba8(uint8_t* pixels, int count);

    // Whether the profiles are equal, so that conversions change nothing.
    bool is_identity() const { return identity; }

private:
    void release();
    bool prepare(uint32_t pixel_format);
    bool convert(uint32_t pixel_format, void* pixels, int count);

    // Little CMS handles (cmsHPROFILE, cmsHTRANSFORM), kept opaque here so
    // that users of this header do not pull in lcms2.h.
    void* source = nullptr;
    void* target = nullptr;
    void* transform = nullptr;
    uint32_t format = 0;
    // Set for equal profiles; distinguishes "nothing to do" from profiles
    // that failed to open, which must not pass as a successful conversion.
    bool identity = true;
};

// x * 65535 rounded to nearest (ties to even), clamped to 0..65535; NaN gives 0.
uint16_t unit_to_u16(double x);
// A 16-bit sample as a value 0..1.
double u16_to_unit(uint16_t v);

// The file of the screen's colour profile, as named by the setting
// "color_managed_profile_path"; false, with the path unchanged, when none is
// set or the named file does not exist.
bool inq_display_icc_profile_path(ZFilePath& path);
