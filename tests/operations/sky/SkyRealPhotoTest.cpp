// The sky model on the committed photos with their hand-drawn Sky regions,
// and the committed data made from them.
#include "operations/sky/SkiesModel.h"
#include "operations/sky/SkyColourPrior.h"
#include "operations/sky/SkyInternal.h"
#include "operations/sky/SkyOp.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/support/SourceFolder.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace {

const std::vector<scene_data::SkyPhoto>& photos()
{
    static const std::vector<scene_data::SkyPhoto> all = [] {
        std::vector<scene_data::SkyPhoto> read;
        QString error;
        EXPECT_TRUE(scene_data::read_sky_photos(inq_source_path("/data/training/labels/outdoor.json"),
                                                inq_source_path(""), read, error))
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
        model.read(ZFilePath(inq_source_path("/data/Sky/sm.sm")));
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

// The fits of three labelled photos at the Sky operation's estimation level
// (200 x 125 or 190 x 127), in 8 and in 16 bits, as the fit gave them before
// its hole filling was made faster: the same cells, the same samples, the
// same skies.
TEST(SkyRealPhotos, FitAtTheEstimationLevelKeepsItsSkies)
{
    const struct {
        const char* stem;
        bool wide;
        double values[3][10];
    } fits[] = {
        {"summer_1am", false,
         {
          {159.7370711, 10.49522417, -1.559727862, 152.9827586, 65.46523559, 101.0463741, -60.2132238, -105.5207613, -127.3560221, 20.65570737},
          {85.02744421, -45.07117988, -53.4431715, 271.9382647, 181.9502498, 227.7364713, -124.7600261, -148.1604275, -193.4255455, 9.007934811},
          {78.29244674, -35.92406614, -116.6576562, 392.1828766, 204.0980375, 399.1661885, -153.8005745, -242.6652727, -231.8771974, -72.3505123}}},
        {"summer_1am", true,
         {
          {159.7370711, 10.49522417, -1.559727862, 152.9827586, 65.46523559, 101.0463741, -60.2132238, -105.5207613, -127.3560221, 20.65570737},
          {85.02744421, -45.07117988, -53.4431715, 271.9382647, 181.9502498, 227.7364713, -124.7600261, -148.1604275, -193.4255455, 9.007934811},
          {78.29244674, -35.92406614, -116.6576562, 392.1828766, 204.0980375, 399.1661885, -153.8005745, -242.6652727, -231.8771974, -72.3505123}}},
        {"hfs_001", false,
         {
          {253.6427006, 0.5205445797, 5.569638851, 1.065704849, -5.653115672, -9.541720677, 1.4921226, 3.538634965, 6.119816927, -0.6832553425},
          {178.2978565, 113.546609, -5.64575466, -107.401795, -115.395057, 178.7040627, 56.23596597, -131.3243088, -69.58349577, 129.1976942},
          {118.1363716, 126.9626467, -41.15142568, -124.1615934, -107.9475798, 242.0780714, 75.69420174, -152.6738882, -167.2518869, 200.5850858}}},
        {"hfs_001", true,
         {
          {253.6886913, 7.697250217, -1.971620606, -4.357913942, -15.18681919, 9.946384735, 7.027756694, -9.117938184, 6.105480665, 0.2986572812},
          {178.9284727, 125.502576, -19.01071434, -140.7864753, -116.1799745, 213.6512055, 43.71430605, -153.1711398, -37.52308162, 131.0041891},
          {114.8969244, 162.7128373, -52.98234239, -206.0895816, -130.0640276, 287.9938206, 63.15228654, -184.1096557, -102.2550522, 223.8291077}}},
        {"Kite", false,
         {
          {189.7146187, -166.8614255, 12.95714111, -83.24490688, 304.7822128, -100.0363521, -141.473976, 16.30481171, -92.6114666, 169.376147},
          {153.6074444, -373.6372161, 1.657072989, -22.20867696, 706.0149549, -69.54877262, -334.1424843, -32.65387619, -228.8611467, 231.3844906},
          {107.2869585, -586.7601812, 48.1047514, 38.42843261, 1126.521751, -103.2629101, -513.4269406, -43.80345089, -397.2653869, 296.4792966}}},
        {"Kite", true,
         {
          {174.9964335, -64.24302994, 16.96996358, -60.16723982, 106.3116504, -131.7101658, -50.35109408, 61.64054516, -18.52232882, 78.93859835},
          {135.2600641, -209.279653, -17.64878516, 82.42102333, 354.0703703, -120.0697246, -154.8725144, 63.79731891, -144.7908413, 48.87580748},
          {95.22779983, -397.8404694, -17.76124744, 229.7799749, 683.7725999, -134.4854957, -275.9751, 75.3591563, -324.7211973, 44.01534024}}},
    };
    SkiesModel& model = *committed_model();
    for (const auto& f : fits) {
        const scene_data::SkyPhoto& p = photo(f.stem);
        const int level = SkyOp::calc_estimation_level(p.image->inq_width(), p.image->inq_height());
        MipPyramid image_levels(p.image, true, false), mask_levels(p.mask, true, false);
        std::unique_ptr<ZGeneralPixelMap> image(image_levels.inq_level(level)->clone());
        std::unique_ptr<ZGeneralPixelMap> mask(mask_levels.inq_level(level)->clone());
        if (f.wide) {
            image->convert_to_16bit();
            mask->convert_to_16bit();
        }
        const SkyParams sky = model.fit_sky_params(*image, mask.get());
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 10; ++c)
                EXPECT_NEAR(sky.inq_value(k, c), f.values[k][c], 1e-6)
                    << f.stem << (f.wide ? " 16-bit" : " 8-bit") << ", channel " << k << ", term " << c;
    }
}

// The Sky operation's output 0 on a labelled photo whose sky the fit finds:
// its Sky region softened at the edges, alpha varying over the picture, the
// sky darkened and mixed with a library sky, the ground following it or
// not, and the photo recoloured towards a target without separation. Every
// byte as the plain per-pixel loops drew it (the digests were taken from
// them before the kernels got their wide forms).
TEST(SkyRealPhotos, OutputZeroOfALabelledPhotoIsDrawnAsBefore)
{
    const scene_data::SkyPhoto& p = photo("summer_1am");
    const int w = p.image->inq_width(), h = p.image->inq_height();
    ZGeneralPixelMap image(w, h, bgra8), soft(w, h, grey8);
    image.copy_from(*p.image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            image.inq_row(y)[4 * x + 3] = uint8_t((x * 3 + y * 5) % 256);
            // The mean of a 9 x 9 square around the pixel: soft over 8 pixels.
            int sum = 0, n = 0;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
                    sum += p.mask->inq_row(yy)[xx];
                    ++n;
                }
            soft.inq_row(y)[x] = uint8_t(sum / n);
        }
    const struct {
        bool wide;
        bool separate;
        float copy;
        uint64_t digest;
    } cases[] = {{false, true, 0.5f, 12346480286621625374ull}, {false, true, 0.0f, 1714496657294538414ull},
                 {false, false, 0.6f, 14339466876627237393ull}, {true, true, 0.5f, 5443062660265502343ull},
                 {true, true, 0.0f, 8157141598544793594ull},    {true, false, 0.6f, 16540999421945720629ull}};
    for (const auto& c : cases) {
        std::unique_ptr<ZGeneralPixelMap> picture(image.clone()), mask(soft.clone());
        if (c.wide) {
            picture->convert_to_16bit();
            mask->convert_to_16bit();
        }
        SkyInternal kernel(ZFilePath(inq_source_path("/data/Sky/sm.sm")));
        kernel.has_sky_mask = true;
        kernel.estimate(*picture, mask.get(), 0);
        ZVector weights(kernel.inq_n_skies());
        ASSERT_GT(kernel.inq_n_skies(), 4);
        weights[4] = 0.5;
        kernel.set_adjustments(weights, -0.4f, 0.3f, -0.2f, 0.0f, c.copy, 0);
        kernel.set_separate(c.separate);
        kernel.target_colour = ZF_Pixel(0.9, 0.6, 0.4, 1.0);
        ZGeneralPixelMap out(w, h, picture->inq_pixel_type());
        ZGeneralPixelMap* inputs[2] = {picture.get(), mask.get()};
        const ZIntRect rects[2] = {picture->inq_rect(), mask->inq_rect()};
        ZGeneralPixelMap* outputs[1] = {&out};
        kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
        uint64_t digest = 14695981039346656037ull;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 4 * (c.wide ? 2 : 1); ++i) {
                digest ^= out.inq_row(y)[i];
                digest *= 1099511628211ull;
            }
        EXPECT_EQ(digest, c.digest) << (c.wide ? "16-bit" : "8-bit") << (c.separate ? ", separated" : ", recoloured")
                                    << ", copy " << c.copy;
    }
}

// The Sky operation's two layers, the sky without its clouds and the
// clouds' opacity, on a labelled photo, for a part of the picture placed
// inside larger output maps, at both depths: every byte as drawn when the
// sky's gradient had a buffer of its own.
TEST(SkyRealPhotos, TheSkyAndItsCloudsOfALabelledPhotoAreDrawnAsBefore)
{
    const scene_data::SkyPhoto& p = photo("summer_1am");
    const int w = p.image->inq_width(), h = p.image->inq_height();
    const ZIntRect region(10, 12, w - 6, h - 4);
    const ZIntPoint placed(3, 2);
    const struct {
        bool wide;
        uint64_t digest;
    } cases[] = {{false, 10656692057002253515ull}, {true, 10657236619023738634ull}};
    for (const auto& c : cases) {
        std::unique_ptr<ZGeneralPixelMap> picture(p.image->clone()), mask(p.mask->clone());
        if (c.wide) {
            picture->convert_to_16bit();
            mask->convert_to_16bit();
        }
        SkyInternal kernel(ZFilePath(inq_source_path("/data/Sky/sm.sm")));
        kernel.has_sky_mask = true;
        kernel.computes_clouds = true;
        kernel.estimate(*picture, mask.get(), 0);
        kernel.set_separate(true);
        ZGeneralPixelMap sky(w, h, picture->inq_pixel_type()), clouds(w, h, c.wide ? grey16 : grey8);
        sky.clear();
        clouds.clear();
        ZGeneralPixelMap* inputs[2] = {picture.get(), mask.get()};
        const ZIntRect rects[2] = {region, region};
        ZGeneralPixelMap* outputs[2] = {&sky, &clouds};
        kernel.apply_to_region(inputs, rects, outputs, placed, ZIntPoint(region.x0, region.y0), 0);
        // Clouds were told from the sky, not the picture passed through.
        std::set<int> opacities;
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3)
                opacities.insert(c.wide ? reinterpret_cast<const uint16_t*>(clouds.inq_row(y))[x]
                                        : clouds.inq_row(y)[x]);
        EXPECT_GT(opacities.size(), 16u);
        uint64_t digest = 14695981039346656037ull;
        for (const ZGeneralPixelMap* map : {&sky, &clouds})
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < w * map->inq_bytes_per_pixel(); ++i) {
                    digest ^= map->inq_row(y)[i];
                    digest *= 1099511628211ull;
                }
        EXPECT_EQ(digest, c.digest) << (c.wide ? "16-bit" : "8-bit");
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

