// Our cloud pictures (data/CloudReplacements, CloudTextures, CloudShadows),
// made by SceneDataMaker CLOUDS from Kite and EveningGlow.
#include "tests/support/SourceFolder.h"
#include "tools/scene-data/CloudPictures.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Loads a picture below the data folder in one fixed pixel format. A file that cannot be read
// gives a null image of width and height 0, which the size checks of the tests then report.
QImage committed(const char* path)
{
    return QImage(inq_source_path("/data/") + path).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(CloudPictures, LargestRectangleInsideAMask)
{
    ZGeneralPixelMap mask(10, 8, grey8);
    mask.clear();
    // An L of sky: rows 0-2 full, then columns 0-3 down to row 7.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            mask.inq_row(y)[x] = (y < 3 || x < 4) ? 255 : 0;
    // The hole cuts the top strip to 9 x 3 = 27 pixels, while the left columns hold 4 x 8 = 32, so
    // the upright rectangle must win. Its x1 = 4 and y1 = 8 are one past the last column and row.
    mask.inq_row(1)[9] = 0;
    const ZIntRect r = scene_data::largest_inside_rectangle(mask);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 4);
    EXPECT_EQ(r.y1, 8);
    mask.clear();
    // With no sky at all the answer is an empty rectangle.
    EXPECT_TRUE(scene_data::largest_inside_rectangle(mask).is_empty());
}

TEST(CloudPictures, ReplacementsAreTheSkyRectanglesOfTheirPhotos)
{
    std::vector<scene_data::SkyPhoto> photos;
    QString error;
    ASSERT_TRUE(scene_data::read_sky_photos(inq_source_path("/data/training/labels/outdoor.json"),
                                            inq_source_path(""), photos, error));
    const struct {
        const char* stem;
        int width, height;
    } cases[] = {{"Kite", 1032, 1000}, {"EveningGlow", 1470, 261}};
    for (const auto& c : cases) {
        const QImage picture = committed(qPrintable(QString("CloudReplacements/%1.jpg").arg(c.stem)));
        // One pixel of leeway on each side length.
        EXPECT_LE(std::abs(picture.width() - c.width), 1) << c.stem;
        EXPECT_LE(std::abs(picture.height() - c.height), 1) << c.stem;
        for (const scene_data::SkyPhoto& p : photos) {
            if (p.stem != c.stem)
                continue;
            // Every pixel lies in the photo's Sky (Kite's kite is an Object
            // region), and the picture is the photo's top-left corner.
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    ASSERT_EQ(p.mask->inq_row(y)[x], 255) << c.stem << " at " << x << ", " << y;
            // One pixel at the centre is compared, at the same coordinates in both since the two
            // share their top-left corner. The photo has four bytes per pixel, blue at 0 and red
            // at 2. The tolerance of 12 leaves room for the loss of JPEG compression.
            const QRgb q = picture.pixel(picture.width() / 2, picture.height() / 2);
            const uint8_t* o = p.image->inq_row(picture.height() / 2) + 4 * (picture.width() / 2);
            EXPECT_NEAR(qBlue(q), o[0], 12) << c.stem;
            EXPECT_NEAR(qRed(q), o[2], 12) << c.stem;
        }
    }
}

TEST(CloudPictures, MediumTextureIsOpaqueOnKitesCloudsAndClearOnItsBlue)
{
    const QImage kite = committed("CloudReplacements/Kite.jpg");
    const QImage medium = committed("CloudTextures/Medium.jpg");
    ASSERT_EQ(medium.width(), 1024);
    ASSERT_EQ(medium.height(), 1024);
    // Medium is Kite's centred 1,000 x 1,000 square brought to 1,024.
    const int x0 = (kite.width() - 1000) / 2;
    double cloud = 0.0, blue = 0.0;
    int n_cloud = 0, n_blue = 0;
    // Every fourth pixel in both directions, 256 x 256 samples in all.
    for (int my = 0; my < 1024; my += 4)
        for (int mx = 0; mx < 1024; mx += 4) {
            // Maps a texture position back to the photo: with a width of 1032 the square starts at
            // x = 16, so mx = 512 reads column 16 + 500 = 516. The rows need no offset, as the
            // picture is about 1,000 high.
            const QRgb k = kite.pixel(x0 + mx * 1000 / 1024, my * 1000 / 1024);
            const int opacity = qRed(medium.pixel(mx, my));
            // A high minimum of the three channels means bright and nearly colourless, which is
            // taken as cloud. Blue sky is recognised by blue exceeding red by more than 120;
            // pixels that are neither, such as thin cloud edges, are left out of both averages.
            const int lo = std::min({qRed(k), qGreen(k), qBlue(k)});
            if (lo > 200) {
                cloud += opacity;
                ++n_cloud;
            } else if (qBlue(k) - qRed(k) > 120) {
                blue += opacity;
                ++n_blue;
            }
        }
    // Makes sure that both averages rest on enough samples, and that the divisions below are not
    // by zero.
    ASSERT_GT(n_cloud, 100);
    ASSERT_GT(n_blue, 1000);
    EXPECT_GT(cloud / n_cloud, 180.0);
    // A ratio as well as a floor, so a texture that is bright everywhere does not pass.
    EXPECT_GT(cloud / n_cloud, 3.0 * blue / n_blue) << cloud / n_cloud << " against " << blue / n_blue;
    for (const char* other : {"CloudTextures/Coarse.jpg", "CloudTextures/Fine.jpg"}) {
        const QImage texture = committed(other);
        EXPECT_EQ(texture.size(), QSize(1024, 1024)) << other;
    }
}

TEST(CloudPictures, EveryShadowHoldsDarkAndLightAreas)
{
    for (const char* name : {"Rough Big", "Rough Small", "Soft Big", "Soft Small"}) {
        const QImage shadow = committed(qPrintable(QString("CloudShadows/%1.jpg").arg(name)));
        ASSERT_EQ(shadow.size(), QSize(1024, 1024)) << name;
        int dark = 0, light = 0;
        // Every second pixel gives 512 x 512 = 262,144 samples, so more than 26,214 of them must
        // be dark and as many light.
        for (int y = 0; y < 1024; y += 2)
            for (int x = 0; x < 1024; x += 2) {
                const int v = qRed(shadow.pixel(x, y));
                // Dark and light are the outermost 32 of the 256 levels at either end; each
                // comparison adds 0 or 1.
                dark += v < 32;
                light += v > 223;
            }
        EXPECT_GT(dark, 512 * 512 / 10) << name;
        EXPECT_GT(light, 512 * 512 / 10) << name;
    }
}
