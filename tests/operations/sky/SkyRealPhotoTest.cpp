// The sky model on the committed photos with their hand-drawn Sky regions,
// and the committed data made from them.
#include "operations/sky/SkiesModel.h"
#include "operations/sky/SkyColourPrior.h"
#include "operations/sky/SkyInternal.h"
#include "operations/sky/SkyOp.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/kernels/PMOThread.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/operations/sky/support/LabelledSkyPhotos.h"
#include "tests/support/SourceFolder.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

const std::vector<scene_data::SkyPhoto>& photos()
{
    return sky_test::labelled_sky_photos();
}

const scene_data::SkyPhoto& photo(const char* stem)
{
    if (const scene_data::SkyPhoto* p = sky_test::labelled_sky_photo(stem))
        return *p;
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

// The photo and its Sky mask at the Sky operation's estimation level.
struct LevelPicture {
    std::unique_ptr<ZGeneralPixelMap> image, mask;
};

LevelPicture at_estimation_level(ZGeneralPixelMap& image, ZGeneralPixelMap& mask)
{
    const int level = SkyOp::calc_estimation_level(image.inq_width(), image.inq_height());
    MipPyramid image_levels(&image, true, false), mask_levels(&mask, true, false);
    return {std::unique_ptr<ZGeneralPixelMap>(image_levels.inq_level(level)->clone()),
            std::unique_ptr<ZGeneralPixelMap>(mask_levels.inq_level(level)->clone())};
}

// How far two fits of one photo lie apart over the Sky pixels of a
// full-size mask, each fit in the band of the mask it was fitted with: the
// largest change of any channel, and the share of pixels changed by more
// than 4 levels.
struct SkyChange {
    double worst = 0.0;
    double share_over_4 = 0.0;
};

SkyChange sky_change(const SkiesModel& model, const ZGeneralPixelMap& sky, const SkyParams& a,
                     const ZGeneralPixelMap& band_a, const SkyParams& b, const ZGeneralPixelMap& band_b)
{
    const int width = sky.inq_width(), height = sky.inq_height();
    const double extent_a = model.inq_sky_extent(&band_a, band_a.inq_height()) * double(height) / band_a.inq_height();
    const double extent_b = model.inq_sky_extent(&band_b, band_b.inq_height()) * double(height) / band_b.inq_height();
    SkyChange change;
    int64_t n = 0, over = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (sky.inq_row(y)[x] != 255)
                continue;
            double largest = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double u = double(x) / width;
                largest = std::max(largest, std::abs(std::clamp(a.inq_colour(k, u, y / extent_a), 0.0, 255.0) -
                                                     std::clamp(b.inq_colour(k, u, y / extent_b), 0.0, 255.0)));
            }
            change.worst = std::max(change.worst, largest);
            over += largest > 4.0;
            ++n;
        }
    change.share_over_4 = double(over) / double(std::max<int64_t>(n, 1));
    return change;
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

// Painting away the small turret at home's roofline hands the fit a few more
// Sky pixels near the horizon, painted in the sky around them. The sky
// fitted over the rest must stay where it was: before the fit refitted its
// winning candidate, the winner and every later draw changed, and two
// fifths of the sky moved by more than 4 levels, up to 31.
TEST(SkyRealPhotos, PaintingAwayATurretLeavesTheRestOfTheSkyFittedAsItWas)
{
    const scene_data::SkyPhoto& p = photo("home");
    SkiesModel& model = *committed_model();
    std::unique_ptr<ZGeneralPixelMap> painted(p.image->clone()), grown(p.mask->clone());
    // The turret left of the middle dome, its labelled part: each row
    // painted from the nearest sky left of it to the nearest sky right of it
    // (down at the roof, where the roof lies right of it, in the sky left
    // of it).
    const int x0 = 118, x1 = 186, y0 = 228, y1 = 276;
    int added = 0;
    for (int y = y0; y < y1; ++y) {
        int left = x0 - 1, right = x1;
        while (p.mask->inq_row(y)[left] != 255)
            --left;
        while (right < 220 && p.mask->inq_row(y)[right] != 255)
            ++right;
        ASSERT_GT(left, 90);
        if (right == 220)
            right = left;
        for (int x = x0; x < x1; ++x) {
            if (grown->inq_row(y)[x] == 255)
                continue;
            grown->inq_row(y)[x] = 255;
            const double t = right == left ? 0.0 : double(x - left) / double(right - left);
            for (int k = 0; k < 3; ++k)
                painted->inq_row(y)[4 * x + k] = uint8_t(std::lround(p.image->inq_row(y)[4 * left + k] * (1.0 - t) +
                                                                     p.image->inq_row(y)[4 * right + k] * t));
            ++added;
        }
    }
    // Four thousandths of the picture.
    ASSERT_GT(added, 600);
    ASSERT_LT(added, 1000);
    const LevelPicture before = at_estimation_level(*p.image, *p.mask);
    const LevelPicture after = at_estimation_level(*painted, *grown);
    const SkyParams fitted = model.fit_sky_params(*before.image, before.mask.get());
    const SkyParams refitted = model.fit_sky_params(*after.image, after.mask.get());
    const SkyChange change = sky_change(model, *p.mask, fitted, *before.mask, refitted, *after.mask);
    // Only next to the painted turret does the new sky show.
    EXPECT_LE(change.worst, 6.0);
    EXPECT_LE(change.share_over_4, 0.005);
    // And it is home's sky: at the top, between the clouds, the photo's own
    // blue within a few levels.
    const int extent = model.inq_sky_extent(p.mask, p.image->inq_height());
    double photo_mean[3] = {0, 0, 0}, fit_mean[3] = {0, 0, 0};
    int n = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 200; x < 320; ++x, ++n)
            for (int k = 0; k < 3; ++k) {
                photo_mean[k] += p.image->inq_row(y)[4 * x + k];
                fit_mean[k] += refitted.inq_colour(k, x / 512.0, double(y) / extent);
            }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(fit_mean[k] / n, photo_mean[k] / n, 6.0) << "channel " << k;
}

// The same for every labelled photo with a sky: a small square of its Sky
// near the lowest sky row taken out of the mask leaves the sky fitted over
// the rest in place (before the refit, Kite's moved by up to 50 levels and
// EveningGlow's by up to 100 over most of its sky).
TEST(SkyRealPhotos, ASmallChangeOfTheSkyNearTheHorizonMovesNoFittedSkyFarFromIt)
{
    SkiesModel& model = *committed_model();
    int tried = 0;
    for (const scene_data::SkyPhoto& p : photos()) {
        const int width = p.image->inq_width(), height = p.image->inq_height();
        const int extent = model.inq_sky_extent(p.mask, height);
        // A Sky pixel a twelfth of the height above the band's end, right
        // of the first third; a square of a thirtieth of each side round it.
        const int cy = std::max(0, extent - height / 12);
        int cx = -1;
        for (int x = width / 3; x < width && cx < 0; ++x)
            if (p.mask->inq_row(cy)[x] == 255)
                cx = x;
        if (cx < 0)
            continue;
        ++tried;
        std::unique_ptr<ZGeneralPixelMap> smaller(p.mask->clone());
        for (int y = std::max(0, cy - height / 60); y < std::min(height, cy + height / 60); ++y)
            for (int x = std::max(0, cx - width / 60); x < std::min(width, cx + width / 60); ++x)
                smaller->inq_row(y)[x] = 0;
        const LevelPicture before = at_estimation_level(*p.image, *p.mask);
        const LevelPicture after = at_estimation_level(*p.image, *smaller);
        const SkyParams a = model.fit_sky_params(*before.image, before.mask.get());
        const SkyParams b = model.fit_sky_params(*after.image, after.mask.get());
        const SkyChange change = sky_change(model, *smaller, a, *before.mask, b, *after.mask);
        EXPECT_LE(change.worst, 10.0) << p.stem.toStdString();
        EXPECT_LE(change.share_over_4, 0.05) << p.stem.toStdString();
    }
    EXPECT_GE(tried, 10);
}

// The fits of three labelled photos at the Sky operation's estimation level
// (200 x 125 or 190 x 127), in 8 and in 16 bits: the values the fit gave
// when its winner was first refitted to the evidence it explains (the values
// before had been checked against the fit's plain hole filling, which the
// refit reads unchanged). A change of the cells, the samples or the refit
// shows here.
TEST(SkyRealPhotos, FitAtTheEstimationLevelKeepsItsSkies)
{
    const struct {
        const char* stem;
        bool wide;
        double values[3][10];
    } fits[] = {
        {"summer_1am", false,
         {
          {160.8897284, 10.10650687, -19.6176807, 168.8033121, 64.59229782, 150.8114157, -60.22813758, -137.6942988, -120.1369593, -20.7509203},
          {88.43069669, -43.00276854, -120.9987013, 335.8583144, 162.5686304, 424.90667, -110.9290051, -291.7453314, -187.9223776, -108.8206418},
          {80.19273735, -28.63613498, -187.0715396, 450.1084568, 178.0249312, 619.8102972, -138.2402915, -400.4828074, -211.1677053, -210.4696847}}},
        {"summer_1am", true,
         {
          {160.8897284, 10.10650687, -19.6176807, 168.8033121, 64.59229782, 150.8114157, -60.22813758, -137.6942988, -120.1369593, -20.7509203},
          {88.43069669, -43.00276854, -120.9987013, 335.8583144, 162.5686304, 424.90667, -110.9290051, -291.7453314, -187.9223776, -108.8206418},
          {80.19273735, -28.63613498, -187.0715396, 450.1084568, 178.0249312, 619.8102972, -138.2402915, -400.4828074, -211.1677053, -210.4696847}}},
        {"hfs_001", false,
         {
          {252.9555972, 4.393842208, 4.754305714, -6.063661503, -6.822359278, -2.839771701, 0.5123492873, -1.446411082, 7.491820809, 1.914431596},
          {170.7617911, 135.9877135, 26.70939413, -162.4038636, -123.9852118, 139.7981667, 43.76548967, -114.9461278, -28.79668931, 139.1852598},
          {107.3112226, 152.3695496, 6.325625333, -183.8814193, -111.4414777, 173.3947146, 47.9595262, -114.6727924, -100.2201459, 192.8559183}}},
        {"hfs_001", true,
         {
          {253.4035676, 3.546381756, 2.558438789, -4.937886943, -4.900986671, 0.3065778094, -0.02049995598, -2.800370086, 5.635509983, 1.78429842},
          {170.7974848, 142.4655672, 22.38167343, -176.0471914, -130.4069027, 150.5760732, 47.01011444, -121.3271765, -24.7021182, 147.3291921},
          {107.8328372, 158.4682241, -2.46266865, -201.6465242, -112.8951368, 194.8141559, 48.68068335, -128.3230176, -99.88341963, 207.049517}}},
        {"Kite", false,
         {
          {172.8570597, -76.45127477, 35.24314013, -76.53678848, 147.1656804, -154.5436251, -83.19348857, 70.14801223, 2.607325263, 79.45671677},
          {130.8796759, -238.5963908, 26.15689722, 49.63230287, 444.0062531, -179.2848074, -222.994523, 87.76147123, -113.6724622, 56.74913172},
          {87.01455952, -442.4574928, 49.45595982, 190.1807836, 826.6010502, -224.1489005, -390.1583863, 114.2299096, -273.2139229, 40.40579585}}},
        {"Kite", true,
         {
          {177.2181457, -96.42095933, 25.38708561, -65.04571154, 180.3552341, -140.3294003, -98.21798076, 62.29739512, -8.743476019, 78.95219117},
          {139.2526527, -274.2021623, 5.948383489, 73.64879426, 500.2938924, -151.5326909, -247.7542172, 73.15232619, -134.3647521, 53.92963983},
          {99.53920904, -490.5006552, 17.24537835, 228.0767642, 898.6759084, -182.0947742, -420.9755196, 93.40146849, -300.9577454, 32.54959669}}},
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
// them before the kernels got their wide forms; those of the separated sky
// again when the fit's winner began to be refitted, the kernels unchanged).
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
    } cases[] = {{false, true, 0.5f, 7448257046503576308ull}, {false, true, 0.0f, 596494839966134650ull},
                 {false, false, 0.6f, 14339466876627237393ull}, {true, true, 0.5f, 3976484453572875918ull},
                 {true, true, 0.0f, 5594689220110961851ull},    {true, false, 0.6f, 16540999421945720629ull}};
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
// sky's gradient had a buffer of its own (taken again when the fit's winner
// began to be refitted, the drawing unchanged).
TEST(SkyRealPhotos, TheSkyAndItsCloudsOfALabelledPhotoAreDrawnAsBefore)
{
    const scene_data::SkyPhoto& p = photo("summer_1am");
    const int w = p.image->inq_width(), h = p.image->inq_height();
    const ZIntRect region(10, 12, w - 6, h - 4);
    const ZIntPoint placed(3, 2);
    const struct {
        bool wide;
        uint64_t digest;
    } cases[] = {{false, 4115760741823177852ull}, {true, 430238017812212025ull}};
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

namespace {

// The kernel run as the operation runs it: through the job area over
// containers holding the whole picture, each piece of `pieces` a run of its
// own in the order given, cut into n_bands bands on a pool of that many
// threads. The output containers keep what earlier runs wrote.
void run_in_pieces(SkyInternal& kernel, ZGeneralPixelMap& image, ZGeneralPixelMap& mask,
                   const std::vector<ZIntRect>& pieces, int n_bands, const std::vector<PixelMapContainer*>& outputs)
{
    PixelMapContainer image_container(&image, false), mask_container(&mask, false);
    std::vector<std::unique_ptr<PMOThread>> threads;
    std::vector<PMOThread*> pool;
    for (int t = 0; t < n_bands; ++t) {
        threads.push_back(std::make_unique<PMOThread>());
        pool.push_back(threads.back().get());
    }
    for (const ZIntRect& piece : pieces) {
        auto job = std::make_unique<PMOJobArea>(2, int(outputs.size()), 0, KIM_ALL_LOCAL, nullptr);
        job->input_containers[0] = &image_container;
        job->input_containers[1] = &mask_container;
        job->covered[0] = job->covered[1] = image.inq_rect();
        for (size_t k = 0; k < outputs.size(); ++k)
            job->output_containers[k] = outputs[k];
        job->output_area = image.inq_rect();
        job->missing[0] = piece;
        ASSERT_TRUE(job->cut_into_bands(n_bands));
        ASSERT_EQ(job->run(&kernel, pool.data(), n_bands), PMOJobArea::Outcome::done);
    }
}

// The first row at which two maps of one size differ; -1 when none does.
int first_differing_row(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    const size_t bytes = size_t(a.inq_width()) * a.inq_bytes_per_pixel();
    for (int y = 0; y < a.inq_height(); ++y)
        if (std::memcmp(a.inq_row(y), b.inq_row(y), bytes) != 0)
            return y;
    return -1;
}

}  // namespace

// What the Sky kernel draws of labelled photos at three levels must not
// depend on how the worker pool splits the picture: output 0 (a library
// sky mixed in, exposure and copy strength set) and the clouds (the sky
// without them and their opacity), one call over the whole picture against
// the job area's bands for 1, 2, 3 and 8 threads and against tiles computed
// in two orders, byte for byte.
TEST(SkyRealPhotos, PicturesAreTheSameHoweverTheWorkIsSplit)
{
    for (const char* stem : {"summer_1am", "EveningGlow", "Kite"}) {
        const scene_data::SkyPhoto& p = photo(stem);
        MipPyramid image_levels(p.image, true, false), mask_levels(p.mask, true, false);
        for (const int level : {0, 1, 2}) {
            for (const bool wide : {false, true}) {
                // 16 bits once, at the level that costs least.
                if (wide && level != 2)
                    continue;
                std::unique_ptr<ZGeneralPixelMap> image(image_levels.inq_level(level)->clone()),
                    mask(mask_levels.inq_level(level)->clone());
                if (wide) {
                    image->convert_to_16bit();
                    mask->convert_to_16bit();
                }
                const int w = image->inq_width(), h = image->inq_height();
                SkyInternal kernel(ZFilePath(inq_source_path("/data/Sky/sm.sm")));
                kernel.has_sky_mask = true;
                kernel.estimate(*image, mask.get(), level);
                ZVector weights(kernel.inq_n_skies());
                weights[2] = 0.5;
                kernel.set_adjustments(weights, 0.3f, 0.2f, 0.0f, 0.0f, 0.4f, level);
                kernel.set_separate(true);
                kernel.set_precision(1.0f);

                // Uneven tiles, so that no cut falls on the background's grid
                // by chance.
                const int xs[4] = {0, w / 3 + 1, 2 * w / 3 - 5, w}, ys[4] = {0, h / 4 + 3, h / 2 + 7, h};
                std::vector<ZIntRect> tiles;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        tiles.emplace_back(xs[i], ys[j], xs[i + 1], ys[j + 1]);
                const std::vector<ZIntRect> reversed(tiles.rbegin(), tiles.rend());
                const struct {
                    const char* name;
                    std::vector<ZIntRect> pieces;
                    int n_bands;
                } splits[] = {{"whole, 1 thread", {image->inq_rect()}, 1},
                              {"whole, 2 threads", {image->inq_rect()}, 2},
                              {"whole, 3 threads", {image->inq_rect()}, 3},
                              {"whole, 8 threads", {image->inq_rect()}, 8},
                              {"tiles, 3 threads", tiles, 3},
                              {"tiles backwards, 2 threads", reversed, 2}};

                for (const bool clouds : {true, false}) {
                    SCOPED_TRACE(testing::Message() << stem << " at level " << level << (wide ? ", 16-bit" : "")
                                                    << (clouds ? ", clouds" : ", output 0"));
                    kernel.computes_clouds = clouds;
                    std::vector<int> types{image->inq_pixel_type()};
                    if (clouds)
                        types.push_back(wide ? grey16 : grey8);
                    std::vector<std::unique_ptr<ZGeneralPixelMap>> whole;
                    std::vector<ZGeneralPixelMap*> whole_maps;
                    for (const int type : types) {
                        whole.push_back(std::make_unique<ZGeneralPixelMap>(w, h, type));
                        whole.back()->clear();
                        whole_maps.push_back(whole.back().get());
                    }
                    ZGeneralPixelMap* inputs[2] = {image.get(), mask.get()};
                    const ZIntRect rects[2] = {image->inq_rect(), mask->inq_rect()};
                    kernel.apply_to_region(inputs, rects, whole_maps.data(), ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                    if (clouds) {
                        int opaque = 0;
                        for (int y = 0; y < h; y += 4)
                            for (int x = 0; x < w; x += 4)
                                opaque += (wide ? reinterpret_cast<const uint16_t*>(whole[1]->inq_row(y))[x]
                                                : whole[1]->inq_row(y)[x]) != 0;
                        ASSERT_GT(opaque, 20);
                    }
                    for (const auto& split : splits) {
                        std::vector<std::unique_ptr<PixelMapContainer>> containers;
                        std::vector<PixelMapContainer*> outputs;
                        for (const int type : types) {
                            containers.push_back(std::make_unique<PixelMapContainer>(w, h, type));
                            containers.back()->lock()->clear();
                            containers.back()->unlock();
                            outputs.push_back(containers.back().get());
                        }
                        run_in_pieces(kernel, *image, *mask, split.pieces, split.n_bands, outputs);
                        for (size_t k = 0; k < outputs.size(); ++k) {
                            EXPECT_EQ(first_differing_row(*outputs[k]->lock(), *whole[k]), -1)
                                << split.name << ", output map " << k;
                            outputs[k]->unlock();
                        }
                    }
                }
            }
        }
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

