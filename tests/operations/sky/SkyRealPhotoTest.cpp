// The sky model on the committed photos with their hand-drawn Sky regions,
// and the committed data made from them.
#include "operations/sky/SkiesModel.h"
#include "operations/sky/SkyColourPrior.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const std::vector<scene_data::SkyPhoto>& photos()
{
    static const std::vector<scene_data::SkyPhoto> all = [] {
        std::vector<scene_data::SkyPhoto> read;
        QString error;
        EXPECT_TRUE(scene_data::read_sky_photos(ORVENNA_SOURCE_DIR "/data/training/labels/outdoor.json",
                                                ORVENNA_SOURCE_DIR, read, error))
            << error.toStdString();
        return read;
    }();
    return all;
}

const scene_data::SkyPhoto& photo(const char* stem)
{
    for (const scene_data::SkyPhoto& p : photos())
        if (p.stem == stem)
            return p;
    ADD_FAILURE() << "no photo " << stem;
    return photos().front();
}

// Mean absolute difference over the Sky pixels between the photo and a sky
// polynomial in the model's band coordinates.
double sky_error(const SkiesModel& model, const scene_data::SkyPhoto& p, const SkyParams& sky)
{
    const int width = p.image->inq_width(), height = p.image->inq_height();
    const int extent = model.inq_sky_extent(p.mask, height);
    double sum = 0.0;
    int64_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (p.mask->inq_row(y)[x] != 255)
                continue;
            for (int k = 0; k < 3; ++k)
                sum += std::abs(std::clamp(sky.inq_colour(k, double(x) / width, double(y) / extent), 0.0, 255.0) -
                                p.image->inq_row(y)[4 * x + k]);
            n += 3;
        }
    return sum / double(std::max<int64_t>(n, 1));
}

SkiesModel* committed_model()
{
    static SkiesModel model;
    static bool read = false;
    if (!read) {
        model.read(ZFilePath(QString(ORVENNA_SOURCE_DIR "/data/Sky/sm.sm")));
        model.sky_from_row_0 = true;
        read = true;
    }
    return &model;
}

}  // namespace

TEST(SkyRealPhotos, ClearSkyOfHfs001IsFittedWithinSixLevels)
{
    const scene_data::SkyPhoto& p = photo("hfs_001");
    SkiesModel& model = *committed_model();
    const SkyParams sky = model.fit_sky_params(*p.image, p.mask);
    EXPECT_LE(sky_error(model, p, sky), 6.0);
}

TEST(SkyRealPhotos, CloudsOfHfs002AreMoreOpaqueThanItsOpenSky)
{
    const scene_data::SkyPhoto& p = photo("hfs_002");
    SkiesModel& model = *committed_model();
    model.precision = 127;
    model.cloud_density = 0.0f;
    ZGeneralPixelMap layer0, layer1, opacity;
    model.estimate_layers(*p.image, p.mask, layer0, layer1, opacity);
    // The brightest fifth of the Sky pixels against the rest.
    std::vector<std::pair<int, int>> sky;  // brightness, opacity
    for (int y = 0; y < p.image->inq_height(); ++y)
        for (int x = 0; x < p.image->inq_width(); ++x)
            if (p.mask->inq_row(y)[x] == 255) {
                const uint8_t* px = p.image->inq_row(y) + 4 * x;
                sky.emplace_back(px[0] + px[1] + px[2], opacity.inq_row(y)[x]);
            }
    ASSERT_GT(sky.size(), 1000u);
    std::sort(sky.begin(), sky.end());
    const size_t cut = sky.size() * 4 / 5;
    double bright = 0.0, rest = 0.0;
    for (size_t i = 0; i < sky.size(); ++i)
        (i >= cut ? bright : rest) += sky[i].second;
    bright /= double(sky.size() - cut);
    rest /= double(cut);
    EXPECT_GE(bright, 2.0 * rest) << bright << " against " << rest;
}

TEST(SkyRealPhotos, EstimateThenRecombineGivesThePhotoBack)
{
    for (const char* stem : {"hfs_002", "Kite"}) {
        const scene_data::SkyPhoto& p = photo(stem);
        SkiesModel& model = *committed_model();
        model.precision = 200;
        ZGeneralPixelMap layers[2], masks[2];
        model.estimate(*p.image, p.mask, layers, masks);
        EXPECT_EQ(model.estimated_params.inq_count(), 30);
        ZGeneralPixelMap back;
        model.recombine(layers, masks, back);
        double sum = 0.0;
        const int width = p.image->inq_width(), height = p.image->inq_height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 4 * width; ++x)
                if (x % 4 != 3)
                    sum += std::abs(back.inq_row(y)[x] - p.image->inq_row(y)[x]);
        EXPECT_LE(sum / (3.0 * width * height), 2.0) << stem;
    }
}

TEST(SkyRealPhotos, LibrarySkiesAreTheLeastSquaresSkiesOfTheirPhotos)
{
    SkiesModel& model = *committed_model();
    const std::vector<scene_data::LibrarySky>& library = scene_data::inq_library_skies();
    ASSERT_EQ(model.inq_n_skies(), int(library.size()));
    for (int j = 0; j < model.inq_n_skies(); ++j) {
        SkyParams stored;
        stored.set_from_vector(model.library_params.inq_column(j));
        std::vector<const scene_data::SkyPhoto*> own;
        for (const char* stem : library[size_t(j)].photos)
            own.push_back(&photo(stem));
        SkyParams fitted;
        ASSERT_TRUE(scene_data::fit_library_sky(own, fitted)) << library[size_t(j)].name;
        // Stored in steps of 1/8, and no farther from the photos than the
        // least-squares sky itself.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 10; ++c)
                EXPECT_NEAR(stored.inq_value(k, c), fitted.inq_value(k, c), 1.0 / 16) << library[size_t(j)].name;
        for (const scene_data::SkyPhoto* p : own)
            EXPECT_NEAR(sky_error(model, *p, stored), sky_error(model, *p, fitted), 0.05) << library[size_t(j)].name;
    }
    // The skies of a single clear or evenly lit photo follow it closely;
    // skies with a sun, a kite or pooled from several photos cannot.
    const struct {
        int sky;
        const char* stem;
    } close[] = {{2, "hfs_002"}, {3, "summer_1am"}, {5, "DarkestHour"}, {6, "ColdRipple"}};
    for (const auto& c : close) {
        SkyParams sky;
        sky.set_from_vector(model.library_params.inq_column(c.sky));
        EXPECT_LE(sky_error(model, photo(c.stem), sky), 12.0) << c.stem;
    }
}

TEST(SkyRealPhotos, ColourPriorHoldsItsTellingEntries)
{
    auto at = [](int b, int g, int r) { return int(sky_colour_prior[b * 256 + g * 16 + r]); };
    EXPECT_EQ(at(12, 6, 0), 253);
    EXPECT_EQ(at(13, 8, 5), 253);
    EXPECT_EQ(at(15, 10, 4), 251);
    EXPECT_EQ(at(15, 9, 4), 249);
    EXPECT_EQ(at(8, 4, 2), 248);
    EXPECT_EQ(at(15, 5, 0), 170);
    const int greys[16] = {21, 32, 21, 24, 30, 49, 41, 28, 19, 13, 19, 16, 20, 14, 4, 16};
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(at(n, n, n), greys[n]) << n;
    int non_zero = 0, largest = 0;
    for (int c = 0; c < 4096; ++c) {
        non_zero += sky_colour_prior[c] != 0;
        largest = std::max(largest, int(sky_colour_prior[c]));
        const int b = c >> 8, g = (c >> 4) & 15, r = c & 15;
        if ((b == 15 && g <= 4) || r > b || g > b)
            EXPECT_EQ(sky_colour_prior[c], 0) << b << ", " << g << ", " << r;
    }
    EXPECT_EQ(non_zero, 1179);
    EXPECT_EQ(largest, 253);
}
