/*
 * Checks colour conversion between ICC profiles against values worked out by hand, then the lookup
 * of the display profile in the settings. Little CMS builds the profiles in memory; the linear one
 * shares the primaries of sRGB, so a conversion to it reduces to the sRGB curve, which the helpers
 * compute independently. The tests cover rounding, equal profiles, each pixel layout, single
 * colours, empty profiles and failures. The last test runs on a temporary settings folder so that
 * the user's own settings are neither read nor changed.
 */
#include "foundation/colour/ZColourTransform.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZICC.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Takes over the profile and closes it, so the caller must not use the handle again. The first
// call, without a buffer, only asks for the size; the second fills the buffer.
ZICC save_profile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return ZICC(bytes.data(), static_cast<int>(size));
}

ZICC srgb_profile()
{
    return save_profile(cmsCreate_sRGBProfile());
}

// sRGB primaries and white with a straight (gamma 1) response: converting
// from sRGB only undoes the sRGB curve, so the expected values are known.
ZICC linear_rgb_profile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // Chromaticities x and y of red, green and blue, each with a luminance of 1.
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels and so is freed once. The profile holds its own copy,
    // which is why this may come before saving.
    cmsFreeToneCurve(linear);
    return save_profile(profile);
}

// A valid profile whose colour space is not RGB, for the case where both profiles open but no
// transform can be built.
ZICC lab_profile()
{
    return save_profile(cmsCreateLab4Profile(nullptr));
}

double srgb_to_linear(double v)
{
    // The sRGB decoding curve: a straight piece near black and a power above it. 0.5 gives about
    // 0.2140.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

uint8_t linear8(int v)
{
    // The expected 8-bit result: 128 is 0.502 of full scale, which decodes to about 0.2159, hence
    // 55.
    return static_cast<uint8_t>(std::lround(srgb_to_linear(v / 255.0) * 255.0));
}

uint16_t linear16(int v)
{
    // The same on the 16-bit scale. 1000 lies on the straight piece: 1000 / 12.92 is 77.4, hence
    // 77.
    return static_cast<uint16_t>(std::lround(srgb_to_linear(v / 65535.0) * 65535.0));
}

void expect_near8(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    // Sizes must agree before the loop, which reads got at every index of want. One step of
    // difference is accepted for rounding.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1) << "sample " << i;
}

} // namespace

TEST(ZColourTransformTest, UnitSamplesRoundToNearestEvenAndClamp)
{
    struct Case
    {
        double x;
        uint16_t want;
    };
    // 1.5 and 2.5 steps must both give 2. Rounding halves up would turn the second into 3, and
    // cutting off would turn the first into 1. Not-a-number has no nearest value and is expected
    // as 0, while infinity clamps to the top.
    const Case cases[] = {
        {0.0, 0},       {1.0, 65535},   {0.5, 32768}, // 32767.5: ties to even
        {1.5, 65535},   {-0.2, 0},      {1.5 / 65535.0, 2},
        {2.5 / 65535.0, 2}, {NAN, 0},   {INFINITY, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unit_to_u16(c.x), c.want) << c.x;
    EXPECT_DOUBLE_EQ(u16_to_unit(0), 0.0);
    EXPECT_DOUBLE_EQ(u16_to_unit(65535), 1.0);
    // 0.5 does not survive the round trip exactly: it becomes 32768, which reads back as about
    // 0.5000076.
    EXPECT_DOUBLE_EQ(u16_to_unit(32768), 32768.0 / 65535.0);
}

TEST(ZColourTransformTest, EqualProfilesLeaveEveryLayoutUntouched)
{
    const ZICC srgb = srgb_profile();
    const ZICC linear = linear_rgb_profile();
    struct Pair
    {
        const char* name;
        ZICC source, target;
    };
    // The linear pair shows that equality is what counts, not being sRGB.
    const Pair pairs[] = {{"two empty", ZICC(), ZICC()},
                          {"same bytes", linear, linear},
                          {"same sRGB bytes", srgb, srgb}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        ZColourTransform t;
        EXPECT_TRUE(t.set_profiles(p.source, p.target));
        EXPECT_TRUE(t.is_identity());

        // Two pixels with alpha 7 and 99. The comparison is exact here, without the tolerance used
        // for converted values.
        std::vector<uint8_t> rgba = {10, 128, 250, 7, 0, 255, 3, 99};
        const auto rgba_before = rgba;
        EXPECT_TRUE(t.transform_rgba8(rgba.data(), 2));
        EXPECT_EQ(rgba, rgba_before);

        // Values outside 0 to 1 would show any detour through clamped samples.
        std::vector<double> dbl = {1.5, -0.2, 0.5};
        EXPECT_TRUE(t.transform_rgb_double(dbl.data(), 1));
        EXPECT_EQ(dbl, (std::vector<double>{1.5, -0.2, 0.5}));

        // Nothing converted, so not even clamped or quantised.
        ZFloatRGB c(1.5, -0.2, 0.5);
        EXPECT_TRUE(t.transform_rgb(c));
        EXPECT_FLOAT_EQ(c.r, 1.5f);
        EXPECT_FLOAT_EQ(c.g, -0.2f);
        EXPECT_FLOAT_EQ(c.b, 0.5f);
    }
    // A fresh object has no profiles and converts nothing either.
    ZColourTransform none;
    std::vector<uint16_t> px = {1, 2, 3};
    EXPECT_TRUE(none.transform_rgb16(px.data(), 1));
    EXPECT_EQ(px, (std::vector<uint16_t>{1, 2, 3}));
}

TEST(ZColourTransformTest, SrgbToLinearGivesKnownColoursInEveryLayout)
{
    ZColourTransform t;
    ASSERT_TRUE(t.set_from_srgb(linear_rgb_profile()));
    EXPECT_FALSE(t.is_identity());

    // Red-green-blue order: orange, mid grey, white, black.
    std::vector<uint8_t> rgb = {255, 128, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0};
    // The last argument counts pixels, not samples: twelve bytes are 4 pixels.
    ASSERT_TRUE(t.transform_rgb8(rgb.data(), 4));
    // 0 and 255 are fixed points of the curve, so only the middle values move, 128 to 55.
    expect_near8(rgb, {255, linear8(128), 0, linear8(128), linear8(128), linear8(128), 255, 255, 255, 0, 0, 0});

    // A second row of the same layout with the same object.
    std::vector<uint8_t> row2 = {0, 64, 200};
    ASSERT_TRUE(t.transform_rgb8(row2.data(), 1));
    expect_near8(row2, {0, linear8(64), linear8(200)});

    // Blue-green-red order: the same orange stored the other way round.
    std::vector<uint8_t> bgr = {0, 128, 255};
    ASSERT_TRUE(t.transform_bgr8(bgr.data(), 1));
    expect_near8(bgr, {0, linear8(128), 255});

    // Alpha passes through the four-byte layouts.
    std::vector<uint8_t> bgra = {0, 128, 255, 17, 200, 64, 0, 230};
    ASSERT_TRUE(t.transform_bgra8(bgra.data(), 2));
    expect_near8(bgra, {0, linear8(128), 255, 17, linear8(200), linear8(64), 0, 230});
    // Checked again without tolerance, since expect_near8 would let alpha drift by one.
    EXPECT_EQ(bgra[3], 17);
    EXPECT_EQ(bgra[7], 230);
    std::vector<uint8_t> rgba = {255, 128, 0, 1};
    ASSERT_TRUE(t.transform_rgba8(rgba.data(), 1));
    expect_near8(rgba, {255, linear8(128), 0, 1});
    EXPECT_EQ(rgba[3], 1);

    std::vector<uint16_t> rgb16 = {65535, 32768, 1000};
    ASSERT_TRUE(t.transform_rgb16(rgb16.data(), 1));
    // The 16-bit tolerance is 8 steps out of 65535, far finer than one 8-bit step, which is 257.
    EXPECT_NEAR(rgb16[0], 65535, 8);
    EXPECT_NEAR(rgb16[1], linear16(32768), 8);
    EXPECT_NEAR(rgb16[2], linear16(1000), 8);
    std::vector<uint16_t> bgr16 = {1000, 32768, 65535};
    ASSERT_TRUE(t.transform_bgr16(bgr16.data(), 1));
    EXPECT_NEAR(bgr16[0], linear16(1000), 8);
    EXPECT_NEAR(bgr16[1], linear16(32768), 8);
    EXPECT_NEAR(bgr16[2], 65535, 8);

    std::vector<double> rgbd = {0.25, 0.5, 0.75};
    ASSERT_TRUE(t.transform_rgb_double(rgbd.data(), 1));
    EXPECT_NEAR(rgbd[0], srgb_to_linear(0.25), 1e-3);
    EXPECT_NEAR(rgbd[1], srgb_to_linear(0.5), 1e-3);
    EXPECT_NEAR(rgbd[2], srgb_to_linear(0.75), 1e-3);
    std::vector<double> bgrd = {0.75, 0.5, 0.25};
    ASSERT_TRUE(t.transform_bgr_double(bgrd.data(), 1));
    EXPECT_NEAR(bgrd[0], srgb_to_linear(0.75), 1e-3);
    EXPECT_NEAR(bgrd[2], srgb_to_linear(0.25), 1e-3);

    // Back to the first layout after the others: rebuilt, still right.
    std::vector<uint8_t> again = {128, 128, 128};
    ASSERT_TRUE(t.transform_rgb8(again.data(), 1));
    expect_near8(again, {linear8(128), linear8(128), linear8(128)});

    // No pixels: nothing to convert, still a success.
    EXPECT_TRUE(t.transform_rgb8(nullptr, 0));
}

TEST(ZColourTransformTest, SingleColourIsClampedThroughSixteenBitSamples)
{
    // The empty source stands for sRGB, so this is the same conversion as set_from_srgb with the
    // linear profile.
    ZColourTransform t(ZICC(), linear_rgb_profile());
    ZFloatRGB c(1.5, -0.2, 0.5);
    ASSERT_TRUE(t.transform_rgb(c));
    // 1.5 and -0.2 are clamped to 1 and 0 before the curve, whereas equal profiles would have left
    // them alone.
    EXPECT_NEAR(c.inq_red(), 1.0, 2e-4);
    EXPECT_NEAR(c.inq_green(), 0.0, 2e-4);
    // 0.5 is 32767.5 steps and rounds to 32768, so the expected value starts from that sample and
    // not from 0.5 itself.
    EXPECT_NEAR(c.inq_blue(), srgb_to_linear(32768.0 / 65535.0), 5e-4);

    // And back: linear to sRGB restores the mid value.
    ZColourTransform back;
    ASSERT_TRUE(back.set_to_srgb(linear_rgb_profile()));
    // The red input is about 0.2140, which the way back must turn into 0.5.
    ZFloatRGB m(srgb_to_linear(0.5), 0.0, 1.0);
    ASSERT_TRUE(back.transform_rgb(m));
    EXPECT_NEAR(m.inq_red(), 0.5, 1e-3);
    EXPECT_NEAR(m.inq_green(), 0.0, 1e-3);
    EXPECT_NEAR(m.inq_blue(), 1.0, 1e-3);
}

TEST(ZColourTransformTest, EmptyProfileStandsForSrgb)
{
    // Empty against saved sRGB bytes: not equal, so converted, but sRGB to
    // sRGB keeps every 8-bit value within rounding.
    ZColourTransform t(ZICC(), srgb_profile());
    EXPECT_FALSE(t.is_identity());
    std::vector<uint8_t> rgb;
    // Steps of 15 from 0 to 255 give 18 pixels. The channels run differently, so colours are
    // covered as well as greys: 30 gives 30, 225, 15.
    for (int v = 0; v < 256; v += 15)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2)});
    const auto before = rgb;
    ASSERT_TRUE(t.transform_rgb8(rgb.data(), static_cast<int>(rgb.size() / 3)));
    expect_near8(rgb, before);
}

TEST(ZColourTransformTest, FailuresLeavePixelsUnchanged)
{
    const char junk[] = "this is not an ICC profile at all, just some bytes";
    // The size includes the terminating zero of the array. The other text is passed with its 22
    // characters alone; the two differ, so the pair cannot count as equal profiles.
    const ZICC bad(junk, static_cast<int>(sizeof junk));
    const ZICC other_bad("another broken profile", 22);
    struct Case
    {
        const char* name;
        ZICC source, target;
        // What set_profiles must return. It tells only whether the profiles open; the transforms
        // below must fail in every case, including the one where it is true.
        bool opens;
    };
    const Case cases[] = {
        {"bad source", bad, ZICC(), false},
        {"bad target", ZICC(), bad, false},
        // Both unreadable: no profile is open, which must not pass as the
        // "nothing to convert" of equal profiles.
        {"both bad", bad, other_bad, false},
        // Both open, but Lab is not an RGB space: no transform for RGB pixels.
        {"rgb to lab", ZICC(), lab_profile(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZColourTransform t;
        EXPECT_EQ(t.set_profiles(c.source, c.target), c.opens);
        // Bytes, doubles and a single colour are each tried, as a failed call must report false
        // and leave its input as it was in all three forms.
        std::vector<uint8_t> rgb = {10, 20, 30};
        EXPECT_FALSE(t.transform_rgb8(rgb.data(), 1));
        EXPECT_EQ(rgb, (std::vector<uint8_t>{10, 20, 30}));
        std::vector<double> dbl = {0.1, 0.2, 0.3};
        EXPECT_FALSE(t.transform_bgr_double(dbl.data(), 1));
        EXPECT_EQ(dbl, (std::vector<double>{0.1, 0.2, 0.3}));
        ZFloatRGB colour(0.1, 0.2, 0.3);
        EXPECT_FALSE(t.transform_rgb(colour));
        EXPECT_FLOAT_EQ(colour.g, 0.2f);
    }

    // Setting good profiles afterwards recovers.
    ZColourTransform t(bad, ZICC());
    ASSERT_TRUE(t.set_from_srgb(linear_rgb_profile()));
    std::vector<uint8_t> grey = {128, 128, 128};
    ASSERT_TRUE(t.transform_rgb8(grey.data(), 1));
    expect_near8(grey, {linear8(128), linear8(128), linear8(128)});
}

namespace {

// Points the program's settings at a temporary folder for one test and puts
// the previous location back afterwards.
class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        // QSettings can set its base folder but not report it, so the folder is worked out from
        // the name of a settings file.
        const QString previous_file = QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna")).fileName();
        // <folder>/Quillion/Orvenna.conf
        previous = QFileInfo(previous_file).dir().absolutePath();
        // The first step dropped the file name; this one drops the folder below the base, leaving
        // what setPath expects.
        previous = QFileInfo(previous).dir().absolutePath();
        // Affects only QSettings objects made afterwards, so an IsolatedSettings has to exist
        // before the code under test opens its settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    }
    // The body runs before the members are destroyed, so the old location is back before the
    // temporary folder is removed.
    ~IsolatedSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previous); }

    void set_profile_path(const QString& value)
    {
        // The temporary object ends with the statement and writes its change out then, so a reader
        // opened next finds the value.
        QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"))
            .setValue(QStringLiteral("color_managed_profile_path"), value);
    }

    QTemporaryDir folder;

private:
    QString previous;
};

} // namespace

TEST(ZColourTransformTest, DisplayProfilePathComesFromTheSetting)
{
    IsolatedSettings settings;
    ASSERT_TRUE(settings.folder.isValid());
    // Confirms that the redirection took hold before anything is written; otherwise the test would
    // change the user's real settings.
    ASSERT_TRUE(QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"))
                    .fileName()
                    .startsWith(settings.folder.path()));

    // A path that no lookup here would produce, so a failed call that wrote to its argument would
    // be noticed.
    const ZFilePath untouched(QStringLiteral("/keep/me.icc"));
    ZFilePath path = untouched;

    // Nothing set: no display profile, the path stays.
    EXPECT_FALSE(inq_display_icc_profile_path(path));
    EXPECT_EQ(path, untouched);

    // A setting that names a missing file is no profile either.
    settings.set_profile_path(settings.folder.filePath(QStringLiteral("missing.icc")));
    EXPECT_FALSE(inq_display_icc_profile_path(path));
    EXPECT_EQ(path, untouched);

    // A real file: its path, with the file name as the last component.
    const QString file_name = settings.folder.filePath(QStringLiteral("display profile.icc"));
    {
        // The inner block closes the file, and so flushes it, before the path is looked up.
        QFile file(file_name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const ZICC srgb = srgb_profile();
        const uint8_t* bytes = nullptr;
        // Returns the size and points bytes at the data; srgb stays alive until the write is done.
        const int size = srgb.inq_data(bytes);
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes), size), size);
    }
    settings.set_profile_path(file_name);
    ASSERT_TRUE(inq_display_icc_profile_path(path));
    // The space in the name shows that the setting is taken as a plain path, without splitting or
    // escaping.
    EXPECT_EQ(path.inq_name().to_qstring(), QStringLiteral("display profile.icc"));
    EXPECT_EQ(path.to_native_qstring(), QFileInfo(file_name).absoluteFilePath());
}
