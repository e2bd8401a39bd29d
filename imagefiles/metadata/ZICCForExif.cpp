/*
 * Maps the colour space named in EXIF data to a profile path and loads the profile as the very
 * last step, so each earlier false return leaves icc untouched.
 */
#include "imagefiles/metadata/ZICCForExif.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZICC.h"
#include "foundation/text/ZString.h"
#include "imagefiles/metadata/ZExifData.h"

bool load_icc_for_exif_colour_space(const std::shared_ptr<ZExifData>& exif, ZICC& icc)
{
    if (!exif)
        return false;
    ZFilePath path;
    const uint16_t colour_space = exif->inq_colour_space();
    if (colour_space == 1) {
        path = inq_standard_srgb_profile_path();
    } else if (colour_space == 2) {
        path = inq_standard_adobe_rgb_profile_path();
    } else {
        const ZString index = exif->inq_interop_index();
        if (index == "R98")
            path = inq_standard_srgb_profile_path();
        else if (index == "R03")
            path = inq_standard_adobe_rgb_profile_path();
        else
            return false;
    }
    // Here the space was recognised but there is no path for its profile, so no load is tried.
    if (path.is_empty())
        return false;
    return icc.load(path);
}
