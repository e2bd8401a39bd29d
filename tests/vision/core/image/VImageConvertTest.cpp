// VImage conversions (OpenCV, Qt, VArray, pixel maps, image buffers), its
// binary record and image files in the right row order.
#include "vision/core/image/VImage.h"

#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/PictureTools.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/colour/ZImageBuffer.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/readers/ZImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QFile>
#include <QImage>

#include <opencv2/core.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Builds a matrix of one row whose OpenCV type follows from T. The cv::Mat returned shares the
// reference-counted pixels of the local m, so they outlive the function.
template <typename T>
cv::Mat row_of(std::initializer_list<T> values)
{
    cv::Mat_<T> m(1, int(values.size()));
    int i = 0;
    for (T v : values)
        m(0, i++) = v;
    return m;
}

// Widens the bytes to int, so they compare with plain integer lists and a failure prints numbers
// and not characters.
std::vector<int> bytes(const VImage& a)
{
    return std::vector<int>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// Wide thresholds, because JPEG does not give back exact colours.
bool is_red(const VImage& a, int r, int c)
{
    return a.inq(r, c, 0) > 200 && a.inq(r, c, 1) < 60 && a.inq(r, c, 2) < 60;
}

bool is_blue(const VImage& a, int r, int c)
{
    return a.inq(r, c, 0) < 60 && a.inq(r, c, 1) < 60 && a.inq(r, c, 2) > 200;
}

}  // namespace

TEST(VImageConvert, OpenCvMatricesOfEachTypeMeetTheLayersInReverse)
{
    // OpenCV's channel order is blue, green, red, so 10, 20, 30 must arrive as red 30, green 20,
    // blue 10.
    cv::Mat bgr(1, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    VImage a(bgr);
    EXPECT_EQ(a.inq_colour_type(), 2);
    EXPECT_EQ(a.inq_colour(0, 1), VRgb(30, 20, 10));
    cv::Mat back = a.to_cv_mat_uchar();
    EXPECT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0.0);
    // Going to 16 bits multiplies by 257, so that 255 would become 65535: 10 * 257 = 2570. The
    // float matrix keeps the 8-bit values unscaled.
    EXPECT_EQ(a.to_cv_mat_16bit().at<cv::Vec3w>(0, 0), cv::Vec3w(2570, 5140, 7710));
    EXPECT_EQ(a.to_cv_mat_float().at<cv::Vec3f>(0, 1), cv::Vec3f(10, 20, 30));

    struct Case {
        cv::Mat m;
        std::vector<int> expected;
    };
    // 16-bit values are divided by 257 and cut, so 256 gives 0 where a shift by eight bits would
    // give 1. Floats are clamped to 0..255 and cut, not rounded: 12.9 gives 12, and NaN gives 0.
    // Three channels are reversed, while two keep their order.
    const std::vector<Case> cases = {
        {row_of<uint8_t>({7, 250}), {7, 250}},
        {row_of<uint16_t>({65535, 256, 257}), {255, 0, 1}},
        {row_of<float>({-3.7f, 300.0f, 12.9f, std::numeric_limits<float>::quiet_NaN()}), {0, 255, 12, 0}},
        {cv::Mat(1, 1, CV_32FC2, cv::Scalar(4.5, 9.0)), {4, 9}},
        {cv::Mat(1, 1, CV_16UC3, cv::Scalar(0, 257, 65535)), {255, 1, 0}},
        {cv::Mat(1, 1, CV_32FC3, cv::Scalar(1.5, 2.5, 256)), {255, 2, 1}},
        {cv::Mat(1, 2, CV_64FC1, cv::Scalar(9.0)), {0, 0}},  // other types: zeros of the shape
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.type());
        EXPECT_EQ(bytes(VImage(c.m)), c.expected);
    }
    ReportCapture reports;
    // Two layers have no counterpart here: the result is an empty matrix and one report.
    EXPECT_TRUE(VImage(2, 2, 2).to_cv_mat_uchar().empty());
    EXPECT_EQ(reports.single(), "VImage::to_cv_mat_uchar -- size of the image is not appropriate\n");
}

TEST(VImageConvert, QtImagesAndArrays)
{
    VImage grey(2, 3);
    grey.set(1, 2, 200);
    QImage q = grey.to_q_image();
    EXPECT_EQ(q.format(), QImage::Format_Indexed8);
    // The colour table maps each index to the grey of the same value, so the stored byte serves as
    // the index.
    ASSERT_EQ(q.colorCount(), 256);
    EXPECT_EQ(q.color(77), qRgb(77, 77, 77));
    // Qt takes x before y, so row 1, column 2 is asked for as (2, 1).
    EXPECT_EQ(q.pixelIndex(2, 1), 200);
    VImage colour(1, 2, VRgb(1, 2, 3));
    QImage qc = colour.to_q_image();
    EXPECT_EQ(qc.format(), QImage::Format_RGB32);
    EXPECT_EQ(qc.pixel(1, 0), qRgb(1, 2, 3));
    EXPECT_TRUE(VImage(qc) == colour);
    VImage from_indexed(q);
    EXPECT_EQ(from_indexed.inq_colour(1, 2), VRgb(200, 200, 200));
    ReportCapture reports;
    EXPECT_TRUE(VImage(2, 2, 2).to_q_image().isNull());
    EXPECT_EQ(reports.single(), "VImage:to_q_image -- cannot convert to q_image as format is unsuitable\n");
    reports.reset();
    // An 8-bit grey QImage is refused in this format, although an indexed one is taken. A
    // constructor has no return value, so the failure shows as an empty image and two reports, the
    // loader's first.
    VImage refused(QImage(2, 2, QImage::Format_Grayscale8));
    EXPECT_TRUE(refused.inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VImage::load_image -- image in unsupported format (must be 8 bit RGB\n",
                                            "VImage::VImage - could not initialize image\n"}));

    // Doubles from a VArray are rounded, unlike the floats of a matrix: 12.5 gives 13. Clamping
    // takes 255.6 to 255 and -0.4 to 0, and NaN becomes 0.
    const double v[] = {12.5, -0.4, 255.6, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(bytes(VImage(VArray(v, 2, 2))), (std::vector<int>{13, 0, 255, 0}));
    VArray back = VImage(VArray(v, 2, 2)).to_v_array();
    EXPECT_EQ(back.inq(0, 0), 13.0);
    reports.reset();
    VImage kept = grey;
    EXPECT_FALSE(kept.from_v_array(VArray(2, 2, 2)));
    EXPECT_EQ(reports.single(), "VImage::from_v_array -- the array must have 1 or 3 layers\n");
    // The shape is refused before the target is changed, so the old picture survives.
    EXPECT_TRUE(kept == grey);
}

// The row order has no default: a net picture is top-down, a reader's map
// bottom-up, so a conversion that guessed would turn one of them over.
static_assert(!std::is_constructible<VImage, const ZGeneralPixelMap&>::value,
              "a pixel map converts only with an explicit flip flag");
// The trait asks about construction from the buffer alone; the form with a flag, used below, is
// not affected.
static_assert(!std::is_constructible<VImage, const ZImageBuffer&>::value,
              "an image buffer converts only with an explicit flip flag");

TEST(VImageConvert, PixelMapsAndBuffersFollowTheFlipFlag)
{
    // A grey16 map of two rows: stored row 0 holds 65535, row 1 holds 256.
    ZGeneralPixelMap grey16_map(2, 2, grey16);
    for (int c = 0; c < 2; ++c) {
        reinterpret_cast<uint16_t*>(grey16_map.inq_row(0))[c] = 65535;
        reinterpret_cast<uint16_t*>(grey16_map.inq_row(1))[c] = 256;
    }
    // With the flip, stored row 1 comes out on top. Its 256 becomes 0 by the division by 257, and
    // 65535 becomes 255.
    EXPECT_EQ(bytes(VImage(grey16_map, true)), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(bytes(VImage(grey16_map, false)), (std::vector<int>{255, 255, 0, 0}));

    VImage colour(2, 1, 3);
    colour.set_packed(0, 0, 0x030201);  // top: red 1, green 2, blue 3
    colour.set_packed(1, 0, 0x060504);
    for (bool flip : {true, false}) {
        SCOPED_TRACE(flip);
        ZImageBuffer buffer = colour.to_z_image_buffer(flip);
        // With the flip the top row of the picture is stored last, which is row 1 of 2; without
        // it, first.
        const uint8_t* top = buffer.inq_row(flip ? 1 : 0);
        // Four bytes per pixel in the order blue, green, red, alpha; the alpha is filled in as
        // opaque.
        EXPECT_EQ(std::vector<int>(top, top + 4), (std::vector<int>{3, 2, 1, 255}));
        EXPECT_TRUE(VImage(buffer, flip) == colour);
        // The conversion returns a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<ZGeneralPixelMap> map(colour.to_new_z_general_pixel_map(flip));
        EXPECT_EQ(map->inq_pixel_type(), bgra8);
        EXPECT_TRUE(VImage(*map, flip) == colour);
        std::unique_ptr<ZGeneralPixelMap> deep(colour.to_new_z_general_pixel_map_16bit(flip));
        EXPECT_EQ(deep->inq_pixel_type(), bgra16);
        const uint16_t* s = reinterpret_cast<const uint16_t*>(deep->inq_row(flip ? 1 : 0));
        // Each byte is widened by 257, as for the 16-bit matrix: blue 3 becomes 771, and the
        // opaque alpha becomes 65535.
        EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{3 * 257, 2 * 257, 257, 65535}));
        EXPECT_TRUE(VImage(*deep, flip) == colour);
    }
    // Built with the flip, so the picture's top row is stored last. The function below takes no
    // flag and must still return that row first.
    std::unique_ptr<ZGeneralPixelMap> map(colour.to_new_z_general_pixel_map(true));
    cv::Mat m = VImage::z_general_pixel_map_to_cv_mat_uchar(*map);
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));  // always upright
    ReportCapture reports;
    EXPECT_TRUE(VImage::z_general_pixel_map_to_cv_mat_uchar(grey16_map).empty());
    EXPECT_FALSE(reports.none());
    VImage kept = colour;
    // The pixel type single32 is refused, and the 1 x 1 map must not replace the 2 x 1 picture.
    EXPECT_FALSE(kept.from_z_general_pixel_map(ZGeneralPixelMap(1, 1, single32), true));
    EXPECT_TRUE(kept == colour);
}

class VImageFiles : public FileBytesTest {};

TEST_F(VImageFiles, BinaryRecordIsSizesBytesAndColourType)
{
    const unsigned char v[] = {1, 2, 3, 4, 5, 6};
    const VImage grey(v, 2, 3);
    ASSERT_TRUE(grey.save(VString(path("grey.vim")), false));
    // Columns come before rows: 3, 2, 1 for two rows of three pixels in one layer. The record
    // takes 12 + 6 + 4 = 22 bytes.
    EXPECT_EQ(bytes_of(path("grey.vim")), le32({3, 2, 1}) + QByteArray("\x01\x02\x03\x04\x05\x06") + le32({1}));
    // Starts with another size and three layers, so loading has to replace the shape and the
    // colour type as well as the pixels.
    VImage back(3, 3, 3);
    ASSERT_TRUE(back.load(VString(path("grey.vim"))));
    EXPECT_TRUE(back == grey);
    EXPECT_EQ(back.inq_colour_type(), 1);

    ReportCapture reports;
    // The second argument false forbids overwriting, and the file exists from the save above.
    EXPECT_FALSE(grey.save(VString(path("grey.vim")), false));
    EXPECT_EQ(reports.single(), "VImage::save - file exists and not allowed to overwrite\n");

    // The sizes must be checked before their product is used: 65536 * 65536 is 0 in 32 bits, and
    // 2^30 cubed is 2^90, whose low 64 bits are 0. The 1000 x 1000 record claims a million bytes
    // but brings 10. The last two end before the colour type and before the number of layers.
    const std::vector<QByteArray> damaged = {
        le32({-3, 2, 1}) + QByteArray(10, 'x'),
        le32({65536, 65536, 1}) + le32({1}),
        le32({-1, 1 << 30, 1 << 30}) + le32({1}),
        le32({1 << 30, 1 << 30, 1 << 30}) + le32({1}),  // a product past 64 bits
        le32({1000, 1000, 1}) + QByteArray(10, 'x'),
        le32({3, 2, 1}) + QByteArray("\x01\x02\x03\x04\x05\x06"),  // no colour type
        le32({3, 2}),
    };
    for (const QByteArray& record : damaged) {
        put_bytes(path("bad.vim"), record);
        VFile f(VString(path("bad.vim")), 0);
        VImage target = grey;
        EXPECT_FALSE(target.read(f)) << record.toHex().constData();
        EXPECT_TRUE(target == grey);
    }
}

TEST_F(VImageFiles, PicturesLoadAndSaveRedOnTop)
{
    REQUIRE_CONVERT();
    for (const char* name : {"pic.jpg", "pic.png", "pic.tiff", "pic.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(picture_tools::make_red_over_blue(path(name), 16, 16));
        VImage loaded;
        ASSERT_TRUE(loaded.load_image(VString(path(name))));
        ASSERT_EQ(loaded.inq_no_rows(), 16);
        // Rows 0 and 15 are far from the border between the colours, where JPEG blurs them.
        EXPECT_TRUE(is_red(loaded, 0, 3));
        EXPECT_TRUE(is_blue(loaded, 15, 3));
        // Only "pic.tif" ends this way; "pic.tiff" goes on to the reader.
        if (QString(name).endsWith(".tif"))
            continue;  // the program's readers take JPEG, PNG and "tiff" files

        // The reader's map is in file order: turned once, it converts
        // without a flip; as it comes, with one.
        ZImageReader reader(VString(path(name)).to_z_file_path());
        std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
        ASSERT_TRUE(map);
        // This conversion must come before flip_vertical, which turns the map itself; afterwards
        // the same flag would put blue on top.
        VImage flipped_by_conversion(*map, true);
        EXPECT_TRUE(is_red(flipped_by_conversion, 0, 3));
        map->flip_vertical();
        VImage turned(*map, false);
        EXPECT_TRUE(is_red(turned, 0, 3));
        EXPECT_TRUE(is_blue(turned, 15, 3));
    }
    VImage picture(16, 16, VRgb(0, 0, 255));
    // Paints rows 0 to 7 over the blue; in packed colours red is the lowest byte, so 0x0000FF is
    // pure red.
    ASSERT_TRUE(picture.set_sub_array_packed(0, 7, 0, 15, 0x0000FF));
    for (const char* name : {"out.jpg", "out.tiff", "out.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(picture.save_image(VString(path(name))));
        // The saved file is read by a separate helper and not by load_image, so a wrong row order
        // in both saving and loading cannot cancel out.
        const QByteArray rgb = picture_tools::rgb_pixels(path(name));
        ASSERT_EQ(rgb.size(), 16 * 16 * 3);
        EXPECT_GT(uint8_t(rgb[0]), 200);  // top-left red
        EXPECT_LT(uint8_t(rgb[2]), 60);
        // The last of the 768 bytes is the blue value of the bottom-right pixel.
        EXPECT_GT(uint8_t(rgb[rgb.size() - 1]), 200);  // bottom-right blue
    }
    // Two layers fit no image format: refused, nothing written.
    ReportCapture reports;
    EXPECT_FALSE(VImage(4, 4, 2).save_image(VString(path("two.jpg"))));
    EXPECT_EQ(reports.single(), "VImage::save as image - array is not suitably dimensioned for saving\n");
    EXPECT_FALSE(QFile::exists(path("two.jpg")));
}
