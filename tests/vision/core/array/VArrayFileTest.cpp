// VArray records in their three forms, array files and printing.
#include "vision/core/array/VArray.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/CostMeter.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <cmath>
#include <cstdint>
#include <vector>

using namespace TavikVisionLib;

namespace {

// The helpers share one file name, array.bin. Tests write it through record_of and then reopen the
// same path to read the record back, so a second record_of call in a test replaces the first
// record.
class VArrayFileTest : public FileBytesTest {
protected:
    VArray two_by_three() const
    {
        // One third has no exact float form, so it shows whether a record kept double precision.
        // The other five values survive a conversion to float unchanged.
        const double values[] = {1.5, -2, 3, 4, 5.25, 1.0 / 3.0};
        return VArray(values, 2, 3);
    }

    // Writes the array in the chosen precision and returns the raw bytes. The file is closed
    // before its bytes are fetched, so that buffered output has reached it, and it stays on disk
    // for the caller to reopen.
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
    // Six 4-byte integers and six 8-byte doubles: 24 + 48 = 72.
    EXPECT_EQ(bytes.size(), 72);
    // The leading 5 is the number of sizes that follow. Columns come before rows, so a 2 x 3 array
    // is written as 3, 2, and the unused dimensions are written as 1.
    EXPECT_EQ(bytes, le32({5, 3, 2, 1, 1, 1}) + le64({1.5, -2, 3, 4, 5.25, 1.0 / 3.0}));

    VFile f(VString(path("array.bin")), 0);
    VArray back;
    ASSERT_TRUE(back.read(f));
    EXPECT_TRUE(back == two_by_three());
    EXPECT_EQ(back.inq_size(3), 1);

    put_bytes(path("empty.bin"), le32({5, 0, 0, 0, 0, 0}));
    // Starts from a filled array, so the zero count below shows that loading an empty record
    // replaces the old contents.
    VArray empty = two_by_three();
    ASSERT_TRUE(empty.load(VString(path("empty.bin"))));
    EXPECT_EQ(empty.inq_count(), 0);
}

TEST_F(VArrayFileTest, FloatRecordRoundsToFloatPrecision)
{
    const QByteArray bytes = record_of(two_by_three(), true);
    // The header keeps its 24 bytes while each element shrinks to 4: 24 + 6 * 4 = 48.
    EXPECT_EQ(bytes.size(), 48);
    EXPECT_EQ(bytes.left(24), le32({5, 3, 2, 1, 1, 1}));
    VFile f(VString(path("array.bin")), 0);
    VArray back;
    ASSERT_TRUE(back.read_float(f));
    ASSERT_TRUE(back.inq_same_size(two_by_three()));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.inq(i), double(float(two_by_three().inq(i))));
    // Guards the loop above: if the record had silently kept doubles, one third would come back
    // unchanged.
    EXPECT_NE(back.inq(5), 1.0 / 3.0);
}

TEST_F(VArrayFileTest, StreamRecordIsBigEndianFloats)
{
    ZData bytes;
    ZWMemory out(bytes);
    two_by_three().write(out);
    const QByteArray raw = bytes.to_qbytearray();
    EXPECT_EQ(raw.size(), 24 + 6 * 4);
    // The first three header integers, most significant byte first: 5 sizes, 3 columns, 2 rows.
    EXPECT_EQ(raw.left(12), hex("000000050000000300000002"));
    EXPECT_EQ(raw.mid(24, 4), hex("3fc00000"));  // 1.5

    ZRMemory in(bytes);
    VArray back;
    ASSERT_TRUE(back.read(in));
    EXPECT_TRUE(back.inq_same_size(two_by_three()));
    EXPECT_EQ(back.inq(1), -2.0);

    // A short stream is refused with the array unchanged.
    ZData cut;
    // Thirty bytes hold the whole 24-byte header, one full element and half of the second, so the
    // reader learns the sizes and only then runs out of data.
    cut.assign(bytes.inq_data(), 30);
    ZRMemory short_in(cut);
    VArray kept = VArray::ones_array(1, 1, 1);
    EXPECT_FALSE(kept.read(short_in));
    EXPECT_TRUE(kept == VArray::ones_array(1, 1, 1));
}

// A record that gives rows and columns but no elements (a zero among the
// other sizes) would leave an array without a buffer behind its positions,
// which the first transpose or element read follows. Each record reader
// refuses one, cheaply, and its target keeps what it held; records of no
// rows or no columns, and records of four or five dimensions, still read.
TEST_F(VArrayFileTest, RecordsWithoutElementsMustHaveNoRowsOrColumns)
{
    // Selects which reader the loop calls, and so which of the three targets the record is meant
    // for.
    enum Kind { doubles, floats, ints, image, stream };
    struct Case {
        const char* name;
        Kind kind;
        QByteArray bytes;
        bool accepted;
    };
    // Each refused record announces a million positions beside a zero size. The accepted ones are
    // either consistently empty or complete, such as sizes 2, 1, 1, 2, 1, whose product 4 matches
    // the four doubles that follow.
    const std::vector<Case> cases = {
        {"zero 4th size", doubles, le32({5, 1000, 1000, 1, 0, 1}), false},
        {"zero 5th size", doubles, le32({5, 1000, 1000, 1, 1, 0}), false},
        {"zero layers", doubles, le32({5, 1000, 1000, 0, 1, 1}), false},
        {"float record, zero 4th size", floats, le32({5, 1000, 1000, 1, 0, 1}), false},
        {"stream record, zero 5th size", stream, hex("00000005000003e8000003e8000000010000000100000000"), false},
        {"integer record, zero layers", ints, le32({3, 1000, 1000, 0}), false},
        {"image record, zero layers", image, le32({1000, 1000, 0, 2}), false},
        {"empty", doubles, le32({5, 0, 0, 0, 0, 0}), true},
        {"no rows, one column", doubles, le32({5, 1, 0, 1, 1, 1}), true},
        {"no columns", doubles, le32({5, 0, 7, 1, 0, 1}), true},
        {"stream record, no rows", stream, hex("000000050000000100000000000000010000000100000001"), true},
        {"empty integer record", ints, le32({3, 0, 0, 0}), true},
        {"empty image record", image, le32({0, 0, 0, 0}), true},
        {"four dimensions", doubles, le32({5, 2, 1, 1, 2, 1}) + le64({1, 2, 3, 4}), true},
    };
    // The three targets start out filled, so a refused record can be told from one that emptied or
    // resized its target.
    const VArray before = two_by_three();
    const VArrayInt before_ints = VArrayInt::ones_array(1, 3);
    const unsigned char bytes[] = {1, 2, 3, 4};
    const VImage before_image(bytes, 2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("record.bin"), c.bytes);
        VFile f(VString(path("record.bin")), 0);
        ZData stream_bytes(c.bytes);
        ZRMemory in(stream_bytes);
        VArray a = before;
        VArrayInt n = before_ints;
        VImage picture = before_image;
        bool read = false;
        ReportCapture reports;
        // Only the read itself is measured. A reader that set aside room for 1000 x 1000 elements
        // before noticing the zero size would be caught here even if it refused the record
        // afterwards.
        EXPECT_CHEAP([&] {
            switch (c.kind) {
            case doubles: read = f.read(a); break;
            case floats: read = a.read_float(f); break;
            case ints: read = f.read(n); break;
            case image: read = f.read(picture); break;
            case stream: read = a.read(in); break;
            }
        });
        EXPECT_EQ(read, c.accepted);
        if (!c.accepted) {
            // All three targets are checked whatever the kind; the two that were not read are
            // trivially unchanged, which spares a second switch.
            EXPECT_TRUE(a == before);
            EXPECT_TRUE(n == before_ints);
            EXPECT_TRUE(picture == before_image);
            EXPECT_EQ(reports.texts().size(), 1);
        } else if (c.kind == ints) {
            EXPECT_TRUE(n.inq_is_empty());
        } else if (c.kind == image) {
            EXPECT_TRUE(picture.inq_is_empty());
        } else {
            // The element count must be the product of all five sizes, including the fourth and
            // fifth. When it is zero, rows or columns must be zero too, so that no position is
            // left without an element behind it.
            int64_t product = 1;
            for (int slot = 0; slot < 5; ++slot)
                product *= a.inq_slot_size(slot);
            EXPECT_EQ(a.inq_count(), product);
            if (a.inq_count() == 0)
                EXPECT_TRUE(a.inq_no_rows() == 0 || a.inq_no_cols() == 0);
        }
    }
}

TEST_F(VArrayFileTest, WrongDimensionCountIsRefused)
{
    // The record is complete and consistent for three dimensions, so the leading count is the only
    // reason to refuse it.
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
        // The inner scope ends this capture before the next one starts further down, and single()
        // then sees only the message of the refused save.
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
    // Only the last message is compared, so messages from lower layers may come before it.
    EXPECT_EQ(reports.texts().last(), "VArray::load - could not open file\n");
    // A file that cannot be opened leaves the array empty, unlike a refused record, which leaves
    // the target as it was.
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
    // The percent sign in the title has to come out literally, so the title must not be used as a
    // format string.
    a.print(VString("weights 100%d"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "1.000 2.000 \n3.000 4.000 \n");
    // Output goes two ways: the title, sizes and layer heading pass through the reports, while the
    // elements go to standard output. That is why the test captures both.
    EXPECT_EQ(reports.texts(), QStringList({"weights 100%d\n", "Array Size: 2 2 1\n", "Layer 0 \n"}));
}
