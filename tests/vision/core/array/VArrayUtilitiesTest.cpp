// VArray construction, shape and index utilities: uninitialised and identity
// arrays, grids, index vectors, sizes, subscripts, positions, inside and
// range tests, and byte buffers.
#include "vision/core/array/VArray.h"

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace TavikVisionLib;
using array_making::matrix;
using array_making::row;

namespace {

// Checks VArray against small arrays worked out by hand. The helpers flatten an array into plain
// vectors of elements, slot sizes or bytes, so that one comparison covers shape and content. Two
// orders run through the tests: constructors and subscripts take the row first, while slots and
// memory take the column first, so the linear index is column + columns * (row + rows * layer).
// Refused calls return an empty array and leave a report, which a ReportCapture opened beforehand
// collects.
std::vector<double> elements(const VArray& a)
{
    // An empty array has a null data pointer and a count of 0, which makes this an empty range and
    // not an error.
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

std::vector<int> slot_sizes(const VArray& a)
{
    // All five slots are listed, so a comparison also shows that the unused dimensions have size
    // 1, not 0.
    std::vector<int> s;
    for (int i = 0; i < 5; ++i)
        s.push_back(a.inq_slot_size(i));
    return s;
}

// The conversion hands over a new[] buffer without its length. The unique_ptr frees it, and the
// length is taken from rows, columns and layers, so arrays with a fourth or fifth dimension must
// not be passed here.
std::vector<unsigned char> bytes_of(const VArray& a, bool scale)
{
    std::unique_ptr<unsigned char[]> b(a.convert_to_bytes(scale));
    const size_t n = size_t(a.inq_no_rows()) * size_t(a.inq_no_cols()) * size_t(a.inq_no_layers());
    return std::vector<unsigned char>(b.get(), b.get() + n);
}

using Bytes = std::vector<unsigned char>;

}  // namespace

TEST(VArrayUtilities, UninitialisedArraysTakeTheirShapes)
{
    EXPECT_EQ(slot_sizes(VArray::create_array(3)), (std::vector<int>{3, 3, 1, 1, 1}));
    EXPECT_EQ(slot_sizes(VArray::uninitialised_array(2, 5, 3)), (std::vector<int>{5, 2, 3, 1, 1}));
    EXPECT_EQ(slot_sizes(VArray::uninitialised_array(VArray(4, 2, 2))), (std::vector<int>{2, 4, 2, 1, 1}));

    // The member form takes all five sizes, also from itself.
    VArray wide(2, 3);
    // The sizes go in as rows, columns, layers and two more; 1 * 2 * 1 * 3 * 1 matches the 6
    // elements of the 2 x 3 array.
    ASSERT_TRUE(wide.resize(1, 2, 1, 3, 1));
    VArray a(7, 7);
    EXPECT_TRUE(a.create_array(wide));
    EXPECT_EQ(slot_sizes(a), (std::vector<int>{2, 1, 1, 3, 1}));
    EXPECT_EQ(a.inq_count(), 6);
    // With itself as the model, the array must not lose its sizes before they have been read.
    EXPECT_TRUE(a.create_array(a));
    EXPECT_EQ(slot_sizes(a), (std::vector<int>{2, 1, 1, 3, 1}));
    // An empty model empties the target: its 6 elements go and the pointer becomes null.
    EXPECT_TRUE(a.create_array(VArray()));
    EXPECT_EQ(a.inq_count(), 0);
    EXPECT_EQ(a.inq_data_ptr(), nullptr);

    // A new buffer, the shape unchanged.
    VArray b(2, 2);
    // The count passed equals the 2 x 2 shape. Index 3 then is row 1, column 1, since 1 * 2 + 1 =
    // 3.
    EXPECT_TRUE(b.allocate_data(4));
    EXPECT_EQ(slot_sizes(b), (std::vector<int>{2, 2, 1, 1, 1}));
    b.set(3, 1.5);
    EXPECT_EQ(b.inq(1, 1), 1.5);

    // The static form stops at three dimensions, and wide has size 3 in its fourth. The report
    // names create_array although uninitialised_array was called.
    ReportCapture reports;
    EXPECT_TRUE(VArray::uninitialised_array(wide).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VArray::create_array -- the number of dimensions must be less than or equal to three\n");
}

TEST(VArrayUtilities, Identities)
{
    VArray e;
    EXPECT_TRUE(e.eye(2, 3));
    EXPECT_EQ(e, matrix(2, 3, {1, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(e.eye(3));
    EXPECT_TRUE(e.inq_is_identity());
    EXPECT_TRUE(VArray::eye_array(3).inq_is_identity());
    EXPECT_EQ(VArray::eye_array(3, 2), matrix(3, 2, {1, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(VArray::eye_array(VArray(4, 4)).inq_is_identity());
    EXPECT_EQ(VArray::eye_array(VArray(4, 4)).inq_no_rows(), 4);

    // A 1 x 1 model is refused together with the non-square, layered and empty ones, so code that
    // may meet a single element cannot rely on this form. The capture inside the loop is new for
    // each model, which lets single() expect exactly one report.
    const VArray refused[] = {VArray(1, 1), VArray(2, 3), VArray(2, 2, 2), VArray()};
    for (const VArray& like : refused) {
        ReportCapture reports;
        EXPECT_TRUE(VArray::eye_array(like).inq_is_empty());
        EXPECT_EQ(reports.single(), "VArray::eye_array -- the matrix must be two dimensional and square\n");
    }
}

TEST(VArrayUtilities, GridColumnsRunAlongXFirst)
{
    // Two x values times three y values give six columns, with x in row 0 and y in row 1. Column i
    // holds x number i % 2 and y number i / 2; the y step is (20 - 10) / (3 - 1) = 5, so column 3
    // is (1, 15).
    const VArray g = VArray::grid_xy_array(0, 1, 10, 20, 2, 3);
    ASSERT_EQ(g.inq_no_rows(), 2);
    ASSERT_EQ(g.inq_no_cols(), 6);
    EXPECT_EQ(elements(g), (std::vector<double>{0, 1, 0, 1, 0, 1, 10, 10, 15, 15, 20, 20}));

    // The end points are included, also with steps that are not exact in
    // binary.
    const VArray fine = VArray::grid_xy_array(0.1, 0.7, -3.3, 2.9, 7, 11);
    // Column 6 ends the first run of seven x values, and column 76 is the last of the whole grid.
    EXPECT_DOUBLE_EQ(fine.inq(0, 6), 0.7);
    EXPECT_DOUBLE_EQ(fine.inq(1, 7 * 11 - 1), 2.9);

    // An axis of one point lies at its start rather than at 0/0.
    struct Case {
        int nx, ny;
        std::vector<double> expected;
    } cases[] = {
        {1, 3, {2, 2, 2, 5, 6, 7}},
        {3, 1, {2, 2.5, 3, 5, 5, 5}},
        {1, 1, {2, 5}},
        {0, 4, {}},
    };
    // With x from 2 to 3 and y from 5 to 7, a single x stays at 2 while y takes 5, 6, 7. No x
    // values at all give no elements, and an array without elements counts as finite.
    for (const Case& c : cases) {
        const VArray one = VArray::grid_xy_array(2, 3, 5, 7, c.nx, c.ny);
        EXPECT_EQ(elements(one), c.expected) << c.nx << " x " << c.ny;
        EXPECT_TRUE(one.inq_is_finite());
    }

    // A reversed range is refused on either axis: first x from 1 to 0, then y from 1 to 0, with
    // one report each.
    ReportCapture reports;
    EXPECT_TRUE(VArray::grid_xy_array(1, 0, 0, 1, 2, 2).inq_is_empty());
    EXPECT_TRUE(VArray::grid_xy_array(0, 1, 1, 0, 2, 2).inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::grid_xy_array -- arguments are incorrectly specified.\n",
                                            "VArray::grid_xy_array -- arguments are incorrectly specified.\n"}));
}

TEST(VArrayUtilities, IndexVectors)
{
    EXPECT_EQ(VArray::index_row_array(4), row({0, 1, 2, 3}));
    EXPECT_EQ(VArray::index_col_array(3), array_making::column({0, 1, 2}));
    // A length of zero keeps the column shape, 0 rows by 1 column, instead of collapsing to 0 x 0.
    const VArray none = VArray::index_col_array(0);
    EXPECT_EQ(none.inq_count(), 0);
    EXPECT_EQ(none.inq_no_rows(), 0);
    EXPECT_EQ(none.inq_no_cols(), 1);
}

TEST(VArrayUtilities, SizesBySlotAndByDimension)
{
    // The two numberings differ only in the first two places: size 0 is the rows, slot 0 the
    // columns. From 2 onwards they name the same dimension.
    const VArray a(2, 5);
    EXPECT_EQ(a.inq_size(0), 2);
    EXPECT_EQ(a.inq_size(1), 5);
    EXPECT_EQ(a.inq_slot_size(0), 5);
    EXPECT_EQ(a.inq_slot_size(1), 2);
    // Numbers outside 0 to 4 answer 1 without failing, so a loop over too many dimensions still
    // multiplies to the right count.
    for (int outside : {5, 7, -1}) {
        EXPECT_EQ(a.inq_size(outside), 1) << outside;
        EXPECT_EQ(a.inq_slot_size(outside), 1) << outside;
    }
    VArray five(2, 3);
    ASSERT_TRUE(five.resize(1, 1, 2, 1, 3));
    EXPECT_EQ(five.inq_size(2), 2);
    EXPECT_EQ(five.inq_size(4), 3);
    EXPECT_EQ(VArray(2, 5, 3).inq_dims(), array_making::column({5, 2, 3, 1, 1}));
}

TEST(VArrayUtilities, SubscriptsOfALinearIndex)
{
    using U = std::vector<unsigned int>;
    // For 4 x 5 x 2 and index 27, a layer has 20 elements, which leaves 7 in layer 1; 7 = 1 * 5 +
    // 2 is row 1, column 2. Trailing dimensions of size 1 are dropped, but the row-first form
    // keeps at least two entries.
    struct Case {
        VArray a;
        int index;
        U slot_order, by_row;
    } cases[] = {
        {VArray(3, 4), 7, {3, 1}, {1, 3}},
        {VArray(1, 6), 4, {4}, {0, 4}},
        {VArray(6, 1), 4, {0, 4}, {4, 0}},
        {VArray(2, 2, 2), 6, {0, 1, 1}, {1, 0, 1}},
        {VArray(4, 5, 2), 27, {2, 1, 1}, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.inq_subscripts_slot_order(c.index), c.slot_order) << c.index;
        EXPECT_EQ(c.a.inq_subscripts(c.index), c.by_row) << c.index;
    }
    // Every index of a five-dimensional array comes back through its
    // subscripts.
    VArray five(6, 8);
    // The last size is 2, so no dimension is dropped and each index yields five subscripts. The
    // size is asserted first because s[4] is read right after.
    ASSERT_TRUE(five.resize(2, 3, 2, 2, 2));
    for (int i = 0; i < five.inq_count(); ++i) {
        const U s = five.inq_subscripts(i);
        ASSERT_EQ(s.size(), 5u);
        ASSERT_EQ(five.inq_linear_index(int(s[0]), int(s[1]), int(s[2]), int(s[3]), int(s[4])), i);
    }
}

TEST(VArrayUtilities, PositionsCentresAndInsideTests)
{
    const VArray a(3, 4);
    // Points hold the column in x and the row in y: index 7 of a 3 x 4 array is row 1, column 3.
    EXPECT_EQ(a.inq_position(7), VPoint2D(3, 1));
    EXPECT_TRUE(a.inq_position(7).inq_set_flag());
    // There is no position in an empty array, and the cleared set flag is how a caller learns of
    // it.
    EXPECT_FALSE(VArray().inq_position(0).inq_set_flag());
    EXPECT_EQ(VArray(5, 7).inq_centre(), VPoint2D(3, 2));
    EXPECT_TRUE(VArray(5, 7).inq_centre().inq_set_flag());

    VArray block(2, 3, 2);
    block.set(1, 2, 1, 4.0);
    EXPECT_EQ(*block.inq_data_ptr(1, 2, 1), 4.0);
    // Column 2 + 3 * (row 1 + 2 * layer 1) = 11, the last of the 12 elements.
    EXPECT_EQ(block.inq_data_ptr(1, 2, 1) - block.inq_data_ptr(), 11);

    // Points are tested against the closed area from (0, 0) to (4, 3), columns by rows. (4, 3) is
    // inside although the last element lies at (3, 2), so a point that passes must not be used as
    // an index unchecked.
    struct PointCase {
        VPoint2D p;
        bool inside;
    } points[] = {
        {VPoint2D(4, 3), true},    {VPoint2D(0, 0), true},    {VPoint2D(-0.5, 0), false},
        {VPoint2D(4.01, 1), false}, {VPoint2D(2, 3.5), false}, {VPoint2D(2.5, 1.5), true},
    };
    for (const PointCase& c : points)
        EXPECT_EQ(a.inq_is_inside(c.p), c.inside) << c.p.x << ", " << c.p.y;

    EXPECT_TRUE(a.inq_is_inside(VRect(VPoint2D(0, 0), VPoint2D(4, 3))));
    EXPECT_FALSE(a.inq_is_inside(VRect(VPoint2D(1, 1), VPoint2D(5, 2))));
    // Unturned, this square would span y from 0 to 3 and just fit.
    EXPECT_FALSE(a.inq_is_inside(VRect(VPoint2D(2, 1.5), 3.0, 3.0, 0.8)));  // turned corners leave
    EXPECT_TRUE(a.inq_is_inside(VRect(VPoint2D(2, 1.5), 1.0, 1.0, 0.8)));

    const VArray c(3, 4, 2);
    // Subscripts are stricter than points: an index equal to the size is already outside.
    EXPECT_TRUE(c.inq_is_inside(2, 3, 1));
    EXPECT_FALSE(c.inq_is_inside(3, 0, 0));
    EXPECT_FALSE(c.inq_is_inside(0, 4, 0));
    EXPECT_FALSE(c.inq_is_inside(0, 0, 2));
    EXPECT_FALSE(c.inq_is_inside(-1, 0, 0));
}

TEST(VArrayUtilities, RangeTest)
{
    // Both limits belong to the range and there is no tolerance, so -1e-12 fails. NaN and empty
    // arrays pass; a caller that needs real numbers has to test for finite values as well.
    EXPECT_TRUE(row({0, 0.5, 1}).inq_is_in_range(0, 1));
    EXPECT_FALSE(row({1.01}).inq_is_in_range(0, 1));
    EXPECT_FALSE(row({0.5, -1e-12}).inq_is_in_range(0, 1));
    EXPECT_TRUE(row({0.5, std::nan("")}).inq_is_in_range(0, 1));
    EXPECT_TRUE(VArray().inq_is_in_range(0, 1));
}

TEST(VArrayUtilities, ByteBuffers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Without scaling, values are cut to 0 .. 255 and lose their fraction. With scaling, the
    // smallest becomes 0 and the largest 255: for 2, 3, 4 the middle is 255 * 1 / 2 = 127.5,
    // stored as 127. A constant array has no range to divide by and gives zeros. NaN is written as
    // 0 and left out of the range, so 10 still reaches 255.
    struct Case {
        const char* name;
        VArray a;
        bool scale;
        Bytes expected;
    } cases[] = {
        {"clamped", row({-3, 12.7, 300}), false, {0, 12, 255}},
        {"stretched ends", row({2, 4}), true, {0, 255}},
        {"stretched middle", row({2, 3, 4}), true, {0, 127, 255}},
        {"constant", row({5, 5, 5}), true, {0, 0, 0}},
        {"single", row({-7}), true, {0}},
        {"NaN clamped", row({nan, 9}), false, {0, 9}},
        {"NaN stretched", row({0, nan, 10}), true, {0, 0, 255}},
        {"infinite", row({-inf, 3, inf}), false, {0, 3, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_of(c.a, c.scale), c.expected) << c.name;

    // Three layers are written plane by plane; any other count repeats the
    // first layer.
    VArray rgb(1, 2, 3);
    for (int i = 0; i < 6; ++i)
        rgb.set(i, 10 * i);
    EXPECT_EQ(bytes_of(rgb, false), (Bytes{0, 10, 20, 30, 40, 50}));
    VArray two(1, 2, 2);
    for (int i = 0; i < 4; ++i)
        two.set(i, 10 * i + 1);
    EXPECT_EQ(bytes_of(two, false), (Bytes{1, 11, 1, 11}));
    // The range is taken over both layers although only the first is written: 11 becomes 255 * (11
    // - 1) / 30 = 85. Over the first layer alone it would be 255.
    EXPECT_EQ(bytes_of(two, true), (Bytes{0, 85, 0, 85}));  // range of all layers: 1 .. 31

    std::unique_ptr<unsigned char[]> same(row({-3, 12.7, 300}).inq_data_as_bytes());
    EXPECT_EQ(Bytes(same.get(), same.get() + 3), (Bytes{0, 12, 255}));
    // Even an empty array returns a buffer, which the caller has to free like the others.
    std::unique_ptr<unsigned char[]> none(VArray().convert_to_bytes(true));
    EXPECT_NE(none.get(), nullptr);
}
