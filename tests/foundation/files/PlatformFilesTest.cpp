/*
 * Exercises the platform file layer on real files in temporary folders that are removed when each
 * test ends. It covers unique temporary names, reading and writing through descriptors, open
 * modes, locking between readers and writers, the refusal of anything but regular files, and the
 * read-only flag. Failures are reported by an invalid descriptor, false, null or an empty string,
 * and the reason is then taken from last_error(), so it has to be read before another call can
 * change it.
 */
#include "platform/PlatformFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string dir_path(const QTemporaryDir& dir)
{
    return dir.path().toUtf8().toStdString();
}

void write_text(const std::string& path, const std::string& text)
{
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(PlatformFilesTest, TempFilesAreNewAndNamedAsAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        const std::string path = platform::create_temp_file(dir_path(dir), "tmp", ".tmp");
        ASSERT_FALSE(path.empty());
        const std::string name = path.substr(path.rfind('/') + 1);
        // Three characters of prefix, 20 generated ones and four of suffix make 27, which puts the
        // suffix at index 23.
        ASSERT_EQ(name.size(), 27u);
        EXPECT_EQ(name.substr(0, 3), "tmp");
        EXPECT_EQ(name.substr(23), ".tmp");
        for (char c : name.substr(3, 20))
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
        EXPECT_TRUE(names.insert(path).second) << "name handed out twice: " << path;
        // The file must already exist: creating it is what reserves the name against other
        // callers.
        EXPECT_TRUE(std::ifstream(path).good());
    }
}

TEST(PlatformFilesTest, TempFileSeparatorsInPrefixStayInFolder)
{
    QTemporaryDir dir;
    const std::string path = platform::create_temp_file(dir_path(dir), "../x", "/y");
    ASSERT_FALSE(path.empty());
    // The last slash is still the one right after the folder, so separators in the prefix or
    // suffix did not lead into another folder.
    EXPECT_EQ(path.rfind('/'), dir_path(dir).size());
}

TEST(PlatformFilesTest, TempFileInMissingFolderFails)
{
    QTemporaryDir dir;
    // Clears any older error, so the ENOENT below must come from this call.
    errno = 0;
    EXPECT_TRUE(platform::create_temp_file(dir_path(dir) + "/missing", "a", ".b").empty());
    EXPECT_EQ(platform::last_error(), ENOENT);
}

TEST(PlatformFilesTest, WriteAndReadBack)
{
    QTemporaryDir dir;
    const std::string path = dir_path(dir) + "/data.bin";
    std::vector<char> bytes(300000);
    // i * 7 alone repeats every 256 bytes, so swapped 64 KiB blocks would look the same. Adding i
    // / 251 shifts the pattern and makes such a mix-up visible.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const int out = platform::open_file_for_writing(path, platform::FileDisposition::create_always);
    ASSERT_NE(out, platform::invalid_file);
    ASSERT_TRUE(platform::write_file(out, bytes.data(), static_cast<std::int64_t>(bytes.size())));
    EXPECT_TRUE(platform::flush_file(out));
    EXPECT_TRUE(platform::close_file(out));

    const int in = platform::open_file_for_reading(path);
    ASSERT_NE(in, platform::invalid_file);
    std::vector<char> back;
    char block[65536];
    for (;;) {
        // 300000 bytes need at least five reads of 65536. A read may return less than a full
        // block, so just the bytes received are appended; 0 marks the end and a negative value an
        // error.
        const std::int64_t got = platform::read_file(in, block, sizeof block);
        ASSERT_GE(got, 0);
        if (got == 0)
            break;
        back.insert(back.end(), block, block + got);
    }
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(platform::seek_file(in, 10, platform::SeekOrigin::begin), 10);

    // Reads at an offset leave the position where it was; past the end
    // there is nothing, and a negative offset is refused.
    char at[100];
    EXPECT_EQ(platform::read_file_at(in, at, sizeof at, 123456), 100);
    EXPECT_TRUE(std::equal(at, at + 100, bytes.begin() + 123456));
    EXPECT_EQ(platform::read_file_at(in, at, sizeof at, 299950), 50);
    EXPECT_TRUE(std::equal(at, at + 50, bytes.begin() + 299950));
    EXPECT_EQ(platform::read_file_at(in, at, sizeof at, 300000), 0);
    EXPECT_EQ(platform::read_file_at(in, at, sizeof at, -1), -1);
    // Continues at 10, where the seek above left the position, which proves that the reads at an
    // offset did not move it.
    EXPECT_EQ(platform::read_file(in, at, 5), 5);
    EXPECT_TRUE(std::equal(at, at + 5, bytes.begin() + 10));

    // Seeking returns the new position, so going to the end also gives the file size.
    EXPECT_EQ(platform::seek_file(in, 0, platform::SeekOrigin::end), 300000);
    EXPECT_TRUE(platform::close_file(in));
}

TEST(PlatformFilesTest, Dispositions)
{
    QTemporaryDir dir;
    const std::string path = dir_path(dir) + "/f.txt";
    EXPECT_EQ(platform::open_file_for_writing(path, platform::FileDisposition::open_existing),
              platform::invalid_file);
    EXPECT_EQ(platform::last_error(), ENOENT);

    write_text(path, "abcdef");
    // Opening an existing file this way keeps its content: writing two bytes at the start turns
    // "abcdef" into "XYcdef".
    int fd = platform::open_file_for_writing(path, platform::FileDisposition::open_always);
    ASSERT_NE(fd, platform::invalid_file);
    ASSERT_TRUE(platform::write_file(fd, "XY", 2));
    platform::close_file(fd);
    std::string text;
    std::getline(std::ifstream(path), text);
    EXPECT_EQ(text, "XYcdef");

    fd = platform::open_file_for_writing(path, platform::FileDisposition::create_always);
    ASSERT_NE(fd, platform::invalid_file);
    platform::close_file(fd);
    // Opened at the end, so tellg gives the size; 0 shows that create_always emptied the file even
    // though nothing was written.
    std::ifstream check(path, std::ios::ate);
    EXPECT_EQ(check.tellg(), 0);
}

TEST(PlatformFilesTest, WriterKeepsFileToItself)
{
    QTemporaryDir dir;
    const std::string path = dir_path(dir) + "/locked.txt";
    write_text(path, "keep me");
    const int reader = platform::open_file_for_reading(path);
    ASSERT_NE(reader, platform::invalid_file);
    // Readers share the file with one another; the conflict arises when a writer joins them.
    const int second_reader = platform::open_file_for_reading(path);
    EXPECT_NE(second_reader, platform::invalid_file);
    // A writer that would replace the file must not truncate it under a reader.
    EXPECT_EQ(platform::open_file_for_writing(path, platform::FileDisposition::create_always),
              platform::invalid_file);
    EXPECT_EQ(platform::last_error(), EWOULDBLOCK);
    std::string text;
    std::getline(std::ifstream(path), text);
    // The refused open must not have emptied the file. Truncating has to wait until the lock is
    // held, since truncation as part of the open itself would destroy the data first.
    EXPECT_EQ(text, "keep me");
    platform::close_file(reader);
    platform::close_file(second_reader);

    const int writer = platform::open_file_for_writing(path, platform::FileDisposition::open_always);
    ASSERT_NE(writer, platform::invalid_file);
    // The lock also holds between descriptors of the same process, so a second open here is
    // refused just as it would be from another program.
    EXPECT_EQ(platform::open_file_for_reading(path), platform::invalid_file);
    EXPECT_EQ(platform::open_file_for_writing(path, platform::FileDisposition::open_always),
              platform::invalid_file);
    platform::close_file(writer);
    // Closing the writer's descriptor releases the lock.
    const int again = platform::open_file_for_reading(path);
    EXPECT_NE(again, platform::invalid_file);
    platform::close_file(again);
}

TEST(PlatformFilesTest, ReadingADirectoryFailsAtOpen)
{
    QTemporaryDir dir;
    // On Linux a plain read-only open of a directory succeeds and just the later read fails, so
    // the layer has to check for this itself.
    EXPECT_EQ(platform::open_file_for_reading(dir_path(dir)), platform::invalid_file);
    EXPECT_EQ(platform::last_error(), EISDIR);
}

TEST(PlatformFilesTest, OnlyRegularFilesOpenForReading)
{
    // A named pipe with no writer would block a plain open for ever; devices
    // never end. Each is refused at once, before anything is read.
    QTemporaryDir dir;
    const std::string pipe = dir_path(dir) + "/photo.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir_path(dir) + "/folder.jpg";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        // Directories keep the system's own EISDIR; the pipe and the devices get the layer's
        // separate code.
        int error;
    } refused[] = {{pipe, platform::not_regular_file},
                   {"/dev/zero", platform::not_regular_file},
                   {"/dev/urandom", platform::not_regular_file},
                   {folder, EISDIR}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(platform::is_regular_file(c.path));
        EXPECT_TRUE(platform::is_non_regular_file(c.path));
        EXPECT_EQ(platform::open_file_for_reading(c.path), platform::invalid_file);
        // Checked directly after each open, because the stream call below sets the error again.
        EXPECT_EQ(platform::last_error(), c.error);
        EXPECT_EQ(platform::open_stream_for_reading(c.path), nullptr);
        EXPECT_EQ(platform::last_error(), c.error);
    }
    EXPECT_NE(platform::error_text(platform::not_regular_file).find("Not a regular file"), std::string::npos);

    // A regular file reads in the usual blocking mode, also through a link.
    const std::string path = dir_path(dir) + "/real.jpg";
    write_text(path, "bytes");
    const std::string link = dir_path(dir) + "/link.jpg";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(platform::is_regular_file(link));
    EXPECT_FALSE(platform::is_non_regular_file(link));
    // A missing name is neither.
    EXPECT_FALSE(platform::is_regular_file(dir_path(dir) + "/missing.jpg"));
    // Both questions answer false for a missing name, so one is not simply the opposite of the
    // other.
    EXPECT_FALSE(platform::is_non_regular_file(dir_path(dir) + "/missing.jpg"));
    const int fd = platform::open_file_for_reading(link);
    ASSERT_NE(fd, platform::invalid_file);
    // A descriptor handed out with O_NONBLOCK still set would not behave like an ordinary blocking
    // one for the caller.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    platform::close_file(fd);
    std::FILE* stream = platform::open_stream_for_reading(path);
    ASSERT_NE(stream, nullptr);
    // Five bytes are read into six zeroed ones, which leaves a terminator for the string
    // comparison.
    char text[6] = {};
    EXPECT_EQ(std::fread(text, 1, 5, stream), 5u);
    EXPECT_STREQ(text, "bytes");
    std::fclose(stream);
}

TEST(PlatformFilesTest, ErrorTexts)
{
    EXPECT_EQ(platform::error_text(ENOENT), "No such file or directory");
    EXPECT_FALSE(platform::error_text(123456).empty());
}

TEST(PlatformFilesTest, ReadOnlyAttribute)
{
    QTemporaryDir dir;
    const std::string path = dir_path(dir) + "/ro.txt";
    write_text(path, "x");
    EXPECT_FALSE(platform::is_read_only(path));
    ASSERT_TRUE(platform::set_read_only(path));
    EXPECT_TRUE(platform::is_read_only(path));
    ASSERT_TRUE(platform::clear_read_only(path));
    EXPECT_FALSE(platform::is_read_only(path));
    // A missing file does not count as read-only, yet clearing its flag is reported as a failure.
    EXPECT_FALSE(platform::is_read_only(path + ".missing"));
    EXPECT_FALSE(platform::clear_read_only(path + ".missing"));
}

TEST(PlatformFilesTest, TempFolderExists)
{
    const std::string folder = platform::temp_folder();
    ASSERT_FALSE(folder.empty());
    // Code that joins a name adds its own slash, so the folder must come without one.
    EXPECT_NE(folder.back(), '/');
    QTemporaryDir probe;
    // Finding the folder at position 0 makes this a prefix test: Qt creates its temporary folders
    // below the same place.
    EXPECT_EQ(probe.path().toStdString().rfind(folder, 0), 0u);
}

TEST(PlatformFilesTest, MissingTempFolderFallsBackToTmp)
{
    const QByteArray saved = qgetenv("TMPDIR");
    // An unset variable and an empty one both read as an empty array, so this flag is needed to
    // restore the right state.
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    QTemporaryDir dir;
    qputenv("TMPDIR", (dir.path() + "/missing").toUtf8());
    const std::string folder = platform::temp_folder();
    // The environment belongs to the whole process, so it is restored before the checks and later
    // tests see the original value.
    if (had)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    EXPECT_EQ(folder, "/tmp");
    // An empty folder name is an error and does not stand for the temporary folder.
    EXPECT_TRUE(platform::create_temp_file("", "a", ".b").empty());
}
