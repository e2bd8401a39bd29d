/*
 * Checks the crop-and-rotate operation from several sides: declared parameters, rendered pixels,
 * transform, grid, dragging on a canvas and a round trip through a net file. A typical test hands
 * a picture to add_crop, which wires source and operation into the fixture's net, then places the
 * rectangle with set_frame, switches Active on and renders. Expected pixels are worked out from
 * the picture, or come from ImageMagick's convert and OpenCV's warpAffine where those are at hand.
 * The picture belongs to its source once released, so a reference copy has to be cut before
 * add_crop.
 */
#include "operations/place/CropRotateOp.h"
#include "operations/place/PlaceOpsRegistration.h"

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr double pi = 3.14159265358979323846;

// SetUp calls this before each test; the static flag lets the registration run just once in the
// process.
void register_crop_rotate_kind()
{
    static std::once_flag once;
    std::call_once(once, [] {
        register_blur_test_kinds();
        register_place_ops();
    });
}

class CropRotateOpTest : public ::testing::Test {
public:
    void SetUp() override { register_crop_rotate_kind(); }

    // The operation on a source holding map (owned by the source).
    CropRotateOp* add_crop(ZGeneralPixelMap* map, const std::vector<std::pair<int, ZGeneralPixelMap*>>& selections = {})
    {
        // Kept in a member so that a test can feed a second operation from the same picture.
        // Another add_crop on the same net replaces it.
        source = add_map_source(net, map, selections);
        auto* op = static_cast<CropRotateOp*>(net.add_operation(OpTypeIds::crop_rotate, 0, 1, nullptr));
        op->set_input(source, 0, 0);
        return op;
    }

    // A frame of w x h at angle a whose corner 0 is c0.
    void set_frame(CropRotateOp* op, const QPointF& c0, double w, double h, double a)
    {
        // ex and ey are the frame's unit axes: ex runs from corner 0 to corner 1, and ey is ex
        // turned by a quarter turn. With c0 (30, 5), w 40, h 25 and a = pi / 2, ex is (0, 1) and
        // ey is (-1, 0), so corners 1 to 3 are (30, 45), (5, 45) and (5, 5).
        const QPointF ex(std::cos(a), std::sin(a));
        const QPointF ey(-std::sin(a), std::cos(a));
        // The corners change as one group, because a frame with just some of them moved is not the
        // rectangle asked for.
        net.begin_group(QStringLiteral("frame"));
        net.set_parameter(op->bottom_left_parameter(), c0.x(), c0.y(), false);
        const QPointF c1 = c0 + w * ex;
        const QPointF c2 = c1 + h * ey;
        const QPointF c3 = c0 + h * ey;
        net.set_parameter(op->bottom_right_parameter(), c1.x(), c1.y(), false);
        net.set_parameter(op->top_right_parameter(), c2.x(), c2.y(), false);
        net.set_parameter(op->top_left_parameter(), c3.x(), c3.y(), false);
        net.end_group();
    }

    // Google Test builds a new fixture for each test, so no operation or frame carries over from
    // one to the next.
    OperationNet net{"Crop", 1};
    PixelMapOperation* source = nullptr;
};

// A selection layer of op's output rendered whole and copied.
std::unique_ptr<ZGeneralPixelMap> render_selection(OperationNet& net, PixelMapOperation* op, int id)
{
    // Requests the whole output rectangle of this one selection layer. The area has to be computed
    // before the layer is fetched; a failure there, or a lock that comes back empty, gives null.
    OutputAreaMap wanted;
    wanted.selection_areas[id] = op->inq_output_rect(0);
    if (!op->compute_area(0, 0, wanted))
        return nullptr;
    LockedPixelMap locked = net.render_to_pixel_map(0, op, id);
    if (!locked)
        return nullptr;
    // The map is reached through the lock, which ends when the function returns, so the caller
    // gets a copy of the full size instead.
    const ZGeneralPixelMap* map = locked.inq_map();
    return crop(*map, ZIntRect(0, 0, map->inq_width(), map->inq_height()));
}

TEST_F(CropRotateOpTest, KindDeclaresItsParametersByIndex)
{
    MetaCropRotateOp meta;
    EXPECT_EQ(meta.inq_type_id(), 8);
    EXPECT_EQ(CropRotateOp::type_id, 8);
    EXPECT_EQ(meta.inq_secondary_id(), 130);
    EXPECT_EQ(meta.inq_name(), "Crop And Rotate");
    EXPECT_EQ(meta.inq_categories(), QStringList{"transformation"});
    EXPECT_STREQ(meta.metaObject()->className(), "MetaCropRotateOp");
    EXPECT_TRUE(meta.passes_effect_mask());
    EXPECT_EQ(meta.inq_n_parameters(), 5);
    EXPECT_EQ(meta.inq_n_inputs(), 1);
    // The order matters, since net files store parameters by index. It differs from the order in
    // which set_frame goes round the corners.
    const char* names[5] = {"Top left", "Bottom right", "Bottom left", "Top right", "Active"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(meta.inq_parameter(i)->name, names[i]) << i;
    EXPECT_EQ(meta.inq_parameter(5), nullptr);
    EXPECT_EQ(meta.inq_parameter(0)->help, "The top left of the crop_rotate rectangle");
    // Right is at x = 1 and bottom at y = 0: "bottom" names the low-y side of the picture, where
    // corner 0 lies.
    EXPECT_EQ(meta.inq_top_right()->default_x, 1.0);
    EXPECT_EQ(meta.inq_bottom_right()->default_y, 0.0);
    EXPECT_TRUE(meta.inq_bottom_left()->flag);
    std::unique_ptr<PixelMapOperation> op(meta.create_operation());
    ASSERT_NE(dynamic_cast<CropRotateOp*>(op.get()), nullptr);
    // Compares the meta pointers themselves, so the created operation must list its parameters in
    // the same order as its kind does.
    EXPECT_EQ(op->inq_parameter(2)->inq_meta(), meta.inq_parameter(2));
    EXPECT_EQ(op->inq_parameter(4)->inq_meta(), meta.inq_parameter(4));
}

TEST_F(CropRotateOpTest, OffPassesThroughAndDefaultOnCopiesTheWholePicture)
{
    auto picture = make_pattern(37, 23, bgra8);
    auto expected = crop(*picture, ZIntRect(0, 0, 37, 23));
    CropRotateOp* op = add_crop(picture.release());
    EXPECT_TRUE(op->is_pass_through(0));
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
    EXPECT_FALSE(op->is_reversed());

    // With its corners untouched the frame covers the whole 37 x 23 picture, so switching on
    // changes the state but not the pixels. Switching off again must bring back both the
    // pass-through and the identity transform.
    net.set_parameter(op->active_parameter(), true);
    EXPECT_NEAR(op->inq_angle(), 0.0, 1e-12);
    EXPECT_TRUE(op->is_reversed());
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->inq_width(), 37);
    EXPECT_EQ(out->inq_height(), 23);
    EXPECT_TRUE(same_pixels(*out, *expected, 3));
    EXPECT_EQ(sample(*out, 3, 4, 3), 255);

    net.set_parameter(op->active_parameter(), false);
    EXPECT_TRUE(op->is_pass_through(0));
    EXPECT_TRUE(op->inq_transform(0, 0).isIdentity());
}

// ImageMagick's crop of the same picture, read back as pixels; null when
// convert cannot run.
std::unique_ptr<ZGeneralPixelMap> convert_crop(const ZGeneralPixelMap& picture, const QString& geometry)
{
    const bool wide = picture.inq_pixel_type() == bgra16;
    const int w = picture.inq_width();
    const int h = picture.inq_height();
    QImage image(w, h, wide ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int b = sample(picture, x, y, 0), g = sample(picture, x, y, 1), r = sample(picture, x, y, 2);
            // 16-bit samples go through QRgba64, since qRgba packs 8 bits a channel and would lose
            // the low byte. Both branches write opaque alpha, whatever channel 3 of the picture
            // holds.
            if (wide)
                image.setPixelColor(x, y, QColor(QRgba64::fromRgba64(r, g, b, 65535)));
            else
                image.setPixel(x, y, qRgba(r, g, b, 255));
        }
    // PNG is lossless, so a difference comes from the crop and not from the files. The directory
    // is removed with both images on return.
    QTemporaryDir dir;
    const QString in = dir.filePath("in.png");
    const QString out = dir.filePath("out.png");
    if (!image.save(in))
        return nullptr;
    QProcess convert;
    // "+repage" drops the crop's offset on the old canvas from the written image. If convert is
    // missing, takes over 30 seconds or exits with an error, the result is null and the caller
    // skips its test.
    convert.start(QStringLiteral("convert"), {in, QStringLiteral("-crop"), geometry, QStringLiteral("+repage"), out});
    if (!convert.waitForFinished(30000) || convert.exitCode() != 0)
        return nullptr;
    QImage result(out);
    if (result.isNull())
        return nullptr;
    // Sized from the file convert wrote, not from the geometry string.
    auto map = std::make_unique<ZGeneralPixelMap>(result.width(), result.height(), picture.inq_pixel_type());
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgba64 c = result.pixelColor(x, y).rgba64();
            set_sample(*map, x, y, 0, wide ? c.blue() : c.blue8());
            set_sample(*map, x, y, 1, wide ? c.green() : c.green8());
            set_sample(*map, x, y, 2, wide ? c.red() : c.red8());
            set_sample(*map, x, y, 3, wide ? 65535 : 255);
        }
    return map;
}

TEST_F(CropRotateOpTest, UnrotatedFrameEqualsConvertCropAtBothDepths)
{
    for (int type : {bgra8, bgra16}) {
        auto picture = make_pattern(64, 48, type, 7);
        // convert_crop fills channel 3 of its result with the full value, so the picture must be
        // opaque too for the alpha to agree.
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 48; ++y)
                set_sample(*picture, x, y, 3, type == bgra16 ? 65535 : 255);
        auto expected = convert_crop(*picture, QStringLiteral("30x20+9+13"));
        if (!expected)
            GTEST_SKIP() << "ImageMagick's convert is not available";
        // The second pass adds another source and operation to the same net; the pair from the
        // first pass stays there unused.
        CropRotateOp* op = add_crop(picture.release());
        // Corner 0 at (8.6, 13.2) rounds to (9, 13); 30.9 x 20.5 truncate.
        set_frame(op, {8.6, 13.2}, 30.9, 20.5, 0.0);
        net.set_parameter(op->active_parameter(), true);
        auto out = render(net, op);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->inq_width(), 30);
        ASSERT_EQ(out->inq_height(), 20);
        EXPECT_TRUE(same_pixels(*out, *expected)) << type;
    }
}

TEST_F(CropRotateOpTest, QuarterTurnRunsOutputXAlongInputY)
{
    auto picture = make_pattern(40, 50, bgra8, 3);
    const auto reference = crop(*picture, ZIntRect(0, 0, 40, 50));
    CropRotateOp* op = add_crop(picture.release());
    set_frame(op, {30, 5}, 40, 25, pi / 2);
    net.set_parameter(op->active_parameter(), true);
    EXPECT_NEAR(op->inq_corner_angle(), pi / 2, 1e-12);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->inq_width(), 40);
    ASSERT_EQ(out->inq_height(), 25);
    // Output (x, y) samples input (30 - y - 0.5, 5 + x + 0.5): pixel (29 - y, 5 + x) exactly.
    int worst = 0;
    // Output (0, 0) reads pixel (29, 5) and output (39, 24) reads pixel (5, 44). Keeping the worst
    // difference makes a single stray pixel fail the test, while one step is allowed for rounding.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x)
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(sample(*out, x, y, k) - sample(*reference, 29 - y, 5 + x, k)));
    EXPECT_LE(worst, 1);
    // The transform maps corner 0 to the origin and corner 1 onto +x.
    const QPointF c1 = op->inq_transform(0, 0).map(QPointF(30, 45));
    EXPECT_NEAR(c1.x(), 40, 1e-9);
    EXPECT_NEAR(c1.y(), 0, 1e-9);
}

#ifdef ORVENNA_HAVE_OPENCV
// A rotated frame through the op and through cv::warpAffine (bilinear),
// compared where the sample lies a pixel inside the input.
void compare_with_warp_affine(CropRotateOpTest& test, int type, int max_allowed)
{
    auto picture = load_wallpaper(480, type);
    if (!picture)
        picture = make_scene(480, 270, type);
    const int w = picture->inq_width();
    const int h = picture->inq_height();
    const bool wide = type == bgra16;
    // OpenCV takes rows before columns, hence (h, w). The channels keep their order, as the
    // interpolation treats each alike.
    cv::Mat src(h, w, wide ? CV_16UC4 : CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                if (wide)
                    src.ptr<uint16_t>(y)[4 * x + k] = static_cast<uint16_t>(sample(*picture, x, y, k));
                else
                    src.ptr<uint8_t>(y)[4 * x + k] = static_cast<uint8_t>(sample(*picture, x, y, k));
            }
    CropRotateOp* op = test.add_crop(picture.release());
    const double a = 30 * pi / 180;
    // For the 480 x 270 scene corner 0 is (216, 13.5) and the frame 240 x 148.5. The opposite
    // corner then lands near (349.6, 262.1), so the turned frame still fits in the picture.
    const QPointF c0(0.45 * w, 0.05 * h);
    const double fw = 0.5 * w;
    const double fh = 0.55 * h;
    test.set_frame(op, c0, fw, fh, a);
    test.net.set_parameter(op->active_parameter(), true);
    auto out = render(test.net, op);
    ASSERT_NE(out, nullptr);
    const int ow = out->inq_width();
    const int oh = out->inq_height();
    // Output index (x, y) <- input index c0 + R(a) (x + 0.5, y + 0.5) - 0.5.
    const double c = std::cos(a), s = std::sin(a);
    // The mapping's constant part, its value at x = y = 0: the pixel centre (0.5, 0.5) turned by a
    // and moved to c0, less 0.5 to get from a position back to an index. For the 480 x 270 scene
    // this gives about (215.68, 13.68).
    const double tx = c0.x() + 0.5 * c - 0.5 * s - 0.5;
    const double ty = c0.y() + 0.5 * s + 0.5 * c - 0.5;
    cv::Mat m = (cv::Mat_<double>(2, 3) << c, -s, tx, s, c, ty);
    cv::Mat expected;
    // WARP_INVERSE_MAP tells OpenCV that m already leads from output to input. Without it the
    // matrix would be inverted first and the picture turned the other way.
    cv::warpAffine(src, expected, m, cv::Size(ow, oh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
    // 255 * 257 = 65535, so one 8-bit level is 257 steps at 16 bits. A limit of 2 levels becomes
    // 514.
    const int scale = wide ? 257 : 1;
    int worst = 0;
    int compared = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const double sx = c * (x + 0.5) - s * (y + 0.5) + c0.x();
            const double sy = s * (x + 0.5) + c * (y + 0.5) + c0.y();
            // From position 1 to w - 1 the index sx - 0.5 lies between 0.5 and w - 1.5, so both
            // bilinear neighbours exist and neither side's border colour enters the comparison.
            // The same holds for sy and h.
            if (sx < 1.0 || sy < 1.0 || sx > w - 1.0 || sy > h - 1.0)
                continue;
            ++compared;
            for (int k = 0; k < 3; ++k) {
                const int theirs = wide ? expected.ptr<uint16_t>(y)[4 * x + k] : expected.ptr<uint8_t>(y)[4 * x + k];
                worst = std::max(worst, std::abs(sample(*out, x, y, k) - theirs));
            }
        }
    // Keeps the test from passing on an empty or tiny comparison, should the border check above
    // skip too many pixels.
    EXPECT_GT(compared, ow * oh / 2);
    EXPECT_LE(worst, max_allowed * scale) << "type " << type;
}

TEST_F(CropRotateOpTest, ThirtyDegreesMatchesWarpAffine)
{
    compare_with_warp_affine(*this, bgra8, 2);
    compare_with_warp_affine(*this, bgra16, 2);
}
#endif

TEST_F(CropRotateOpTest, TurnedFrameSamplesFromItsSubPixelCorner)
{
    // Red climbs 8 a column, green 8 a row, so a sample's value tells where
    // it was taken to an eighth of a pixel.
    auto picture = std::make_unique<ZGeneralPixelMap>(30, 30, bgra8);
    // The highest value is 8 * 29 = 232, so neither ramp overflows 8 bits.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            set_sample(*picture, x, y, 0, 0);
            set_sample(*picture, x, y, 1, 8 * y);
            set_sample(*picture, x, y, 2, 8 * x);
            set_sample(*picture, x, y, 3, 255);
        }
    CropRotateOp* op = add_crop(picture.release());
    // Turned by a millionth of a radian, which still samples bilinearly:
    // output (x, y) shows input c0 + (x, y), a quarter of a pixel right of
    // and three quarters below whole pixels.
    set_frame(op, {10.25, 7.75}, 12.5, 10.5, 1e-6);
    // At an angle of exactly zero the corner would round to (10, 8), as in the unrotated test, and
    // the first pixel would show red 80 and green 64. The tolerance of 1 below tells that apart
    // from true sub-pixel sampling.
    net.set_parameter(op->active_parameter(), true);
    const auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->inq_width(), 12);
    ASSERT_EQ(out->inq_height(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // At output (0, 0) red is 8 * 10.25 = 82 and green 8 * 7.75 = 62.
            EXPECT_NEAR(sample(*out, x, y, 2), 82 + 8 * x, 1) << x << "," << y;
            EXPECT_NEAR(sample(*out, x, y, 1), 62 + 8 * y, 1) << x << "," << y;
        }
}

TEST_F(CropRotateOpTest, OutsideTheInputIsOpaqueBlackAndEveryPixelIsWritten)
{
    // A pure crop set partly beyond the picture (corners set directly):
    // the part outside is cleared, not left as it was allocated.
    auto picture = make_flat(20, 20, bgra8, 200);
    CropRotateOp* op = add_crop(picture.release());
    // Output (x, y) shows input (x - 5, y - 4): (4, 3) falls on (-1, -1), just outside, and (5, 4)
    // on (0, 0), the first pixel inside.
    set_frame(op, {-5, -4}, 12, 10, 0.0);
    net.set_parameter(op->active_parameter(), true);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sample(*out, 0, 0, k), 0);
        EXPECT_EQ(sample(*out, 4, 3, k), 0);
        EXPECT_EQ(sample(*out, 5, 4, k), 200);
        EXPECT_EQ(sample(*out, 11, 9, k), 200);
    }
    EXPECT_EQ(sample(*out, 0, 0, 3), 255);

    // Rotated and partly outside: the same rule.
    set_frame(op, {2, -6}, 14, 12, 0.3);
    // The centre of output (0, 0) now lies above the picture, near y = -5.4. That of (6, 10) lands
    // near (5.1, 6.0), well inside, so its bilinear neighbours are all 200.
    out = render(net, op);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sample(*out, 0, 0, 0), 0);
    EXPECT_EQ(sample(*out, 0, 0, 3), 255);
    EXPECT_EQ(sample(*out, 6, 10, 0), 200);
}

TEST_F(CropRotateOpTest, FrameBelowOnePixelStillGivesAPicture)
{
    auto picture = make_pattern(16, 16, bgra8);
    CropRotateOp* op = add_crop(picture.release());
    // A width of 0.4 and a height of 0 would both truncate to nothing, so each is held at one
    // pixel. The reported size and the output map must agree on that, and rendering must still
    // succeed.
    set_frame(op, {4, 4}, 0.4, 0.0, 0.0);
    net.set_parameter(op->active_parameter(), true);
    int w = 0, h = 0;
    op->inq_output_size(w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    ASSERT_NE(op->inq_output(0), nullptr);
    EXPECT_EQ(op->inq_output(0)->inq_width(), 1);
    EXPECT_EQ(op->inq_output(0)->inq_height(), 1);
    auto out = render(net, op);
    ASSERT_NE(out, nullptr);
}

TEST_F(CropRotateOpTest, SelectionsAreCutWithThePicture)
{
    auto picture = make_pattern(30, 30, bgra8);
    auto mask = make_mask(30, 30, grey8, ZIntRect(10, 10, 20, 20));
    CropRotateOp* op = add_crop(picture.release(), {{5, mask.release()}});
    set_frame(op, {8, 12}, 10, 10, 0.0);
    net.set_parameter(op->active_parameter(), true);
    ASSERT_TRUE(op->inq_output(0)->inq_selection(5) != nullptr);
    auto layer = render_selection(net, op, 5);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->inq_width(), 10);
    // Output (x, y) shows mask pixel (x + 8, y + 12). Column 1 is mask column 9, just left of the
    // selected square, and column 2 is its first column, 10. Row 7 is mask row 19, the last one
    // selected, and row 8 is already past it.
    EXPECT_EQ(sample(*layer, 0, 0, 0), 0);
    EXPECT_EQ(sample(*layer, 1, 0, 0), 0);
    EXPECT_EQ(sample(*layer, 2, 0, 0), 255);
    EXPECT_EQ(sample(*layer, 9, 7, 0), 255);
    EXPECT_EQ(sample(*layer, 9, 8, 0), 0);
}

TEST_F(CropRotateOpTest, PartialRenderEqualsWholeAndLevelsFollow)
{
    auto picture = make_scene(120, 90, bgra16);
    CropRotateOp* op = add_crop(picture.release());
    set_frame(op, {40, 5}, 70, 50, 0.4);
    net.set_parameter(op->active_parameter(), true);
    auto whole = render(net, op);
    ASSERT_NE(whole, nullptr);
    // A fresh operation that renders a corner first, then the rest.
    auto* second = static_cast<CropRotateOp*>(net.add_operation(OpTypeIds::crop_rotate, 0, 2, nullptr));
    // Shares the source but has rendered nothing yet, so the first operation's finished result
    // cannot stand in for it.
    second->set_input(source, 0, 0);
    set_frame(second, {40, 5}, 70, 50, 0.4);
    net.set_parameter(second->active_parameter(), true);
    // Rendering a corner first means the full render that follows starts with part of its area
    // already done. The seam between the two must not show.
    auto part = render_area(net, second, ZIntRect(8, 8, 40, 30));
    ASSERT_NE(part, nullptr);
    auto rest = render(net, second);
    ASSERT_NE(rest, nullptr);
    // Each rectangle steps its own fixed-point positions from its corners:
    // the last bit may differ, never a whole 8-bit level.
    EXPECT_LE(max_difference(*whole, *rest, 3), 257);
    // Level 1 is the frame at half size.
    auto half = render(net, op, 1);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->inq_width(), 35);
    EXPECT_EQ(half->inq_height(), 25);
}

TEST_F(CropRotateOpTest, FrameChangesAnnounceTheTransform)
{
    auto picture = make_pattern(50, 50, bgra8);
    CropRotateOp* op = add_crop(picture.release());
    net.set_parameter(op->active_parameter(), true);
    QTransform last;
    int n = 0;
    // Connected after Active is switched on, so that change is not counted. The lambda keeps the
    // latest transform, and n has just a lower bound because one move may be announced more than
    // once.
    QObject::connect(op, &PixelMapOperation::transform_changed_out_0_in_0, [&](QTransform t) {
        last = t;
        ++n;
    });
    // The untouched frame is the whole picture, 25 to each side of its centre, so corner 0 goes to
    // (20 - 25, 30 - 25).
    op->set_centre({20, 30});
    EXPECT_GE(n, 1);
    // Corner 0 of the 50 x 50 frame now at (-5, 5): it maps to the origin.
    const QPointF origin = last.map(QPointF(-5, 5));
    EXPECT_NEAR(origin.x(), 0, 1e-9);
    EXPECT_NEAR(origin.y(), 0, 1e-9);
    EXPECT_FALSE(op->allows_small_size());
    EXPECT_TRUE(op->is_limited_to_input());
}

TEST_F(CropRotateOpTest, GridDividesTheFrameIntoThirds)
{
    MetaCropRotateOp meta;
    CropRotateOp op(&meta);
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(60, 40);
    op.paint_frame_decoration(&painter, 90, 60);
    painter.end();
    auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x + 60, y + 40)); };
    // Lines at y = -10 and 10 across, x = -15 and 15 up and down.
    EXPECT_GT(alpha(0, -10), 0);
    EXPECT_GT(alpha(30, 10), 0);
    EXPECT_GT(alpha(-15, 25), 0);
    EXPECT_GT(alpha(15, -25), 0);
    // These four points are centres of cells, where nothing may be painted.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(30, 20), 0);
    EXPECT_EQ(alpha(0, -20), 0);
    EXPECT_EQ(alpha(-30, 0), 0);
}

} // namespace

#include "tests/operations/canvas/support/CanvasTestSupport.h"

#include <QApplication>
#include <QUndoStack>

namespace {

// The frame on the canvas: with Active on, dragging the frame body moves
// the frame against the pointer (the picture follows the pointer under the
// fixed output); one drag is one undo step, and its undo brings the pixels
// back.
TEST_F(CropRotateOpTest, CanvasDragMovesTheFrameAgainstThePointerAndUndoes)
{
    auto picture = make_scene(600, 400, bgra8);
    CropRotateOp* op = add_crop(picture.release());
    set_frame(op, {200, 150}, 200, 100, 0.2);
    net.set_parameter(op->active_parameter(), true);
    auto before = render(net, op);
    ASSERT_NE(before, nullptr);

    CanvasScene canvas;
    QueueEditor editor(&net);
    canvas.top->set_editor(&editor);
    op->create_canvas_items(canvas.top);
    ASSERT_NE(op->inq_widget(), nullptr);
    const QPointF centre = op->inq_centre();
    // Setting up the frame changed parameters too. Clearing the stack lets the count below measure
    // the drag alone.
    net.clear_undo_stack();

    // A body point away from the ring and the handles.
    const QPointF grab = centre + rotate_vector(0.2, QPointF(70, 30));
    // In the frame's own axes the point is (70, 30) from the centre of a 200 x 100 frame, 30 and
    // 20 pixels inside its edges. Rounding shifts where the drag starts but not its length, which
    // stays exactly (10, -6).
    const QPoint from = grab.toPoint();
    canvas.drag(from, from + QPoint(10, -6));
    // The edit runs through the editor's queue, so the queue has to drain and pending Qt events be
    // handled before the net is examined.
    editor.wait_idle();
    QApplication::processEvents();
    ASSERT_EQ(net.inq_undo_stack()->count(), 1);
    EXPECT_EQ(net.inq_undo_stack()->text(0), "Move Widget");
    EXPECT_NEAR(op->inq_centre().x(), centre.x() - 10, 1e-6);
    EXPECT_NEAR(op->inq_centre().y(), centre.y() + 6, 1e-6);
    auto moved = render(net, op);
    ASSERT_NE(moved, nullptr);
    // The size stays although the corners were rewritten from the frame.
    ASSERT_EQ(moved->inq_width(), before->inq_width());
    ASSERT_EQ(moved->inq_height(), before->inq_height());
    EXPECT_GT(max_difference(*moved, *before, 3), 0);

    // The undo takes the same queue as the drag, and has to finish before the render below.
    editor.post([this] { net.undo(); });
    editor.wait_idle();
    QApplication::processEvents();
    auto restored = render(net, op);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(same_pixels(*restored, *before, 3));
    // The operation belongs to the fixture's net and outlives the local canvas and editor, so it
    // is given a null canvas before they go out of scope.
    op->create_canvas_items(nullptr);
}

} // namespace

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"

namespace {

// A net file keeps the five parameters by their index, so the frame and
// the switch come back as they were.
TEST_F(CropRotateOpTest, NetFileKeepsTheFrameAndTheSwitch)
{
    auto picture = make_pattern(80, 60, bgra8);
    CropRotateOp* op = add_crop(picture.release());
    set_frame(op, {20, 10}, 40, 30, 0.35);
    net.set_parameter(op->active_parameter(), true);
    QPointF saved[4];
    // Indices 0 to 3 are the corner points, which the cast relies on; index 4 is the switch and is
    // checked on its own.
    for (int i = 0; i < 4; ++i)
        saved[i] = static_cast<ParameterPoint*>(op->inq_parameter(i))->inq_normalised();

    QTemporaryDir dir;
    const ZFilePath path(dir.filePath(QStringLiteral("frame.kx")));
    save_operation_net(net, path);
    OperationNetSet loaded = load_operation_net(path);
    ASSERT_TRUE(loaded.main);
    // The net also holds the map source, so the crop is found by its type. The pointer stays
    // usable just as long as loaded does.
    CropRotateOp* back = nullptr;
    for (PixelMapOperation* candidate : loaded.main->inq_operations())
        if (auto* c = dynamic_cast<CropRotateOp*>(candidate))
            back = c;
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->active_parameter()->inq_value());
    // The corners are compared in normalised form with a small tolerance, leaving room for
    // rounding on the way through the file.
    for (int i = 0; i < 4; ++i) {
        const QPointF p = static_cast<ParameterPoint*>(back->inq_parameter(i))->inq_normalised();
        EXPECT_NEAR(p.x(), saved[i].x(), 1e-8) << i;
        EXPECT_NEAR(p.y(), saved[i].y(), 1e-8) << i;
    }
}

} // namespace
