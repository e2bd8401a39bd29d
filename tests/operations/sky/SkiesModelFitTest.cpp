/*
 * Checks how SkiesModel fits a cubic sky polynomial to a picture. The helpers draw a picture from
 * known coefficients, fit_sky_params turns it back into coefficients, and the two surfaces are
 * then compared in colour levels. Other tests cover the fallback to one and a half times the mean,
 * repeatable results, 8 and 16 bits, the least-squares solver alone and the optional evidence
 * image. Tests that fit first set sky_from_row_0, because the drawn pictures have v = 0 in row 0.
 */
#include "operations/sky/SkiesModel.h"

#include "foundation/files/ZTempFile.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A sky given by a polynomial over the whole picture (v = y / H).
ZGeneralPixelMap draw_sky(const SkyParams& p, int width, int height)
{
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = map.inq_row(y) + 4 * x;
            // Rounding to whole levels moves a channel by up to 0.5, which the tolerances of the
            // fits below have to allow for.
            for (int k = 0; k < 3; ++k)
                px[k] = uint8_t(std::clamp(std::lround(p.inq_colour(k, double(x) / width, double(y) / height)), 0L, 255L));
            px[3] = 255;
        }
    return map;
}

// Multiplying by 257 maps the byte range exactly onto 16 bits: 0 stays 0 and 255 becomes 65535.
// The fourth channel is widened with the colours.
ZGeneralPixelMap widened(const ZGeneralPixelMap& map)
{
    ZGeneralPixelMap wide(map.inq_width(), map.inq_height(), bgra16);
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < 4 * map.inq_width(); ++x)
            reinterpret_cast<uint16_t*>(wide.inq_row(y))[x] = uint16_t(map.inq_row(y)[x] * 257);
    return wide;
}

// Row 0 of the coefficients is blue, row 1 green and row 2 red; column 0 is the constant term. The
// positive blue terms add up to 247, so with u and v within 0..1 the drawing does not clip, and a
// fit can be held against these numbers.
SkyParams gentle_blue_sky()
{
    SkyParams p;
    // Blue at the top, paler towards the horizon, a little brighter on the
    // right.
    const double b[10] = {212, 8, 20, -5, 3, -4, 1, 2, 1, -1};
    const double g[10] = {147, 6, 24, 3, -2, -3, 1, 1, -1, 1};
    const double r[10] = {132, 5, 40, -2, 2, 6, -1, -2, 1, 1};
    for (int c = 0; c < 10; ++c) {
        p.inq_element(0, c) = b[c];
        p.inq_element(1, c) = g[c];
        p.inq_element(2, c) = r[c];
    }
    return p;
}

// Compares surfaces rather than coefficients, on a grid of 21 by 21 points with u from 0 to 1. v
// stops at v_max, so that a caller can leave out rows that were not drawn, where a fit would only
// be extrapolating.
double max_difference(const SkyParams& a, const SkyParams& b, double v_max)
{
    double worst = 0.0;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j)
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(a.inq_colour(k, i / 20.0, v_max * j / 20.0) -
                                                 b.inq_colour(k, i / 20.0, v_max * j / 20.0)));
    return worst;
}

}  // namespace

TEST(SkiesModelFit, WorkingLevelKeepsTheWidthWithin3000)
{
    // The level counts the halvings, with the remainder dropped, until the width is at most 3000.
    // So 6001 needs one (3000), 6002 needs two (3001, 1500) and 12005 needs three (6002, 3001,
    // 1500).
    const int cases[][2] = {{1, 0}, {3000, 0}, {3001, 1}, {6001, 1}, {6002, 2}, {12005, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(SkiesModel::inq_fit_level(c[0]), c[1]) << c[0];
}

TEST(SkiesModelFit, SkyExtentFollowsTheMaskAndTheBandDirection)
{
    SkiesModel model;
    // Without a mask the direction alone decides: no rows while sky_from_row_0 is unset, the whole
    // height once it is set.
    EXPECT_EQ(model.inq_sky_extent(nullptr, 77), 0);
    model.sky_from_row_0 = true;
    EXPECT_EQ(model.inq_sky_extent(nullptr, 77), 77);
    ZGeneralPixelMap mask(40, 100, grey8);
    mask.clear();
    // Sky fills rows 10 to 59. Counted from row 0 the extent is the row after the last sky row,
    // 60; in the other direction it is the first sky row, 10.
    for (int y = 10; y < 60; ++y)
        std::fill(mask.inq_row(y), mask.inq_row(y) + 40, 255);
    EXPECT_EQ(model.inq_sky_extent(&mask, 100), 60);
    model.sky_from_row_0 = false;
    EXPECT_EQ(model.inq_sky_extent(&mask, 100), 10);
}

TEST(SkiesModelFit, NoiseFreeCubicSkyIsRecoveredWithoutAMask)
{
    // Without a mask the band is the whole picture and v runs over y / H.
    SkiesModel model;
    model.sky_from_row_0 = true;
    const SkyParams truth = gentle_blue_sky();
    const ZGeneralPixelMap picture = draw_sky(truth, 320, 200);
    const SkyParams fitted = model.fit_sky_params(picture, nullptr);
    // The last of the 200 rows was drawn at v = 199 / 200, so the comparison ends there. One level
    // of difference leaves room for the rounding in the picture.
    EXPECT_LE(max_difference(fitted, truth, 199.0 / 200.0), 1.0);
}

TEST(SkiesModelFit, UniformSkyGivesItsColourInTheConstantTerm)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    // Whole numbers survive the drawing without rounding, which is why the tolerance can be as
    // tight as 1e-6. The nine other terms must come out as zero too: a fit that balanced them
    // against each other could still look flat.
    SkyParams flat;
    flat.inq_element(0, 0) = 210;
    flat.inq_element(1, 0) = 140;
    flat.inq_element(2, 0) = 80;
    const SkyParams fitted = model.fit_sky_params(draw_sky(flat, 200, 120), nullptr);
    EXPECT_NEAR(fitted.inq_value(0, 0), 210, 1e-6);
    EXPECT_NEAR(fitted.inq_value(1, 0), 140, 1e-6);
    EXPECT_NEAR(fitted.inq_value(2, 0), 80, 1e-6);
    for (int k = 0; k < 3; ++k)
        for (int c = 1; c < 10; ++c)
            EXPECT_NEAR(fitted.inq_value(k, c), 0.0, 1e-6);
}

TEST(SkiesModelFit, PictureWithoutSkyColoursGivesOneAndAHalfTimesTheMean)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    // Green is the strongest channel in every pixel, so nothing here counts as sky although the
    // whole picture is offered as the band.
    ZGeneralPixelMap green(160, 100, bgra8);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = green.inq_row(y) + 4 * x;
            p[0] = 30, p[1] = 160, p[2] = 60, p[3] = 255;
        }
    const SkyParams fitted = model.fit_sky_params(green, nullptr);
    // Compared exactly: the fallback depends on the model's mean alone, not on samples.
    EXPECT_TRUE(fitted.inq_vector() == model.mean * 1.5);
    // A mask without any sky leaves an empty band: the same answer.
    ZGeneralPixelMap none(160, 100, grey8);
    none.clear();
    EXPECT_TRUE(model.fit_sky_params(draw_sky(gentle_blue_sky(), 160, 100), &none).inq_vector() == model.mean * 1.5);
}

TEST(SkiesModelFit, EvidenceTheSamplesCannotReachEndsWithOneAndAHalfTimesTheMean)
{
    // Sky-blue stripes between grey columns on the 4-pixel grid: the cell
    // summary and the evaluation only see the grey, so cell samples are never
    // accepted and no candidate is ever rated. The fit must end anyway.
    SkiesModel model;
    model.sky_from_row_0 = true;
    ZGeneralPixelMap striped(256, 128, bgra8);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = striped.inq_row(y) + 4 * x;
            // The stripe period has to stay equal to the grid step. With another period some grid
            // points would fall on blue columns, and the test would no longer reach the case where
            // no candidate is rated.
            const bool grey = x % 4 == 0;
            p[0] = grey ? 40 : 200, p[1] = grey ? 40 : 110, p[2] = grey ? 40 : 40, p[3] = 255;
        }
    const SkyParams fitted = model.fit_sky_params(striped, nullptr);
    EXPECT_TRUE(fitted.inq_vector() == model.mean * 1.5);
}

TEST(SkiesModelFit, SameSkyEveryCall)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    ZGeneralPixelMap picture = draw_sky(gentle_blue_sky(), 200, 150);
    // Some clouds, so that the random samples matter.
    for (int y = 20; y < 60; ++y)
        for (int x = 40; x < 120; ++x)
            std::fill(picture.inq_row(y) + 4 * x, picture.inq_row(y) + 4 * x + 3, 235);
    // The second call must equal the first bit for bit, so neither the random sequence nor
    // anything else left in the model by one fit may influence the next.
    const ZVector first = model.fit_sky_params(picture, nullptr).inq_vector();
    EXPECT_TRUE(model.fit_sky_params(picture, nullptr).inq_vector() == first);
}

TEST(SkiesModelFit, EightAndSixteenBitCopiesAgree)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    ZGeneralPixelMap picture = draw_sky(gentle_blue_sky(), 300, 180);
    for (int y = 30; y < 70; ++y)
        for (int x = 50; x < 150; ++x)
            std::fill(picture.inq_row(y) + 4 * x, picture.inq_row(y) + 4 * x + 3, 230);
    ZGeneralPixelMap mask(300, 180, grey8), mask16(300, 180, grey16);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 300; ++x) {
            // The 100 left columns are sky down to the last row, so the band keeps all 180 rows
            // and the fitted v matches the v of the drawn sky. The ground is the block from row
            // 140 and column 100 on.
            const bool sky = y < 140 || x < 100;
            mask.inq_row(y)[x] = sky ? 255 : 0;
            reinterpret_cast<uint16_t*>(mask16.inq_row(y))[x] = sky ? 65535 : 0;
        }
    const SkyParams narrow = model.fit_sky_params(picture, &mask);
    const SkyParams wide = model.fit_sky_params(widened(picture), &mask16);
    EXPECT_LE(max_difference(narrow, wide, 1.0), 1.0);
    // The looser limit of 2 leaves room for the pull of the cloud block on the fit; between the
    // two depths 1 is enough.
    EXPECT_LE(max_difference(narrow, gentle_blue_sky(), 1.0), 2.0);
}

TEST(SkiesModelFit, SolverAgreesWithSvdLeastSquares)
{
    // Samples as the fit draws them: 100 points of the band with noisy colours.
    cv::RNG rng(7);
    ZMatrix design(100, 10), targets(100, 3);
    cv::Mat a(100, 10, CV_64F), b(100, 3, CV_64F);
    for (int i = 0; i < 100; ++i) {
        SkyParams::inq_terms(rng.uniform(0.0, 1.0), rng.uniform(0.0, 1.0), design.inq_row_data(i));
        for (int c = 0; c < 10; ++c)
            a.at<double>(i, c) = design.inq_value(i, c);
        for (int k = 0; k < 3; ++k) {
            targets.inq_element(i, k) = rng.uniform(0, 256);
            b.at<double>(i, k) = targets.inq_value(i, k);
        }
    }
    SkyParams solved;
    ASSERT_TRUE(SkiesModel::solve_sky_samples(design, targets, solved));
    cv::Mat x;
    ASSERT_TRUE(cv::solve(a, b, x, cv::DECOMP_SVD));
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 10; ++c)
            EXPECT_NEAR(solved.inq_value(k, c), x.at<double>(c, k), 1e-9) << k << ", " << c;
    // Fewer samples than terms fix nothing.
    ZMatrix few(9, 10), few_targets(9, 3);
    EXPECT_FALSE(SkiesModel::solve_sky_samples(few, few_targets, solved));
}

TEST(SkiesModelFit, EvidenceImageIsADebugOptionWrittenToTheTemporaryFolder)
{
    SkiesModel model;
    model.sky_from_row_0 = true;
    // Sky in the top half only: the evidence map is bright above, dark below.
    ZGeneralPixelMap picture = draw_sky(gentle_blue_sky(), 160, 100);
    for (int y = 50; y < 100; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = picture.inq_row(y) + 4 * x;
            p[0] = 20, p[1] = 140, p[2] = 40;
        }
    // A fresh UUID in the name keeps a file left by another run from passing for this one's
    // result.
    const QString stem = "sky-fit-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // This folder is never created here; if it exists after the fit, the fit has made it.
    const QString photo_dir = QDir::tempPath() + "/" + stem + "-photos";
    model.set_source(ZFilePath(photo_dir + "/" + stem + ".jpg"));
    const QString expected = QDir(inq_temp_folder().to_native_folder_qstring()).filePath(stem + "_score.jpg");

    model.fit_sky_params(picture, nullptr);
    EXPECT_FALSE(QFile::exists(expected));  // off by default

    model.write_score_image = true;
    model.fit_sky_params(picture, nullptr);
    ASSERT_TRUE(QFile::exists(expected)) << expected.toStdString();
    EXPECT_FALSE(QDir(photo_dir).exists());  // never beside the photo
    // In file row order: the sky's evidence shows at the top of the picture.
    const QImage score(expected);
    ASSERT_EQ(score.size(), QSize(160, 100));
    // The limits of 100 and 30 lie far apart, so JPEG losses do not decide the result.
    EXPECT_GT(qGray(score.pixel(80, 20)), 100);
    EXPECT_LT(qGray(score.pixel(80, 80)), 30);
    QFile::remove(expected);
}
