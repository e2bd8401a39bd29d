// VCharCompressedArray: masks kept inside their bounding box, access,
// merging, sub-arrays, expansion and the file form.
#include "vision/core/image/VCharCompressedArray.h"

#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

using namespace TavikVisionLib;

namespace {

// rows x cols zeros with value in rows r0..r1 and columns c0..c1 (inclusive).
VArray block_mask(int rows, int cols, int r0, int r1, int c0, int c1, double value)
{
    // The zeros around the block come from the constructor; the loops write the block alone.
    VArray a(rows, cols);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            a.set(r, c, value);
    return a;
}

// Corners are given as x, y, the reverse of the row, column order of block_mask. As a pixel box
// the second corner is exclusive: upright(20, 5, 30, 15) holds columns 20 to 29 and rows 5 to 14.
VRect upright(double x0, double y0, double x1, double y1) { return VRect(VPoint2D(x0, y0), VPoint2D(x1, y1)); }

}  // namespace

TEST(VCharCompressedArray, KeepsTheBoxOfTheNonZeroPixels)
{
    const VArray mask = block_mask(100, 100, 10, 19, 30, 39, 1.0);
    for (const VCharCompressedArray& m : {VCharCompressedArray(mask), VCharCompressedArray(VImage(mask))}) {
        // The corners are the indices of the first and last non-zero pixels. The block is 10
        // pixels wide, but 39 - 30 = 9, so the data is 9 x 9 and row 19 and column 39 are not
        // stored.
        EXPECT_EQ(m.inq_bounding_box(), upright(30, 10, 39, 19));
        EXPECT_EQ(m.inq_image_box(), VRect(100.0, 100.0));
        EXPECT_EQ(m.inq_data().inq_no_rows(), 9);
        EXPECT_EQ(m.inq_data().inq_no_cols(), 9);
        EXPECT_EQ(m.inq_no_layers(), 1);
        EXPECT_EQ(m.inq_top_left(), VPoint2D(30, 10));
        EXPECT_TRUE(m.inq_top_left().set_flag);
        // Counts the pixels of the whole image, 100 * 100, not the 81 that are stored.
        EXPECT_EQ(m.inq_no_pixels(), 10000);
        EXPECT_TRUE(m.inq_same_no_pixels(mask));
        // inq takes row, column and layer of the whole image; (15, 35) is found at row 5, column 5
        // of the stored data.
        EXPECT_EQ(m.inq(15, 35, 0), 1);
        EXPECT_EQ(m.inq(10, 30, 0), 1);
        EXPECT_EQ(m.inq(18, 38, 0), 1);
        // The box's far edge, positions outside it and other layers read 0.
        EXPECT_EQ(m.inq(19, 39, 0), 0);
        EXPECT_EQ(m.inq(0, 0, 0), 0);
        EXPECT_EQ(m.inq(-1, 35, 0), 0);
        EXPECT_EQ(m.inq(15, -3, 0), 0);
        EXPECT_EQ(m.inq(15, 35, 1), 0);
    }
}

TEST(VCharCompressedArray, SetWritesOnlyInsideTheBox)
{
    VCharCompressedArray m(block_mask(100, 100, 10, 19, 30, 39, 1.0));
    const VCharCompressedArray before = m;
    ReportCapture reports;
    // (0, 0) is a pixel of the image but not of the box, and the box decides: nothing is stored
    // there, so there is nothing to set.
    EXPECT_FALSE(m.set(0, 0, 5));
    EXPECT_FALSE(m.set(-4, 31, 5));
    EXPECT_EQ(reports.texts(), QStringList({"VCharCompressedArray::set: Point outside of image",
                                            "VCharCompressedArray::set: Point outside of image"}));
    EXPECT_EQ(m.to_v_image(), before.to_v_image());
    EXPECT_TRUE(m.set(12, 33, 0, 200));
    EXPECT_EQ(m.inq(12, 33, 0), 200);
    EXPECT_EQ(*m.inq_data_ptr(12, 33, 0), 200);
    // The form with two arguments counts from the corner of the box: row 12 - 10 = 2, column 33 -
    // 30 = 3, the same byte as in the line before.
    EXPECT_EQ(*m.inq_data_ptr(2, 3), 200);
    EXPECT_EQ(before.inq(12, 33, 0), 1);  // copies are deep
}

TEST(VCharCompressedArray, ExpandsToTheWholeImage)
{
    const VArray mask = block_mask(40, 50, 5, 14, 20, 29, 7.0);
    // A box that reaches one past the last non-zero row and column keeps
    // all of them.
    const VCharCompressedArray whole(mask, upright(20, 5, 30, 15));
    EXPECT_EQ(whole.to_v_array(), mask);
    EXPECT_EQ(whole.to_v_image(), VImage(mask));
    // The box of the non-zero pixels ends at their last row and column.
    const VArray auto_box = VCharCompressedArray(mask).to_v_array();
    // 81 of the 100 sevens remain, as the last row and column of the block fall outside the box.
    EXPECT_EQ(auto_box.inq_sum_all(), 7.0 * 9 * 9);
    EXPECT_EQ(auto_box.inq(13, 28), 7.0);
    EXPECT_EQ(auto_box.inq(14, 29), 0.0);
    // Without a non-zero pixel: an empty box and zeros of the image size.
    const VCharCompressedArray empty(VArray(6, 8));
    EXPECT_TRUE(empty.inq_bounding_box().inq_is_empty());
    EXPECT_EQ(empty.to_v_array(), VArray(6, 8));
    EXPECT_EQ(empty.to_v_image(), VImage(6, 8));
    // A default-constructed mask has no image size either, so it expands to an empty array and not
    // to zeros.
    EXPECT_TRUE(VCharCompressedArray().to_v_array().inq_is_empty());
    EXPECT_TRUE(VCharCompressedArray().to_v_image().inq_is_empty());
    // Colour masks keep their layers.
    VArray colour(10, 10, 3);
    // The two values sit in opposite corners of the box, which holds rows 2 to 5 and columns 3 to
    // 6, and in different layers, so a mistake in an offset or in the layer order would show.
    colour.set(2, 3, 2, 9.0);
    colour.set(5, 6, 0, 4.0);
    const VCharCompressedArray three(colour, upright(3, 2, 7, 6));
    EXPECT_EQ(three.inq_no_layers(), 3);
    EXPECT_EQ(three.to_v_array(), colour);
}

TEST(VCharCompressedArray, MergeUnitesTheBoxesAndSaturates)
{
    const VCharCompressedArray a(block_mask(30, 30, 2, 5, 2, 5, 200.0), upright(2, 2, 6, 6));
    const VCharCompressedArray b(block_mask(30, 30, 4, 9, 4, 9, 100.0), upright(4, 4, 10, 10));
    VCharCompressedArray merged = a;
    merged.merge(b);
    EXPECT_EQ(merged.inq_bounding_box(), upright(2, 2, 10, 10));
    EXPECT_EQ(merged.inq(3, 3, 0), 200);
    // Both masks cover (5, 5): 200 + 100 = 300 is held at 255 and does not wrap to 44.
    EXPECT_EQ(merged.inq(5, 5, 0), 255);
    EXPECT_EQ(merged.inq(8, 8, 0), 100);
    // Row 2, column 8 is in the united box but in neither source box, so it has to be filled with
    // 0.
    EXPECT_EQ(merged.inq(2, 8, 0), 0);

    const VCharCompressedArray far(block_mask(30, 30, 20, 24, 25, 27, 3.0), upright(25, 20, 28, 25));
    VCharCompressedArray apart = a;
    apart.merge(far);
    // The united box also spans the gap between the masks; (12, 12) lies in that gap and reads 0.
    EXPECT_EQ(apart.inq_bounding_box(), upright(2, 2, 28, 25));
    EXPECT_EQ(apart.inq(3, 3, 0), 200);
    EXPECT_EQ(apart.inq(22, 26, 0), 3);
    EXPECT_EQ(apart.inq(12, 12, 0), 0);
    // The blocks do not overlap, so merging equals the plain sum of the two masks.
    EXPECT_EQ(apart.to_v_array(), block_mask(30, 30, 2, 5, 2, 5, 200.0) + block_mask(30, 30, 20, 24, 25, 27, 3.0));

    // Merging into an empty mask gives the other.
    VCharCompressedArray from_nothing;
    from_nothing.merge(b);
    EXPECT_EQ(from_nothing.inq_bounding_box(), b.inq_bounding_box());
    EXPECT_EQ(from_nothing.inq(6, 6, 0), 100);
}

TEST(VCharCompressedArray, SetFromAnotherCopiesTheOverlap)
{
    // The mask is 1 everywhere, but the box keeps rows and columns 2 to 7. With b's box of 5 to
    // 11, the overlap is 5 to 7.
    VCharCompressedArray a(block_mask(20, 20, 0, 19, 0, 19, 1.0), upright(2, 2, 8, 8));
    const VCharCompressedArray b(block_mask(20, 20, 5, 12, 5, 12, 9.0), upright(5, 5, 12, 12));
    a.set(b);
    EXPECT_EQ(a.inq(3, 3, 0), 1);
    EXPECT_EQ(a.inq(6, 7, 0), 9);
    EXPECT_EQ(a.inq(7, 7, 0), 9);
    // b holds 9 here, but the position is outside a's box. Unlike merge, set does not enlarge the
    // box.
    EXPECT_EQ(a.inq(9, 9, 0), 0);
    EXPECT_EQ(a.inq_bounding_box(), upright(2, 2, 8, 8));
}

TEST(VCharCompressedArray, SubArraysCopyTheOverlap)
{
    const VCharCompressedArray m(block_mask(30, 30, 10, 14, 10, 14, 5.0), upright(10, 10, 15, 15));
    ReportCapture reports;
    // The box asked for reaches past the stored one on the left, right and bottom, which is
    // allowed without a report. The result has 20 - 12 = 8 rows and 20 - 8 = 12 columns, and the
    // part without source pixels is zero.
    const VCharCompressedArray larger = m.inq_sub_array(upright(8, 12, 20, 20));
    EXPECT_TRUE(reports.none());
    EXPECT_EQ(larger.inq_bounding_box(), upright(8, 12, 20, 20));
    EXPECT_EQ(larger.inq_image_box(), m.inq_image_box());
    EXPECT_EQ(larger.inq_data().inq_no_rows(), 8);
    EXPECT_EQ(larger.inq_data().inq_no_cols(), 12);
    EXPECT_EQ(larger.to_v_array(), block_mask(30, 30, 12, 14, 10, 14, 5.0));
}

TEST(VCharCompressedArray, ThreePartConstructorReportsAndKeepsTheParts)
{
    // A null report means that the constructor must stay silent.
    struct Case {
        VRect box, image_box;
        int rows, cols;
        const char* report;
    };
    // After the fitting case, each entry breaks one rule: a box reaching x = 12 in an image 10
    // wide, a turned box, and 2 rows of data for a box of height 3.
    const Case cases[] = {
        {upright(0, 0, 4, 3), VRect(10.0, 10.0), 3, 4, nullptr},
        {upright(8, 0, 12, 3), VRect(10.0, 10.0), 3, 4,
         "VCharCompressedArray::VCharCompressedArray: roi bounding box not included by original box"},
        {VRect(VPoint2D(5, 5), 4, 3, 0.1), VRect(10.0, 10.0), 3, 4,
         "VCharCompressedArray::VCharCompressedArray: bounding box has a non-zero angle"},
        {upright(0, 0, 4, 3), VRect(10.0, 10.0), 2, 4,
         "VCharCompressedArray::VCharCompressedArray: bounding box dimensions from cropped_data dimensions"},
    };
    for (const Case& k : cases) {
        ReportCapture reports;
        const VCharCompressedArray m(VImage(k.rows, k.cols), k.box, k.image_box);
        if (k.report == nullptr)
            EXPECT_TRUE(reports.none());
        else
            EXPECT_EQ(reports.single(), k.report);
        // The constructor only reports a mismatch; box and data are stored as given, so a caller
        // must not take the object's existence as proof that they fit.
        EXPECT_EQ(m.inq_bounding_box(), k.box);
        EXPECT_EQ(m.inq_data().inq_no_rows(), k.rows);
    }
    ReportCapture reports;
    const VCharCompressedArray turned(VArray(10, 10), VRect(VPoint2D(5, 5), 2, 2, 0.3));
    EXPECT_EQ(reports.single(),
              "VCharCompressedArray::VCharCompressedArray: bounding box of compressed array has a non-zero angle");
}

// A fixture of its own, because only the record test needs the temporary files.
class VCharCompressedArrayFile : public FileBytesTest {};

TEST_F(VCharCompressedArrayFile, TwoRectangleRecordsThenTheImageRecord)
{
    VArray mask(4, 5);
    mask.set(1, 1, 7.0);
    mask.set(2, 3, 8.0);
    // The box holds columns 1 to 3 and rows 1 to 2, so 7 is the first of the six stored bytes and
    // 8 the last.
    const VCharCompressedArray m(mask, upright(1, 1, 4, 3));
    {
        VFile out(VString(path("mask.bin")), 1);
        ASSERT_TRUE(out.inq_is_open());
        ASSERT_TRUE(out.write(m));
        ASSERT_TRUE(out.close());
    }
    // Centre x, centre y, width, height, angle of each box; then columns,
    // rows, layers, the bytes row by row and the colour type.
    const QByteArray expected = le64({2.5, 2.0, 5.0, 4.0, 0.0}) + le64({2.5, 2.0, 3.0, 2.0, 0.0}) +
                                le32({3, 2, 1}) + QByteArray("\x07\x00\x00\x00\x00\x08", 6) + le32({1});
    // The record has 40 + 40 + 12 + 6 + 4 = 102 bytes; comparing hex text makes a difference
    // readable.
    EXPECT_EQ(bytes_of(path("mask.bin")).toHex(), expected.toHex());

    VFile in(VString(path("mask.bin")), 0);
    VCharCompressedArray back;
    ASSERT_TRUE(in.read(back));
    EXPECT_EQ(back.inq_image_box(), m.inq_image_box());
    EXPECT_EQ(back.inq_bounding_box(), m.inq_bounding_box());
    EXPECT_EQ(back.inq_data(), m.inq_data());
    EXPECT_EQ(back.to_v_array(), mask);

    // 90 bytes hold both rectangles, 80 in all, and 10 of the 12 bytes for the sizes, so the cut
    // falls inside the number of layers.
    put_bytes(path("short.bin"), expected.left(90));
    VFile truncated(VString(path("short.bin")), 0);
    VCharCompressedArray partial;
    EXPECT_FALSE(partial.read(truncated));
}
