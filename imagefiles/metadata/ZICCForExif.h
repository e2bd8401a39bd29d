#pragma once
// The standard profile for a picture that names its colour space only in
// EXIF: the ColorSpace tag (1 sRGB, 2 Adobe RGB) or, for any other value,
// the interoperability index ("R98" sRGB, "R03" Adobe RGB). The profiles
// are those that find_standard_icc_profiles (foundation/ZICC.h) found.

#include <memory>

class ZExifData;
class ZICC;

// Loads the profile into icc; false when there is no EXIF data, the EXIF
// data names no standard space, the search found no such profile (or has
// not run) or the profile file cannot be read.
bool load_icc_for_exif_colour_space(const std::shared_ptr<ZExifData>& exif, ZICC& icc);
