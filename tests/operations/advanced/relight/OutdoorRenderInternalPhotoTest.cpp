// The relighting kernels over real photos: every byte of the output in each
// mode, at 8 and 16 bits, against digests of the plain per-pixel loops.
#include "operations/advanced/relight/OutdoorRenderInternal.h"
#include "tests/operations/advanced/PhotoTestPictures.h"
#include "tests/operations/advanced/relight/OutdoorRenderTestMaps.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>

using photo_test::digest_of;
using photo_test::fill_from_photo;
using photo_test::photo_crop;
using relight_test::px;
using relight_test::Scene;
using relight_test::set_pixel;
using relight_test::type_of_colour;
using relight_test::type_of_grey;

namespace {

using Kernel8 = OutdoorRenderInternalTyped<uint8_t, uint32_t>;
using Kernel16 = OutdoorRenderInternalTyped<uint16_t, uint64_t>;

const ZF_Pixel default_shadows(0.15, 0.15, 0.25, 1.0);
const ZF_Pixel default_highlights(0.66, 0.57, 0.48, 1.0);

enum class RelightCase { plain, texture_whole, texture_small, texture_soften, soften, cloud };

// The default lighting; a bright one under which many channels stop at the
// maximum; and one whose directional colour is past full scale (a colour
// the parameters never give, which the kernel takes all the same).
enum class Light { usual, bright, past_full };

// One relight of a real photo (a second standing in for the normal map, a
// third for the cloud-shadow texture) in tiles of uneven sizes (so rows start at
// every kind of offset in the image and the texture), lit from the upper
// left. The depth layer is the lit photo's red channel on one row in
// three, the same in steps of 16 (runs of equal depth) on the next and a
// ramp over the far fade on the third. cuts: the tiles' first columns.
template <class T, class K>
uint64_t relight_digest(RelightCase c, Light light, const int (&cuts)[4])
{
    constexpr int w = 331, h = 97;
    const cv::Mat lit = photo_crop("Kite.jpg", w, h);
    const cv::Mat normal_photo = photo_crop("Garden.jpg", w, h);
    const bool small = c == RelightCase::texture_small;
    const cv::Mat texture_photo = photo_crop("Dune.jpg", small ? 67 : w, small ? 41 : h);
    if (lit.empty() || normal_photo.empty() || texture_photo.empty())
        return 0;
    const int m = sizeof(T) == 1 ? 255 : 65535;
    const int far = sizeof(T) == 1 ? 224 : 57344;
    Scene<T> s(w, h);
    fill_from_photo<T>(s.image, lit);
    fill_from_photo<T>(s.normals, normal_photo);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int red = lit.at<cv::Vec3b>(y, x)[2];
            const int v8 = y % 3 == 0 ? red : y % 3 == 1 ? red & ~15 : 0;
            int v = sizeof(T) == 1 ? v8 : v8 * 257;
            if (y % 3 == 2)
                v = std::min(m, far - 40 + (x * (m - far + 40)) / (w - 1));
            *px<T>(s.layer, x, y) = static_cast<T>(v);
        }
    K k;
    k.set_size(w, h);
    const bool textured = c == RelightCase::texture_whole || c == RelightCase::texture_small ||
                          c == RelightCase::texture_soften;
    const bool softened = c == RelightCase::texture_soften || c == RelightCase::soften;
    k.set_has_texture(textured);
    k.set_has_soften(softened);
    k.set_is_cloud(c == RelightCase::cloud);
    if (textured) {
        s.texture = std::make_unique<ZGeneralPixelMap>(texture_photo.cols, texture_photo.rows, type_of_colour<T>());
        fill_from_photo<T>(*s.texture, texture_photo);
    }
    if (softened) {
        // Smaller than the photo and shifted into it: rows and row ends
        // it does not reach are lit unsoftened.
        s.soften = std::make_unique<ZGeneralPixelMap>(w - 60, h - 20, type_of_grey<T>());
        for (int y = 0; y < h - 20; ++y)
            for (int x = 0; x < w - 60; ++x) {
                const int g = normal_photo.at<cv::Vec3b>(y, x)[1];
                *px<T>(*s.soften, x, y) = static_cast<T>(sizeof(T) == 1 ? g : g * 257 + (x & 255));
            }
        k.set_soften_origin(ZIntPoint(40, 9));
    }
    if (light == Light::bright)
        k.set_lighting(ZF_Pixel(0.6, 0.7, 0.8, 1.0), ZF_Pixel(1.0, 0.9, 0.8, 1.0), 0.35f, -0.25f, 0.8f, 1.0f);
    else if (light == Light::past_full)
        k.set_lighting(ZF_Pixel(0.2, 0.3, 0.4, 1.0), ZF_Pixel(1.3, 1.1, 0.9, 1.0), 0.2f, 0.3f, 0.7f, 1.0f);
    else
        k.set_lighting(default_shadows, default_highlights, -0.5f, 0.4f, 0.5f, 1.0f);

    // Tiles as the runner cuts bands, through apply_to_region with each
    // tile's level position.
    ZGeneralPixelMap* inputs[5] = {&s.image, &s.normals, &s.layer, s.texture.get(), s.soften.get()};
    ZGeneralPixelMap* outputs[1] = {&s.output};
    const int xs[] = {cuts[0], cuts[1], cuts[2], cuts[3], w};
    const int ys[] = {0, 13, 60, h};
    for (int i = 0; i + 1 < 4; ++i)
        for (int j = 0; j + 1 < 5; ++j) {
            const ZIntRect tile(xs[j], ys[i], xs[j + 1], ys[i + 1]);
            ZIntRect rects[5] = {tile, tile, tile, s.texture ? s.texture->inq_rect() : ZIntRect(),
                                 s.soften ? s.soften->inq_rect() : ZIntRect()};
            k.apply_to_region(inputs, rects, outputs, ZIntPoint(xs[j], ys[i]), ZIntPoint(xs[j], ys[i]), 0);
        }
    return digest_of(s.output);
}

} // namespace

// Every byte of a real photo's relight in each mode, 8 and 16 bits, as the
// plain per-pixel loops computed it (the digests were taken from a build
// with the wide forms compiled out).
TEST(OutdoorRenderInternalPhotoTest, RelightKeepsEveryByte)
{
    const struct {
        RelightCase c;
        Light light;
        uint64_t digest8;
        uint64_t digest16;
    } cases[] = {
        {RelightCase::plain, Light::usual, 13092611092500975254ull, 9169797561097317781ull},
        {RelightCase::plain, Light::bright, 8357082206495719425ull, 562504044334145092ull},
        {RelightCase::texture_whole, Light::usual, 15479935437147337129ull, 16135686353455227051ull},
        {RelightCase::texture_whole, Light::bright, 6991134669532701997ull, 4800176717879412612ull},
        {RelightCase::texture_small, Light::usual, 1571930076735415542ull, 16064126664154141884ull},
        {RelightCase::texture_small, Light::bright, 2865091737276311888ull, 5451503902011458583ull},
        {RelightCase::texture_soften, Light::usual, 6283707684905969851ull, 13164557304191687504ull},
        {RelightCase::texture_soften, Light::bright, 14016804548746198738ull, 13305410877502670501ull},
        {RelightCase::soften, Light::usual, 9358453696104798417ull, 9038442432149644282ull},
        {RelightCase::cloud, Light::bright, 3531283555930667706ull, 15555457008752698938ull},
        {RelightCase::texture_whole, Light::past_full, 5834636270985789904ull, 5940096804316265651ull},
        {RelightCase::texture_soften, Light::past_full, 9220966244296464434ull, 12403144365180560690ull},
    };
    // Three ways of cutting the columns: the second gives row pieces of 13,
    // 27, 163 and 128 pixels, so that every wide form (sixteen pixels a
    // step, eight, and the plain tail) has its part; the third one piece of
    // 328, which the wide rows take in several runs with a part run last.
    const int cuts[3][4] = {{0, 1, 38, 171}, {0, 13, 40, 203}, {0, 1, 2, 3}};
    for (const auto& cut : cuts)
        for (const auto& c : cases) {
            const uint64_t d8 = relight_digest<uint8_t, Kernel8>(c.c, c.light, cut);
            const uint64_t d16 = relight_digest<uint16_t, Kernel16>(c.c, c.light, cut);
            ASSERT_NE(d8, 0u) << "the photos under data/training/photos are missing";
            EXPECT_EQ(d8, c.digest8) << "8 bits, case " << static_cast<int>(c.c) << ", light "
                                     << static_cast<int>(c.light) << ", cut at " << cut[1];
            EXPECT_EQ(d16, c.digest16) << "16 bits, case " << static_cast<int>(c.c) << ", light "
                                       << static_cast<int>(c.light) << ", cut at " << cut[1];
        }
}
