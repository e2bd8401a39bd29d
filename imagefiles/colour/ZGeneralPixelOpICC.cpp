#include "imagefiles/colour/ZGeneralPixelOpICC.h"

#include "foundation/colour/ZICC.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <lcms2.h>

namespace {

// A present profile that Little CMS can read, else its built-in sRGB.
cmsHPROFILE open_or_srgb(const std::shared_ptr<ZICC>& icc)
{
    cmsHPROFILE profile = icc ? static_cast<cmsHPROFILE>(icc->open_profile()) : nullptr;
    return profile ? profile : cmsCreate_sRGBProfile();
}

} // namespace

ZGeneralPixelOpICC::ZGeneralPixelOpICC() = default;

ZGeneralPixelOpICC::~ZGeneralPixelOpICC()
{
    drop_transform();
}

void ZGeneralPixelOpICC::set_source_profile(std::shared_ptr<ZICC> profile)
{
    drop_transform();
    source = std::move(profile);
}

void ZGeneralPixelOpICC::set_target_profile(std::shared_ptr<ZICC> profile)
{
    drop_transform();
    target = std::move(profile);
}

void ZGeneralPixelOpICC::drop_transform()
{
    if (transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
    transform = nullptr;
    transform_type = -1;
    built = false;
}

bool ZGeneralPixelOpICC::accepts(const ZGeneralPixelMap& map) const
{
    return map.inq_pixel_type() == bgra8 || map.inq_pixel_type() == bgra16;
}

void ZGeneralPixelOpICC::apply(ZGeneralPixelMap& map)
{
    if (!accepts(map))
        Z_PROGRAM_ERROR(ZWideString(u"Transform failure"));
    if (source && target && *source == *target)
        return;

    if (!built || transform_type != map.inq_pixel_type()) {
        drop_transform();
        // Colours are converted as seen under each profile's own white,
        // without adapting the observer to the other white.
        cmsSetAdaptationState(0);
        cmsHPROFILE from = open_or_srgb(source);
        cmsHPROFILE to = open_or_srgb(target);

        cmsUInt32Number layout = 0;
        if (map.inq_pixel_type() == bgra8)
            layout = TYPE_BGRA_8;
        else if (map.inq_pixel_type() == bgra16)
            layout = TYPE_BGRA_16;

        // Without cmsFLAGS_COPY_ALPHA Little CMS writes only the colour
        // channels, so converting in place leaves alpha as it was.
        transform = layout && from && to ? cmsCreateTransform(from, layout, to, layout, INTENT_PERCEPTUAL, 0) : nullptr;
        transform_type = map.inq_pixel_type();
        built = true;
        if (from)
            cmsCloseProfile(from);
        if (to)
            cmsCloseProfile(to);
    }
    if (transform && map.inq_data()) {
        const auto t = static_cast<cmsHTRANSFORM>(transform);
        const int height = map.inq_height();
        const cmsUInt32Number width = static_cast<cmsUInt32Number>(map.inq_width());
        // One transform for all threads: cmsDoTransform keeps its cache per
        // call, so concurrent calls on distinct rows are safe.
#pragma omp parallel for
        for (int y = 0; y < height; ++y) {
            uint8_t* row = map.inq_row(y);
            cmsDoTransform(t, row, row, width);
        }
    }
}
