// VArray::dlmread: delimited text matrices.
#include "vision/core/array/VArray.h"

#include "vision/core/text/VString.h"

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
