// ICC profiles: loading, the questions asked of Little CMS, the screen's
// profile, and the standard profiles for pictures that name their colour
// space only in EXIF.
#include "foundation/colour/ZICC.h"

#include "tests/imagefiles/support/ColourTestProfiles.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZString.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZICCForExif.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

using namespace colour_test;

namespace {

// Counts as success only if the file opened and took exactly size bytes; size 0 leaves an empty
// file, which the empty.icc case needs. The QFile closes on return, so the content can be loaded
// by path straight afterwards.
bool write_file(const QString& path, const void* bytes, int size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(static_cast<const char*>(bytes), size) == size;
}

bool write_profile(const QString& path, const ZICC& icc)
{
    return write_file(path, icc.inq_data().inq_data(), icc.inq_data().inq_size());
}

ZFilePath path_of(const QString& native)
{
    return ZFilePath::from_native_path(native.toStdString());
}

// The screen's profile is named by a setting; every test leaves it unset.
class DisplayProfileSetting {
public:
    // The temporary QSettings names the organisation and application explicitly. QSettings objects
    // with the same two names share their values within a process, so the new path is visible as
    // soon as the constructor returns.
    explicit DisplayProfileSetting(const QString& path)
    {
        QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"))
            .setValue(QStringLiteral("color_managed_profile_path"), path);
    }
    // Removes the key instead of restoring an earlier value. As a destructor it also runs when an
    // ASSERT leaves the test early, so the setting cannot leak into the tests that follow.
    ~DisplayProfileSetting()
    {
        QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"))
            .remove(QStringLiteral("color_managed_profile_path"));
    }
};

// A little-endian TIFF-structured EXIF block: an image directory pointing
// at an EXIF directory with ColorSpace, which points at an interoperability
// directory holding the index text (three characters).
std::vector<uint8_t> exif_block(uint16_t colour_space, const char* interop_index)
{
    // With an index text the block is 74 bytes: header to 8, image directory to 26, EXIF directory
    // with two entries to 56, interoperability directory to 74. Without one, the EXIF directory
    // has a single entry and the block ends at 44.
    std::vector<uint8_t> b;
    auto u16 = [&b](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&b](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    const bool interop = interop_index != nullptr;
    b.insert(b.end(), {'I', 'I', 42, 0});
    u32(8);
    // Image directory at 8: one entry, 18 bytes.
    u16(1);
    // The EXIF pointer: one LONG whose value 26 is the header's 8 bytes plus this directory's 18.
    // An entry added here would move the EXIF directory, and 26 would have to change with it.
    u16(34665), u16(4), u32(1), u32(26);
    u32(0);
    // EXIF directory at 26.
    u16(interop ? 2 : 1);
    // ColorSpace is a single SHORT, so it fills the first half of the four-byte value field and a
    // zero pads the rest.
    u16(40961), u16(3), u32(1), u16(colour_space), u16(0);
    // The result, 56, holds for an EXIF directory of two entries, and it is used just in the case
    // where the second entry is written.
    const uint32_t interop_offset = 26 + 2 + 12 * 2 + 4;
    if (interop)
        u16(40965), u16(4), u32(1), u32(interop_offset);
    u32(0);
    if (interop) {
        u16(1);
        u16(1), u16(2), u32(4);
        // The three characters and their closing NUL make an ASCII value of four bytes, which fits
        // in the entry itself. Index 3 is not read from interop_index.
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(i < 3 ? interop_index[i] : 0));
        u32(0);
    }
    return b;
}

std::shared_ptr<ZExifData> exif_of(uint16_t colour_space, const char* interop_index)
{
    const std::vector<uint8_t> block = exif_block(colour_space, interop_index);
    auto exif = std::make_shared<ZExifData>();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns one.
    EXPECT_TRUE(exif->read_block(block.data(), int64_t(block.size())));
    return exif;
}

} // namespace

TEST(ZICCTest, LoadReadsWholeFilesAndFailsQuietly)
{
    QTemporaryDir dir;
    const ZICC srgb = srgb_profile();
    ASSERT_TRUE(write_profile(dir.filePath("a.icc"), srgb));
    ASSERT_TRUE(write_profile(dir.filePath("b.icm"), srgb));
    ASSERT_TRUE(write_file(dir.filePath("empty.icc"), "", 0));

    ZICC a, b;
    ASSERT_TRUE(a.load(path_of(dir.filePath("a.icc"))));
    ASSERT_TRUE(b.load(path_of(dir.filePath("b.icm"))));
    EXPECT_TRUE(a == srgb);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != ZICC());

    // Failures empty the profile and never throw.
    ZICC c(srgb);
    EXPECT_FALSE(c.load(path_of(dir.filePath("missing.icc"))));
    EXPECT_TRUE(c.is_empty());
    // The profile is filled again before each failing load. Otherwise it would still be empty from
    // the failure before, and is_empty() would prove nothing about this one.
    c = srgb;
    EXPECT_FALSE(c.load(path_of(dir.filePath("empty.icc"))));
    EXPECT_TRUE(c.is_empty());
    c = srgb;
    EXPECT_FALSE(c.load(path_of(dir.path())));
    EXPECT_TRUE(c.is_empty());
}

TEST(ZICCTest, TextsAndColourSpaceOfTheProfile)
{
    cmsHPROFILE made = cmsCreate_sRGBProfile();
    set_text_tag(made, cmsSigDeviceMfgDescTag, "Orvenna Labs");
    set_text_tag(made, cmsSigDeviceModelDescTag, "Test Screen 2");
    const ZICC profile = save_profile(made, "sRGB IEC61966-2.1");
    EXPECT_STREQ(profile.inq_description().inq_data(), "sRGB IEC61966-2.1");
    EXPECT_STREQ(profile.inq_manufacturer().inq_data(), "Orvenna Labs");
    EXPECT_STREQ(profile.inq_model().inq_data(), "Test Screen 2");
    EXPECT_TRUE(profile.is_rgb());

    void* handle = profile.open_profile();
    // The handle comes back as a plain void pointer that belongs to the caller, who closes it with
    // Little CMS. The ASSERT keeps a null handle away from cmsCloseProfile.
    ASSERT_NE(handle, nullptr);
    cmsCloseProfile(static_cast<cmsHPROFILE>(handle));

    // No profile, or bytes that are none: empty answers, no handle.
    const ZICC none;
    // 18 is the length of the text without its terminator, so the profile is not empty but holds
    // bytes that cannot be parsed as ICC.
    const ZICC junk("definitely not ICC", 18);
    for (const ZICC* icc : {&none, &junk}) {
        EXPECT_EQ(icc->open_profile(), nullptr);
        EXPECT_TRUE(icc->inq_description().is_empty());
        EXPECT_TRUE(icc->inq_manufacturer().is_empty());
        EXPECT_FALSE(icc->is_rgb());
        EXPECT_EQ(icc->inq_colour_space_id(), -1);
    }
    EXPECT_FALSE(grey_profile().is_rgb());
    EXPECT_FALSE(cmyk_profile().is_rgb());
}

TEST(ZICCTest, ColourSpaceIdFromTheDescription)
{
    // The id is 1 for sRGB, 2 for Adobe RGB and -1 for neither. The name may stand anywhere in the
    // text and in any case, but "AdobeRGB" without the space does not count.
    struct Case {
        const char* description;
        int id;
    } const cases[] = {
        {"sRGB IEC61966-2.1", 1},   {"my SRGB display", 1},        {"Adobe RGB (1998)", 2},
        {"compatible with ADOBE RGB", 2}, {"ProPhoto RGB", -1},     {"AdobeRGB", -1},
        // sRGB is looked for first.
        {"Adobe RGB and sRGB", 1},
    };
    // The same linear RGB profile carries each description, so the id can only come from the text
    // and not from the curves or primaries.
    for (const Case& c : cases)
        EXPECT_EQ(linear_rgb_profile(c.description).inq_colour_space_id(), c.id) << c.description;
}

TEST(ZICCTest, DisplayProfileComesFromTheSetting)
{
    // No setting: the screen counts as sRGB and has no profile of its own.
    const ZICC srgb = srgb_profile();
    EXPECT_TRUE(inq_display_icc()->is_empty());
    EXPECT_FALSE(srgb.is_display_profile());
    EXPECT_FALSE(ZICC().is_display_profile());

    QTemporaryDir dir;
    const ZICC screen = adobe_like_profile("Test Screen");
    ASSERT_TRUE(write_profile(dir.filePath("screen.icc"), screen));
    {
        const DisplayProfileSetting setting(dir.filePath("screen.icc"));
        const std::shared_ptr<ZICC> display = inq_display_icc();
        ASSERT_TRUE(display);
        EXPECT_TRUE(*display == screen);
        EXPECT_TRUE(screen.is_display_profile());
        // A separately built profile counts as the display profile too: the match goes by content,
        // not by object identity.
        EXPECT_TRUE(adobe_like_profile("Test Screen").is_display_profile());
        EXPECT_FALSE(srgb.is_display_profile());
        EXPECT_FALSE(ZICC().is_display_profile());
    }
    {
        // This file was never written. A setting that names an unreadable profile gives the same
        // result as no setting: an empty profile behind a pointer that is not null.
        const DisplayProfileSetting setting(dir.filePath("gone.icc"));
        EXPECT_TRUE(inq_display_icc()->is_empty());
        EXPECT_FALSE(screen.is_display_profile());
    }
}

class StandardProfilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths found by the search are state shared by the whole process, and the search runs
        // once until it is reset. Without this call a test would see the folder of an earlier one.
        reset_standard_icc_profiles();
        ASSERT_TRUE(dir.isValid());
        srgb = srgb_profile("sRGB IEC61966-2.1");
        adobe = adobe_like_profile("Adobe RGB (1998)");
        // Sorted after the real ones: it would win if it were taken.
        ASSERT_TRUE(write_profile(dir.filePath("a_adobe.icc"), adobe));
        ASSERT_TRUE(write_profile(dir.filePath("b_srgb.icc"), srgb));
        // Its description contains "sRGB" and its name sorts after b_srgb.icc, so the colour space
        // is what has to keep it out.
        ASSERT_TRUE(write_profile(dir.filePath("c_cmyk_sRGB.icc"), cmyk_profile("Coated sRGB-like CMYK")));
        // An RGB profile that also sorts after b_srgb.icc. The tests still expect b_srgb.icc, so
        // the search must not accept the lower-case "srgb", although inq_colour_space_id() ignores
        // case.
        ASSERT_TRUE(write_profile(dir.filePath("d_linear.icc"), linear_rgb_profile("srgb linear")));
        ASSERT_TRUE(write_file(dir.filePath("e_notes.txt"), "sRGB Adobe RGB", 14));
        ASSERT_TRUE(QDir(dir.path()).mkdir("f_folder.icc"));
    }
    void TearDown() override { reset_standard_icc_profiles(); }

    QTemporaryDir dir;
    ZICC srgb, adobe;
};

TEST_F(StandardProfilesTest, SearchTakesRgbProfilesByTheirDescriptionOnce)
{
    EXPECT_TRUE(inq_standard_srgb_profile_path().is_empty());
    find_standard_icc_profiles(path_of(dir.path() + "/"));
    EXPECT_EQ(inq_standard_srgb_profile_path().to_native_qstring(), dir.filePath("b_srgb.icc"));
    EXPECT_EQ(inq_standard_adobe_rgb_profile_path().to_native_qstring(), dir.filePath("a_adobe.icc"));

    // Once per run: a second search in another folder changes nothing.
    QTemporaryDir other;
    ASSERT_TRUE(write_profile(other.filePath("z_srgb.icc"), srgb));
    find_standard_icc_profiles(path_of(other.path() + "/"));
    EXPECT_EQ(inq_standard_srgb_profile_path().to_native_qstring(), dir.filePath("b_srgb.icc"));
}

TEST_F(StandardProfilesTest, LaterMatchesReplaceEarlierOnes)
{
    // The g_ prefix sorts this file after the fixture's profiles, so with two valid sRGB profiles
    // the last one in name order is expected.
    ASSERT_TRUE(write_profile(dir.filePath("g_srgb_again.icc"), srgb_profile("sRGB v2")));
    find_standard_icc_profiles(path_of(dir.path() + "/"));
    EXPECT_EQ(inq_standard_srgb_profile_path().to_native_qstring(), dir.filePath("g_srgb_again.icc"));
}

TEST_F(StandardProfilesTest, ExifColourSpaceSelectsTheStandardProfile)
{
    ZICC icc;
    // Before the search nothing is known.
    EXPECT_FALSE(load_icc_for_exif_colour_space(exif_of(1, nullptr), icc));

    find_standard_icc_profiles(path_of(dir.path() + "/"));
    EXPECT_FALSE(load_icc_for_exif_colour_space(nullptr, icc));

    struct Case {
        uint16_t colour_space;
        const char* interop;
        int expected;  // 0 none, 1 sRGB, 2 Adobe RGB
    } const cases[] = {
        {1, nullptr, 1},  {2, nullptr, 2},     {0xFFFF, "R03", 2}, {0xFFFF, "R98", 1},
        {0, "R03", 2},    {0xFFFF, "THM", 0},  {0xFFFF, nullptr, 0}, {0, nullptr, 0},
        {1, "R03", 1},    {3, "R98", 1},
    };
    // ColorSpace 1 or 2 decides alone, so 1 with "R03" is still sRGB. With another value the index
    // text decides, "R98" for sRGB and "R03" for Adobe RGB; "THM" or no index selects nothing.
    for (const Case& c : cases) {
        // The result starts out as sRGB, so in the Adobe RGB cases the comparison also shows that
        // the earlier content was replaced.
        ZICC result(srgb);
        const bool loaded = load_icc_for_exif_colour_space(exif_of(c.colour_space, c.interop), result);
        const std::string what = std::to_string(c.colour_space) + " " + (c.interop ? c.interop : "-");
        EXPECT_EQ(loaded, c.expected != 0) << what;
        if (c.expected == 1) {
            EXPECT_TRUE(result == srgb) << what;
        } else if (c.expected == 2) {
            EXPECT_TRUE(result == adobe) << what;
        }
    }

    // EXIF data without any directory.
    EXPECT_FALSE(load_icc_for_exif_colour_space(std::make_shared<ZExifData>(), icc));
}

TEST_F(StandardProfilesTest, MissingStandardProfileGivesFalse)
{
    QTemporaryDir only_srgb;
    ASSERT_TRUE(write_profile(only_srgb.filePath("srgb.icc"), srgb));
    // Only this folder is searched, not the fixture's, so no Adobe RGB path becomes known. That
    // works because SetUp reset the search and did not run one itself.
    find_standard_icc_profiles(path_of(only_srgb.path() + "/"));
    ZICC icc;
    EXPECT_TRUE(load_icc_for_exif_colour_space(exif_of(1, nullptr), icc));
    EXPECT_FALSE(load_icc_for_exif_colour_space(exif_of(2, nullptr), icc));
    // The file went away after the search.
    ASSERT_TRUE(QFile::remove(only_srgb.filePath("srgb.icc")));
    // The same request succeeded a moment ago. The search remembers a path and the profile is read
    // again for each request, so a file that is gone gives false.
    EXPECT_FALSE(load_icc_for_exif_colour_space(exif_of(1, nullptr), icc));
}
