// VArrayInt: access, operators, blocks, joins, shapes, flips and its record.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/errors/ZException.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <opencv2/core.hpp>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <numeric>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Gives each element its own flat index as value, so the expected lists in the tests can be read
// as source positions: in a 2 x 3 array the element at row 1, column 2 holds 1 * 3 + 2 = 5.
VArrayInt counting(int rows, int cols, int layers = 1)
{
    VArrayInt a(rows, cols, layers);
    std::iota(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_no_elements(), 0);
    return a;
}

// Flattens to storage order and drops the shape, so two arrays with equal elements but different
// sizes compare alike; the tests add size checks or use operator== where that matters.
std::vector<int> int_elements(const VArrayInt& a)
{
    return std::vector<int>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_no_elements());
}

}  // namespace

TEST(VArrayInt, CheckedAccessRefusesIndicesOutsideAsUnsigned)
{
    VArrayInt a = counting(2, 3);
    ReportCapture reports;
    EXPECT_EQ(a.inq(1, 2), 5);
    EXPECT_TRUE(reports.none());
    // A refused read returns 0, which is also the true value at (0, 0) here, so the report is the
    // evidence of the refusal.
    EXPECT_EQ(a.inq(2, 0), 0);
    EXPECT_EQ(reports.single(), "VArrayInt::inq(r,c) - out of bounds\n");
    // single() speaks for the reports since the last reset, so the capture is cleared before the
    // next refusal.
    reports.reset();
    EXPECT_EQ(a.inq(-1), 0);
    EXPECT_EQ(reports.single(), "VArrayInt::inq(n) - out of bounds\n");
    reports.reset();
    // A negative index is refused like one past the end, and a layer index of 1 is past the end of
    // a one-layer array. Refused writes return false and, as checked below, change no element.
    EXPECT_FALSE(a.set(0, -1, 9));
    EXPECT_FALSE(a.add(0, 0, 1, 9));
    EXPECT_EQ(reports.texts(), QStringList({"VArrayInt::set(r,c) - element exceeds size of array\n",
                                            "VArrayInt::add(r,c,l) - element exceeds size of array\n"}));
    EXPECT_EQ(int_elements(a), int_elements(counting(2, 3)));
    EXPECT_TRUE(a.add(1, 1, INT_MAX));  // wraps
    // Element 4 held 4, and 4 + 2147483647 wraps to -2147483645. The expected value is added up as
    // unsigned because signed overflow is undefined in C++.
    EXPECT_EQ(a.inq(4), int(4u + unsigned(INT_MAX)));
}

TEST(VArrayInt, ConstructionRoundsAndRefusesHugeShapes)
{
    const double values[] = {1.5, -1.5, 2.49, -0.4};
    VArrayInt a(VArray(values, 2, 2));
    // Halves round away from zero, 1.5 to 2 and -1.5 to -2; -0.4 goes to 0. Plain truncation would
    // give 1 and -1 for the first two.
    EXPECT_EQ(int_elements(a), (std::vector<int>{2, -2, 2, 0}));
    // A std::set iterates in ascending order, so the elements arrive sorted whatever order they
    // were listed in.
    EXPECT_EQ(int_elements(VArrayInt(std::set<int>{5, -1, 3})), (std::vector<int>{-1, 3, 5}));
    // 2^15 * 2^15 is 2^30 elements: the count still fits in an int, but the shape is refused all
    // the same.
    EXPECT_THROW(VArrayInt(1 << 15, 1 << 15), ZException);
    EXPECT_THROW(VArrayInt(65536, 65536, 1), ZException);  // wraps to 0 in 32 bits
    // A shape without elements has 0 dimensions even though 4 rows were asked for. A single row
    // counts as 1 dimension and a single column as 2, so rows and columns are not treated alike.
    EXPECT_EQ(VArrayInt(4, 0).inq_no_dims(), 0);
    EXPECT_EQ(VArrayInt(1, 5).inq_no_dims(), 1);
    EXPECT_EQ(VArrayInt(5, 1).inq_no_dims(), 2);
    EXPECT_EQ(VArrayInt(2, 2, 2).inq_no_dims(), 3);
}

TEST(VArrayInt, OperatorsAndComparisons)
{
    const int v[] = {5, 6, 7, 8};
    VArrayInt a(v, 2, 2);
    EXPECT_EQ(int_elements(a - VArrayInt::ones_array(2, 2)), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(int_elements(a * 2 + 1), (std::vector<int>{11, 13, 15, 17}));
    const int w[] = {1, 2, 3};
    VArrayInt row(w, 1, 3);
    // Comparisons return an array of 0 and 1, not a single bool.
    EXPECT_EQ(int_elements(row < 2), (std::vector<int>{1, 0, 0}));
    // The bound must stay a double: cut down to 2, it would let the middle element pass as well.
    EXPECT_EQ(int_elements(row >= 2.5), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(int_elements(row != 2), (std::vector<int>{1, 0, 1}));
    ReportCapture reports;
    EXPECT_TRUE((a + row).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArrayInt::operator+ -- the two arrays are not the same size\n");
}

TEST(VArrayInt, JoinsAndShapes)
{
    VArrayInt empty;
    // Joining onto an empty array gives the new element alone; there is no size to match.
    empty.concat_right(7);
    EXPECT_EQ(int_elements(empty), std::vector<int>{7});
    ReportCapture reports;
    VArrayInt a = counting(2, 3);
    // A single value does not fit beside two rows. The in-place join then takes over the empty
    // result, so the old contents of a are gone, and the report names the inq_ form.
    a.concat_right(7);
    EXPECT_TRUE(a.inq_is_empty());
    EXPECT_EQ(reports.single(), "VArrayInt::inq_concat_right - numbers of columns or layers are not compatible\n");

    const int last[] = {9, 9, 9};
    VArrayInt joined = counting(2, 3).inq_concat_below(VArrayInt(last, 1, 3));
    EXPECT_EQ(joined.inq_no_rows(), 3);
    EXPECT_EQ(int_elements(joined.inq_row(2)), (std::vector<int>{9, 9, 9}));
    reports.reset();
    EXPECT_TRUE(counting(2, 3).inq_concat_below(VArrayInt(1, 4)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArrayInt::inq_concat_below - numbers of columns are not compatible\n");

    // Layers are joined one by one. Layer 1 has the rows {4, 5} and {6, 7} on the left and 102 and
    // 103 on the right, which gives {4, 5, 102, 6, 7, 103}.
    VArrayInt two_layers = counting(2, 2, 2).inq_concat_right(counting(2, 1, 2) + 100);
    EXPECT_EQ(int_elements(two_layers.inq_layer(1)), (std::vector<int>{4, 5, 102, 6, 7, 103}));

    VArrayInt b = counting(2, 3);
    EXPECT_EQ(int_elements(b.reshape(3, 2, 1)), int_elements(b));
    reports.reset();
    // 4 * 2 * 1 = 8 elements cannot come from 6. reshape answers with an empty array and resize
    // with false, and b keeps its size.
    EXPECT_TRUE(b.reshape(4, 2, 1).inq_is_empty());
    EXPECT_FALSE(b.resize(4, 2, 1));
    EXPECT_EQ(reports.texts(), QStringList({"VArrayInt::reshape - new dimensions are not compatible\n",
                                            "VArrayInt::resize - new dimensions are not compatible\n"}));
    EXPECT_EQ(b.inq_no_rows(), 2);
    // The arguments are first row, last row, first column, last column, with both ends included:
    // rows 0 .. 1 and columns 1 .. 2.
    EXPECT_EQ(int_elements(b.inq_sub_array(0, 1, 1, 2)), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(int_elements(b.inq_col(1)), (std::vector<int>{1, 4}));
}

TEST(VArrayInt, BlockWritesCheckEveryIndex)
{
    VArrayInt image(4, 4, 3);
    const int rgb[] = {10, 20, 30};
    // A vector with one value per layer fills the whole block: layer l gets rgb[l] at all four
    // positions.
    ASSERT_TRUE(image.set_sub_array(0, 1, 0, 1, VArrayInt(rgb, 1, 3)));
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(image.inq(1, 1, l), rgb[l]);
    EXPECT_EQ(image.inq(2, 2, 0), 0);

    ReportCapture reports;
    // A 2 x 2 array matches neither accepted form for this target: it is no vector of 3 values,
    // and the region has three layers.
    EXPECT_FALSE(image.set_sub_array(0, 1, 0, 1, VArrayInt(2, 2)));
    EXPECT_EQ(reports.single(), "VArrayInt::set_sub_array -- input must be vector with same number of layers as "
                                "array or matrix the same size as missing region\n");

    // Starts below zero and ends past the edge are refused before any write.
    const VArrayInt before = image;
    // The write takes the array as an argument so that each case can run on its own fresh copy.
    struct Case {
        std::function<bool(VArrayInt&)> write;
        const char* text;
    };
    // The cases cover a start below 0, an end one past the last index, a reversed range, which has
    // its own message, and inputs of the wrong length. Valid rows and columns are 0 .. 3 and valid
    // layers 0 .. 2.
    const std::vector<Case> cases = {
        {[](VArrayInt& a) { return a.set_sub_array(-1, 0, 0, 0, VArrayInt(std::set<int>{1, 2, 3})); },
         "VArrayInt::set_sub_array - trying to write outside the image region\n"},
        {[](VArrayInt& a) { return a.set_sub_array(0, 0, -2, 0, 5); },
         "VArrayInt::set_sub_array - trying to write outside the image region\n"},
        {[](VArrayInt& a) { return a.set_sub_array(0, 4, 0, 0, 5); },
         "VArrayInt::set_sub_array - trying to write outside the image region\n"},
        {[](VArrayInt& a) { return a.set_sub_array(2, 1, 0, 0, 5); },
         "VArrayInt::set_sub_array - range of arguments is zero\n"},
        {[](VArrayInt& a) { return a.set_col(-1, VArrayInt(4, 1)); }, "VArrayInt::set_col -- column is out of range\n"},
        {[](VArrayInt& a) { return a.set_col(0, VArrayInt(3, 1)); },
         "VArrayInt::set_col -- column is not appropriate size for insertion\n"},
        {[](VArrayInt& a) { return a.set_row(4, VArrayInt(1, 4)); }, "VArrayInt::set_row -- column is out of range\n"},
        {[](VArrayInt& a) { return a.set_row(0, VArrayInt(1, 5)); },
         "VArrayInt::set_row -- row is not appropriate size for insertion\n"},
        {[](VArrayInt& a) { return a.set_layer(3, VArrayInt(4, 4)); },
         "VArrayInt::set_layer -- the input arguments are invalid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Working on a copy keeps one case from affecting the next. Comparing it with before shows
        // that the refusal came before any element was written.
        VArrayInt a = image;
        reports.reset();
        EXPECT_FALSE(c.write(a));
        EXPECT_EQ(reports.single(), c.text);
        EXPECT_TRUE(a == before);
    }
    VArrayInt a = counting(3, 2);
    const int col[] = {7, 8, 9};
    // The new values land at the flat indices 1, 3 and 5, one in each row of two.
    ASSERT_TRUE(a.set_col(1, VArrayInt(col, 3, 1)));
    EXPECT_EQ(int_elements(a), (std::vector<int>{0, 7, 2, 8, 4, 9}));
}

TEST(VArrayInt, FlipsMatchOpenCv)
{
    VArrayInt a = counting(3, 5);
    // For cv::flip, code 0 reverses the order of the rows and code 1 that of the columns, which
    // match inq_flip_y and inq_flip_x.
    for (int code : {0, 1}) {
        // The Mat is a header over the memory of a and copies nothing, so a must outlive it and
        // keep its size. The flip goes into a separate Mat, which leaves a as it was for the
        // comparison.
        cv::Mat m(3, 5, CV_32S, a.inq_data_ptr());
        cv::Mat flipped;
        cv::flip(m, flipped, code);
        VArrayInt ours = code == 0 ? a.inq_flip_y() : a.inq_flip_x();
        EXPECT_EQ(int_elements(ours), std::vector<int>(flipped.ptr<int>(), flipped.ptr<int>() + 15)) << code;
    }
    // Each layer flips on its own.
    VArrayInt layered = counting(2, 2, 2);
    layered.flip_y();
    EXPECT_EQ(int_elements(layered), (std::vector<int>{2, 3, 0, 1, 6, 7, 4, 5}));
}

TEST(VArrayInt, PredicatesAndGeometry)
{
    VArrayInt a = counting(2, 3);
    // The point is (x, y) = (3, 2), right on the far corner of a 2 x 3 array, and counts as
    // inside. The integer form below refuses the same column index, 3.
    EXPECT_TRUE(a.inq_is_inside(VPoint2D(3, 2)));
    EXPECT_FALSE(a.inq_is_inside(2, 3));
    EXPECT_FALSE(a.inq_is_inside(0, -1, 0));
    EXPECT_TRUE(a.inq_is_wide());
    EXPECT_FALSE(a.inq_is_binary());
    EXPECT_TRUE(a.inq_is_in_range(0, 5));
    EXPECT_EQ(a.inq_centre(), VPoint2D(1, 1));
    // The two size queries count in different orders: inq_dim(0) is the number of columns,
    // inq_size(0) the number of rows. A dimension beyond the array's own gives 1.
    EXPECT_EQ(a.inq_dim(0), 3);
    EXPECT_EQ(a.inq_size(0), 2);
    EXPECT_EQ(a.inq_dim(7), 1);
}

// Adds nothing to its base; it provides the suite name and passes on the file helpers path,
// bytes_of and put_bytes.
class VArrayIntRecord : public FileBytesTest {};

TEST_F(VArrayIntRecord, RecordIsThreeSizesThenTheIntegers)
{
    const QString name = path("labels.bin");
    {
        // The inner block ends the life of the writing file before its bytes are read back. The
        // second argument is 1 for writing here and 0 for reading below.
        VFile f(VString(name), 1);
        ASSERT_TRUE(counting(2, 3).write(f));
    }
    // The record starts with the number of sizes, 3, followed by columns 3, rows 2 and layers 1,
    // then the elements in storage order. Changing this order would make existing records
    // unreadable.
    EXPECT_EQ(bytes_of(name), le32({3, 3, 2, 1, 0, 1, 2, 3, 4, 5}));
    VFile f(VString(name), 0);
    VArrayInt back;
    ASSERT_TRUE(f.read(back));
    EXPECT_TRUE(back == counting(2, 3));

    // A record that announces 5 sizes is refused, and the array being read into keeps its old
    // contents.
    put_bytes(path("five.bin"), le32({5, 1, 1, 1, 0, 0, 7}));
    VFile g(VString(path("five.bin")), 0);
    VArrayInt kept = counting(1, 2);
    ReportCapture reports;
    EXPECT_FALSE(kept.read(g));
    EXPECT_EQ(reports.single(), "VArray::Read - maximum number of dimensions does not agree\n");
    EXPECT_TRUE(kept == counting(1, 2));
}

TEST(VArrayInt, PrintShowsSizesLayersAndElements)
{
    ReportCapture reports;
    // The output goes two ways: elements to standard output, headings to the reports. Both have to
    // be captured to check the whole of it.
    testing::internal::CaptureStdout();
    counting(1, 2, 2).print();
    // GetCapturedStdout also ends the capture, so it can be called once for each CaptureStdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 1 \n2 3 \n");
    // The sizes are printed as columns, rows, layers, hence 2 1 2 for an array of 1 row and 2
    // columns.
    EXPECT_EQ(reports.texts(), QStringList({"Array Size: 2 1 2\n", "Layer 0 \n", "Layer 1 \n"}));
}

TEST(VArrayInt, ImagesAndSixteenBitMaps)
{
    const unsigned char bytes[] = {0, 255, 7, 9};
    // Bytes are read as unsigned, so 255 stays 255 and does not turn into -1.
    EXPECT_EQ(int_elements(VArrayInt(VImage(bytes, 2, 2))), (std::vector<int>{0, 255, 7, 9}));

    // Height 2: array row 0 holds the map's last stored row.
    ZGeneralPixelMap grey(2, 2, grey16);
    const uint16_t rows[2][2] = {{1, 2}, {65535, 40000}};
    // Each row is copied to the address the map gives for it, so nothing is assumed about the
    // distance between rows. Two 16-bit pixels take 4 bytes.
    for (int y = 0; y < 2; ++y)
        std::memcpy(grey.inq_row(y), rows[y], 4);
    EXPECT_EQ(int_elements(VArrayInt(grey)), (std::vector<int>{65535, 40000, 1, 2}));
    VArrayInt unflipped;
    ASSERT_TRUE(unflipped.from_z_general_pixel_map(grey, false));
    EXPECT_EQ(int_elements(unflipped), (std::vector<int>{1, 2, 65535, 40000}));

    ZGeneralPixelMap colour(1, 1, bgra16);
    const uint16_t bgra[4] = {3, 2, 1, 65535};
    std::memcpy(colour.inq_row(0), bgra, 8);
    // The colours are stored blue, green, red, and the array holds them as red, green, blue: {3,
    // 2, 1} becomes {1, 2, 3}. The fourth value, alpha, is dropped.
    EXPECT_EQ(int_elements(VArrayInt(colour)), (std::vector<int>{1, 2, 3}));

    VArrayInt kept = counting(1, 2);
    // 8-bit maps are refused. The reading method then leaves the array as it was, while the
    // constructor, having nothing to keep, gives an empty array.
    EXPECT_FALSE(kept.from_z_general_pixel_map(ZGeneralPixelMap(1, 1, bgra8), true));
    EXPECT_TRUE(kept == counting(1, 2));
    EXPECT_TRUE(VArrayInt(ZGeneralPixelMap(1, 1, grey8)).inq_is_empty());
}
