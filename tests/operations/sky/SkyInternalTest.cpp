/*
 * Drives SkyInternal through its whole sequence on one small scene: construct it with a model
 * file, fit the photo's sky with estimate, derive the adjusted sky with set_adjustments, then draw
 * with apply_to_region. The adjusted polynomial is checked as numbers, the drawing by comparing
 * output bytes with the photo or with a second drawing. Further tests cover drawing in bands, a
 * lost mask, and a model file that is missing or cut short.
 */
#include "operations/sky/SkyInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/core/support/ClaimedRunTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

const ZFilePath committed_model_path(inq_source_path("/data/Sky/sm.sm"));

// A photo with a blue sky over its top 60 % and grey ground below, alpha
// varying by column; the mask marks the sky.
struct SkyScene {
    ZGeneralPixelMap photo{120, 80, bgra8};
    ZGeneralPixelMap mask{120, 80, grey8};
    SkyScene()
    {
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                uint8_t* p = photo.inq_row(y) + 4 * x;
                const bool sky = y < 48;
                // The sky varies gently, blue from 215 to 220, green from 150 to 155 and red from
                // 120 to 131, while the ground is one flat colour. Alpha runs from 100 to 219 and
                // so is never 0, the value a cleared output starts with.
                p[0] = uint8_t(sky ? 215 + x / 20 : 90);
                p[1] = uint8_t(sky ? 150 + y / 8 : 100);
                p[2] = uint8_t(sky ? 120 + y / 4 : 80);
                p[3] = uint8_t(100 + x);
                mask.inq_row(y)[x] = sky ? 255 : 0;
            }
    }
};

// Draws the whole scene in one call. Output 0 is the picture and output 1 the cloud layer, null
// when it is not wanted. The kernel must already have been estimated and adjusted by the caller.
void run(SkyInternal& kernel, SkyScene& scene, ZGeneralPixelMap& out, ZGeneralPixelMap* clouds = nullptr)
{
    ZGeneralPixelMap* inputs[2] = {&scene.photo, &scene.mask};
    const ZIntRect rects[2] = {scene.photo.inq_rect(), scene.mask.inq_rect()};
    ZGeneralPixelMap* outputs[2] = {&out, clouds};
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
}

}  // namespace

TEST(SkyInternal, ExposureScalesTheAdjustedRows)
{
    SkyInternal kernel(committed_model_path);
    SkyScene scene;
    kernel.estimate(scene.photo, &scene.mask, 0);
    const SkyParams fitted = kernel.inq_fitted();
    // One weight per library sky, all zero: the adjusted sky then starts from the fitted one
    // alone.
    const ZVector none(kernel.inq_n_skies());

    kernel.set_adjustments(none, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    // With neutral settings the fit passes through unchanged, so exact equality is right here.
    EXPECT_TRUE(kernel.inq_adjusted().inq_vector() == fitted.inq_vector());

    // Exposure counts in stops: +1 doubles all ten terms of each channel, which scales the whole
    // surface and not just its constant part.
    kernel.set_adjustments(none, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 10; ++c)
            EXPECT_DOUBLE_EQ(kernel.inq_adjusted().inq_value(k, c), 2.0 * fitted.inq_value(k, c));

    kernel.set_adjustments(none, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    for (int c = 0; c < 10; ++c) {
        // Darkening treats blue differently: at -1 it keeps 2^-0.2, about 0.87, while green and
        // red are halved.
        EXPECT_DOUBLE_EQ(kernel.inq_adjusted().inq_value(0, c), std::pow(2.0, -0.2) * fitted.inq_value(0, c));
        EXPECT_DOUBLE_EQ(kernel.inq_adjusted().inq_value(1, c), 0.5 * fitted.inq_value(1, c));
        EXPECT_DOUBLE_EQ(kernel.inq_adjusted().inq_value(2, c), 0.5 * fitted.inq_value(2, c));
    }

    // Warmer: red up against blue; a library sky at weight 1 replaces the fit.
    kernel.set_adjustments(none, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0);
    EXPECT_GT(kernel.inq_adjusted().inq_value(2, 0), fitted.inq_value(2, 0));
    EXPECT_LT(kernel.inq_adjusted().inq_value(0, 0), fitted.inq_value(0, 0));
    ZVector first(kernel.inq_n_skies());
    first[4] = 1.0;
    kernel.set_adjustments(first, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    // A second model read from the same file supplies the expected numbers. A library sky is one
    // column of 30 values, ten terms for each of three channels, and at weight 1 no trace of the
    // fit may remain.
    SkiesModel model;
    model.read(committed_model_path);
    for (int r = 0; r < 30; ++r)
        EXPECT_EQ(kernel.inq_adjusted().inq_vector()[r], model.library_params.inq_value(r, 4));
}

TEST(SkyInternal, TargetColourScalesThePhotoTowardsIt)
{
    SkyInternal kernel(committed_model_path);
    // Without the separation the whole photo is scaled by the target colour, so results can be
    // predicted per byte.
    kernel.set_separate(false);
    SkyScene scene;
    kernel.estimate(scene.photo, &scene.mask, 0);
    const ZF_Pixel mean = kernel.inq_mean_sky_colour();
    kernel.has_sky_mask = true;

    // The mean itself as the target changes nothing, at any strength.
    kernel.target_colour = mean;
    kernel.set_adjustments(ZVector(), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0);
    ZGeneralPixelMap out(120, 80, bgra8);
    out.clear();
    run(kernel, scene, out);
    for (int y = 0; y < 80; ++y)
        ASSERT_EQ(std::memcmp(out.inq_row(y), scene.photo.inq_row(y), 120 * 4), 0) << y;

    // Ten times the mean blue doubles blue only.
    kernel.target_colour.blue = 10 * mean.blue;
    run(kernel, scene, out);
    for (int x = 0; x < 120; x += 7) {
        // Row 60 lies below the sky, which ends at row 47, so the gain reaches the ground as well:
        // blue 90 becomes 180.
        const uint8_t* p = scene.photo.inq_row(60) + 4 * x;
        const uint8_t* q = out.inq_row(60) + 4 * x;
        EXPECT_EQ(q[0], std::min(2 * p[0], 255));
        EXPECT_EQ(q[1], p[1]);
        EXPECT_EQ(q[2], p[2]);
        EXPECT_EQ(q[3], p[3]);
    }
}

TEST(SkyInternal, EveryOutputKeepsThePhotosFourthChannel)
{
    SkyInternal kernel(committed_model_path);
    SkyScene scene;
    kernel.estimate(scene.photo, &scene.mask, 0);
    kernel.has_sky_mask = true;
    kernel.set_precision(1.0f);
    ZVector weights(kernel.inq_n_skies());
    weights[0] = 1.0;
    kernel.set_adjustments(weights, 0.5f, 0.0f, 0.0f, 0.0f, 0.3f, 0);
    for (bool separate : {true, false})
        for (bool clouds : {false, true}) {
            kernel.set_separate(separate);
            kernel.computes_clouds = clouds;
            ZGeneralPixelMap out(120, 80, bgra8), layer(120, 80, grey8);
            // Cleared first, so that an alpha the kernel failed to write would be 0 and differ
            // from the photo's 100 or more.
            out.clear();
            layer.clear();
            run(kernel, scene, out, &layer);
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 120; ++x)
                    ASSERT_EQ(out.inq_row(y)[4 * x + 3], scene.photo.inq_row(y)[4 * x + 3])
                        << separate << clouds << " at " << x << ", " << y;
            // Without the separation there is no cloud opacity to compute, and the layer is opaque
            // inside the sky.
            if (clouds && !separate)
                EXPECT_EQ(layer.inq_row(10)[10], 255);
        }
}

// Output 0 is claimed in finer bands by whichever thread is free, so every
// cut must draw the same bytes: a soft horizon and a recoloured ground, with
// and without the separation, in bands of uneven heights against the whole.
TEST(SkyInternal, OutputZeroIsTheSameHoweverTheRowsAreCut)
{
    SkyInternal kernel(committed_model_path);
    SkyScene scene;
    // The mask falls in steps of 16, from 255 in row 40 to 15 in row 55, so some cuts pass through
    // half-covered rows.
    for (int y = 40; y < 56; ++y)
        std::memset(scene.mask.inq_row(y), 255 - (y - 40) * 16, 120);
    kernel.estimate(scene.photo, &scene.mask, 0);
    kernel.has_sky_mask = true;
    ZVector weights(kernel.inq_n_skies());
    weights[2] = 0.7;
    kernel.set_adjustments(weights, 0.4f, 0.3f, 0.0f, 0.0f, 0.6f, 0);
    kernel.target_colour = ZF_Pixel(0.3f, 0.5f, 0.8f, 1.0f);
    for (bool separate : {true, false}) {
        kernel.set_separate(separate);
        EXPECT_TRUE(kernel.is_cut_independent());
        ZGeneralPixelMap whole(120, 80, bgra8), banded(120, 80, bgra8);
        whole.clear();
        banded.clear();
        run(kernel, scene, whole);
        ZGeneralPixelMap* inputs[2] = {&scene.photo, &scene.mask};
        ZGeneralPixelMap* outputs[2] = {&banded, nullptr};
        // The heights run 1, 3, 5, 7, 9, 2, 4, 6, 8, 10 and then again from 3, so cuts fall on odd
        // and even rows. y0 advances by the old height before the next one is computed, and the
        // last band is clipped at row 80.
        for (int y0 = 0, h = 1; y0 < 80; y0 += h, h = h % 9 + 2) {
            const int y1 = std::min(y0 + h, 80);
            // The input maps stay whole; only the rectangles and the output origins move, and both
            // must start at the same row.
            const ZIntRect rects[2] = {ZIntRect(0, y0, 120, y1), ZIntRect(0, y0, 120, y1)};
            kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, y0), ZIntPoint(0, y0), 0);
        }
        for (int y = 0; y < 80; ++y)
            ASSERT_EQ(std::memcmp(whole.inq_row(y), banded.inq_row(y), 120 * 4), 0) << separate << " row " << y;
    }
    // The cloud separation lays its background from the frame's corner over
    // each band's surroundings: its bands are claimed in pieces too.
    kernel.computes_clouds = true;
    kernel.set_separate(true);
    kernel_run_test::expect_claimed_pieces_as_one_call(kernel, {&scene.photo, &scene.mask}, {},
                                                       std::vector<int>{bgra8, grey8});
}

TEST(SkyInternal, WithoutTheSkyMaskItDrawsAsWithoutASelection)
{
    // The operation's input lost its sky selection: no mask map arrives.
    SkyInternal kernel(committed_model_path);
    SkyScene scene;
    // The sky is fitted without a mask too, so that fitting and drawing agree that there is none.
    kernel.estimate(scene.photo, nullptr, 0);
    kernel.set_adjustments(ZVector(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    kernel.has_sky_mask = false;
    ZGeneralPixelMap out(120, 80, bgra8);
    ZGeneralPixelMap* inputs[2] = {&scene.photo, nullptr};
    // The lost mask shows in three places that have to match: the flag is false, the map is null
    // and its rectangle is empty.
    const ZIntRect rects[2] = {scene.photo.inq_rect(), ZIntRect()};
    ZGeneralPixelMap* outputs[2] = {&out, nullptr};
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    EXPECT_EQ(out.inq_row(5)[3], scene.photo.inq_row(5)[3]);
}

TEST(SkyInternal, MissingOrDamagedModelKeepsTheConstructedModel)
{
    QTemporaryDir dir;
    QFile::copy(inq_source_path("/data/Sky/sm.sm"), dir.filePath("cut.sm"));
    {
        QFile cut(dir.filePath("cut.sm"));
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cut.resize(cut.size() - 1));
    }
    for (const QString& name : {QString("missing.sm"), QString("cut.sm")}) {
        SkyInternal kernel{ZFilePath(dir.filePath(name))};
        EXPECT_EQ(kernel.inq_n_skies(), 0) << name.toStdString();
        EXPECT_FALSE(kernel.inq_model_error().isEmpty()) << name.toStdString();
        // The reason in words (the message around it names the file): no
        // exception class, no error number.
        EXPECT_FALSE(kernel.inq_model_error().contains("Exception")) << kernel.inq_model_error().toStdString();
        EXPECT_FALSE(kernel.inq_model_error().contains("0x")) << kernel.inq_model_error().toStdString();
        if (name == "missing.sm") {
            // Compared with the system's own text for a missing file, so the test does not depend
            // on its wording.
            EXPECT_EQ(kernel.inq_model_error(), QString::fromUtf8(std::strerror(ENOENT)));
        }
        // The photo's own sky is still fitted and brightened.
        SkyScene scene;
        kernel.estimate(scene.photo, &scene.mask, 0);
        kernel.has_sky_mask = true;
        kernel.set_adjustments(ZVector(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
        ZGeneralPixelMap out(120, 80, bgra8);
        run(kernel, scene, out);
        const uint8_t* before = scene.photo.inq_row(20) + 4 * 60;
        const uint8_t* after = out.inq_row(20) + 4 * 60;
        // Exposure 1 would double the green of 152 and is clamped at 255, well past the margin of
        // 40.
        EXPECT_GT(after[1], before[1] + 40) << name.toStdString();
        // At strength 0 the ground must keep its bytes, even though the sky above has been
        // brightened.
        EXPECT_EQ(std::memcmp(out.inq_row(70), scene.photo.inq_row(70), 120 * 4), 0) << name.toStdString();
    }
    // The complete file that the cut copy was made from loads without an error, so the failure
    // above comes from the missing byte alone.
    SkyInternal good(committed_model_path);
    EXPECT_EQ(good.inq_n_skies(), 8);
    EXPECT_TRUE(good.inq_model_error().isEmpty());
}
