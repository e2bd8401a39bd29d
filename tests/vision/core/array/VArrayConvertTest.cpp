// VArray conversions: OpenCV, Qt, pixel maps, image buffers, ZMatrix and
// image files.
#include "vision/core/array/VArray.h"

#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/PictureTools.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/colour/ZImageBuffer.h"
#include "foundation/math/ZMatrix.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QFile>
#include <QImage>

#include <opencv2/core.hpp>

#include <limits>
#include <memory>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Checks that VArray survives the way to and from OpenCV matrices, Qt images, pixel maps, image
// buffers, ZMatrix and picture files. Two conventions run through the tests: a VArray keeps
// colours as separate layers in the order red, green, blue, while the interleaved formats may
// order them differently, and values are on a scale of 0 to 255, so 16-bit data is divided or
// multiplied by 257. Most conversions are tried in both directions, so that an exchanged channel
// or row cannot cancel out unseen.
template <typename T>
cv::Mat row_of(std::initializer_list<T> values)
{
    cv::Mat_<T> m(1, int(values.size()));
    int i = 0;
    for (T v : values)
        m(0, i++) = v;
    return m;
}

std::vector<double> values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// Reads the stored byte and not the colour it stands for in the colour table. The top row is
// enough, as the arrays compared with it have one row.
std::vector<int> indices(const QImage& q)
{
    std::vector<int> v;
    for (int c = 0; c < q.width(); ++c)
        v.push_back(q.pixelIndex(c, 0));
    return v;
}

}  // namespace

TEST(VArrayConvert, OpenCvMatricesOfEachType)
{
    // OpenCV holds the pixel as blue, green, red, so 10, 20, 30 arrives as red 30, green 20, blue
    // 10, and the way back exchanges them again.
    VArray a(cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)));
    EXPECT_EQ(values(a), (std::vector<double>{30, 20, 10}));
    EXPECT_EQ(a.to_cv_mat_uchar().at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));

    struct Case {
        cv::Mat m;
        std::vector<double> expected;
    };
    // Depth decides the scale: 16-bit values shrink by 257, so 65535 becomes 255 and 257 becomes
    // 1, while floats pass unchanged even beyond 255. Three channels are reversed, two keep their
    // order.
    const std::vector<Case> cases = {
        {row_of<uint8_t>({7, 250}), {7, 250}},
        {row_of<uint16_t>({65535, 257}), {255, 1}},
        {row_of<float>({-3.5f, 300.25f}), {-3.5, 300.25}},
        {cv::Mat(1, 1, CV_32FC2, cv::Scalar(4.5, 9.0)), {4.5, 9}},
        {cv::Mat(1, 1, CV_16UC3, cv::Scalar(0, 257, 65535)), {255, 1, 0}},
        {cv::Mat(1, 1, CV_32FC3, cv::Scalar(1.5, 2.5, 256)), {256, 2.5, 1.5}},
        {cv::Mat(1, 2, CV_64FC1, cv::Scalar(9.0)), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.type());
        EXPECT_EQ(values(VArray(c.m)), c.expected);
    }
    // Outgoing: truncated, low bits kept.
    const double v[] = {256.0, 12.9, -1.0};
    VArray row(v, 1, 3);
    // No clamping happens on this path: 256 has low eight bits of zero and becomes 0. The 16-bit
    // form scales before it cuts, so 12.9 gives 3315, and the float form keeps -1.
    EXPECT_EQ(row.to_cv_mat_uchar().at<uint8_t>(0, 0), 0);
    EXPECT_EQ(row.to_cv_mat_uchar().at<uint8_t>(0, 1), 12);
    EXPECT_EQ(row.to_cv_mat_16bit().at<uint16_t>(0, 1), uint16_t(12.9 * 65535.0 / 255.0));
    EXPECT_EQ(row.to_cv_mat_float().at<float>(0, 2), -1.0f);
    ReportCapture reports;
    // An array without data and one with two layers both yield an empty matrix, reported in the
    // same words.
    EXPECT_TRUE(VArray().to_cv_mat_uchar().empty());
    EXPECT_TRUE(VArray(2, 2, 2).to_cv_mat_float().empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::to_cv_mat_uchar -- size of the image is not appropriate\n",
                                            "VArray::to_cv_mat_uchar -- size of the image is not appropriate\n"}));
}

TEST(VArrayConvert, ByteConversionsClampStretchAndNeverDivideByZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        bool stretch;
        std::vector<int> expected;
    };
    // Without stretching, values are clamped to 0 and 255 and then cut. With it, the smallest
    // value maps to 0 and the largest to 255: for 2, 4, 6 the middle is 127.5, cut to 127. A NaN
    // becomes 0 and takes no part in finding the range, so 1 and 3 still reach 0 and 255.
    const std::vector<Case> cases = {
        {{-5, 300, 12.7}, false, {0, 255, 12}},
        {{2, 4, 6}, true, {0, 127, 255}},
        {{7, 7, 7}, true, {0, 0, 0}},  // no range: 0, not 0 / 0
        {{nan, 40, 300}, false, {0, 40, 255}},
        {{1, nan, 3}, true, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        VArray a(c.values.data(), 1, int(c.values.size()));
        QImage q = a.to_q_image(c.stretch);
        ASSERT_EQ(q.format(), QImage::Format_Indexed8);
        EXPECT_EQ(q.colorCount(), 256);
        EXPECT_EQ(indices(q), c.expected) << c.stretch;
        ZImageBuffer buffer = a.to_z_image_buffer(c.stretch);
        // The image buffer has to agree with the Qt image byte for byte. Three bytes are read
        // because each case has three values.
        EXPECT_EQ(std::vector<int>(buffer.inq_row(0), buffer.inq_row(0) + 3), c.expected);
    }
    VArray colour(1, 1, 3);
    colour.set(0, 0, 0, 1.0);
    colour.set(0, 0, 2, 3.0);
    // Layers 0, 1 and 2 become red, green and blue; layer 1 was never set and reads as 0.
    EXPECT_EQ(colour.to_q_image(false).pixel(0, 0), qRgb(1, 0, 3));
    ReportCapture reports;
    EXPECT_TRUE(VArray(2, 2, 2).to_q_image(false).isNull());
    EXPECT_EQ(reports.single(), "VArray:to_q_image -- cannot convert to q_image as format is unsuitable\n");
    reports.reset();
    VArray refused(QImage(2, 2, QImage::Format_Grayscale8));
    EXPECT_TRUE(refused.inq_is_empty());
    // The loader reports first and the constructor after it, so the order of the two texts is part
    // of the check.
    EXPECT_EQ(reports.texts(), QStringList({"VArray::load_image -- image in unsupported format (must be 8 bit RGB\n",
                                            "VArray::VArray - could not initialize image\n"}));
    QImage rgb(2, 1, QImage::Format_ARGB32);
    rgb.setPixel(1, 0, qRgba(9, 8, 7, 0));
    // Red is taken as stored although alpha is 0. Index 1 is the red value of the second pixel,
    // since the red layer comes first; the first pixel is not tested because QImage leaves it
    // uninitialised.
    EXPECT_EQ(values(VArray(rgb)).at(1), 9.0);
}

TEST(VArrayConvert, PixelMapsImagesAndMatrices)
{
    ZGeneralPixelMap grey16_map(1, 2, grey16);
    reinterpret_cast<uint16_t*>(grey16_map.inq_row(0))[0] = 65535;
    reinterpret_cast<uint16_t*>(grey16_map.inq_row(1))[0] = 257;
    // With true the map is read from its last row upwards, so row 1, holding 257, comes first as
    // 1. With false the rows keep their order.
    EXPECT_EQ(values(VArray(grey16_map, true)), (std::vector<double>{1, 255}));
    EXPECT_EQ(values(VArray(grey16_map, false)), (std::vector<double>{255, 1}));

    VArray colour(2, 1, 3);
    for (int i = 0; i < 6; ++i)
        colour.set(i, 10.0 * (i + 1));  // red 10, 20; green 30, 40; blue 50, 60
    // The map comes back as a raw pointer that the caller must free, hence the unique_ptr.
    std::unique_ptr<ZGeneralPixelMap> map(colour.to_new_z_general_pixel_map(false));
    EXPECT_EQ(map->inq_pixel_type(), bgra8);
    // The top row of the array lands in the last row of the map. Its pixel, red 10, green 30, blue
    // 50, is stored as blue, green, red, followed by an opaque alpha of 255.
    EXPECT_EQ(std::vector<int>(map->inq_row(1), map->inq_row(1) + 4), (std::vector<int>{50, 30, 10, 255}));
    // Passing true undoes the upside-down storage; only with it does the round trip give the array
    // back.
    EXPECT_TRUE(VArray(*map, true) == colour);
    EXPECT_TRUE(VArray(colour.to_z_image_buffer(false)) == colour);
    std::unique_ptr<ZGeneralPixelMap> deep(colour.to_new_z_general_pixel_map_16bit());
    const uint16_t* top = reinterpret_cast<const uint16_t*>(deep->inq_row(1));
    // The same layout with each value times 257, which takes full alpha to 65535.
    EXPECT_EQ(std::vector<int>(top, top + 4), (std::vector<int>{50 * 257, 30 * 257, 10 * 257, 65535}));
    EXPECT_TRUE(VArray(*deep, true) == colour);

    VImage image(colour);
    EXPECT_TRUE(VArray(image) == colour);

    const double m[] = {1, 2, 3, 4, 5, 6};
    ZMatrix z(2, 3, m);
    VArray from_z(z);
    EXPECT_EQ(from_z.inq(1, 0), 4.0);
    ZMatrix back = from_z.to_z_mat();
    EXPECT_EQ(back.inq_n_rows(), 2);
    EXPECT_EQ(back.inq_value(1, 2), 6.0);
    ReportCapture reports;
    // A single row is not accepted as a matrix, and the refusal shows as a ZMatrix with no rows.
    EXPECT_EQ(VArray(m, 1, 5).to_z_mat().inq_n_rows(), 0);
    EXPECT_EQ(reports.single(), "VArray::to_z_mat -- the matrix must be two dimensional\n");
    EXPECT_EQ(VArray(m, 2, 3).to_q_vector(), QVector<double>({1, 2, 3, 4, 5, 6}));
}

// TEST_F needs a class of its own name; being empty, it takes its whole set-up from the base.
class VArrayImageFiles : public FileBytesTest {};

TEST_F(VArrayImageFiles, SavedPicturesAreUpright)
{
    REQUIRE_CONVERT();
    VArray picture(8, 8, 3);
    // The upper half is pure red and the lower half pure blue, so a picture saved upside down or
    // with exchanged channels gives wrong values at the first and last pixel.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            picture.set(r, c, r < 4 ? 0 : 2, 255.0);
    for (const char* name : {"out.jpg", "out.tiff", "out.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(picture.save_image(VString(path(name)), false));
        const QByteArray rgb = picture_tools::rgb_pixels(path(name));
        ASSERT_EQ(rgb.size(), 8 * 8 * 3);
        // The first three bytes are the top left pixel and the last byte is the blue of the bottom
        // right one. The wide limits of 200 and 60 leave room for the losses of JPEG.
        EXPECT_GT(uint8_t(rgb[0]), 200);
        EXPECT_LT(uint8_t(rgb[2]), 60);
        EXPECT_GT(uint8_t(rgb[rgb.size() - 1]), 200);
    }
    ReportCapture reports;
    EXPECT_FALSE(VArray(4, 4, 2).save_image(VString(path("picture.png")), false));
    EXPECT_EQ(reports.single(), "VArray::save as image - array is not suitably dimensioned for saving\n");
    // The unsuitable layer count must be noticed before anything is written, so no file is left
    // behind.
    EXPECT_FALSE(QFile::exists(path("picture.png")));
}
