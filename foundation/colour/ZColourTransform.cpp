/*
 * Pixel conversions funnel through convert, which asks prepare for a Little CMS transform fitting
 * the pixel layout and then runs it over the caller's own buffer. set_profiles decides beforehand
 * whether there is anything to convert and keeps both profiles open, so that prepare can build a
 * transform again when the layout changes. A null transform after a successful prepare therefore
 * means equal profiles, while profiles that failed to open make prepare return false. The free
 * functions at the end map unit values to 16-bit samples and back, and look up the screen
 * profile's path in the settings.
 */
#include "foundation/colour/ZColourTransform.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZICC.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <lcms2.h>

#include <cmath>

namespace {

// The built-in sRGB profile for an empty ZICC, else the profile read from its
// bytes; null when Little CMS cannot read them.
cmsHPROFILE open_profile(const ZICC& icc)
{
    const uint8_t* bytes = nullptr;
    const int size = icc.inq_data(bytes);
    // The size is tested before the pointer because inq_data also gives a null pointer for an
    // empty profile, and that case must become sRGB rather than a failure.
    if (size < 1)
        return cmsCreate_sRGBProfile();
    if (!bytes)
        return nullptr;
    return cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size));
}

} // namespace

ZColourTransform::ZColourTransform() = default;

ZColourTransform::ZColourTransform(const ZICC& source_icc, const ZICC& target_icc)
{
    set_profiles(source_icc, target_icc);
}

ZColourTransform::~ZColourTransform()
{
    release();
}

void ZColourTransform::release()
{
    if (transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
    if (source)
        cmsCloseProfile(static_cast<cmsHPROFILE>(source));
    if (target)
        cmsCloseProfile(static_cast<cmsHPROFILE>(target));
    // The handles are nulled so that a second release does nothing and prepare sees no stale
    // transform. The identity flag is not reset here; set_profiles assigns it right after the
    // call.
    transform = nullptr;
    source = nullptr;
    target = nullptr;
    format = 0;
}

bool ZColourTransform::set_profiles(const ZICC& source_icc, const ZICC& target_icc)
{
    release();
    // Equality is byte for byte: an empty ZICC and a file that describes sRGB are different, so
    // that pair is opened and converted.
    identity = source_icc == target_icc;
    if (identity)
        return true;

    // Colours are converted as seen under each profile's own white, without
    // adapting the observer to the other white.
    cmsSetAdaptationState(0);
    source = open_profile(source_icc);
    target = open_profile(target_icc);
    // If just one profile opens, its handle is held until the next release, and prepare refuses
    // the pair.
    return source && target;
}

bool ZColourTransform::set_from_srgb(const ZICC& target_icc)
{
    return set_profiles(ZICC(), target_icc);
}

bool ZColourTransform::set_to_srgb(const ZICC& source_icc)
{
    return set_profiles(source_icc, ZICC());
}

bool ZColourTransform::prepare(uint32_t pixel_format)
{
    // One layout is cached at a time, so a caller alternating between 8-bit and 16-bit rows builds
    // a new transform at each switch.
    if (transform && format != pixel_format) {
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
        transform = nullptr;
    }
    if (transform)
        return true;
    // This must come before the test of the handles: equal profiles are never opened, so both
    // handles are null and would look like a failure.
    if (identity)
        return true;
    if (!source || !target)
        return false;
    // Input and output share one pixel format, which lets the callers pass the same buffer as
    // source and destination.
    transform = cmsCreateTransform(static_cast<cmsHPROFILE>(source), pixel_format,
                                   static_cast<cmsHPROFILE>(target), pixel_format,
                                   INTENT_PERCEPTUAL, 0);
    if (!transform)
        return false;
    format = pixel_format;
    return true;
}

bool ZColourTransform::convert(uint32_t pixel_format, void* pixels, int count)
{
    if (!prepare(pixel_format))
        return false;
    // A null buffer or a count below 1 converts nothing but still returns true, provided prepare
    // succeeded.
    if (transform && pixels && count > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), pixels, pixels,
                       static_cast<cmsUInt32Number>(count));
    return true;
}

bool ZColourTransform::transform_rgb(ZFloatRGB& colour)
{
    if (!prepare(TYPE_RGB_16))
        return false;
    // Leaving here spares the colour the rounding to 16 bits when there is nothing to convert.
    if (!transform)
        return true;
    uint16_t samples[3] = {unit_to_u16(colour.inq_red()), unit_to_u16(colour.inq_green()),
                           unit_to_u16(colour.inq_blue())};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), samples, samples, 1);
    colour.set_red(u16_to_unit(samples[0]));
    colour.set_green(u16_to_unit(samples[1]));
    colour.set_blue(u16_to_unit(samples[2]));
    return true;
}

bool ZColourTransform::transform_bgr16(uint16_t* pixels, int count)
{
    return convert(TYPE_BGR_16, pixels, count);
}

bool ZColourTransform::transform_bgr8(uint8_t* pixels, int count)
{
    return convert(TYPE_BGR_8, pixels, count);
}

bool ZColourTransform::transform_bgr_double(double* pixels, int count)
{
    return convert(TYPE_BGR_DBL, pixels, count);
}

bool ZColourTransform::transform_bgra8(uint8_t* pixels, int count)
{
    // Without cmsFLAGS_COPY_ALPHA Little CMS writes only the colour channels,
    // so in place the alpha bytes stay as they were.
    return convert(TYPE_BGRA_8, pixels, count);
}

bool ZColourTransform::transform_rgb16(uint16_t* pixels, int count)
{
    return convert(TYPE_RGB_16, pixels, count);
}

bool ZColourTransform::transform_rgb8(uint8_t* pixels, int count)
{
    return convert(TYPE_RGB_8, pixels, count);
}

bool ZColourTransform::transform_rgb_double(double* pixels, int count)
{
    return convert(TYPE_RGB_DBL, pixels, count);
}

bool ZColourTransform::transform_rgba8(uint8_t* pixels, int count)
{
    return convert(TYPE_RGBA_8, pixels, count);
}

uint16_t unit_to_u16(double x)
{
    // For example, 0.5 gives 32767.5, a tie that goes to the even 32768.
    const double v = x * 65535.0;
    // The negated comparison also catches NaN, which would fail a plain v <= 0.0 test and reach
    // the integer cast.
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    // The default rounding mode rounds halves to even.
    return static_cast<uint16_t>(std::nearbyint(v));
}

double u16_to_unit(uint16_t v)
{
    // The rounding error is far below half a step, so unit_to_u16 brings each result back to the
    // same sample.
    return v * (1.0 / 65535.0);
}

bool inq_display_icc_profile_path(ZFilePath& path)
{
    const QSettings settings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"));
    const QString named = settings.value(QStringLiteral("color_managed_profile_path")).toString();
    if (named.isEmpty())
        return false;
    const QFileInfo file(named);
    if (!file.isFile())
        return false;
    // A relative name in the setting is resolved against the current directory at this moment, so
    // the stored path no longer depends on it.
    path = ZFilePath(file.absoluteFilePath());
    return true;
}
