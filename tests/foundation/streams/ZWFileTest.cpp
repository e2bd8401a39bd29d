/*
 * Checks a buffered file output stream against real files in a temporary folder: what reaches the
 * disk and when, how each way of opening treats existing contents, and how failures come back.
 * Each test writes through the stream, then usually looks at the result with Qt's file classes, so
 * the check does not depend on the code under test. Bytes may wait in memory until a flush, a
 * seek, a close or the destructor, which is why the tests end a block or call close before
 * comparing contents.
 */
#include "foundation/streams/ZData.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "platform/PlatformFiles.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

class ZWFileTest : public ::testing::Test {
protected:
    // The folder is new for each test, so the same name in two tests never meets the same file.
    ZFilePath file(const char* name) const
    {
        return ZFilePath::from_native_path(dir.path().toStdString() + "/" + name);
    }
    static QByteArray contents(const ZFilePath& path)
    {
        // The marker text keeps a file that cannot be opened apart from an empty one.
        QFile f(path.to_native_qstring());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    static void put(const ZFilePath& path, const QByteArray& bytes)
    {
        QFile f(path.to_native_qstring());
        // A failed ASSERT leaves only this helper; the calling test goes on. It also requires the
        // helper to return void.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Counts only what the file system has received, so bytes still waiting in a stream do not
    // show. QFileInfo gives 0 for a missing file as well.
    static int64_t size_on_disk(const ZFilePath& path)
    {
        return QFileInfo(path.to_native_qstring()).size();
    }

    // Removed with its contents when the fixture is destroyed, which is after the streams local to
    // a test body have closed.
    QTemporaryDir dir;
};

} // namespace

TEST_F(ZWFileTest, LargeWriteGoesThroughAndKeepsTheRestWaiting)
{
    const ZFilePath path = file("big.bin");
    std::vector<char> bytes(100000, 'x');
    ZWFile out;
    ASSERT_TRUE(out.open(path));
    EXPECT_TRUE(out.write(bytes.data(), int(bytes.size())));
    // One full block of 65536 bytes has gone out; the other 34464 wait for the close.
    EXPECT_EQ(size_on_disk(path), 65536);
    out.close(true);
    EXPECT_EQ(size_on_disk(path), 100000);
}

TEST_F(ZWFileTest, MixedSmallAndLargeWritesRoundTripExactly)
{
    // Small writes into a half-full buffer, writes that fill it exactly, and
    // writes far larger than it, in a fixed pseudo-random order.
    std::mt19937 generator(1234);
    // The hand-picked start hits the edges: 1 + 65535 fills the buffer exactly, the next 1 leaves
    // a single byte waiting, and 65536 then has to straddle the boundary. The 0 checks that an
    // empty write succeeds.
    std::vector<int> sizes = {1, 65535, 1, 65536, 3, 70000, 65536, 0, 131072, 65535, 2, 200001};
    for (int i = 0; i < 400; ++i) {
        const int kind = int(generator() % 4);
        sizes.push_back(kind == 0 ? int(generator() % 16)
                        : kind == 1 ? int(generator() % 4000)
                        : kind == 2 ? 65536 - int(generator() % 3)
                                    : int(generator() % 150000));
    }
    std::vector<char> expected;
    const ZFilePath path = file("mixed.bin");
    {
        ZWFile out;
        out.open(path);
        unsigned counter = 0;
        for (int n : sizes) {
            std::vector<char> piece(static_cast<size_t>(n));
            // The counter runs on from piece to piece, so a lost, doubled or swapped piece changes
            // the bytes that follow. Taking the top byte of the wrapped product gives 0x00, 0x9E,
            // 0x3C for counters 0, 1, 2.
            for (char& c : piece)
                c = char((counter++ * 2654435761u) >> 24);
            ASSERT_TRUE(out.write(piece.data(), n));
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        out.close(true);
    }
    const QByteArray back = contents(path);
    // Must stop the test on a mismatch, because the comparison below reads as many bytes from back
    // as expected holds.
    ASSERT_EQ(size_t(back.size()), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.constData()));
}

TEST_F(ZWFileTest, TextAndBinaryOutputThroughTheStream)
{
    const ZFilePath path = file("text.txt");
    ZWFile out;
    out.open(path);
    out << "x=" << 42 << ' ' << 2.5 << zw_endl;
    out.write_int32(258);
    out.close(true);
    // The length is given because the text contains zero bytes: 14 characters up to the newline,
    // then 258 as four bytes, high byte first.
    EXPECT_EQ(contents(path), QByteArray("x=42 2.500000\n\x00\x00\x01\x02", 18));
}

TEST_F(ZWFileTest, ReplacesAReadOnlyFile)
{
    const ZFilePath path = file("ro.txt");
    put(path, "old contents");
    ASSERT_TRUE(platform::set_read_only(path.to_native_path()));
    ZWFile out;
    out.open(path);
    out << "new";
    out.close(true);
    EXPECT_EQ(contents(path), QByteArray("new"));
    // The replaced file must not inherit the read-only mark of the old one.
    EXPECT_FALSE(platform::is_read_only(path.to_native_path()));
}

TEST_F(ZWFileTest, ModesForExistingAndMissingFiles)
{
    const ZFilePath path = file("modes.txt");
    try {
        ZWFile out;
        out.open_existing(path);
        FAIL() << "opened a missing file";
    } catch (const ZWin32ErrorException& e) {
        EXPECT_EQ(e.inq_code(), ENOENT);
        EXPECT_EQ(e.inq_path(), path);
    }
    // The refused open must not have created the file on its way to failing.
    EXPECT_FALSE(QFile::exists(path.to_native_qstring()));

    put(path, "abcdef");
    {
        ZWFile out;
        out.open_existing(path); // overwrites in place
        // Only the first two bytes change, as nothing is truncated. The end of the block destroys
        // the stream, which writes them out before the check.
        out << "XY";
    }
    EXPECT_EQ(contents(path), QByteArray("XYcdef"));
    {
        ZWFile out;
        // Keeps existing contents and starts at offset 0, so Q replaces just the X.
        out.open(path, ZWFile::mode_open_always);
        out << "Q";
    }
    EXPECT_EQ(contents(path), QByteArray("QYcdef"));
    {
        ZWFile out;
        out.open_for_append(path);
        out << "++";
    }
    EXPECT_EQ(contents(path), QByteArray("QYcdef++"));
    const ZFilePath fresh = file("fresh.txt");
    {
        ZWFile out;
        // Appending to a missing file creates it instead of failing as open_existing does.
        out.open_for_append(fresh);
        out << "new";
    }
    EXPECT_EQ(contents(fresh), QByteArray("new"));
}

TEST_F(ZWFileTest, UnknownModeFails)
{
    ZWFile out;
    EXPECT_THROW(out.open(file("x"), 3), ZWin32ErrorException);
    EXPECT_FALSE(out.is_open());
}

TEST_F(ZWFileTest, WritesWithoutAnOpenFileAreRefused)
{
    ZWFile never;
    // Refusal is told by the return value and the state, not by an exception.
    EXPECT_FALSE(never.write("abc", 3));
    EXPECT_EQ(never.inq_state(), ZWStream::state_write_refused);
    never.close(true); // nothing open: nothing happens

    const ZFilePath path = file("closed.txt");
    ZWFile out;
    out.open(path);
    out << "kept";
    out.close(true);
    EXPECT_FALSE(out.write("lost", 4));
    EXPECT_EQ(contents(path), QByteArray("kept"));
}

TEST_F(ZWFileTest, SeekWritesWaitingBytesFirst)
{
    const ZFilePath path = file("seek.bin");
    ZWFile out;
    out.open(path);
    out << "0123456789";
    EXPECT_EQ(out.seek(2, false), 2);
    out << "ab";
    // The relative seek counts the waiting "ab": 2 + 2 written + 3 = 7, so Z lands on the old 7.
    EXPECT_EQ(out.seek(3, true), 7);
    out << "Z";
    // A target before the start is held at 0.
    EXPECT_EQ(out.seek(-1, false), 0);
    out.close(true);
    EXPECT_EQ(contents(path), QByteArray("01ab456Z89"));
}

TEST_F(ZWFileTest, FlushToDiskWritesWaitingBytes)
{
    const ZFilePath path = file("flush.txt");
    ZWFile out;
    out.open(path);
    out << "pending";
    EXPECT_EQ(size_on_disk(path), 0);
    out.flush_to_disk();
    EXPECT_EQ(contents(path), QByteArray("pending"));
    out.close(true);
}

TEST_F(ZWFileTest, OpenFileIsKeptFromOthers)
{
    const ZFilePath path = file("exclusive.txt");
    ZWFile out;
    out.open(path);
    ZRFile in;
    // The writer's hold shuts out readers and other writers alike until it closes; the same reader
    // object can then open the file.
    EXPECT_THROW(in.open(path), ZWin32ErrorException);
    ZWFile second;
    EXPECT_THROW(second.open(path, ZWFile::mode_open_always), ZWin32ErrorException);
    out.close(true);
    EXPECT_TRUE(in.open(path));
}

TEST_F(ZWFileTest, WholeFileHelpersRoundTrip)
{
    const ZFilePath path = file("whole.bin");
    ZData data(150000);
    // 253 does not divide the block size: byte 65536 holds 9 where byte 0 holds 0, so a repeated
    // or shifted block is noticed.
    for (int i = 0; i < data.inq_size(); ++i)
        data[i] = uint8_t(i % 253);
    write_data_to_file(path, data);
    ZData back("stale");
    read_file_into_data(path, back);
    EXPECT_EQ(back, data);

    ZData empty;
    write_data_to_file(path, empty);
    // back still holds 150000 bytes here, so reading an empty file has to clear it.
    read_file_into_data(path, back);
    EXPECT_EQ(back.inq_size(), 0);
}

TEST_F(ZWFileTest, FailedWritesAreNeverSilent)
{
    // /dev/full takes no byte: every write fails with "No space left".
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const ZFilePath full = ZFilePath::from_native_path("/dev/full");
    {
        ZWFile out;
        out.open_existing(full);
        EXPECT_TRUE(out.write("small", 5)); // waits in the buffer
        try {
            out.close(true);
            FAIL() << "a failed final write went unreported";
        } catch (const ZWin32ErrorException& e) {
            EXPECT_EQ(e.inq_code(), ENOSPC);
        }
        // After the reported failure, closing with false gives up quietly and leaves the stream
        // closed.
        out.close(false);
        EXPECT_EQ(out.inq_state(), ZWStream::state_write_refused);
        EXPECT_FALSE(out.is_open());
    }
    {
        ZWFile out;
        out.open_existing(full);
        // Larger than the buffer, so the device is reached inside write itself and not at the
        // close.
        std::vector<char> big(70000, 'b');
        EXPECT_THROW(out.write(big.data(), int(big.size())), ZWin32ErrorException);
    } // the destructor does not throw
}

TEST_F(ZWFileTest, ReplacingALinkLeavesItsTargetAlone)
{
    const ZFilePath target = file("target.txt");
    const ZFilePath link = file("link.txt");
    put(target, "target");
    ASSERT_TRUE(QFile::link(target.to_native_qstring(), link.to_native_qstring()));
    write_data_to_file(link, ZData("replaced"));
    EXPECT_EQ(contents(target), QByteArray("target"));
    EXPECT_EQ(contents(link), QByteArray("replaced"));
    // The link itself was replaced by a plain file; writing through it would have changed the
    // target.
    EXPECT_FALSE(QFileInfo(link.to_native_qstring()).isSymLink());
}

TEST_F(ZWFileTest, AFolderIsNoFile)
{
    ZWFile out;
    try {
        out.open(ZFilePath::from_native_path(dir.path().toStdString(), true));
        FAIL() << "opened a folder for writing";
    } catch (const ZWin32ErrorException& e) {
        EXPECT_EQ(e.inq_code(), EISDIR);
    }
    // The default mode replaces what stands at the path, so the folder must be shown to have
    // survived.
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}
