// The Make 3D kernel's normals: the first estimate's fixed values, contact
// and silhouette thresholds, strokes, the coarsening and refining sweeps,
// texture relief and the building's normals, at 8 and 16 bits.
#include "scene/make3d/Make3DInternal.h"

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/scene/make3d/support/Make3DSceneSupport.h"

#include <QImage>

#include <QPainterPath>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Px = std::array<int, 4>;

bool wide_map(const ZGeneralPixelMap& m)
{
    return m.inq_pixel_type() == bgra16 || m.inq_pixel_type() == grey16;
}

Px px(const ZGeneralPixelMap& m, int x, int y)
{
    Px p{};
    for (int c = 0; c < 4; ++c)
        p[size_t(c)] = wide_map(m) ? reinterpret_cast<const uint16_t*>(m.inq_row(y))[x * 4 + c]
                                   : m.inq_row(y)[x * 4 + c];
    return p;
}

void set_px(ZGeneralPixelMap& m, int x, int y, const Px& p)
{
    for (int c = 0; c < 4; ++c) {
        if (wide_map(m))
            reinterpret_cast<uint16_t*>(m.inq_row(y))[x * 4 + c] = uint16_t(p[size_t(c)]);
        else
            m.inq_row(y)[x * 4 + c] = uint8_t(p[size_t(c)]);
    }
}

ZGeneralPixelMap normals_map(int depth, int w, int h)
{
    ZGeneralPixelMap m(w, h, depth == 1 ? bgra16 : bgra8);
    m.clear();
    return m;
}

// A grey mask of the depth with raw values value(x, y).
ZGeneralPixelMap raw_mask(int depth, int w, int h, const std::function<int(int, int)>& value)
{
    ZGeneralPixelMap m(w, h, depth == 1 ? grey16 : grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (depth == 1)
                reinterpret_cast<uint16_t*>(m.inq_row(y))[x] = uint16_t(value(x, y));
            else
                m.inq_row(y)[x] = uint8_t(value(x, y));
        }
    return m;
}

ZGeneralPixelMap label_map(int w, int h, const std::function<int(int, int)>& label)
{
    ZGeneralPixelMap m(w, h, grey8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.inq_row(y)[x] = uint8_t(label(x, y));
    return m;
}

ZGeneralPixelMap flat_image(int depth, int w, int h, const std::function<int(int, int)>& grey)
{
    ZGeneralPixelMap m(w, h, depth == 1 ? bgra16 : bgra8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = grey(x, y) * (depth == 1 ? 257 : 1);
            set_px(m, x, y, {v, v, v, depth == 1 ? 65535 : 255});
        }
    return m;
}

std::vector<const ZGeneralPixelMap*> list(const std::vector<ZGeneralPixelMap>& maps)
{
    std::vector<const ZGeneralPixelMap*> out;
    for (const ZGeneralPixelMap& m : maps)
        out.push_back(&m);
    return out;
}

class Make3DNormals : public ::testing::TestWithParam<int> {
protected:
    int depth() const { return GetParam(); }
    int full() const { return GetParam() == 1 ? 65535 : 255; }
    int half() const { return GetParam() == 1 ? 32767 : 127; }
    int ground_y() const { return GetParam() == 1 ? 6554 : 26; }

    // A kernel of one upright object covering an 8 x 8 picture.
    std::unique_ptr<Make3DInternal> one_object_kernel() const
    {
        auto kernel = Make3DInternal::create(depth());
        std::vector<ZGeneralPixelMap> masks;
        masks.push_back(raw_mask(depth(), 8, 8, [&](int, int) { return full(); }));
        kernel->set_up(list(masks), 0, 0, false, 8);
        kernel->analyse_object(0, list(masks), ZIntRect(0, 0, 8, 8), ZIntRect(0, 0, 8, 8), 0, 0.0, false, 5.0, false);
        return kernel;
    }
};

INSTANTIATE_TEST_SUITE_P(Depths, Make3DNormals, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 1 ? std::string("Sixteen") : std::string("Eight");
});

TEST_P(Make3DNormals, SkyAndGroundGetTheirFixedValuesAndTheSweepsCarryThem)
{
    // Level 2 working, 0 requested: sky above row 10 of 24 at the working
    // level, plain ground (the none label 1) below; one mask, the sky.
    const int w = 16, h = 24;
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), w, h, [&](int, int y) { return y < 10 ? full() : 0; }));
    auto kernel = Make3DInternal::create(depth());
    kernel->set_requested_level(0);
    kernel->set_up(list(masks), 2, 40, true, 96);
    ZGeneralPixelMap labels(w, h, grey8);
    kernel->make_label_map(list(masks), labels);
    ZGeneralPixelMap n2 = normals_map(depth(), w, h);
    kernel->estimate_normals(labels, list(masks), 2, n2);
    EXPECT_EQ(px(n2, 8, 4), (Px{half(), 0, half(), full()}));
    EXPECT_EQ(px(n2, 8, 18), (Px{half(), ground_y(), half(), full()}));
    EXPECT_EQ(px(n2, 1, 18), (Px{0, 0, 0, 0}));  // the border of two stays empty
    EXPECT_EQ(px(n2, 8, 22), (Px{0, 0, 0, 0}));

    // Up one level: the coarsening values, channel 2 = 0.
    ZGeneralPixelMap labels3(w / 2, h / 2, grey8);
    ZGeneralPixelMap n3 = normals_map(depth(), w / 2, h / 2);
    const ZGeneralPixelMap image2 = flat_image(depth(), w, h, [](int, int y) { return y < 10 ? 200 : 90; });
    const ZGeneralPixelMap image3 = flat_image(depth(), w / 2, h / 2, [](int, int y) { return y < 5 ? 200 : 90; });
    kernel->restrict_normals(labels3, labels, n3, n2, image3, image2);
    EXPECT_EQ(px(n3, 4, 1), (Px{half(), 0, 0, full()}));
    EXPECT_EQ(px(n3, 4, 10), (Px{half(), ground_y(), 0, full()}));
    EXPECT_EQ(px(n3, 0, 10), (Px{0, 0, 0, 0}));  // columns 1 .. width - 2 only

    // Down to levels 1 and 0 (below the working level): far from the
    // horizon the values arrive unchanged, channel 2 = 0.
    ZGeneralPixelMap depth1(w * 2, h * 2, depth() == 1 ? grey16 : grey8), depth2(w, h, depth1.inq_pixel_type());
    depth1.clear();
    depth2.clear();
    ZGeneralPixelMap n1 = normals_map(depth(), w * 2, h * 2);
    const ZGeneralPixelMap image1 = flat_image(depth(), w * 2, h * 2, [](int, int y) { return y < 20 ? 200 : 90; });
    kernel->upsample_normals(labels, 1, n1, n2, image1, image2, depth1, depth2, true, 3, 3, false);
    EXPECT_EQ(px(n1, 16, 4), (Px{half(), 0, 0, full()}));
    EXPECT_EQ(px(n1, 16, 38), (Px{half(), ground_y(), 0, full()}));
}

TEST_P(Make3DNormals, ContactAndSilhouetteThresholds)
{
    // Object 0 fills columns 0..10 with value v, so at column 12 the mask
    // gradient is (v, 0) and s2 = v^2. Its contact is the bottom row.
    struct Case {
        int v;
        bool contact;
        bool silhouette;
    };
    const bool wide = depth() == 1;
    const std::vector<Case> cases = wide ? std::vector<Case>{{16383, false, false},
                                                             {16384, true, false},
                                                             {32767, true, false},
                                                             {32768, true, true}}
                                         : std::vector<Case>{{63, false, false},
                                                             {64, true, false},
                                                             {127, true, false},
                                                             {128, true, true}};
    for (const Case& c : cases) {
        const int w = 24, h = 24;
        std::vector<ZGeneralPixelMap> masks;
        masks.push_back(raw_mask(depth(), w, h, [&](int x, int) { return x <= 10 ? c.v : 0; }));
        auto kernel = Make3DInternal::create(depth());
        kernel->set_requested_level(0);
        kernel->set_up(list(masks), 0, 0, false, h);
        // The object's records come from an always-inside copy of the mask.
        std::vector<ZGeneralPixelMap> solid;
        solid.push_back(raw_mask(depth(), w, h, [&](int x, int) { return x <= 12 ? full() : 0; }));
        kernel->analyse_object(0, list(solid), ZIntRect(0, 0, 12, h), ZIntRect(0, 0, 12, h), 0, 0.0, false, 8.0,
                               false);
        const ZGeneralPixelMap labels = label_map(w, h, [](int x, int) { return x <= 12 ? 0 : 1; });
        ZGeneralPixelMap n = normals_map(depth(), w, h);
        kernel->estimate_normals(labels, list(masks), 0, n);
        // Row 21 lies within 4 rows of the contact at the bottom (grounded):
        // a flat contact normal; without one the object points straight up.
        const Px contact = px(n, 12, 21);
        if (c.contact)
            EXPECT_EQ(contact, (Px{half(), half(), 0, full()})) << c.v;
        else
            EXPECT_EQ(contact, (Px{half(), 0, half(), full()})) << c.v;
        // Row 8 lies above the band: a silhouette normal pointing right,
        // turned towards the normals below it.
        const Px side = px(n, 12, 8);
        if (c.silhouette) {
            EXPECT_EQ(side[3], full()) << c.v;
            EXPECT_GT(side[0], half() - half() / 8) << c.v;
            EXPECT_EQ(side[2], 0) << c.v;
        } else if (c.contact) {
            EXPECT_EQ(side, (Px{0, 0, 0, 0})) << c.v;
        }
    }
}

TEST_P(Make3DNormals, MountainContactsLeanBack)
{
    const int w = 24, h = 24;
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), w, h, [&](int x, int) { return x <= 10 ? full() : 0; }));
    auto kernel = Make3DInternal::create(depth());
    kernel->set_requested_level(0);
    kernel->set_up(list(masks), 0, 0, false, h);
    kernel->analyse_object(0, list(masks), ZIntRect(0, 0, 11, h), ZIntRect(0, 0, 11, h), 0, 0.0, false, 8.0, true);
    const ZGeneralPixelMap labels = label_map(w, h, [](int x, int) { return x <= 10 ? 0 : 1; });
    ZGeneralPixelMap n = normals_map(depth(), w, h);
    kernel->estimate_normals(labels, list(masks), 0, n);
    const Px p = px(n, 9, 21);
    EXPECT_EQ(p[1], depth() == 1 ? 19660 : 76);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], full());
    // The contact slope halfway to flat: the fall at the object's right end
    // (its empty last column) tilts it, but by half.
    EXPECT_GE(p[0], half());
    EXPECT_TRUE(kernel->inq_records()[0].has_normals);
}

TEST_P(Make3DNormals, AnAllRaisedObjectPointsStraightUp)
{
    // A box floating over an occluding object below it: no grounded column,
    // its silhouette never meets one.
    const int w = 32, h = 32;
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), w, h, [&](int x, int y) { return x >= 8 && x < 24 && y >= 4 && y < 16 ? full() : 0; }));
    masks.push_back(raw_mask(depth(), w, h, [&](int, int y) { return y >= 16 ? full() : 0; }));
    auto kernel = Make3DInternal::create(depth());
    kernel->set_requested_level(0);
    kernel->set_up(list(masks), 0, 0, false, h);
    kernel->analyse_object(0, list(masks), ZIntRect(8, 4, 24, 16), ZIntRect(8, 4, 24, 16), 0, 0.0, false, 6.0, false);
    kernel->analyse_object(1, list(masks), ZIntRect(0, 16, 32, 32), ZIntRect(0, 16, 32, 32), 0, 0.0, false, 1.0, false);
    ZGeneralPixelMap labels(w, h, grey8);
    kernel->make_label_map(list(masks), labels);
    ZGeneralPixelMap n = normals_map(depth(), w, h);
    kernel->estimate_normals(labels, list(masks), 0, n);
    EXPECT_FALSE(kernel->inq_records()[0].has_normals);
    for (int y = 4; y < 16; ++y)
        for (int x = 8; x < 24; ++x)
            EXPECT_EQ(px(n, x, y), (Px{half(), 0, half(), full()})) << x << " " << y;
    // Objects without height end pointing straight up too.
    EXPECT_EQ(px(n, 16, 24), (Px{half(), 0, half(), full()}));
}

TEST_P(Make3DNormals, StrokesPaintOnlyTheirInsideSamples)
{
    auto kernel = Make3DInternal::create(depth());
    ZGeneralPixelMap n = normals_map(depth(), 200, 20);
    // 100 samples 19.8 level-0 pixels apart, half of them past the right edge
    // at level 1 (x = 0 .. 990 / 2).
    QPainterPath path(QPointF(0, 21));
    path.lineTo(1980, 21);
    kernel->paint_stroke(0.5, -0.25, 0.9, path, 1, n);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x) {
            const Px p = px(n, x, y);
            if (p[3] == 0)
                continue;
            ++painted;
            EXPECT_EQ(y, 10);
            EXPECT_EQ(p, (Px{int(half() + half() * 0.5), int(half() - half() * 0.25), 0, full()}));
        }
    // Samples at level-1 x = 0, 9.9, 19.8, ... below 200: 21 of them.
    EXPECT_EQ(painted, 21);
}

TEST_P(Make3DNormals, RestrictWeighsFinerPixelsByColour)
{
    auto kernel = one_object_kernel();
    const ZGeneralPixelMap finer_labels = label_map(8, 8, [](int, int) { return 0; });
    ZGeneralPixelMap finer = normals_map(depth(), 8, 8);
    // Left half of the finer block around coarse (1, 1) one normal, right
    // half another; the right half matches the coarse pixel's colour.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            set_px(finer, x, y, x < 2 ? Px{10 * (full() / 255), 20, 0, full()} : Px{200 * (full() / 255), 20, 0, full()});
    const ZGeneralPixelMap finer_image = flat_image(depth(), 8, 8, [](int x, int) { return x < 2 ? 250 : 100; });
    const ZGeneralPixelMap image = flat_image(depth(), 4, 4, [](int, int) { return 100; });
    ZGeneralPixelMap labels(4, 4, grey8);
    ZGeneralPixelMap n = normals_map(depth(), 4, 4);
    kernel->restrict_normals(labels, finer_labels, n, finer, image, finer_image);
    const Px p = px(n, 1, 1);
    // The like-coloured pixels dominate.
    EXPECT_GT(p[0], 190 * (full() / 255));
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[3], full());
    EXPECT_EQ(labels.inq_row(1)[1], 0);
}

TEST_P(Make3DNormals, UpsampleBelowTheWorkingLevelIgnoresThePixelAbove)
{
    auto kernel = Make3DInternal::create(depth());
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), 8, 8, [&](int, int) { return full(); }));
    kernel->set_up(list(masks), 0, 0, false, 8);
    const ZGeneralPixelMap labels = label_map(4, 4, [](int, int) { return 1; });
    ZGeneralPixelMap coarse = normals_map(depth(), 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            set_px(coarse, x, y, {half(), 50, 0, full()});
    const ZGeneralPixelMap image = flat_image(depth(), 8, 8, [](int, int) { return 100; });
    const ZGeneralPixelMap coarse_image = flat_image(depth(), 4, 4, [](int, int) { return 100; });
    ZGeneralPixelMap d(8, 8, depth() == 1 ? grey16 : grey8), cd(4, 4, d.inq_pixel_type());
    d.clear();
    cd.clear();
    for (bool below : {true, false}) {
        ZGeneralPixelMap n = normals_map(depth(), 8, 8);
        // A different normal already in row 3.
        for (int x = 0; x < 8; ++x)
            set_px(n, x, 3, {half(), 250, 0, full()});
        kernel->upsample_normals(labels, 0, n, coarse, image, coarse_image, d, cd, below, 3, 3, false);
        if (below)
            EXPECT_EQ(px(n, 4, 4), (Px{half(), 50, 0, full()}));
        else
            EXPECT_GT(px(n, 4, 4)[1], 50);
    }
}

TEST_P(Make3DNormals, DiffusionSpreadsKnownNormalsWithinTheirObject)
{
    auto kernel = Make3DInternal::create(depth());
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), 12, 12, [&](int x, int) { return x < 6 ? full() : 0; }));
    kernel->set_up(list(masks), 0, 0, false, 12);
    kernel->analyse_object(0, list(masks), ZIntRect(0, 0, 6, 12), ZIntRect(0, 0, 6, 12), 0, 0.0, false, 5.0, false);
    // Object 0 on the left, plain ground (none, 1) on the right.
    const ZGeneralPixelMap labels = label_map(12, 12, [](int x, int) { return x < 6 ? 0 : 1; });
    ZGeneralPixelMap n = normals_map(depth(), 12, 12);
    set_px(n, 2, 6, {40, 90, 0, full()});
    set_px(n, 9, 6, {7, 7, 0, full()});  // ground pixels are not written
    const ZGeneralPixelMap image = flat_image(depth(), 12, 12, [](int, int) { return 100; });
    kernel->diffuse_normals(labels, labels, n, n, image, image, 7, false);
    // Six rounds reach six pixels from the seed, inside the object only.
    EXPECT_EQ(px(n, 2, 0), (Px{40, 90, 0, full()}));
    EXPECT_EQ(px(n, 5, 11), (Px{40, 90, 0, full()}));
    EXPECT_EQ(px(n, 9, 6), (Px{7, 7, 0, full()}));
    EXPECT_EQ(px(n, 10, 6), (Px{0, 0, 0, 0}));
}

TEST_P(Make3DNormals, PixelsWithoutANormalContinueTheirSurroundingsOwnLabelFirst)
{
    auto kernel = one_object_kernel();
    const int a0 = 100, a1 = 60, a2 = 40, b0 = 200, b1 = 150;
    // A 12 x 8 map with the labels of the level above (shift 1): label 0 in
    // columns 0..5, 1 in 6..9, 2 in 10..11. Label 0 knows a block, label 1
    // one pixel right beside label 0's missing column 5, label 2 nothing.
    const ZGeneralPixelMap labels = label_map(6, 4, [](int x, int) { return x < 3 ? 0 : (x < 5 ? 1 : 2); });
    ZGeneralPixelMap n = normals_map(depth(), 12, 8);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 4; ++x)
            set_px(n, x, y, {a0, a1, a2, full()});
    set_px(n, 6, 4, {b0, b1, 0, full()});
    kernel->fill_missing_normals(labels, 1, n);
    // Uniform surroundings are continued exactly: label 0 (its border and
    // the column beside label 1's pixel included) from its own block, label
    // 1 from its pixel, label 2, which knows none, from label 1 beside it.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(px(n, x, y), x < 6 ? (Px{a0, a1, a2, full()}) : (Px{b0, b1, 0, full()}));
        }

    // Between two known normals of one label a pixel takes their mean,
    // rounded, in the ring that reaches it.
    ZGeneralPixelMap m = normals_map(depth(), 3, 3);
    set_px(m, 0, 1, {101, 50, 0, full()});
    set_px(m, 2, 1, {110, 71, 0, full()});
    const ZGeneralPixelMap one_label = label_map(3, 3, [](int, int) { return 0; });
    kernel->fill_missing_normals(one_label, 0, m);
    for (int y : {0, 1, 2}) {
        EXPECT_EQ(px(m, 0, y), (Px{101, 50, 0, full()})) << y;
        EXPECT_EQ(px(m, 1, y), (Px{106, 61, 0, full()})) << y;
        EXPECT_EQ(px(m, 2, y), (Px{110, 71, 0, full()})) << y;
    }

    // Nothing known: every pixel points straight up.
    ZGeneralPixelMap none = normals_map(depth(), 3, 3);
    kernel->fill_missing_normals(one_label, 0, none);
    EXPECT_EQ(px(none, 0, 0), (Px{half(), 0, half(), full()}));
    EXPECT_EQ(px(none, 2, 2), (Px{half(), 0, half(), full()}));
}

// A large map missing its normals only along its left edge and in one
// small block: the fill continues the known normal into them, and keeps
// state only around them, not a byte per pixel of the map; a fill of
// another map lets that state go.
TEST_P(Make3DNormals, MissingNormalsFillKeepsStateOnlyAroundTheMissingPixels)
{
    auto kernel = one_object_kernel();
    const int w = 2000, h = 1200;
    const Px known{90, 140, 30, full()};
    auto is_missing = [](int x, int y) { return x < 2 || (x >= 1000 && x < 1010 && y >= 600 && y < 610); };
    ZGeneralPixelMap n = normals_map(depth(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!is_missing(x, y))
                set_px(n, x, y, known);
    const ZGeneralPixelMap labels = label_map(w, h, [](int, int) { return 0; });
    kernel->fill_missing_normals(labels, 0, n);
    int unlike = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            unlike += px(n, x, y) != known;
    EXPECT_EQ(unlike, 0);
    EXPECT_GT(kernel->inq_fill_state_bytes(), 0);
    EXPECT_LT(kernel->inq_fill_state_bytes(), int64_t(w) * h / 16);

    ZGeneralPixelMap small = normals_map(depth(), 3, 3);
    set_px(small, 0, 1, known);
    kernel->fill_missing_normals(label_map(3, 3, [](int, int) { return 0; }), 0, small);
    EXPECT_EQ(px(small, 2, 2), known);
    EXPECT_LT(kernel->inq_fill_state_bytes(), 64 * 64 + 64);
}

TEST_P(Make3DNormals, TextureReliefFollowsTheObjectsAmount)
{
    // A vertical brightness step at x = 8; three areas: object 0 with
    // texture 0, object 1 with texture 1 (256), and plain ground (none, 2).
    std::vector<int> steps;
    for (int area = 0; area < 3; ++area) {
        auto kernel = Make3DInternal::create(depth());
        std::vector<ZGeneralPixelMap> masks;
        masks.push_back(raw_mask(depth(), 16, 8, [&](int, int) { return area == 0 ? full() : 0; }));
        masks.push_back(raw_mask(depth(), 16, 8, [&](int, int) { return area == 1 ? full() : 0; }));
        kernel->set_up(list(masks), 0, 0, false, 8);
        kernel->analyse_object(0, list(masks), ZIntRect(0, 0, 16, 8), ZIntRect(0, 0, 16, 8), 0, 0.0, false, 5.0, false);
        kernel->analyse_object(1, list(masks), ZIntRect(0, 0, 16, 8), ZIntRect(0, 0, 16, 8), 0, 1.0, false, 5.0, false);
        const ZGeneralPixelMap labels = label_map(16, 8, [&](int, int) { return area; });
        ZGeneralPixelMap n = normals_map(depth(), 16, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                set_px(n, x, y, {half(), half(), 0, full()});
        const ZGeneralPixelMap image = flat_image(depth(), 16, 8, [](int x, int) { return x < 8 ? 60 : 180; });
        kernel->add_texture(labels, 0, n, image, image, 0);
        EXPECT_EQ(px(n, 3, 4)[0], half());  // no step, no relief
        EXPECT_EQ(px(n, 8, 4)[1], half());  // no vertical step
        steps.push_back(px(n, 8, 4)[0] - half());
    }
    // The step from 60 to 180 grey: 120 weighted by similarity 1/3 and
    // compressed beyond 15 at 8 bits (4095 at 16): 41 and 10781.
    const int step = depth() == 1 ? 10781 : 41;
    EXPECT_EQ(steps, (std::vector<int>{0, step, 64 * step / 256}));
}

TEST_P(Make3DNormals, BuildingNormalsAreCopiedWherePainted)
{
    auto kernel = Make3DInternal::create(depth());
    ZGeneralPixelMap n = normals_map(depth(), 6, 4);
    set_px(n, 1, 1, {1, 2, 3, full()});
    ZGeneralPixelMap building(6, 4, bgra8);
    building.clear();
    uint8_t* b = building.inq_row(1) + 4 * 4;
    b[0] = 200;
    b[1] = 127;
    b[2] = 30;
    b[3] = 255;
    kernel->copy_building_normals(n, building);
    const int k = depth() == 1 ? 257 : 1;
    EXPECT_EQ(px(n, 4, 1), (Px{200 * k, 127 * k, 30 * k, 0}));  // channel 3 unchanged
    EXPECT_EQ(px(n, 1, 1), (Px{1, 2, 3, full()}));
}

}  // namespace

namespace {

// A whole sweep on a scene of three objects and a sky: estimate at level 2,
// restrict to 3, diffuse and upsample back to 0 with texture.
std::vector<int> sweep(int bands)
{
    const int w0 = 160, h0 = 128;
    auto at_level = [](int n, int l) { return (n + (1 << l) - 1) >> l; };
    auto object = [](int i, int x, int y) {
        const int cx = 30 + i * 50;
        return std::abs(x - cx) < 18 && y > 50 + i * 6 && y < 120 - (x % 5) ? 255 : 0;
    };
    auto masks_at = [&](int l) {
        std::vector<ZGeneralPixelMap> m;
        for (int i = 0; i < 3; ++i)
            m.push_back(raw_mask(0, at_level(w0, l), at_level(h0, l),
                                 [&](int x, int y) { return object(i, x << l, y << l); }));
        m.push_back(raw_mask(0, at_level(w0, l), at_level(h0, l), [&](int, int y) { return (y << l) < 45 ? 255 : 0; }));
        return m;
    };
    auto kernel = Make3DInternal::create(0);
    kernel->set_band_count(bands);
    kernel->set_requested_level(0);
    const std::vector<ZGeneralPixelMap> m2 = masks_at(2);
    kernel->set_up(list(m2), 2, 45, true, h0);
    for (int i = 0; i < 3; ++i) {
        const int cx = 30 + i * 50;
        kernel->analyse_object(i, list(m2), ZIntRect(cx - 18, 50 + i * 6, cx + 18, 120),
                               ZIntRect((cx - 18) >> 2, (50 + i * 6) >> 2, (cx + 18) >> 2, 30), 2, 0.5, i == 1,
                               20.0 + i * 10, i == 2);
    }
    std::vector<ZGeneralPixelMap> labels, normals, images, depths;
    for (int l = 0; l <= 3; ++l) {
        labels.emplace_back(at_level(w0, l), at_level(h0, l), grey8);
        labels.back().clear();
        normals.push_back(normals_map(0, at_level(w0, l), at_level(h0, l)));
        images.push_back(flat_image(0, at_level(w0, l), at_level(h0, l),
                                    [&](int x, int y) { return (x * 7 + y * 13 + ((x >> 3) % 2) * 60) % 256; }));
        depths.push_back(raw_mask(0, at_level(w0, l), at_level(h0, l), [&](int, int y) { return 255 - (y << l); }));
    }
    kernel->make_label_map(list(m2), labels[2]);
    kernel->estimate_normals(labels[2], list(m2), 2, normals[2]);
    kernel->restrict_normals(labels[3], labels[2], normals[3], normals[2], images[3], images[2]);
    kernel->diffuse_normals(labels[3], labels[3], normals[3], normals[3], images[3], images[3], 7, false);
    kernel->upsample_normals(labels[2], 0, normals[2], normals[3], images[2], images[3], depths[2], depths[3], false,
                             3, 3, false);
    kernel->diffuse_normals(labels[2], labels[3], normals[2], normals[3], images[2], images[3], 7, true);
    for (int l = 1; l >= 0; --l)
        kernel->upsample_normals(labels[2], 2 - l, normals[size_t(l)], normals[size_t(l + 1)], images[size_t(l)],
                                 images[size_t(l + 1)], depths[size_t(l)], depths[size_t(l + 1)], true, 3, 3, l == 0);
    kernel->add_texture(labels[2], 2, normals[0], images[0], depths[0], 0);
    std::vector<int> out;
    for (int y = 0; y < h0; ++y)
        for (int x = 0; x < w0; ++x)
            for (int c : px(normals[0], x, y))
                out.push_back(c);
    return out;
}

}  // namespace

TEST(Make3DInternalNormals, OneBandAndAllBandsGiveTheSameNormals)
{
    const std::vector<int> one = sweep(1);
    const std::vector<int> all = sweep(0);
    EXPECT_TRUE(one == all);
    // The sweep wrote normals everywhere below the border rows.
    int written = 0;
    for (size_t i = 3; i < all.size(); i += 4)
        written += all[i] != 0;
    EXPECT_GT(written, int(all.size() / 4) * 9 / 10);
}

// A map as wide as a small photo's level whose normals are known in a few
// patches of varied values only, over three labels: its rings of missing
// pixels are long, and are worked in bands. A kernel's fills do not depend
// on the ones before.
TEST_P(Make3DNormals, MissingNormalsFillAlikeOnOneBandAndOnAll)
{
    const int w = 700, h = 160;
    const ZGeneralPixelMap labels = label_map(w / 2, h / 2, [](int x, int y) { return x < 120 ? 0 : (y < 40 ? 1 : 2); });
    // after_blank: the kernel filled a map without a single normal first,
    // which leaves every pixel of it missing until the last step.
    auto filled = [&](int bands, bool after_blank = false) {
        auto kernel = one_object_kernel();
        kernel->set_band_count(bands);
        if (after_blank) {
            ZGeneralPixelMap blank = normals_map(depth(), w, h);
            kernel->fill_missing_normals(labels, 1, blank);
        }
        ZGeneralPixelMap n = normals_map(depth(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x / 40) % 3 == 1 && y > 60 && y < 70 + (x % 7))
                    set_px(n, x, y, {1 + (x * 37 + y * 11) % (full() - 1), (x * 5 + y * 29) % full(), (x + y) % 97, full()});
        kernel->fill_missing_normals(labels, 1, n);
        return n;
    };
    const ZGeneralPixelMap one = filled(1);
    const ZGeneralPixelMap all = filled(0);
    const ZGeneralPixelMap second = filled(0, true);
    int differing = 0, differing_second = 0, missing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            differing += px(one, x, y) != px(all, x, y);
            differing_second += px(second, x, y) != px(all, x, y);
            missing += px(all, x, y)[0] == 0 && px(all, x, y)[1] == 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(differing_second, 0);
    EXPECT_EQ(missing, 0);
}

namespace {

// The fill as its contract states it, worked over the whole map round by
// round: each round takes every missing pixel beside a known one (of its
// own label in the first stage, of any in the second) and gives it the
// rounded mean of those known neighbours, all written after the round.
ZGeneralPixelMap plain_fill(const ZGeneralPixelMap& labels, int shift, const ZGeneralPixelMap& in, int full)
{
    ZGeneralPixelMap n(in.inq_width(), in.inq_height(), in.inq_pixel_type());
    n.clear();
    const int w = in.inq_width(), h = in.inq_height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            set_px(n, x, y, px(in, x, y));
    auto label = [&](int x, int y) {
        return int(labels.inq_row(std::min(y >> shift, labels.inq_height() - 1))[std::min(x >> shift, labels.inq_width() - 1)]);
    };
    auto known = [&](const ZGeneralPixelMap& m, int x, int y) { return px(m, x, y)[0] != 0 || px(m, x, y)[1] != 0; };
    for (const bool own : {true, false})
        for (bool any = true; any;) {
            any = false;
            ZGeneralPixelMap before(w, h, in.inq_pixel_type());
            before.clear();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    set_px(before, x, y, px(n, x, y));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (known(before, x, y))
                        continue;
                    int64_t sum[3] = {0, 0, 0}, count = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h ||
                                !known(before, nx, ny) || (own && label(nx, ny) != label(x, y)))
                                continue;
                            const Px q = px(before, nx, ny);
                            for (int c = 0; c < 3; ++c)
                                sum[c] += q[size_t(c)];
                            ++count;
                        }
                    if (count == 0)
                        continue;
                    any = true;
                    set_px(n, x, y,
                           {int((sum[0] + count / 2) / count), int((sum[1] + count / 2) / count),
                            int((sum[2] + count / 2) / count), full});
                }
        }
    // Nothing was known: straight up.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!known(n, x, y))
                set_px(n, x, y, {full / 2, 0, full / 2, full});
    return n;
}

}  // namespace

// Maps of odd sizes at the label shifts the sweeps use, with labels in
// blocks and stripes, known normals in scattered specks and patches (one
// label without any, filled from its neighbours in the second stage, and
// pixels at every edge and corner missing): the fill gives what the
// round-by-round statement of it gives, on one band and on all.
TEST_P(Make3DNormals, MissingNormalsFillAsTheRoundByRoundStatementGives)
{
    const struct {
        int w, h, shift;
        int speck;  // one pixel in speck knows its normal, besides the patches
    } cases[] = {{37, 23, 0, 11}, {61, 45, 1, 29}, {129, 67, 2, 53}, {3, 200, 1, 7}, {211, 2, 0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " shift " << c.shift);
        const int lw = (c.w + (1 << c.shift) - 1) >> c.shift, lh = (c.h + (1 << c.shift) - 1) >> c.shift;
        // Label 3 (the right third of the map's lower half) gets no known
        // normal.
        const ZGeneralPixelMap labels = label_map(lw, lh, [&](int x, int y) {
            if (x * 3 >= lw * 2 && y * 2 >= lh)
                return 3;
            return (x / 5 + y / 4) % 3;
        });
        auto label = [&](int x, int y) {
            return int(labels.inq_row(std::min(y >> c.shift, lh - 1))[std::min(x >> c.shift, lw - 1)]);
        };
        ZGeneralPixelMap in = normals_map(depth(), c.w, c.h);
        uint32_t seed = 12345u + uint32_t(c.w * 7 + c.h);
        auto next = [&] { return seed = seed * 1664525u + 1013904223u, int(seed >> 8); };
        // The edges stay missing where the map is wide enough to leave them.
        const int edge = c.w > 4 && c.h > 4 ? 1 : 0;
        for (int y = edge; y + edge < c.h; ++y)
            for (int x = edge; x + edge < c.w; ++x) {
                const bool patch = (x / 9 + y / 7) % 4 == 1 && x % 9 > 2;
                if (label(x, y) != 3 && (patch || next() % c.speck == 0))
                    set_px(in, x, y, {1 + next() % (full() - 1), next() % full(), next() % full(), full()});
            }
        const ZGeneralPixelMap expected = plain_fill(labels, c.shift, in, full());
        int missing = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                missing += px(in, x, y)[3] == 0;
        ASSERT_GT(missing, c.w * c.h / 4);
        for (int bands : {1, 0}) {
            ZGeneralPixelMap n = normals_map(depth(), c.w, c.h);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    set_px(n, x, y, px(in, x, y));
            auto kernel = one_object_kernel();
            kernel->set_band_count(bands);
            kernel->fill_missing_normals(labels, c.shift, n);
            int differing = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    if (px(n, x, y) != px(expected, x, y) && differing++ == 0)
                        ADD_FAILURE() << "first difference at " << x << "," << y << " on " << bands << " bands";
            EXPECT_EQ(differing, 0) << bands << " bands";
        }
    }
}

// The record of a map's missing pixels that the upsampling makes and the
// texture relief adds to: filled by it, the map comes out as filled by
// reading the whole map, both where the relief took pixels' normals to
// none and where the upsampling left none (a coarse level knowing only a
// few normals).
TEST_P(Make3DNormals, AFillByTheRecordOfThePassesGivesWhatReadingTheMapGives)
{
    const int w = 26, h = 21;
    auto kernel = Make3DInternal::create(depth());
    std::vector<ZGeneralPixelMap> masks;
    masks.push_back(raw_mask(depth(), w, h, [&](int, int) { return full(); }));
    kernel->set_up(list(masks), 0, 0, false, h);
    kernel->analyse_object(0, list(masks), ZIntRect(0, 0, w, h), ZIntRect(0, 0, w, h), 0, 1.0, false, 5.0, false);
    const ZGeneralPixelMap labels = label_map(w, h, [](int, int) { return 0; });
    // Darker to the right and downwards: the relief lowers both components.
    const ZGeneralPixelMap image = flat_image(depth(), w, h, [](int x, int y) { return 230 - 5 * x - 5 * y; });
    const ZGeneralPixelMap coarse_image = flat_image(depth(), (w + 1) / 2, (h + 1) / 2, [](int x, int y) { return 230 - 10 * x - 10 * y; });
    const ZGeneralPixelMap flat_depth = raw_mask(depth(), w, h, [](int, int) { return 9; });
    const ZGeneralPixelMap coarse_depth = raw_mask(depth(), (w + 1) / 2, (h + 1) / 2, [](int, int) { return 9; });
    // Small normals in the coarse level's left half only, the rest none.
    ZGeneralPixelMap coarse = normals_map(depth(), (w + 1) / 2, (h + 1) / 2);
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < 6; ++x)
            set_px(coarse, x, y, {2 + (x + y) % 3, 3, 0, full()});

    Make3DMissingNormals record;
    ZGeneralPixelMap n = normals_map(depth(), w, h);
    kernel->upsample_normals(labels, 0, n, coarse, image, coarse_image, flat_depth, coarse_depth, true, 3, 3, true,
                             &record);
    ASSERT_EQ(record.rows.size(), size_t(h));
    int left_by_upsampling = 0, with_normal = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = px(n, x, y);
            with_normal += p[0] != 0 || p[1] != 0;
        }
    for (const std::vector<int>& row : record.rows)
        left_by_upsampling += int(row.size());
    ASSERT_GT(left_by_upsampling, 0);
    ASSERT_EQ(left_by_upsampling + with_normal, w * h);
    kernel->add_texture(labels, 0, n, image, flat_depth, 1, &record);
    int listed = 0, missing = 0;
    for (const std::vector<int>& row : record.rows)
        listed += int(row.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            missing += px(n, x, y)[0] == 0 && px(n, x, y)[1] == 0;
    // The relief took some normals to none, and the record lists them.
    EXPECT_GT(listed, left_by_upsampling);
    EXPECT_EQ(listed, missing);

    ZGeneralPixelMap read = normals_map(depth(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            set_px(read, x, y, px(n, x, y));
    kernel->fill_missing_normals(labels, 0, n, &record);
    kernel->fill_missing_normals(labels, 0, read);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(px(n, x, y), px(read, x, y));
            EXPECT_EQ(px(n, x, y)[3], full());
        }
}

TEST_P(Make3DNormals, FinerPixelsTooUnlikeInColourGiveNoNormal)
{
    // Every finer pixel qualifies by label and normal, but black against
    // white weighs 65536 / (distance + 16) = 0 each: no normal, no division.
    auto kernel = one_object_kernel();
    const ZGeneralPixelMap finer_labels = label_map(8, 8, [](int, int) { return 0; });
    ZGeneralPixelMap finer = normals_map(depth(), 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            set_px(finer, x, y, {half(), 40, 0, full()});
    ZGeneralPixelMap labels(4, 4, grey8);
    ZGeneralPixelMap n = normals_map(depth(), 4, 4);
    kernel->restrict_normals(labels, finer_labels, n, finer, flat_image(depth(), 4, 4, [](int, int) { return 0; }),
                             flat_image(depth(), 8, 8, [](int, int) { return 255; }));
    EXPECT_EQ(px(n, 1, 1), (Px{0, 0, 0, 0}));
}

TEST_P(Make3DNormals, StrokeNormalsOutsideTheRangeStayInsideTheCodes)
{
    auto kernel = Make3DInternal::create(depth());
    ZGeneralPixelMap n = normals_map(depth(), 4, 4);
    QPainterPath path(QPointF(1.5, 1.5));
    path.lineTo(1.6, 1.5);
    kernel->paint_stroke(2.0, std::numeric_limits<double>::quiet_NaN(), 0.0, path, 0, n);
    EXPECT_EQ(px(n, 1, 1), (Px{full(), 0, 0, full()}));
}

namespace {

// The normals of every level of a whole sweep over a real photo
// (EveningGlow, 800 x 528): five objects and a sky over the beach, the first
// estimate at level 2, the coarsening sweep to the top, diffusion above the
// working level, the upsampling with the pixel above at it and without below,
// texture relief on every level; one FNV digest of all levels' normals.
uint64_t photo_sweep_digest(int depth)
{
    const int w0 = 800, h0 = 528, working = 2;
    auto at_level = [](int n, int l) { return (n + (1 << l) - 1) >> l; };
    const QImage image = QImage(make3d_scene::photo_path(QStringLiteral("EveningGlow")))
                             .scaled(w0, h0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.width(), w0);
    ZGeneralPixelMap photo(w0, h0, depth == 1 ? bgra16 : bgra8);
    for (int y = 0; y < h0; ++y)
        for (int x = 0; x < w0; ++x) {
            const QRgb c = image.pixel(x, y);
            const int k = depth == 1 ? 257 : 1;
            set_px(photo, x, y, {qBlue(c) * k, qGreen(c) * k, qRed(c) * k, 255 * k});
        }
    MipPyramid images(&photo, true, false);
    const int n_levels = images.inq_n_levels();

    const int w = at_level(w0, working), h = at_level(h0, working);
    const int on = depth == 1 ? 65535 : 255;
    std::vector<ZGeneralPixelMap> masks;
    for (int i = 0; i < 5; ++i)
        masks.push_back(raw_mask(depth, w, h, [&](int x, int y) {
            const int cx = 20 + i * 38, top = 50 + (i % 3) * 9 + int(4 * std::sin(x * 0.3));
            return std::abs(x - cx) < 14 && y >= top && y < 115 + (i % 2) * 12 ? on : 0;
        }));
    masks.push_back(raw_mask(depth, w, h, [&](int, int y) { return y < 48 ? on : 0; }));
    auto kernel = Make3DInternal::create(depth);
    kernel->set_requested_level(0);
    kernel->set_up(list(masks), working, 48 << working, true, h0);
    for (int i = 0; i < 5; ++i) {
        const int cx = (20 + i * 38) << working;
        const ZIntRect r0(cx - (14 << working), (50 + (i % 3) * 9 - 4) << working, cx + (14 << working),
                          (115 + (i % 2) * 12) << working);
        const ZIntRect rl(r0.x0 >> working, r0.y0 >> working, r0.x1 >> working, r0.y1 >> working);
        kernel->analyse_object(i, list(masks), r0, rl, working, 0.3, i == 2, 60.0 + 30 * i, i == 4);
    }
    ZGeneralPixelMap labels_w(w, h, grey8);
    labels_w.clear();
    kernel->make_label_map(list(masks), labels_w);
    MipPyramid labels(&labels_w, true, false);
    auto label = [&](int l) -> ZGeneralPixelMap& { return *labels.inq_level(l - working); };

    std::vector<ZGeneralPixelMap> normals, depths;
    for (int l = 0; l < n_levels; ++l) {
        normals.push_back(normals_map(depth, at_level(w0, l), at_level(h0, l)));
        depths.push_back(raw_mask(depth, at_level(w0, l), at_level(h0, l), [&](int x, int y) {
            return (255 - (y << l) * 255 / h0 + ((x << l) / 97) % 3 * 20) % 256 * (depth == 1 ? 257 : 1);
        }));
    }
    kernel->estimate_normals(labels_w, list(masks), working, normals[working]);
    int top = working + 1;
    for (; top < n_levels - 2; ++top)
        kernel->restrict_normals(label(top), label(top - 1), normals[size_t(top)], normals[size_t(top - 1)],
                                 *images.inq_level(top), *images.inq_level(top - 1));
    for (int l = top - 2; l >= 0; --l) {
        ZGeneralPixelMap& n = normals[size_t(l)];
        ZGeneralPixelMap& coarse = normals[size_t(l + 1)];
        if (l > working)
            kernel->diffuse_normals(label(l), label(l + 1), n, coarse, *images.inq_level(l),
                                    *images.inq_level(l + 1), 7, l != top - 2);
        else
            kernel->upsample_normals(labels_w, working - l, n, coarse, *images.inq_level(l),
                                     *images.inq_level(l + 1), depths[size_t(l)], depths[size_t(l + 1)],
                                     l < working, 3, 3, l == 0);
        kernel->add_texture(labels_w, working - l, n, *images.inq_level(l), depths[size_t(l)], l);
    }
    uint64_t digest = 1469598103934665603ull;
    for (const ZGeneralPixelMap& n : normals)
        for (int y = 0; y < n.inq_height(); ++y)
            for (int x = 0; x < n.inq_width(); ++x)
                for (int c : px(n, x, y))
                    digest = (digest ^ uint64_t(c)) * 1099511628211ull;
    return digest;
}

}  // namespace

TEST(Make3DInternalNormals, TheSweepsOverARealPhotoKeepTheirNormals)
{
    // Digests saved from the sweeps as they stood before their passes took
    // whole rows of pixels at once.
    const uint64_t expected[2] = {0x95f74676f35d0969ull, 0x6f4af98bf4e3acd4ull};
    for (int depth : {0, 1})
        EXPECT_EQ(photo_sweep_digest(depth), expected[depth])
            << (depth ? "16 bits" : "8 bits") << std::hex << " digest 0x" << photo_sweep_digest(depth);
}
