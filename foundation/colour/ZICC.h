#pragma once
// ZICC: an ICC colour profile held as its raw bytes. An empty profile has no
// bytes; colour code takes it for sRGB. Two profiles are equal when their
// bytes are.
//
// Profiles are shared between metadata, readers and operations through
// std::shared_ptr and copied by value where a private copy is needed. Little
// CMS is opened on the bytes only to answer a question (texts, colour space)
// and closed again at once; no query throws.
//
// Besides the profile itself this file keeps the program-wide paths of the
// standard sRGB and Adobe RGB profiles, found by find_standard_icc_profiles,
// for pictures that name their colour space only in EXIF.

#include "foundation/streams/ZData.h"

#include <cstdint>
#include <memory>

class ZFilePath;
class ZString;

class ZICC {
public:
    // Profiles larger than this are not profiles: load refuses them rather
    // than reading a big file into memory.
    static constexpr int64_t max_profile_bytes = int64_t(64) << 20;

    ZICC() noexcept = default;
    explicit ZICC(const ZData& bytes);
    ZICC(const void* bytes, int count);
    ZICC(const ZICC& other);
    ZICC(ZICC&& other) noexcept;
    ZICC& operator=(const ZICC& other);
    ZICC& operator=(ZICC&& other) noexcept;
    virtual ~ZICC();

    bool operator==(const ZICC& other) const;
    bool operator!=(const ZICC& other) const { return !(*this == other); }

    // The profile bytes (size 0 for an empty profile); they stay owned here.
    const ZData& inq_data() const { return bytes; }
    // The count and, through first, the first byte (null when empty).
    int inq_data(const uint8_t*& first) const;
    bool is_empty() const { return bytes.inq_size() < 1; }

    void set_data(const ZData& profile);
    void clear();

    // Empties the profile, then reads the whole file; true when at least one
    // byte was read. A missing, unreadable or oversized file gives false.
    bool load(const ZFilePath& path);

    // A Little CMS profile (cmsHPROFILE) opened on the bytes, null when there
    // are none or Little CMS refuses them; the caller closes it with
    // cmsCloseProfile.
    void* open_profile() const;

    // The profile's description, manufacturer and model texts; empty when
    // there is no profile or no such text.
    ZString inq_description() const;
    ZString inq_manufacturer() const;
    ZString inq_model() const;
    // Whether the profile's colour space is RGB.
    bool is_rgb() const;
    // The EXIF ColorSpace number of the profile: 1 when its lower-cased
    // description holds "srgb", 2 for "adobe rgb", else -1 (written to EXIF
    // as 0xFFFF, uncalibrated).
    int16_t inq_colour_space_id() const;
    // True when the profile has bytes and they are those of the screen's
    // profile; false when the screen has none.
    bool is_display_profile() const;

private:
    ZString inq_info(int info_type) const;

    ZData bytes;
};

// The screen's profile, from the file the display settings name; an empty
// profile (sRGB) when none is named or the file cannot be read.
std::shared_ptr<ZICC> inq_display_icc();

// Looks through the files of the folder (not its subfolders) for the
// standard profiles: an RGB profile whose description holds "Adobe RGB"
// becomes the Adobe RGB profile, else one holding "sRGB" the sRGB profile;
// later files (by name) win. Runs once per program run; later calls return
// at once. Call it before pictures are loaded.
void find_standard_icc_profiles(const ZFilePath& folder);
// The paths found (empty before the search or when nothing was found).
ZFilePath inq_standard_srgb_profile_path();
ZFilePath inq_standard_adobe_rgb_profile_path();
// Forgets the search and its results, so that it can run again; for tests.
void reset_standard_icc_profiles();
