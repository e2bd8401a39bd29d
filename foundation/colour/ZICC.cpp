/*
 * Profile questions are answered by opening the stored bytes with Little CMS, reading one property
 * and closing the handle again. The texts go through inq_info, and inq_colour_space_id and the
 * folder scan then search the description for known names. inq_display_icc joins the settings
 * lookup to load. The paths found by the scan live in one shared record whose fields are read and
 * written under its mutex.
 */
#include "foundation/colour/ZICC.h"

#include "foundation/colour/ZColourTransform.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileSearch.h"
#include "foundation/files/ZFileUtils.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/text/ZString.h"

#include <lcms2.h>

#include <mutex>
#include <utility>

ZICC::ZICC(const ZData& profile) : bytes(profile)
{
}

// A null pointer or a count below 1 leaves the profile empty instead of failing.
ZICC::ZICC(const void* profile, int count)
{
    if (profile && count > 0)
        bytes.assign(profile, count);
}

ZICC::ZICC(const ZICC& other) : bytes(other.bytes)
{
}

ZICC::ZICC(ZICC&& other) noexcept : bytes(std::move(other.bytes))
{
}

ZICC& ZICC::operator=(const ZICC& other)
{
    bytes = other.bytes;
    return *this;
}

ZICC& ZICC::operator=(ZICC&& other) noexcept
{
    bytes = std::move(other.bytes);
    return *this;
}

ZICC::~ZICC() = default;

bool ZICC::operator==(const ZICC& other) const
{
    return bytes == other.bytes;
}

// The pointer leads into this object's own bytes, so it must not be used after set_data, clear or
// load has changed them.
int ZICC::inq_data(const uint8_t*& first) const
{
    first = bytes.inq_size() > 0 ? bytes.inq_data() : nullptr;
    return bytes.inq_size();
}

void ZICC::set_data(const ZData& profile)
{
    bytes = profile;
}

void ZICC::clear()
{
    bytes.free();
}

bool ZICC::load(const ZFilePath& path)
{
    // Emptying first means that each early return below leaves an empty profile, not the previous
    // one.
    bytes.free();
    if (!is_regular_file(path))
        return false;
    const int64_t size = file_size(path);
    // The limit is inclusive: 64 << 20 is 67108864 bytes, and a file of exactly that size is still
    // read.
    if (size < 1 || size > max_profile_bytes)
        return false;
    try {
        read_file_into_data(path, bytes);
    } catch (const ZException&) {
        // Anything the read left behind is dropped, so a failed load cannot pass for a profile.
        bytes.free();
        return false;
    }
    return bytes.inq_size() > 0;
}

void* ZICC::open_profile() const
{
    if (bytes.inq_size() < 1)
        return nullptr;
    return cmsOpenProfileFromMem(bytes.inq_data(), static_cast<cmsUInt32Number>(bytes.inq_size()));
}

ZString ZICC::inq_info(int info_type) const
{
    const cmsHPROFILE profile = static_cast<cmsHPROFILE>(open_profile());
    if (!profile)
        return ZString();
    char text[512];
    const cmsUInt32Number n = cmsGetProfileInfoASCII(profile, static_cast<cmsInfoType>(info_type),
                                                     cmsNoLanguage, cmsNoCountry, text, sizeof text);
    cmsCloseProfile(profile);
    if (n < 1)
        return ZString();
    // The last byte is forced to zero, so a text that fills the buffer still ends, and at most 511
    // characters are returned.
    text[sizeof text - 1] = 0;
    return ZString(text);
}

ZString ZICC::inq_description() const
{
    return inq_info(cmsInfoDescription);
}

ZString ZICC::inq_manufacturer() const
{
    return inq_info(cmsInfoManufacturer);
}

ZString ZICC::inq_model() const
{
    return inq_info(cmsInfoModel);
}

bool ZICC::is_rgb() const
{
    const cmsHPROFILE profile = static_cast<cmsHPROFILE>(open_profile());
    if (!profile)
        return false;
    const bool rgb = cmsGetColorSpace(profile) == cmsSigRgbData;
    cmsCloseProfile(profile);
    return rgb;
}

// The description decides, not the colour data. An empty profile has no description and gives -1,
// although conversions take it for sRGB. A description holding both names gives 1, since "srgb" is
// tested first.
int16_t ZICC::inq_colour_space_id() const
{
    ZString description = inq_description();
    description.to_lower();
    if (description.find("srgb") >= 0)
        return 1;
    if (description.find("adobe rgb") >= 0)
        return 2;
    return -1;
}

// Each call on a non-empty profile looks up the setting and loads the screen's file anew, so
// callers testing many pictures pay for a file read every time.
bool ZICC::is_display_profile() const
{
    if (is_empty())
        return false;
    const std::shared_ptr<ZICC> display = inq_display_icc();
    return display && !display->is_empty() && *display == *this;
}

// The result is never null. The return value of load can be ignored because a failed load leaves
// the profile empty.
std::shared_ptr<ZICC> inq_display_icc()
{
    auto icc = std::make_shared<ZICC>();
    ZFilePath path;
    if (inq_display_icc_profile_path(path))
        icc->load(path);
    return icc;
}

namespace {

// The mutex guards the other three fields.
struct StandardProfiles {
    std::mutex mutex;
    bool searched = false;
    ZFilePath srgb;
    ZFilePath adobe_rgb;
};

StandardProfiles& standard_profiles()
{
    static StandardProfiles profiles;
    return profiles;
}

} // namespace

void find_standard_icc_profiles(const ZFilePath& folder)
{
    StandardProfiles& standard = standard_profiles();
    {
        const std::lock_guard<std::mutex> lock(standard.mutex);
        if (standard.searched)
            return;
        // The flag is set before the scan and the lock is given up while files are read. A second
        // caller arriving meanwhile returns at once, and the path queries give the old, empty
        // paths until the scan has stored its results.
        standard.searched = true;
    }

    ZFilePath pattern(folder);
    pattern.set_name(ZWideString(u"*.*"));
    ZFilePath srgb, adobe_rgb;
    for (ZFileSearch search(pattern); !search.is_at_end();) {
        const ZFilePath file = search.next();
        ZICC profile;
        // The scan tries files of any name, so this test drops those that Little CMS refuses as
        // well as profiles of other colour spaces.
        if (!profile.load(file) || !profile.is_rgb())
            continue;
        const ZString description = profile.inq_description();
        // The match is case-sensitive, unlike that in inq_colour_space_id, and here "Adobe RGB" is
        // tested first.
        if (description.find("Adobe RGB") >= 0)
            adobe_rgb = file;
        else if (description.find("sRGB") >= 0)
            srgb = file;
    }

    // Both paths are replaced under one lock, so no reader sees the record half written.
    const std::lock_guard<std::mutex> lock(standard.mutex);
    standard.srgb = srgb;
    standard.adobe_rgb = adobe_rgb;
}

ZFilePath inq_standard_srgb_profile_path()
{
    StandardProfiles& standard = standard_profiles();
    const std::lock_guard<std::mutex> lock(standard.mutex);
    return standard.srgb;
}

ZFilePath inq_standard_adobe_rgb_profile_path()
{
    StandardProfiles& standard = standard_profiles();
    const std::lock_guard<std::mutex> lock(standard.mutex);
    return standard.adobe_rgb;
}

void reset_standard_icc_profiles()
{
    StandardProfiles& standard = standard_profiles();
    const std::lock_guard<std::mutex> lock(standard.mutex);
    standard.searched = false;
    standard.srgb.clear();
    standard.adobe_rgb.clear();
}
