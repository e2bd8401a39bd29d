// VFile: exact record bytes, the modes, replacing files safely and refusing
// damaged records.
#include "vision/core/files/VFile.h"

#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <list>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Fixture for both directions: written() runs a callback on a file in mode 1 and returns the
// bytes, open_bytes() puts given bytes behind a VFile in mode 0. They use different file names, so
// a test can write records and then read them, joined or altered, without one file disturbing the
// other.
class VFileTest : public FileBytesTest {
protected:
    // Writes through a VFile in mode 1 and returns the file's bytes.
    QByteArray written(const std::function<bool(VFile&)>& write)
    {
        const QString name = path("records.bin");
        VFile f(VString(name), 1);
        EXPECT_TRUE(f.inq_is_open());
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so fit
        // only void functions such as open_bytes.
        EXPECT_TRUE(write(f));
        EXPECT_TRUE(f.close());
        return bytes_of(name);
    }

    // A VFile in mode 0 over the given bytes.
    void open_bytes(VFile& f, const QByteArray& bytes)
    {
        const QString name = path("input.bin");
        put_bytes(name, bytes);
        ASSERT_TRUE(f.open(VString(name), 0));
    }
};

}  // namespace

TEST_F(VFileTest, TextsAreACountAndLatin1Bytes)
{
    // The count 3 as a little-endian 32-bit integer, then 61 62 63; no terminating zero follows.
    EXPECT_EQ(written([](VFile& f) { return f.write(VString("abc")); }), hex("03000000616263"));
    EXPECT_EQ(written([](VFile& f) { return f.write(VString()); }), hex("00000000"));

    // Non-ASCII Latin-1 text survives the round trip: it is read the way it
    // is written, one byte per character.
    const VString accented(QString::fromUtf8("caf\xC3\xA9 \xC3\x9F"));
    // The UTF-8 literal has 8 bytes but 6 characters; the count is 6, and the accented letters
    // become the single bytes e9 and df.
    EXPECT_EQ(written([&](VFile& f) { return f.write(accented); }), hex("06000000636166e920df"));
    VFile f;
    open_bytes(f, hex("06000000636166e920df") + hex("03000000616263") + hex("00000000"));
    // c starts as "x" so that reading the empty text has to clear it.
    VString a, b, c("x");
    ASSERT_TRUE(f.read(a));
    ASSERT_TRUE(f.read(b));
    ASSERT_TRUE(f.read(c));
    EXPECT_EQ(a, accented);
    EXPECT_EQ(b, VString("abc"));
    EXPECT_TRUE(c.inq_is_empty());
}

TEST_F(VFileTest, PointsRectanglesAndScalarsHaveTheirFixedForms)
{
    const QByteArray point = written([](VFile& f) { return f.write(VPoint2D(1.5, -2.0)); });
    // Two doubles and the set flag as a 32-bit integer: 8 + 8 + 4 = 20 bytes.
    EXPECT_EQ(point, le64({1.5, -2.0}) + hex("01000000"));
    VPoint2D missing;
    // Assigning x directly does not raise set_flag, so this point is written as unset, yet its
    // coordinate still goes to the file and comes back below.
    missing.x = 3.0;
    const QByteArray unset = written([&](VFile& f) { return f.write(missing); });
    EXPECT_EQ(unset.size(), 20);
    EXPECT_EQ(unset.right(4), hex("00000000"));

    const QByteArray rect =
        written([](VFile& f) { return f.write(VRect(VPoint2D(10.0, 20.0), 4.0, 6.0, 0.5)); });
    EXPECT_EQ(rect, le64({10, 20, 4, 6, 0.5}));

    // A bool takes four bytes like an int, while a char takes one and is not padded, so the three
    // values make 9 bytes.
    EXPECT_EQ(written([](VFile& f) { return f.write(true) && f.write(char('A')) && f.write(-2); }),
              hex("01000000") + "A" + le32({-2}));

    VFile f;
    // The rectangle and the flag are made by hand to hold values that the reader must normalise: a
    // width of -3 and a bool stored as 7.
    open_bytes(f, point + unset + le64({10, 20, -3, 6, 0.5}) + le32({7}));
    VPoint2D p, q;
    VRect r;
    bool flag = false;
    ASSERT_TRUE(f.read(p));
    ASSERT_TRUE(f.read(q));
    ASSERT_TRUE(f.read(r));
    ASSERT_TRUE(f.read(flag));
    EXPECT_EQ(p, VPoint2D(1.5, -2.0));
    EXPECT_TRUE(p.set_flag);
    EXPECT_FALSE(q.set_flag);
    EXPECT_EQ(q.x, 3.0);
    EXPECT_EQ(r.width, 0.0);  // a negative width is no width
    EXPECT_EQ(r.height, 6.0);
    EXPECT_EQ(r.centre, VPoint2D(10.0, 20.0));
    EXPECT_TRUE(flag);  // any non-zero integer
    // The records took 20 + 20 + 40 + 4 bytes, so nothing is left for another integer.
    EXPECT_FALSE(f.read(flag));  // past the end
}

TEST_F(VFileTest, EmptyContainersAreFourZeroBytesAndContainersRoundTrip)
{
    const QByteArray zero = hex("00000000");
    EXPECT_EQ(written([](VFile& f) { return f.write(std::vector<double>()); }), zero);
    EXPECT_EQ(written([](VFile& f) { return f.write(std::vector<VArray>()); }), zero);
    EXPECT_EQ(written([](VFile& f) { return f.write(std::list<double>()); }), zero);
    EXPECT_EQ(written([](VFile& f) { return f.write(VPoint2DVec()); }), zero);
    EXPECT_EQ(written([](VFile& f) { return f.write(std::vector<int>{1, -1}); }), le32({2, 1, -1}));

    // The empty text and the empty inner list stand between filled ones: a zero count must not
    // shift the elements after it.
    const std::vector<VString> names{VString("sky"), VString(""), VString("tree")};
    const std::vector<std::vector<VPoint2D>> lists{{VPoint2D(1, 2)}, {}, {VPoint2D(3, 4), VPoint2D(5, 6)}};
    const std::vector<VArray> arrays{VArray::ones_array(2, 3, 1), VArray()};
    const std::list<double> values{1.25, -7.0};
    const std::vector<VRect> rects{VRect(VPoint2D(1, 1), 2, 3, 0.1)};
    // Seven records share one file without separators. A reader that takes a byte too many or too
    // few spoils the records behind it, so the reads below must keep this order and use read_float
    // where write_float was used.
    const QByteArray bytes = written([&](VFile& f) {
        return f.write(names) && f.write(lists) && f.write(arrays) && f.write(values) && f.write(rects) &&
               f.write_float(arrays) && f.write(std::vector<unsigned int>{7u});
    });
    VFile f;
    open_bytes(f, bytes);
    std::vector<VString> names_in;
    std::vector<std::vector<VPoint2D>> lists_in;
    std::vector<VArray> arrays_in, floats_in;
    std::list<double> values_in;
    std::vector<VRect> rects_in;
    std::vector<unsigned int> unsigned_in;
    ASSERT_TRUE(f.read(names_in) && f.read(lists_in) && f.read(arrays_in) && f.read(values_in) &&
                f.read(rects_in) && f.read_float(floats_in) && f.read(unsigned_in));
    EXPECT_TRUE(names_in == names);
    EXPECT_EQ(lists_in, lists);
    EXPECT_TRUE(arrays_in == arrays);
    // Ones are exact in single precision, so the float form compares equal here; a value such as
    // 0.1 would come back slightly changed.
    EXPECT_TRUE(floats_in == arrays);
    EXPECT_EQ(values_in, values);
    EXPECT_TRUE(rects_in == rects);
    EXPECT_EQ(unsigned_in, std::vector<unsigned int>{7u});
    // The whole file is used up, which also checks the length of the last record.
    EXPECT_EQ(f.inq_bytes_left(), 0);
}

TEST_F(VFileTest, TrainedDataShapesHaveTheirSizesAndReadBackEqual)
{
    VArray dictionary = VArray::rand_seeded_array(17, 102, 0.25);
    ASSERT_TRUE(dictionary.save(VString(path("dictionary.bin")), true));
    // 17 * 102 = 1734 doubles are 13872 bytes, and the six integers in front add 24.
    EXPECT_EQ(bytes_of(path("dictionary.bin")).size(), 13896);
    VArray loaded;
    ASSERT_TRUE(loaded.load(VString(path("dictionary.bin"))));
    EXPECT_TRUE(loaded == dictionary);

    std::vector<double> weights(2 * 105);
    // Runs from -3.0 to 101.5 in steps of a half. The values are exact in binary and differ from
    // each other, so plain equality also reveals a shifted or swapped element.
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.5 * double(i) - 3.0;
    const QByteArray bytes = written([&](VFile& f) {
        return f.write(105) && f.write(0.75) && f.write(weights.data(), sizeof(double), 2 * 105);
    });
    // 4 for the count, 8 for the bias and 210 * 8 = 1680 for the weights. The raw form of write
    // adds no count of its own.
    EXPECT_EQ(bytes.size(), 1692);
    VFile f;
    open_bytes(f, bytes);
    int n = 0;
    double bias = 0.0;
    // A raw read fills the memory it is given and cannot resize the vector, so the size must be
    // right beforehand.
    std::vector<double> back(2 * 105);
    ASSERT_TRUE(f.read(n) && f.read(bias) && f.read(back.data(), sizeof(double), 2 * 105));
    EXPECT_EQ(n, 105);
    EXPECT_EQ(bias, 0.75);
    EXPECT_EQ(back, weights);
}

TEST_F(VFileTest, BinaryReadsNeedReadMode)
{
    put_bytes(path("text.txt"), "line one\nline two\n");
    for (int mode : {1, 3, 4}) {
        SCOPED_TRACE(mode);
        // Mode 4 reads and needs a file that exists; modes 1 and 3 write, so they get another name
        // and leave the text alone for the line reads below.
        const QString name = mode == 4 ? path("text.txt") : path("out.bin");
        VFile f(VString(name), mode);
        ASSERT_TRUE(f.inq_is_open());
        ReportCapture reports;
        int value = 5;
        EXPECT_FALSE(f.read(value));
        // A refused read must not touch its target.
        EXPECT_EQ(value, 5);
        EXPECT_EQ(reports.single(), "VFile::read - file is not in read mode\n");
    }
    // In mode 4 a text is read as a line instead.
    VFile f(VString(path("text.txt")), 4);
    VString line;
    // Lines come back without their newline, and the read after the last line returns false.
    ASSERT_TRUE(f.read(line));
    EXPECT_EQ(line, VString("line one"));
    ASSERT_TRUE(f.read(line));
    EXPECT_EQ(line, VString("line two"));
    EXPECT_FALSE(f.read(line));
}

TEST_F(VFileTest, TextModesAreUtf8AndBinaryWritesInTextModeStillHappen)
{
    const QString name = path("log.txt");
    {
        // No close() is called: leaving the block has to complete the file before its bytes are
        // compared.
        VFile f(VString(name), 3);
        // The literal is split before the e because e is a hex digit and would otherwise be taken
        // into the \x9F escape.
        EXPECT_TRUE(f.write(VString(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e\n"))));
        ReportCapture reports;
        // In mode 3 the report is only a warning: the write returns true and the eight raw bytes
        // land between the two texts.
        EXPECT_TRUE(f.write(2.5));
        EXPECT_EQ(reports.single(), "VFile::write - file is not in write mode\n");
        EXPECT_TRUE(f.write(VString("\nend\n")));
    }
    EXPECT_EQ(bytes_of(name), QByteArray("Gr\xC3\xBC\xC3\x9F" "e\n") + le64({2.5}) + "\nend\n");

    VFile f(VString(name), 4);
    VString first;
    // Only the first line is read, as raw bytes of the double follow it.
    ASSERT_TRUE(f.read(first));
    EXPECT_EQ(first, VString(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e")));
}

TEST_F(VFileTest, AppendModeWritesAsModeOneAfterTheContent)
{
    const QString name = path("results.log");
    {
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(VString("a")));
    }
    {
        VFile f(VString(name), 2);
        ASSERT_TRUE(f.inq_is_open());
        ReportCapture reports;
        // Mode 2 writes binary records, so the text gets its count in front and no report is made,
        // unlike the binary write in mode 3.
        EXPECT_TRUE(f.write(VString("bc")));
        EXPECT_TRUE(f.write(1));
        EXPECT_TRUE(reports.none());
    }
    // 5 bytes from the first session, then 6 and 4 from the second: appending leaves the older
    // record as it was.
    EXPECT_EQ(bytes_of(name), hex("0100000061") + hex("020000006263") + le32({1}));
}

TEST_F(VFileTest, OpeningAndClosingAreSafeToRepeat)
{
    VFile f;
    ReportCapture reports;
    // A failed open must leave the object reusable, since the same f opens a.bin further down.
    EXPECT_FALSE(f.open(VString(path("missing.bin")), 0));
    EXPECT_EQ(reports.single(), QString("VFile::open -- Could not open file: ") + path("missing.bin") + "\n");
    EXPECT_FALSE(f.inq_is_open());
    int value = 0;
    reports.reset();
    EXPECT_FALSE(f.read(value));  // the unopened device refuses, quietly
    EXPECT_TRUE(reports.none());

    put_bytes(path("a.bin"), le32({1}));
    put_bytes(path("b.bin"), le32({2}));
    ASSERT_TRUE(f.open(VString(path("a.bin")), 0));
    // Opening again without close() drops the first file: the value read next is the 2 of b.bin,
    // not the 1 of a.bin.
    ASSERT_TRUE(f.open(VString(path("b.bin")), 0));
    ASSERT_TRUE(f.read(value));
    EXPECT_EQ(value, 2);
    f.close();
    f.close();
    EXPECT_FALSE(f.inq_is_open());
    reports.reset();
    // After close() a read does report, unlike the read after the failed open above.
    EXPECT_FALSE(f.read(value));
    EXPECT_FALSE(f.write(value));
    EXPECT_EQ(f.inq_position(), 0);
    // The read leaves one text and the write two, which differ in the final newline; asking for
    // the position adds none.
    EXPECT_EQ(reports.texts(), QStringList({"VFile::read - file is not open\n", "VFile::write - file is not open\n",
                                            "VFile::write - file is not open"}));
}

TEST_F(VFileTest, PositionAndSeekFollowTheBufferedRecords)
{
    const QString name = path("seek.bin");
    {
        VFile f(VString(name), 1);
        ASSERT_TRUE(f.write(1) && f.write(2.0));
        // 4 + 8 bytes, counted from what was written even if some of it is still buffered.
        EXPECT_EQ(f.inq_position(), 12);
        ASSERT_TRUE(f.seek(0));
        // Seeking back overwrites in place: the first four bytes change from 1 to 9 and the double
        // behind them stays.
        ASSERT_TRUE(f.write(9));
    }
    EXPECT_EQ(bytes_of(name), le32({9}) + le64({2.0}));
    VFile f(VString(name), 0);
    int value = 0;
    double d = 0;
    ASSERT_TRUE(f.read(value));
    // The position counts the bytes handed out, not those the buffer may have fetched ahead: 4
    // used, 8 left.
    EXPECT_EQ(f.inq_position(), 4);
    EXPECT_EQ(f.inq_bytes_left(), 8);
    ASSERT_TRUE(f.seek(0));
    ASSERT_TRUE(f.read(value) && f.read(d));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(d, 2.0);
}

TEST_F(VFileTest, AFailedWriteLeavesThePreviousFile)
{
    const QString name = path("model.bin");
    put_bytes(name, "previous model");
    // The file-size limit makes the disk refuse bytes part-way through, as a
    // full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, the write that crosses the limit
    // returns an error instead, which is what VFile has to handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Both start as true, so the checks below pass only if the calls really returned false.
    bool saved_ok = true;
    bool closed_ok = true;
    {
        ReportCapture reports;
        // The array needs 24 + 200 * 200 * 8 = 320024 bytes and the vector below 4 + 400000, so
        // both run past the limit of 100000.
        saved_ok = VArray::ones_array(200, 200, 1).save(VString(name), true);
        VFile f(VString(name), 1);
        std::vector<double> big(50000, 1.0);
        // The result is not checked here, because buffering can delay the error; close() has to
        // give the final verdict.
        f.write(big);
        closed_ok = f.close();
    }
    // Limit and handler are put back before the checks, so a failing check cannot leave the test
    // with them and output is written under the usual limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(closed_ok);
    EXPECT_EQ(bytes_of(name), QByteArray("previous model"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // counted beside model.bin.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

// Damaged records: each read fails, its target keeps what it held, and no
// count from the file is allocated before the bytes are there.
TEST_F(VFileTest, DamagedRecordsAreRefusedAndLeaveTheTargetAlone)
{
    const VArray before_array = VArray::ones_array(2, 2, 1);
    const VArrayInt before_ints = VArrayInt::ones_array(1, 3);
    // The read callback returns true when something went wrong: either the read succeeded or the
    // target changed. One EXPECT_FALSE thus covers both demands.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<bool(VFile&)> read;
    };
    // The counts are picked to get past simple checks. 65536 * 65536 is 2^32, which is 0 in 32
    // bits; 2^15 * 2^14 is 2^29, which does not wrap and needs a limit; 1000 * 1000 doubles ask
    // for 8000000 bytes where 24 are left; three floats need 12 bytes where 8 are left. In the
    // list cut short, the first of two empty arrays is complete, and still the target must not
    // receive it.
    const std::vector<Case> cases = {
        {"array with a negative size", le32({5, -1, 2, 1, 1, 1}) + le64({1, 2}),
         [&](VFile& f) { VArray a = before_array; return f.read(a) || !(a == before_array); }},
        {"array whose size product wraps in 32 bits", le32({5, 65536, 65536, 1, 1, 1}),
         [&](VFile& f) { VArray a = before_array; return f.read(a) || !(a == before_array); }},
        {"array above the element limit", le32({5, 1 << 15, 1 << 14, 1, 1, 1}),
         [&](VFile& f) { VArray a = before_array; return f.read(a) || !(a == before_array); }},
        {"array count beyond the bytes left", le32({5, 1000, 1000, 1, 1, 1}) + le64({1, 2, 3}),
         [&](VFile& f) { VArray a = before_array; return f.read(a) || !(a == before_array); }},
        {"float array count beyond the bytes left", le32({5, 3, 1, 1, 1, 1}) + le32({0, 0}),
         [&](VFile& f) { VArray a = before_array; return a.read_float(f) || !(a == before_array); }},
        {"array with truncated sizes", le32({5, 2, 2}),
         [&](VFile& f) { VArray a = before_array; return f.read(a) || !(a == before_array); }},
        {"integer array with a negative size", le32({3, 2, -2, 1, 0, 0, 0, 0}),
         [&](VFile& f) { VArrayInt a = before_ints; return f.read(a) || a != before_ints; }},
        {"integer array whose product wraps", le32({3, 65536, 65536, 1}),
         [&](VFile& f) { VArrayInt a = before_ints; return f.read(a) || a != before_ints; }},
        {"integer array with truncated data", le32({3, 2, 2, 1, 7, 7, 7}),
         [&](VFile& f) { VArrayInt a = before_ints; return f.read(a) || a != before_ints; }},
        {"huge vector count", le32({0x7FFFFFFF}) + le64({1.0}),
         [](VFile& f) { std::vector<double> v{4.0}; return f.read(v) || v != std::vector<double>{4.0}; }},
        {"negative vector count", le32({-5}),
         [](VFile& f) { std::vector<int> v{4}; return f.read(v) || v != std::vector<int>{4}; }},
        {"huge array-list count", le32({0x40000000, 5, 0, 0, 0, 0, 0}),
         [](VFile& f) { std::vector<VArray> v(1); return f.read(v) || v.size() != 1; }},
        {"array list cut short", le32({2, 5, 0, 0, 0, 0, 0}),
         [](VFile& f) { std::vector<VArray> v; return f.read(v) || !v.empty(); }},
        {"huge string length", le32({0x7FFFFFF0}) + "abc",
         [](VFile& f) { VString s("kept"); return f.read(s) || s != VString("kept"); }},
        {"negative string length", le32({-1}) + "abc",
         [](VFile& f) { VString s("kept"); return f.read(s) || s != VString("kept"); }},
        {"point list cut short", le32({3}) + le64({1, 2}) + le32({1}),
         [](VFile& f) { VPoint2DVec v(VPoint2D(9, 9)); return f.read(v) || v.size() != 1 || v[0].x != 9; }},
        {"huge list of texts", le32({0x10000000}) + le32({1}) + "a",
         [](VFile& f) { std::vector<VString> v; return f.read(v) || !v.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new VFile, so no state from a refused read carries over to the next.
        VFile f;
        open_bytes(f, c.bytes);
        ReportCapture reports;
        EXPECT_FALSE(c.read(f));
    }
}
