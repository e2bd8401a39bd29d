/*
 * Tests reading files from disk: reads larger than one block, seeking, reopening, two readers on
 * one file, and the errors raised for a missing file, a directory or a stream that was not opened.
 * The fixture gives each test its own temporary directory, where files are written with QFile so
 * that the expected bytes do not depend on the project's own writer. A test then opens a ZRFile on
 * the path and compares the bytes, the stream state and the position with what was put there.
 */
#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/text/ZString.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

class ZRFileTest : public ::testing::Test {
protected:
    ZFilePath file(const char* name) const
    {
        return ZFilePath::from_native_path(dir.path().toStdString() + "/" + name);
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper, not
    // the calling test.
    static void put(const ZFilePath& path, const QByteArray& bytes)
    {
        QFile f(path.to_native_qstring());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // i * 7 alone repeats every 256 bytes, so a block delivered twice or out of place could go
    // unnoticed. Adding i / 1000 shifts the sequence by one each thousand bytes: byte 1000 is 89
    // instead of 88.
    static QByteArray pattern(int n)
    {
        QByteArray bytes(n, '\0');
        for (int i = 0; i < n; ++i)
            bytes[i] = char((i * 7 + i / 1000) & 0xFF);
        return bytes;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ZRFileTest, ReadsAcrossBlocks)
{
    const ZFilePath path = file("data.bin");
    const QByteArray bytes = pattern(200000);
    put(path, bytes);
    ZRFile in;
    ASSERT_TRUE(in.open(path));
    QByteArray back;
    char piece[777];
    int copied = 0;
    // 200000 is 257 pieces of 777 bytes plus 311. The read that meets the end returns false but
    // still reports those 311 bytes in copied, so they are appended after the loop.
    while (in.read(piece, int(sizeof piece), false, &copied))
        back.append(piece, copied);
    back.append(piece, copied);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(in.inq_state(), ZRStream::state_end);
    EXPECT_EQ(in.inq_consumed(), 200000);
}

TEST_F(ZRFileTest, SeekRestartsCountingFromThePosition)
{
    const ZFilePath path = file("seek.bin");
    const QByteArray bytes = pattern(100000);
    put(path, bytes);
    ZRFile in;
    in.open(path);
    char first[10];
    ASSERT_TRUE(in.read(first, 10));
    // A seek sets the consumed count to the new offset and the line count to 0, since the lines
    // that were jumped over are not known.
    EXPECT_EQ(in.seek(70000), 70000);
    EXPECT_EQ(in.inq_consumed(), 70000);
    EXPECT_EQ(in.inq_line(), 0);
    EXPECT_EQ(in.get(), uint8_t(bytes[70000]));
    EXPECT_EQ(in.seek(5), 5);
    EXPECT_EQ(in.get(), uint8_t(bytes[5]));
    EXPECT_EQ(in.seek(-1), 0); // a failed move
    EXPECT_EQ(in.inq_consumed(), 0);
}

TEST_F(ZRFileTest, MissingFileThrowsWithThePath)
{
    const ZFilePath path = file("missing.txt");
    ZRFile in;
    try {
        in.open(path);
        FAIL() << "opened a missing file";
    } catch (const ZException& e) {
        // The handler catches the base type, so the cast proves the concrete type, while the code
        // and the description are read through the base.
        const auto* error = dynamic_cast<const ZWin32ErrorException*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->inq_path(), path);
        EXPECT_EQ(e.inq_code(), ENOENT);
        EXPECT_EQ(e.inq_description(),
                  ZWideString(u"ZWin32ErrorException: Error 0x00000002 with file '")
                      + ZWideString(path.to_native_qstring())
                      + ZWideString(u"', No such file or directory"));
    }
    // The exception must leave the stream closed, not half open.
    EXPECT_FALSE(in.is_open());
}

TEST_F(ZRFileTest, ADirectoryIsNoFile)
{
    ZRFile in;
    EXPECT_THROW(in.open(ZFilePath::from_native_path(dir.path().toStdString(), true)),
                 ZWin32ErrorException);
}

TEST_F(ZRFileTest, ReadingWithoutAnOpenFileThrows)
{
    ZRFile in;
    try {
        in.peek();
        FAIL() << "read without a file";
    } catch (const ZWin32ErrorException& e) {
        // No file was ever named, so the error carries an empty path, and the code is the one for
        // a bad descriptor rather than an end of file.
        EXPECT_TRUE(e.inq_path().is_empty());
        EXPECT_EQ(e.inq_code(), EBADF);
    }
}

TEST_F(ZRFileTest, Description)
{
    const ZFilePath path = file("lines.txt");
    put(path, "a\nb\nc");
    ZRFile in;
    EXPECT_EQ(in.inq_description(true), ZWideString(u"[Error: file not open]"));
    in.open(path);
    ZString line;
    in.read_line(line);
    const ZWideString native(path.to_native_qstring());
    // Both forms show 2 for different reasons: the brackets hold the bytes consumed by "a\n",
    // while the number after the colon is the line to be read next, counted from one.
    EXPECT_EQ(in.inq_description(true), native + ZWideString(u"[2]"));
    EXPECT_EQ(in.inq_description(false), native + ZWideString(u":2"));
    in.close();
    // The path outlives close(), so the description can still name the file.
    EXPECT_EQ(in.inq_description(false), native + ZWideString(u"[Error: file not open]"));
}

TEST_F(ZRFileTest, ReopeningStartsAfresh)
{
    const ZFilePath a = file("a.txt");
    const ZFilePath b = file("b.txt");
    put(a, "first");
    put(b, "second");
    ZRFile in;
    in.open(a);
    ZData all;
    ASSERT_TRUE(in.read_all(all));
    EXPECT_EQ(in.inq_state(), ZRStream::state_end);
    // Opening again without close() must clear the end state left by the first file, or the next
    // read would fail at once.
    in.open(b);
    EXPECT_TRUE(in.is_good());
    ASSERT_TRUE(in.read_all(all));
    EXPECT_EQ(all, ZData("second"));
}

TEST_F(ZRFileTest, ReadersShareAFile)
{
    const ZFilePath path = file("shared.txt");
    put(path, "xy");
    ZRFile one, two;
    one.open(path);
    two.open(path);
    EXPECT_EQ(one.get(), 'x');
    // Each reader has its own position, so the byte taken by the first is still there for the
    // second.
    EXPECT_EQ(two.get(), 'x');
}

TEST_F(ZRFileTest, ReadFileIntoDataOfMissingFileThrows)
{
    ZData data;
    EXPECT_THROW(read_file_into_data(file("nope"), data), ZWin32ErrorException);
}
