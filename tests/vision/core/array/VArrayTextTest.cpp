// VArray::dlmread: delimited text matrices.
#include "vision/core/array/VArray.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <vector>

using namespace TavikVisionLib;

namespace {

class VArrayText : public FileBytesTest {
protected:
    VArray read_text(const QByteArray& text, const char* delimiter)
    {
        put_bytes(path("table.txt"), text);
        return VArray::dlmread(VString(path("table.txt")), VString(delimiter));
    }
};

std::vector<double> rows_of(const VArray& a, int* rows, int* cols)
{
    *rows = a.inq_no_rows();
    *cols = a.inq_no_cols();
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

TEST_F(VArrayText, PiecesBecomeElementsRowByRow)
{
    struct Case {
        const char* text;
        const char* delimiter;
        int rows;
        int cols;
        std::vector<double> values;
    };
    const std::vector<Case> cases = {
        {"1,2,3\n4,5,6\n", ",", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"1,2,3\r\n4,5,6\r\n", ",", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"1,,2", ",", 1, 2, {1, 2}},
        {",1,2,", ",", 1, 2, {1, 2}},
        {"1 2\n\n3\n", " ", 2, 2, {1, 2, 3, 0}},
        {"1,x,3\n", ",", 1, 3, {1, 0, 3}},
        {"sky,1e-2,NaN-ish,\t7\n", ",", 1, 4, {0, 0.01, 0, 7}},
        {",,,\n5,6\n", ",", 2, 2, {0, 0, 5, 6}},
        {"1.5e3;-2", ";", 1, 2, {1500, -2}},
        {"1\t2\t3\n4\n", "\t", 2, 3, {1, 2, 3, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReportCapture reports;
        int rows = 0, cols = 0;
        const std::vector<double> values = rows_of(read_text(c.text, c.delimiter), &rows, &cols);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(values, c.values);
        EXPECT_TRUE(reports.none());
    }
}

TEST_F(VArrayText, EmptyAndMissingFilesGiveTheEmptyArray)
{
    ReportCapture reports;
    EXPECT_TRUE(read_text("", ",").inq_is_empty());
    EXPECT_TRUE(read_text("\n\n\r\n", ",").inq_is_empty());
    EXPECT_TRUE(reports.none());
    EXPECT_TRUE(VArray::dlmread(VString(path("none.txt")), VString(",")).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::dlmread -- the file does not exist\n");
}

namespace {

// A row of n values ("1,1,...").
QByteArray row_of_ones(int n)
{
    QByteArray row;
    row.reserve(2 * n);
    for (int i = 0; i < n; ++i)
        row.append(i == 0 ? "1" : ",1");
    return row.append('\n');
}

}  // namespace

// Short rows are padded with zeros: a ragged table must not ask for far more
// than it holds. Beyond 65,536 elements the padded array may hold at most 16
// times the values read, and 2^25 elements in all; each table is read or
// refused cheaply.
TEST_F(VArrayText, RaggedTablesArePaddedOnlyWithinBounds)
{
    struct Case {
        const char* name;
        QByteArray text;
        int rows;  // 0: refused
        int cols;
    };
    const std::vector<Case> cases = {
        // 92 KB: one row of 23,000 values over 23,000 one-value rows would
        // pad to 23,000 x 23,000 (4.2 GB).
        {"one long row over many short ones", row_of_ones(23000) + row_of_ones(1).repeated(23000), 0, 0},
        {"long row last", row_of_ones(1).repeated(5000) + row_of_ones(5000), 0, 0},
        // Runs of delimiters count once: no empty piece is a column.
        {"long runs of delimiters", QByteArray(",").repeated(100000) + "1" + QByteArray(",").repeated(100000) + "2\n",
         1, 2},
        // Small ragged tables always pad: 300 x 200 = 60,000 from 499 values.
        {"small ragged table", row_of_ones(200) + row_of_ones(1).repeated(299), 300, 200},
        // Up to 16 times the values: 1,000 rows of 100 from 10,000 + 900 values.
        {"mildly ragged table", row_of_ones(100).repeated(100) + row_of_ones(1).repeated(900), 1000, 100},
        {"dense table", row_of_ones(300).repeated(1000), 1000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("table.txt"), c.text);
        ReportCapture reports;
        VArray a;
        EXPECT_CHEAP([&] { a = VArray::dlmread(VString(path("table.txt")), VString(",")); });
        EXPECT_EQ(a.inq_no_rows(), c.rows);
        EXPECT_EQ(a.inq_no_cols(), c.cols);
        if (c.rows == 0)
            EXPECT_EQ(reports.single(), "VArray::dlmread -- the rows of the file are too uneven to pad into an array\n");
        else
            EXPECT_TRUE(reports.none());
    }
}
