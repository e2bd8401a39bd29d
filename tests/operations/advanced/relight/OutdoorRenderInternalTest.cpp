// The relighting kernels: the lighting values and shading tables built from
// the parameters, the worked pixel examples, the cloud shadow's texture
// lookup and far fade, the soften layer's blend of tables, the 16-bit
// table index, what the kernel leaves as the photo's, and a comparison with
// the lighting model computed in double precision.
#include "operations/advanced/relight/OutdoorRenderInternal.h"
#include "tests/operations/advanced/relight/OutdoorRenderTestMaps.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Kernel8 = OutdoorRenderInternalTyped<uint8_t, uint32_t>;
using Kernel16 = OutdoorRenderInternalTyped<uint16_t, uint64_t>;
using relight_test::px;
using relight_test::Scene;
using relight_test::set_pixel;
using relight_test::type_of_colour;
using relight_test::type_of_grey;

const ZF_Pixel default_shadows(0.15, 0.15, 0.25, 1.0);
const ZF_Pixel default_highlights(0.66, 0.57, 0.48, 1.0);
const ZF_Pixel black(0.0, 0.0, 0.0, 1.0);
// 0.5 gives a directional 127 (32767): with the ambient black, the shade h
// and a source of U the output is then h x sigma / M exactly, which makes
// the kernel's h and sigma visible.
const ZF_Pixel half(0.5, 0.5, 0.5, 1.0);

// One band over the whole scene, through apply_to_region, as the runner
// calls it; the band starts at level position `at`.
template <class T>
void run(OutdoorRenderInternal& kernel, Scene<T>& s, const ZIntPoint& at = ZIntPoint(0, 0))
{
    ZGeneralPixelMap* inputs[5] = {&s.image, &s.normals, &s.layer, s.texture.get(), s.soften.get()};
    const ZIntRect whole = s.image.inq_rect();
    ZIntRect rects[5] = {whole, whole, whole, s.texture ? s.texture->inq_rect() : ZIntRect(),
                         s.soften ? s.soften->inq_rect() : ZIntRect()};
    ZGeneralPixelMap* outputs[1] = {&s.output};
    kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), at, 0);
}

void fill_table(OutdoorRenderInternal& kernel, int k, int value)
{
    ZGeneralPixelMap& t = kernel.shading_tables[k];
    t.resize(256, 256, grey16);
    t.fill_grey16(value, t.inq_rect());
}

int table_at(const ZGeneralPixelMap& t, int row, int column)
{
    return reinterpret_cast<const uint16_t*>(t.inq_row(row))[column];
}

} // namespace

TEST(OutdoorRenderInternalTest, StrengthZeroGivesHalfAmbientAndNoDirectionalAtBothDepths)
{
    Kernel8 k8;
    Kernel16 k16;
    k8.set_lighting(default_shadows, default_highlights, 0.7f, -0.3f, 0.5f, 0.0f);
    k16.set_lighting(default_shadows, default_highlights, 0.7f, -0.3f, 0.5f, 0.0f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(k8.ambient[c], 127);
        EXPECT_EQ(k8.directional[c], 0);
        EXPECT_EQ(k16.ambient[c], 32767);
        EXPECT_EQ(k16.directional[c], 0);
    }
    // Strength 1: the colours themselves, blue first, truncated.
    k8.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.5f, 1.0f);
    EXPECT_EQ(k8.ambient[0], 63);
    EXPECT_EQ(k8.ambient[2], 38);
    EXPECT_EQ(k8.directional[0], 122);
    EXPECT_EQ(k8.directional[1], 145);
    EXPECT_EQ(k8.directional[2], 168);
    EXPECT_EQ(k8.shadow_scale, 127);
    EXPECT_EQ(k8.shadow_keep, 128);
    k16.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.25f, 1.0f);
    EXPECT_EQ(k16.shadow_scale, 16383);
    EXPECT_EQ(k16.shadow_keep, 65535 - 16383);
}

TEST(OutdoorRenderInternalTest, LightDirectionFollowsHorizontalAndVertical)
{
    struct Row {
        float horizontal, vertical;
        int x, y, z;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0, 0, 255},   {0.0f, 1.0f, 0, -255, 0},  {0.0f, -1.0f, 0, 255, 0},
        {1.0f, 0.0f, 255, 0, 0},   {-1.0f, 0.0f, -255, 0, 0}, {2.0f, 0.0f, 0, 0, -255},
        {-2.0f, 0.0f, 0, 0, -255}, {0.5f, 0.0f, 180, 0, 180}, {-0.5f, 0.4f, -145, -149, 145},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.horizontal << ", " << row.vertical);
        Kernel8 k;
        k.set_lighting(default_shadows, default_highlights, row.horizontal, row.vertical, 0.5f, 1.0f);
        EXPECT_EQ(k.light[0], row.x);
        EXPECT_EQ(k.light[1], row.y);
        EXPECT_EQ(k.light[2], row.z);
        // The same direction on the 16-bit scale, within the truncation.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<double>(k.light_fine[c]) / 65535.0, k.light[c] / 255.0, 1.0 / 255.0);
    }
}

TEST(OutdoorRenderInternalTest, FalloffTableIsTheLitHemisphereBeforeBlurring)
{
    const int overhead[3] = {0, 0, 255};
    ZGeneralPixelMap table;
    OutdoorRenderInternal::fill_falloff_table(overhead, table);
    ASSERT_EQ(table.inq_width(), 256);
    ASSERT_EQ(table.inq_height(), 256);
    EXPECT_EQ(table.inq_pixel_type(), grey16);
    EXPECT_EQ(table_at(table, 127, 127), 255);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            const int x = c - 127;
            const int y = r - 127;
            const int v = table_at(table, r, c);
            if (x * x + y * y > 16129)
                ASSERT_EQ(v, 0) << r << " " << c;
            else
                // 255 z / 127, z and the quotient truncated.
                ASSERT_NEAR(v, 255.0 * std::sqrt(16129.0 - x * x - y * y) / 127.0, 3.02) << r << " " << c;
        }

    // A light from +x: the half of the disc facing it is lit, brightest at
    // its right edge; the far half is dark.
    const int right[3] = {255, 0, 0};
    OutdoorRenderInternal::fill_falloff_table(right, table);
    EXPECT_EQ(table_at(table, 127, 254), 255);
    EXPECT_EQ(table_at(table, 127, 127), 0);
    EXPECT_EQ(table_at(table, 127, 60), 0);
    EXPECT_EQ(table_at(table, 127, 191), 128);
}

TEST(OutdoorRenderInternalTest, TablesAreBlurredAndTheSoftenTablesOnlyBuiltWhenAsked)
{
    Kernel8 k;
    k.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.5f, 1.0f);
    const ZGeneralPixelMap& t0 = k.inq_shading_table(0);
    ASSERT_EQ(t0.inq_width(), 256);
    // Blurred: below the sharp peak at the centre, above 0 in the corners
    // outside the disc, and still brightest in the middle.
    const int centre = table_at(t0, 127, 127);
    EXPECT_LT(centre, 255);
    EXPECT_GT(centre, 150);
    EXPECT_GT(table_at(t0, 0, 0), 0);
    EXPECT_GT(centre, table_at(t0, 127, 60));
    EXPECT_EQ(k.inq_shading_table(1).inq_width(), 0);
    EXPECT_EQ(k.inq_shading_table(2).inq_width(), 0);

    k.set_has_soften(true);
    k.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.5f, 1.0f);
    const ZGeneralPixelMap& t1 = k.inq_shading_table(1);
    const ZGeneralPixelMap& t2 = k.inq_shading_table(2);
    ASSERT_EQ(t1.inq_width(), 256);
    ASSERT_EQ(t2.inq_width(), 256);
    EXPECT_LT(table_at(t1, 127, 127), centre);
    uint32_t sum = 0;
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            sum += static_cast<uint32_t>(table_at(t1, r, c));
    for (int r : {0, 127, 255})
        for (int c : {0, 127, 255})
            EXPECT_EQ(table_at(t2, r, c), static_cast<int>(sum >> 16));
}

TEST(OutdoorRenderInternalTest, StrengthZeroLeavesEveryPixelAsItWasAtBothDepths)
{
    std::mt19937 random(5);
    auto check = [&](auto kernel, auto tag, bool cloud) {
        using T = decltype(tag);
        const int top = sizeof(T) == 1 ? 255 : 65535;
        std::uniform_int_distribution<int> any(0, top);
        Scene<T> s(37, 9);
        s.texture = std::make_unique<ZGeneralPixelMap>(13, 7, type_of_colour<T>());
        s.soften = std::make_unique<ZGeneralPixelMap>(37, 9, type_of_grey<T>());
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x) {
                set_pixel<T>(s.image, x, y, any(random), any(random), any(random), any(random));
                set_pixel<T>(s.normals, x, y, any(random), any(random), any(random), top);
                *px<T>(s.layer, x, y) = static_cast<T>(any(random));
                *px<T>(*s.soften, x, y) = static_cast<T>(any(random));
            }
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                set_pixel<T>(*s.texture, x, y, any(random), 0, 0, top);
        kernel.set_size(37, 9);
        kernel.set_has_texture(true);
        kernel.set_has_soften(true);
        kernel.set_is_cloud(cloud);
        kernel.set_lighting(default_shadows, default_highlights, -0.5f, 0.4f, 1.0f, 0.0f);
        run<T>(kernel, s);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(px<T>(s.output, x, y)[c], px<T>(s.image, x, y)[c]) << x << " " << y << " " << c;
    };
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud" : "depth");
        check(Kernel8(), uint8_t(), cloud);
        check(Kernel16(), uint16_t(), cloud);
    }
}

TEST(OutdoorRenderInternalTest, WorkedDepthAndCloudPixels)
{
    // Depth mode, h = 255, sigma = 255, red ambient 38 and directional 168:
    // factor 375; red 60 becomes 177, red 100 is limited to 255.
    {
        Kernel8 k;
        k.set_size(2, 1);
        k.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.5f, 1.0f);
        fill_table(k, 0, 255);
        Scene<uint8_t> s(2, 1);
        set_pixel<uint8_t>(s.image, 0, 0, 0, 0, 60, 200);
        set_pixel<uint8_t>(s.image, 1, 0, 0, 0, 100, 7);
        run<uint8_t>(k, s);
        EXPECT_EQ(px<uint8_t>(s.output, 0, 0)[2], 177);
        EXPECT_EQ(px<uint8_t>(s.output, 1, 0)[2], 255);
        // The fourth channel is the photo's.
        EXPECT_EQ(px<uint8_t>(s.output, 0, 0)[3], 200);
        EXPECT_EQ(px<uint8_t>(s.output, 1, 0)[3], 7);
    }
    // Cloud mode with the light overhead: a normal towards the camera gives
    // s = 169, one away from it s = 0; outside the clouds the photo stays.
    {
        Kernel8 k;
        k.set_size(3, 1);
        k.set_is_cloud(true);
        k.set_lighting(default_shadows, default_highlights, 0.0f, 0.0f, 0.5f, 1.0f);
        Scene<uint8_t> s(3, 1);
        for (int x = 0; x < 3; ++x)
            set_pixel<uint8_t>(s.image, x, 0, 90, 80, 60, 33 + x);
        set_pixel<uint8_t>(s.normals, 0, 0, 127, 127, 254, 255);
        set_pixel<uint8_t>(s.normals, 1, 0, 127, 127, 0, 255);
        set_pixel<uint8_t>(s.normals, 2, 0, 127, 127, 254, 255);
        *px<uint8_t>(s.layer, 0, 0) = 255;
        *px<uint8_t>(s.layer, 1, 0) = 1;
        *px<uint8_t>(s.layer, 2, 0) = 0;
        run<uint8_t>(k, s);
        // Red: factor 38 + 168 x 169 / 127 = 261, and 38 with s = 0.
        EXPECT_EQ(px<uint8_t>(s.output, 0, 0)[2], 60 * 261 / 127);
        EXPECT_EQ(px<uint8_t>(s.output, 1, 0)[2], 60 * 38 / 127);
        // Blue: 63 + 122 x 169 / 127 = 225.
        EXPECT_EQ(px<uint8_t>(s.output, 0, 0)[0], 90 * 225 / 127);
        const uint8_t* outside = px<uint8_t>(s.output, 2, 0);
        EXPECT_TRUE(outside[0] == 90 && outside[1] == 80 && outside[2] == 60 && outside[3] == 35);
        EXPECT_EQ(px<uint8_t>(s.output, 0, 0)[3], 33);
    }
    // The same pixel at 16 bits: s = 43689 of 65535.
    {
        Kernel16 k;
        k.set_size(1, 1);
        k.set_is_cloud(true);
        k.set_lighting(black, half, 0.0f, 0.0f, 0.5f, 1.0f);
        Scene<uint16_t> s(1, 1);
        set_pixel<uint16_t>(s.image, 0, 0, 32767, 32767, 32767, 5);
        set_pixel<uint16_t>(s.normals, 0, 0, 32767, 32767, 65534, 65535);
        *px<uint16_t>(s.layer, 0, 0) = 65535;
        run<uint16_t>(k, s);
        EXPECT_EQ(px<uint16_t>(s.output, 0, 0)[1], 43689);
        EXPECT_EQ(px<uint16_t>(s.output, 0, 0)[3], 5);
    }
}

TEST(OutdoorRenderInternalTest, CloudShadowFromATextureLaidOverTheGround)
{
    // With the ambient black, directional 127, h = 255 and a source of 127
    // every channel shows sigma itself.
    struct Row {
        const char* what;
        int depth;
        int texture_value;
        float scale;
        int sigma;
    };
    const Row rows[] = {
        {"full scale: sigma is the texture", 0, 60, 1.0f, 60},
        {"half scale", 100, 60, 0.5f, (60 * 127 + 128 * 255) / 255},
        {"scale 0: no shadow", 100, 60, 0.0f, 255},
        {"at the start of the far fade", 224, 0, 1.0f, 0},
        {"inside the far fade", 240, 0, 1.0f, (16 * 255) / 31},
        {"the farthest depth is never shadowed", 255, 0, 1.0f, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Kernel8 k;
        k.set_size(4, 1);
        k.set_has_texture(true);
        k.set_lighting(black, half, 0.0f, 0.0f, row.scale, 1.0f);
        fill_table(k, 0, 255);
        Scene<uint8_t> s(4, 1);
        s.texture = std::make_unique<ZGeneralPixelMap>(9, 5, bgra8);
        s.texture->fill_colour_all(Z8_Pixel(0, 0, static_cast<uint8_t>(row.texture_value), 255));
        for (int x = 0; x < 4; ++x) {
            set_pixel<uint8_t>(s.image, x, 0, 127, 127, 127, 255);
            *px<uint8_t>(s.layer, x, 0) = static_cast<uint8_t>(row.depth);
        }
        run<uint8_t>(k, s);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px<uint8_t>(s.output, x, 0)[1], row.sigma) << x;
    }

    // Which texture pixel: the depth picks the row (nearest at 23 of 255),
    // the image column the texture column, squeezed towards the centre.
    Kernel8 k;
    k.set_size(256, 1);
    k.set_has_texture(true);
    k.set_lighting(black, half, 0.0f, 0.0f, 1.0f, 1.0f);
    fill_table(k, 0, 255);
    Scene<uint8_t> rows_scene(3, 1);
    rows_scene.texture = std::make_unique<ZGeneralPixelMap>(3, 256, bgra8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 3; ++x)
            set_pixel<uint8_t>(*rows_scene.texture, x, y, y, 0, 0, 255);
    const int depths[3] = {0, 200, 224};
    for (int x = 0; x < 3; ++x) {
        set_pixel<uint8_t>(rows_scene.image, x, 0, 127, 127, 127, 255);
        *px<uint8_t>(rows_scene.layer, x, 0) = static_cast<uint8_t>(depths[x]);
    }
    run<uint8_t>(k, rows_scene);
    EXPECT_EQ(px<uint8_t>(rows_scene.output, 0, 0)[0], 23);  // 65025 / 2805
    EXPECT_EQ(px<uint8_t>(rows_scene.output, 1, 0)[0], 80);  // 65025 / 805
    EXPECT_EQ(px<uint8_t>(rows_scene.output, 2, 0)[0], 115); // 65025 / 565

    Scene<uint8_t> columns(256, 1);
    columns.texture = std::make_unique<ZGeneralPixelMap>(256, 1, bgra8);
    for (int x = 0; x < 256; ++x) {
        set_pixel<uint8_t>(*columns.texture, x, 0, x, 0, 0, 255);
        set_pixel<uint8_t>(columns.image, x, 0, 127, 127, 127, 255);
        *px<uint8_t>(columns.layer, x, 0) = x == 200 ? 224 : 0;
    }
    run<uint8_t>(k, columns);
    EXPECT_EQ(px<uint8_t>(columns.output, 0, 0)[0], 85);   // 127 - 42
    EXPECT_EQ(px<uint8_t>(columns.output, 128, 0)[0], 127); // the centre
    EXPECT_EQ(px<uint8_t>(columns.output, 255, 0)[0], 169); // 127 + 42
    EXPECT_EQ(px<uint8_t>(columns.output, 200, 0)[0], 127 + (199 - 127) * 255 / 989);

    // A band further right in the picture reads further right in the
    // texture: the column is the image's, not the band's.
    Scene<uint8_t> band(1, 1);
    band.texture = std::make_unique<ZGeneralPixelMap>(*columns.texture);
    set_pixel<uint8_t>(band.image, 0, 0, 127, 127, 127, 255);
    run<uint8_t>(k, band, ZIntPoint(255, 0));
    EXPECT_EQ(px<uint8_t>(band.output, 0, 0)[0], 169);
}

// The texture row the kernel reads at each depth of a ground: a texture of
// `rows` rows whose channel 0 tells its row (at 8 bits its low byte in one
// run, its high byte in another), under a light that shows sigma, which at
// full scale is the texture value itself.
template <class T, class Kernel>
std::vector<int> rows_read(const std::vector<int>& depths, int rows)
{
    constexpr int M = sizeof(T) == 1 ? 255 : 65535;
    constexpr int U = sizeof(T) == 1 ? 127 : 32767;
    const int n = static_cast<int>(depths.size());
    std::vector<int> read(depths.size(), 0);
    const int shifts[2] = {0, 8};
    for (int pass = 0; pass < (sizeof(T) == 1 ? 2 : 1); ++pass) {
        Kernel k;
        k.set_size(n, 1);
        k.set_has_texture(true);
        k.set_lighting(black, half, 0.0f, 0.0f, 1.0f, 1.0f);
        fill_table(k, 0, 255);
        Scene<T> s(n, 1);
        s.texture = std::make_unique<ZGeneralPixelMap>(3, rows, type_of_colour<T>());
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 3; ++x)
                set_pixel<T>(*s.texture, x, y, sizeof(T) == 1 ? (y >> shifts[pass]) & 255 : y, 0, 0, M);
        for (int x = 0; x < n; ++x) {
            set_pixel<T>(s.image, x, 0, U, U, U, M);
            *px<T>(s.layer, x, 0) = static_cast<T>(depths[size_t(x)]);
        }
        run<T>(k, s);
        for (int x = 0; x < n; ++x)
            read[size_t(x)] |= int(px<T>(s.output, x, 0)[0]) << shifts[pass];
    }
    return read;
}

TEST(OutdoorRenderInternalTest, ATallShadowTextureIsReadRowByRowOverTheNearGround)
{
    // A texture of 1024 rows, four times the 8-bit depth codes: on the near
    // ground the perspective moves less than a texture row per depth code,
    // so no row may be skipped (read every fourth row, its shadows show as
    // steps of four rows magnified over the water). The ground of one depth
    // reads the same row at 8 and at 16 bits (code d is 257 d there); the
    // far fade starts after code 224.
    const int rows = 1024;
    std::vector<int> depths8, depths16;
    for (int d = 0; d < 224; ++d) {
        depths8.push_back(d);
        depths16.push_back(257 * d);
    }
    const std::vector<int> read8 = rows_read<uint8_t, Kernel8>(depths8, rows);
    const std::vector<int> read16 = rows_read<uint16_t, Kernel16>(depths16, rows);
    // The nearest ground reads row 1023 / 11.
    EXPECT_EQ(read8.front(), 93);
    EXPECT_EQ(read16.front(), 93);
    for (size_t d = 0; d < depths8.size(); ++d)
        EXPECT_EQ(read8[d], read16[d]) << "depth " << d;
    for (size_t d = 1; d < depths8.size(); ++d) {
        EXPECT_GE(read8[d], read8[d - 1]) << "farther ground reads a nearer row at depth " << d;
        // Up to code 110 the perspective's step is below one row.
        if (d <= 110)
            EXPECT_LE(read8[d] - read8[d - 1], 1) << "rows skipped at depth " << d;
    }
}

TEST(OutdoorRenderInternalTest, SoftenLayerBlendsTheThreeTables)
{
    // Tables 50, 100, 200: the output shows h.
    struct Row {
        int soften;
        int h;
    };
    const Row rows8[] = {{0, 50}, {64, 75}, {128, 100}, {192, 150}, {255, (100 * 1 + 200 * 127) / 128}};
    Kernel8 k;
    k.set_size(5, 1);
    k.set_has_soften(true);
    k.set_lighting(black, half, 0.0f, 0.0f, 0.5f, 1.0f);
    fill_table(k, 0, 50);
    fill_table(k, 1, 100);
    fill_table(k, 2, 200);
    Scene<uint8_t> s(5, 1);
    s.soften = std::make_unique<ZGeneralPixelMap>(5, 1, grey8);
    for (int x = 0; x < 5; ++x) {
        set_pixel<uint8_t>(s.image, x, 0, 127, 127, 127, 255);
        *px<uint8_t>(*s.soften, x, 0) = static_cast<uint8_t>(rows8[x].soften);
    }
    run<uint8_t>(k, s);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(px<uint8_t>(s.output, x, 0)[2], rows8[x].h) << rows8[x].soften;

    // The layer arrives whole: it is read where the band lies in it, and a
    // part of the band beyond it is lit by table 0.
    Scene<uint8_t> shifted(4, 2);
    shifted.soften = std::make_unique<ZGeneralPixelMap>(3, 3, grey8);
    shifted.soften->fill_grey_all(0);
    *px<uint8_t>(*shifted.soften, 1, 1) = 128;
    *px<uint8_t>(*shifted.soften, 2, 2) = 128;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            set_pixel<uint8_t>(shifted.image, x, y, 127, 127, 127, 255);
    k.set_soften_origin(ZIntPoint(4, 2));
    run<uint8_t>(k, shifted, ZIntPoint(5, 3));
    EXPECT_EQ(px<uint8_t>(shifted.output, 0, 0)[2], 100);
    EXPECT_EQ(px<uint8_t>(shifted.output, 1, 0)[2], 50);
    EXPECT_EQ(px<uint8_t>(shifted.output, 1, 1)[2], 100);
    EXPECT_EQ(px<uint8_t>(shifted.output, 2, 1)[2], 50);
    EXPECT_EQ(px<uint8_t>(shifted.output, 3, 1)[2], 50);

    // 16 bits: the split at 32768; the output is h x 257.
    Kernel16 k16;
    k16.set_size(3, 1);
    k16.set_has_soften(true);
    k16.set_lighting(black, half, 0.0f, 0.0f, 0.5f, 1.0f);
    fill_table(k16, 0, 50);
    fill_table(k16, 1, 100);
    fill_table(k16, 2, 200);
    Scene<uint16_t> s16(3, 1);
    s16.soften = std::make_unique<ZGeneralPixelMap>(3, 1, grey16);
    const int soft16[3] = {16384, 32768, 65535};
    const int h16[3] = {75, 100, (100 * 1 + 200 * 32767) / 32768};
    for (int x = 0; x < 3; ++x) {
        set_pixel<uint16_t>(s16.image, x, 0, 32767, 32767, 32767, 65535);
        *px<uint16_t>(*s16.soften, x, 0) = static_cast<uint16_t>(soft16[x]);
    }
    run<uint16_t>(k16, s16);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(px<uint16_t>(s16.output, x, 0)[2], h16[x] * 257) << soft16[x];
}

TEST(OutdoorRenderInternalTest, SixteenBitNormalsIndexTheTablesByTheirHighByte)
{
    // Table entry (r, c) = c for x, then r for y: the output shows the
    // index, times 257.
    const int normals[][2] = {{0, 0}, {255, 0}, {256, 1}, {32767, 127}, {32768, 128}, {65535, 255}};
    for (int axis = 0; axis < 2; ++axis) {
        Kernel16 k;
        k.set_size(6, 1);
        k.set_lighting(black, half, 0.0f, 0.0f, 0.5f, 1.0f);
        ZGeneralPixelMap& t = k.shading_tables[0];
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c)
                reinterpret_cast<uint16_t*>(t.inq_row(r))[c] = static_cast<uint16_t>(axis == 0 ? c : r);
        Scene<uint16_t> s(6, 1);
        for (int x = 0; x < 6; ++x) {
            set_pixel<uint16_t>(s.image, x, 0, 32767, 32767, 32767, 65535);
            px<uint16_t>(s.normals, x, 0)[axis] = static_cast<uint16_t>(normals[x][0]);
        }
        run<uint16_t>(k, s);
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(px<uint16_t>(s.output, x, 0)[0], normals[x][1] * 257) << axis << " " << normals[x][0];
    }
}

namespace {

// The lighting model in double precision: out = in x (M/U) x (ambient +
// (M/U) x directional x shade x shadow), ambient and directional the
// strength's mix of the colours, shadow the texture's transmittance faded
// out over the farthest depths.
double model_output(double in, double maximum, double unit, double ambient, double directional, double shade,
                    double shadow)
{
    const double two = maximum / unit;
    return std::min(maximum, in * two * (ambient + two * directional * shade * shadow));
}

template <class T, class K>
void compare_with_model(int step, double fixed_tolerance)
{
    const double m = sizeof(T) == 1 ? 255.0 : 65535.0;
    const double u = sizeof(T) == 1 ? 127.0 : 32767.0;
    const double far = sizeof(T) == 1 ? 224.0 : 57344.0;
    const float strength = 0.8f;
    const float scale = 0.6f;
    const int texture_value = sizeof(T) == 1 ? 90 : 90 * 257;
    const int n = static_cast<int>(m) / step + 1;
    const int depths[] = {0, static_cast<int>(m * 0.4), static_cast<int>(far) + static_cast<int>(m - far) / 2,
                          static_cast<int>(m)};
    K k;
    k.set_size(n, 4);
    k.set_has_texture(true);
    k.set_lighting(default_shadows, default_highlights, 0.3f, -0.2f, scale, strength);
    const ZF_Pixel a = interpolate_colour(strength, ZF_Pixel(0.5, 0.5, 0.5, 1.0), default_shadows);
    const ZF_Pixel d = interpolate_colour(strength, black, default_highlights);
    // Flat normals look up the table's centre: the blurred falloff there
    // is the shade.
    const double shade = table_at(k.inq_shading_table(0), 127, 127) / 255.0;
    Scene<T> s(n, 4);
    s.texture = std::make_unique<ZGeneralPixelMap>(5, 5, type_of_colour<T>());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            set_pixel<T>(*s.texture, x, y, texture_value, 0, 0, static_cast<int>(m));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < n; ++x) {
            const int v = std::min(static_cast<int>(m), x * step);
            set_pixel<T>(s.image, x, y, v, v / 2, v, static_cast<int>(m));
            *px<T>(s.layer, x, y) = static_cast<T>(depths[y]);
        }
    run<T>(k, s);
    // The kernel truncates every step: it is never brighter than the model,
    // and darker by at most the final truncation plus what the truncated
    // colours, sigma and factor (each less than one unit of U) carry through
    // the source value; or by a fixed tolerance where that is larger.
    auto shortfall_bound = [&](double in) { return std::max(fixed_tolerance, 1.0 + 4.0 * in / u); };
    for (int y = 0; y < 4; ++y) {
        double shadow = (texture_value / m) * scale + (1.0 - scale);
        if (depths[y] > far) {
            const double e = (depths[y] - far) / (m - far);
            shadow = shadow * (1.0 - e) + e;
        }
        for (int x = 0; x < n; ++x) {
            const double in = std::min(m, static_cast<double>(x * step));
            const double expected_blue = model_output(in, m, u, a.blue, d.blue, shade, shadow);
            const double expected_red = model_output(in, m, u, a.red, d.red, shade, shadow);
            for (const auto& [c, expected] : {std::make_pair(0, expected_blue), std::make_pair(2, expected_red)}) {
                const double got = px<T>(s.output, x, y)[c];
                ASSERT_LE(got, expected + 0.01) << in << " at depth " << depths[y] << ", channel " << c;
                ASSERT_GE(got, expected - shortfall_bound(in)) << in << " at depth " << depths[y] << ", channel " << c;
            }
        }
    }
}

} // namespace

TEST(OutdoorRenderInternalTest, DepthModeFollowsTheLightingModelAtEightBits)
{
    compare_with_model<uint8_t, Kernel8>(1, 1.0);
}

TEST(OutdoorRenderInternalTest, DepthModeFollowsTheLightingModelAtSixteenBits)
{
    compare_with_model<uint16_t, Kernel16>(97, 257.0);
}

namespace {

// One textured relight of a random scene, run as regions of cut_w x cut_h
// pixels (0: the whole width or height) through apply_to_region. The depth
// layer mixes, row by row, runs of one depth of random lengths (some past
// the far fade's start), a depth for every pixel, and a ramp over the far
// fade; the 16-bit depths are the 8-bit ones times 257 with a little noise
// on every other row. The normals are random pixel by pixel on even rows and
// on odd rows come in runs of random lengths, each run one of three normals
// (so that a run can come back after another).
template <class T, class K>
std::vector<T> cut_relight(int texture_w, int texture_h, bool softened, int cut_w, int cut_h)
{
    constexpr int w = 419, h = 61;
    const int m = sizeof(T) == 1 ? 255 : 65535;
    std::mt19937 random(20261217);
    auto value = [&](int top) { return std::uniform_int_distribution<int>(0, top)(random); };
    Scene<T> s(w, h);
    const int run_normals[3][3] = {{value(m), value(m), value(m)}, {value(m), value(m), value(m)},
                                   {value(m), value(m), value(m)}};
    for (int y = 0; y < h; ++y) {
        int run_left = 0;
        int depth8 = 0;
        int normal_left = 0;
        const int* normal = run_normals[0];
        for (int x = 0; x < w; ++x) {
            set_pixel<T>(s.image, x, y, value(m), value(m), value(m), value(m));
            if (y % 2 == 0) {
                set_pixel<T>(s.normals, x, y, value(m), value(m), value(m), m);
            } else {
                if (normal_left-- == 0) {
                    normal_left = value(20);
                    normal = run_normals[value(2)];
                }
                set_pixel<T>(s.normals, x, y, normal[0], normal[1], normal[2], m);
            }
            if (y % 3 == 0) {
                if (run_left-- == 0) {
                    run_left = value(40);
                    depth8 = value(4) == 0 ? 200 + value(55) : value(255);
                }
            } else {
                depth8 = y % 3 == 1 ? value(255) : 200 + (x * 55) / (w - 1);
            }
            const int depth = sizeof(T) == 1 ? depth8 : std::min(m, depth8 * 257 + (y % 2 == 0 ? value(300) : 0));
            *px<T>(s.layer, x, y) = static_cast<T>(depth);
        }
    }
    s.texture = std::make_unique<ZGeneralPixelMap>(texture_w, texture_h, type_of_colour<T>());
    for (int y = 0; y < texture_h; ++y)
        for (int x = 0; x < texture_w; ++x)
            set_pixel<T>(*s.texture, x, y, value(m), value(m), value(m), m);
    K k;
    k.set_size(w, h);
    k.set_has_texture(true);
    k.set_has_soften(softened);
    if (softened) {
        s.soften = std::make_unique<ZGeneralPixelMap>(w - 50, h - 10, type_of_grey<T>());
        for (int y = 0; y < h - 10; ++y)
            for (int x = 0; x < w - 50; ++x)
                *px<T>(*s.soften, x, y) = static_cast<T>(value(m));
        k.set_soften_origin(ZIntPoint(30, 4));
    }
    k.set_lighting(default_shadows, default_highlights, -0.5f, 0.4f, 0.6f, 1.0f);

    ZGeneralPixelMap* inputs[5] = {&s.image, &s.normals, &s.layer, s.texture.get(), s.soften.get()};
    ZGeneralPixelMap* outputs[1] = {&s.output};
    const int step_x = cut_w > 0 ? cut_w : w;
    const int step_y = cut_h > 0 ? cut_h : h;
    for (int y = 0; y < h; y += step_y)
        for (int x = 0; x < w; x += step_x) {
            const ZIntRect tile(x, y, std::min(w, x + step_x), std::min(h, y + step_y));
            ZIntRect rects[5] = {tile, tile, tile, s.texture->inq_rect(),
                                 s.soften ? s.soften->inq_rect() : ZIntRect()};
            k.apply_to_region(inputs, rects, outputs, ZIntPoint(x, y), ZIntPoint(x, y), 0);
        }
    std::vector<T> pixels;
    for (int y = 0; y < h; ++y)
        pixels.insert(pixels.end(), px<T>(s.output, 0, y), px<T>(s.output, 0, y) + 4 * w);
    return pixels;
}

template <class T, class K>
void check_cloud_shadow_cuts()
{
    // Textures from one pixel (every column clamped) to about half the
    // photo's width, and one as wide as the wide rows take, whose squeezed
    // columns reach their largest quotients; whole regions work the texture
    // out once for all their rows, one-row strips and narrow columns pixel
    // by pixel or a few at a time.
    const struct {
        int texture_w, texture_h;
        bool softened;
    } cases[] = {{1, 1, false},    {2, 50, false},  {5, 4, false},    {9, 300, false},
                 {67, 41, true},   {240, 90, false}, {65536, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "texture " << c.texture_w << " x " << c.texture_h);
        const std::vector<T> whole = cut_relight<T, K>(c.texture_w, c.texture_h, c.softened, 0, 0);
        const int cuts[][2] = {{0, 1}, {5, 0}, {37, 13}, {171, 7}};
        for (const auto& cut : cuts) {
            const std::vector<T> pieces = cut_relight<T, K>(c.texture_w, c.texture_h, c.softened, cut[0], cut[1]);
            ASSERT_EQ(pieces.size(), whole.size());
            const auto first = std::mismatch(whole.begin(), whole.end(), pieces.begin());
            EXPECT_TRUE(first.first == whole.end())
                << "cut " << cut[0] << " x " << cut[1] << ": value " << (first.first - whole.begin()) << " is "
                << +*first.second << ", whole " << +*first.first;
        }
    }
}

} // namespace

// The kernel says nothing depends on where regions are cut: the cloud
// shadow of a random scene is the same whether a region is large enough to
// work the texture out once for all its rows or is a single row or a few
// columns.
TEST(OutdoorRenderInternalTest, CloudShadowIsTheSameHoweverTheRegionsAreCut)
{
    check_cloud_shadow_cuts<uint8_t, Kernel8>();
    check_cloud_shadow_cuts<uint16_t, Kernel16>();
}

namespace {

// The textured relight of scene s run by kernel k in column strips of
// `strip` pixels; the output's samples row by row.
template <class T, class Kernel>
std::vector<T> relight_in_strips(Kernel& k, Scene<T>& s, int strip)
{
    const int w = s.output.inq_width(), h = s.output.inq_height();
    ZGeneralPixelMap* inputs[5] = {&s.image, &s.normals, &s.layer, s.texture.get(), nullptr};
    ZGeneralPixelMap* outputs[1] = {&s.output};
    for (int x = 0; x < w; x += strip) {
        const ZIntRect band(x, 0, std::min(w, x + strip), h);
        ZIntRect rects[5] = {band, band, band, s.texture->inq_rect(), ZIntRect()};
        k.apply_to_region(inputs, rects, outputs, ZIntPoint(x, 0), ZIntPoint(x, 0), 0);
    }
    std::vector<T> pixels;
    for (int y = 0; y < h; ++y)
        pixels.insert(pixels.end(), px<T>(s.output, 0, y), px<T>(s.output, 0, y) + 4 * w);
    return pixels;
}

// An 8-bit textured relight of 256 x 256 pixels run in column strips of
// `strip` pixels: the shading table holds g at every cell of row g, so that
// row y (its normals' green y, their blue in runs of three) has the shade
// y; every channel value 0 .. 255 lies along each row, and the depths
// x 5 + y (wrapped) with a one-pixel texture of texture_value give sigma
// over the scale's range and the far fade.
std::vector<uint8_t> strip_relight(const ZF_Pixel& shadows, const ZF_Pixel& highlights, int texture_value,
                                   int strip)
{
    constexpr int w = 256, h = 256;
    Scene<uint8_t> s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            set_pixel<uint8_t>(s.image, x, y, x, (x + y) & 255, 255 - x, (x * 3) & 255);
            set_pixel<uint8_t>(s.normals, x, y, (x / 3) & 255, y, 127, 255);
            *px<uint8_t>(s.layer, x, y) = static_cast<uint8_t>((x * 5 + y) & 255);
        }
    s.texture = std::make_unique<ZGeneralPixelMap>(1, 1, bgra8);
    set_pixel<uint8_t>(*s.texture, 0, 0, texture_value, 0, 0, 255);
    Kernel8 k;
    k.set_size(w, h);
    k.set_has_texture(true);
    k.set_lighting(shadows, highlights, -0.5f, 0.4f, 0.7f, 1.0f);
    ZGeneralPixelMap& table = k.shading_tables[0];
    for (int g = 0; g < 256; ++g)
        for (int b = 0; b < 256; ++b)
            reinterpret_cast<uint16_t*>(table.inq_row(g))[b] = static_cast<uint16_t>(g);

    return relight_in_strips(k, s, strip);
}

} // namespace

// Whole rows and strips of eight pixels (taken in wide groups of sixteen or
// eight where the processor has them) and strips of five pixels (pixel by
// pixel) give the same bytes for every shade and channel value under a dim
// and a full-scale lighting.
TEST(OutdoorRenderInternalTest, EveryShadeAndChannelValueIsTheSameInWholeRowsAndNarrowStrips)
{
    const ZF_Pixel white(1.0, 1.0, 1.0, 1.0);
    const struct {
        ZF_Pixel shadows, highlights;
    } lights[] = {{default_shadows, default_highlights}, {white, white}};
    for (const auto& light : lights)
        for (const int texture_value : {0, 90, 255}) {
            SCOPED_TRACE(testing::Message() << "ambient " << light.shadows.blue << ", texture " << texture_value);
            const std::vector<uint8_t> plain = strip_relight(light.shadows, light.highlights, texture_value, 5);
            for (const int strip : {256, 8}) {
                const std::vector<uint8_t> wide = strip_relight(light.shadows, light.highlights, texture_value, strip);
                const auto first = std::mismatch(wide.begin(), wide.end(), plain.begin());
                EXPECT_TRUE(first.first == wide.end())
                    << "strips of " << strip << ": value " << (first.first - wide.begin()) << " is "
                    << +*first.first << ", in strips of 5 " << +*first.second;
            }
        }
}

namespace {

// A 16-bit textured relight of 768 x 256 pixels that puts every depth
// 0 .. 65535 on the ground three times: in rising order on one row in
// three, falling on the next and in random order on the third, so that
// rows pass every depth where the texture row changes, in both directions
// and in jumps. Run in column strips of `strip` pixels.
std::vector<uint16_t> every_depth_relight(int texture_w, int texture_h, int strip)
{
    constexpr int w = 768, h = 256;
    std::mt19937 random(20261218);
    auto value = [&](int top) { return std::uniform_int_distribution<int>(0, top)(random); };
    Scene<uint16_t> s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            set_pixel<uint16_t>(s.image, x, y, value(65535), value(65535), value(65535), value(65535));
            set_pixel<uint16_t>(s.normals, x, y, value(65535), value(65535), value(65535), 65535);
            const int rising = ((y / 3) * w + x) % 65536;
            const int depth = y % 3 == 0 ? rising : y % 3 == 1 ? 65535 - rising : value(65535);
            *px<uint16_t>(s.layer, x, y) = static_cast<uint16_t>(depth);
        }
    s.texture = std::make_unique<ZGeneralPixelMap>(texture_w, texture_h, bgra16);
    for (int y = 0; y < texture_h; ++y)
        for (int x = 0; x < texture_w; ++x)
            set_pixel<uint16_t>(*s.texture, x, y, value(65535), value(65535), value(65535), 65535);
    Kernel16 k;
    k.set_size(w, h);
    k.set_has_texture(true);
    k.set_lighting(default_shadows, default_highlights, -0.5f, 0.4f, 0.8f, 1.0f);

    return relight_in_strips(k, s, strip);
}

} // namespace

// At 16 bits, whole rows (eight pixels at a time where the processor has
// them) and strips of five pixels (four at a time or pixel by pixel) read
// the same texture pixels at every depth: under a texture tall enough that
// its row changes every few depths over the far ground, one wide enough
// that eight neighbours read columns far apart, and one narrower than eight
// pixels.
TEST(OutdoorRenderInternalTest, EveryDepthReadsTheSameTexturePixelsInWholeRowsAndNarrowStrips)
{
    const struct {
        int texture_w, texture_h;
    } textures[] = {{37, 2000}, {2000, 600}, {5, 999}};
    for (const auto& t : textures) {
        SCOPED_TRACE(testing::Message() << "texture " << t.texture_w << " x " << t.texture_h);
        const std::vector<uint16_t> narrow = every_depth_relight(t.texture_w, t.texture_h, 5);
        const std::vector<uint16_t> whole = every_depth_relight(t.texture_w, t.texture_h, 768);
        const auto first = std::mismatch(whole.begin(), whole.end(), narrow.begin());
        EXPECT_TRUE(first.first == whole.end())
            << "value " << (first.first - whole.begin()) << " is " << *first.first << ", in strips of 5 "
            << *first.second;
    }
}
