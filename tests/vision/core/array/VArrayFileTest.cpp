// VArray records in their three forms, array files and printing.
#include "vision/core/array/VArray.h"

#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <cmath>

using namespace TavikVisionLib;

namespace {

class VArrayFileTest : public FileBytesTest {
protected:
    VArray two_by_three() const
    {
        const double values[] = {1.5, -2, 3, 4, 5.25, 1.0 / 3.0};
        return VArray(values, 2, 3);
    }

    QByteArray record_of(const VArray& a, bool floats)
    {
        const QString name = path("array.bin");
        VFile f(VString(name), 1);
        EXPECT_TRUE(floats ? a.write_float(f) : a.write(f));
        EXPECT_TRUE(f.close());
        return bytes_of(name);
    }
};

}  // namespace

TEST_F(VArrayFileTest, DoubleRecordIsTheSizesThenTheElementsRowByRow)
{
    EXPECT_EQ(record_of(VArray(), false), le32({5, 0, 0, 0, 0, 0}));
    const QByteArray bytes = record_of(two_by_three(), false);
    EXPECT_EQ(bytes.size(), 72);
    EXPECT_EQ(bytes, le32({5, 3, 2, 1, 1, 1}) + le64({1.5, -2, 3, 4, 5.25, 1.0 / 3.0}));

    VFile f(VString(path("array.bin")), 0);
    VArray back;
    ASSERT_TRUE(back.read(f));
    EXPECT_TRUE(back == two_by_three());
    EXPECT_EQ(back.inq_size(3), 1);

    put_bytes(path("empty.bin"), le32({5, 0, 0, 0, 0, 0}));
    VArray empty = two_by_three();
    ASSERT_TRUE(empty.load(VString(path("empty.bin"))));
    EXPECT_EQ(empty.inq_count(), 0);
}

TEST_F(VArrayFileTest, FloatRecordRoundsToFloatPrecision)
{
    const QByteArray bytes = record_of(two_by_three(), true);
    EXPECT_EQ(bytes.size(), 48);
    EXPECT_EQ(bytes.left(24), le32({5, 3, 2, 1, 1, 1}));
    VFile f(VString(path("array.bin")), 0);
    VArray back;
    ASSERT_TRUE(back.read_float(f));
    ASSERT_TRUE(back.inq_same_size(two_by_three()));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.inq(i), double(float(two_by_three().inq(i))));
    EXPECT_NE(back.inq(5), 1.0 / 3.0);
}

TEST_F(VArrayFileTest, StreamRecordIsBigEndianFloats)
{
    ZData bytes;
    ZWMemory out(bytes);
    two_by_three().write(out);
    const QByteArray raw = bytes.to_qbytearray();
    EXPECT_EQ(raw.size(), 24 + 6 * 4);
    EXPECT_EQ(raw.left(12), hex("000000050000000300000002"));
    EXPECT_EQ(raw.mid(24, 4), hex("3fc00000"));  // 1.5

    ZRMemory in(bytes);
    VArray back;
    ASSERT_TRUE(back.read(in));
    EXPECT_TRUE(back.inq_same_size(two_by_three()));
    EXPECT_EQ(back.inq(1), -2.0);

    // A short stream is refused with the array unchanged.
    ZData cut;
    cut.assign(bytes.inq_data(), 30);
    ZRMemory short_in(cut);
    VArray kept = VArray::ones_array(1, 1, 1);
    EXPECT_FALSE(kept.read(short_in));
    EXPECT_TRUE(kept == VArray::ones_array(1, 1, 1));
}

TEST_F(VArrayFileTest, WrongDimensionCountIsRefused)
{
    put_bytes(path("three.bin"), le32({3, 1, 1, 1}) + le64({1}));
    VFile f(VString(path("three.bin")), 0);
    VArray a = two_by_three();
    ReportCapture reports;
    EXPECT_FALSE(a.read(f));
    EXPECT_EQ(reports.single(), "VArray::Read - maximum number of dimensions does not agree\n");
    EXPECT_TRUE(a == two_by_three());
}

TEST_F(VArrayFileTest, SaveKeepsOrReplacesAnExistingFile)
{
    const QString name = path("weights.bin");
    put_bytes(name, "old");
    {
        ReportCapture reports;
        EXPECT_FALSE(two_by_three().save(VString(name), false));
        EXPECT_EQ(reports.single(), "VArray::save - file exists and not allowed to overwrite\n");
    }
    EXPECT_EQ(bytes_of(name), QByteArray("old"));
    ASSERT_TRUE(two_by_three().save(VString(name), true));
    EXPECT_EQ(bytes_of(name).size(), 72);

    ReportCapture reports;
    VArray a = two_by_three();
    EXPECT_FALSE(a.load(VString(path("none.bin"))));
    EXPECT_EQ(reports.texts().last(), "VArray::load - could not open file\n");
    EXPECT_TRUE(a.inq_is_empty());
    EXPECT_FALSE(two_by_three().save(VString(path("no/such/folder/a.bin")), true));
    EXPECT_EQ(reports.texts().last(), "VArray:: save -- could not open file\n");
}

TEST_F(VArrayFileTest, PrintShowsSizesLayersAndElements)
{
    const double values[] = {1, 2, 3, 4};
    VArray a(values, 2, 2);
    ReportCapture reports;
    testing::internal::CaptureStdout();
    a.print(VString("weights 100%d"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "1.000 2.000 \n3.000 4.000 \n");
    EXPECT_EQ(reports.texts(), QStringList({"weights 100%d\n", "Array Size: 2 2 1\n", "Layer 0 \n"}));
}
