#pragma once
// ICC profiles made with Little CMS for the colour tests: sRGB, linear-light
// RGB on the sRGB primaries, an Adobe-like RGB (wider primaries, gamma 2.2),
// grey and a CMYK-space placeholder, each with a description of the test's
// choosing.

#include "foundation/colour/ZICC.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace colour_test {

inline void set_text_tag(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, cmsNoLanguage, cmsNoCountry, text);
    cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
}

// The profile's bytes; the profile is closed.
inline ZICC save_profile(cmsHPROFILE profile, const char* description = nullptr)
{
    if (description)
        set_text_tag(profile, cmsSigProfileDescriptionTag, description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // Little CMS stamps the header with the time of creation (bytes 24..35):
    // a fixed date makes two profiles made alike equal byte for byte, even
    // when a second boundary passes between them.
    static const uint8_t date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (bytes.size() >= 36)
        std::copy(date, date + 12, bytes.begin() + 24);
    return ZICC(bytes.data(), static_cast<int>(size));
}

inline std::shared_ptr<ZICC> shared(const ZICC& icc)
{
    return std::make_shared<ZICC>(icc);
}

inline ZICC srgb_profile(const char* description = "sRGB IEC61966-2.1")
{
    return save_profile(cmsCreate_sRGBProfile(), description);
}

inline cmsHPROFILE rgb_profile(const cmsCIExyYTRIPLE& primaries, double gamma)
{
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

inline ZICC linear_rgb_profile(const char* description = "Linear RGB")
{
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    return save_profile(rgb_profile(primaries, 1.0), description);
}

inline ZICC adobe_like_profile(const char* description = "Adobe RGB (1998)")
{
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    return save_profile(rgb_profile(primaries, 2.2), description);
}

inline ZICC grey_profile(const char* description = "Grey")
{
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(&d65, curve);
    cmsFreeToneCurve(curve);
    return save_profile(profile, description);
}

// A profile of the CMYK colour space (no conversion tables: Little CMS
// opens it but builds no transform from it).
inline ZICC cmyk_profile(const char* description = "CMYK")
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    return save_profile(profile, description);
}

} // namespace colour_test
