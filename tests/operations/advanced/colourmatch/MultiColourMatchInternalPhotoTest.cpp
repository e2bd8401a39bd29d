// Multi Color Match over real photos: every byte of the kernel's output at
// 8 and 16 bits, everywhere and through a "Copy colors to" mask, against
// digests of the per-pixel loop.
#include "operations/advanced/colourmatch/MultiColourMatchInternal.h"
#include "tests/operations/advanced/PhotoTestPictures.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace {

// The picture (a photo of a kite) matched to a garden photo, at 8 or 16
// bits, with a little noise reduction and most of the opacity; masked, the
// mask is a third photo's green channel. The kernel runs in tiles of uneven
// sizes, as the runner cuts bands.
template <class T, class D>
uint64_t match_digest(bool masked)
{
    constexpr int w = 331, h = 97;
    const cv::Mat picture_photo = photo_test::photo_crop("Kite.jpg", w, h);
    const cv::Mat source_photo = photo_test::photo_crop("Garden.jpg", w, h);
    const cv::Mat mask_photo = photo_test::photo_crop("Dune.jpg", w, h);
    if (picture_photo.empty() || source_photo.empty() || mask_photo.empty())
        return 0;
    const int colour = sizeof(T) == 1 ? bgra8 : bgra16;
    ZGeneralPixelMap picture(w, h, colour), source(w, h, colour), out(w, h, colour);
    ZGeneralPixelMap mask(w, h, sizeof(T) == 1 ? grey8 : grey16);
    out.clear();
    photo_test::fill_from_photo<T>(picture, picture_photo);
    photo_test::fill_from_photo<T>(source, source_photo);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = mask_photo.at<cv::Vec3b>(y, x)[1];
            reinterpret_cast<T*>(mask.inq_row(y))[x] = static_cast<T>(sizeof(T) == 1 ? g : g * 257);
        }

    MultiColourMatchInternalTyped<T, D> k;
    std::vector<ColourSample> samples(MultiColourMatchInternal::sample_count);
    if (!k.sample_source(source, nullptr, samples.data()))
        return 0;
    k.prepare_match(picture, nullptr, samples.data());
    k.update_mapping(samples.data(), 0.3f, 0.8f);
    k.use_area_mask = masked;

    ZGeneralPixelMap* inputs[2] = {&picture, &mask};
    ZGeneralPixelMap* outputs[1] = {&out};
    const int xs[] = {0, 1, 38, 171, w};
    const int ys[] = {0, 13, 60, h};
    for (int i = 0; i + 1 < 4; ++i)
        for (int j = 0; j + 1 < 5; ++j) {
            const ZIntRect tile(xs[j], ys[i], xs[j + 1], ys[i + 1]);
            const ZIntRect rects[2] = {tile, tile};
            k.apply_to_region(inputs, rects, outputs, ZIntPoint(xs[j], ys[i]), ZIntPoint(xs[j], ys[i]), 0);
        }
    return photo_test::digest_of(out);
}

} // namespace

TEST(MultiColourMatchInternalPhotoTest, MatchKeepsEveryByte)
{
    const struct {
        bool masked;
        uint64_t digest8;
        uint64_t digest16;
    } cases[] = {{false, 15285051519364247482ull, 4733507782756066341ull},
                 {true, 158520256531923214ull, 7271055751750719074ull}};
    for (const auto& c : cases) {
        const uint64_t d8 = match_digest<uint8_t, int32_t>(c.masked);
        const uint64_t d16 = match_digest<uint16_t, int64_t>(c.masked);
        ASSERT_NE(d8, 0u) << "the photos under data/training/photos are missing";
        EXPECT_EQ(d8, c.digest8) << "8 bits" << (c.masked ? ", masked" : "");
        EXPECT_EQ(d16, c.digest16) << "16 bits" << (c.masked ? ", masked" : "");
    }
}
