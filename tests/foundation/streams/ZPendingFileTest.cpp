// The write-beside file: written through the descriptor it was created
// with, put in place by one rename, and never following what someone plants
// under its name; and file names of every length and character the file
// system takes.
#include "foundation/streams/ZPendingFile.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

ZFilePath path_of(const QString& native)
{
    return ZFilePath::from_native_path(native.toStdString());
}

void write_through(ZPendingFile& pending, const char* text)
{
    ZWFile file;
    file.open(pending);
    file.write(text, int(std::char_traits<char>::length(text)));
    file.close(true);
}

// Names the system takes that once could not be saved or opened: a
// backslash (a separator elsewhere, a character here), names of 230-255
// bytes, and a long name of two-byte letters whose cut must fall between
// letters.
std::vector<QString> awkward_names()
{
    return {
        QStringLiteral("we\\ird.jpg"),
        QStringLiteral("..\\..\\x.tif"),
        QString(226, QChar('a')) + ".tif",
        QString(246, QChar('b')) + ".tif",
        QString(251, QChar('c')) + ".tif",
        QString(125, QChar(0x00E9)) + ".tif",  // 250 UTF-8 bytes + 4
    };
}

class ZPendingFileTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ZPendingFileTest, CommitReplacesTheTargetAndKeepsItsPermissions)
{
    const QString target = file("picture.tif");
    ASSERT_TRUE(write_all(target, "old"));
    ASSERT_EQ(::chmod(target.toUtf8().constData(), 0640), 0);
    {
        ZPendingFile pending;
        ASSERT_TRUE(pending.create(path_of(target)));
        struct stat info;
        ASSERT_EQ(::stat(pending.inq_native_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the new file starts private";
        write_through(pending, "new");
        EXPECT_EQ(read_all(target), QByteArray("old")) << "the target is untouched until commit";
        ASSERT_TRUE(pending.commit());
    }
    EXPECT_EQ(read_all(target), QByteArray("new"));
    struct stat info;
    ASSERT_EQ(::stat(target.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), QStringList{"picture.tif"});

    // A new file gets the usual rights.
    const QString fresh = file("fresh.tif");
    ZPendingFile pending;
    ASSERT_TRUE(pending.create(path_of(fresh)));
    write_through(pending, "x");
    ASSERT_TRUE(pending.commit());
    ASSERT_EQ(::stat(fresh.toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ZPendingFileTest, UncommittedFileGoesAndTheTargetStays)
{
    const QString target = file("net.orv");
    ASSERT_TRUE(write_all(target, "good"));
    {
        ZPendingFile pending;
        ASSERT_TRUE(pending.create(path_of(target)));
        write_through(pending, "half");
    }
    EXPECT_EQ(read_all(target), QByteArray("good"));
    EXPECT_EQ(entries(), QStringList{"net.orv"});
}

TEST_F(ZPendingFileTest, LinkPlantedUnderTheNameIsNeverWrittenNorPutInPlace)
{
    const QString target = file("photo.jpg");
    const QString victim = file("victim.txt");
    ASSERT_TRUE(write_all(target, "photo"));
    ASSERT_TRUE(write_all(victim, "precious"));

    ZPendingFile pending;
    ASSERT_TRUE(pending.create(path_of(target)));
    // Someone swaps the new file for a link to another file.
    const std::string name = pending.inq_native_path();
    ASSERT_EQ(std::remove(name.c_str()), 0);
    ASSERT_EQ(::symlink(victim.toUtf8().constData(), name.c_str()), 0);

    write_through(pending, "overwritten");
    std::FILE* stream = pending.open_stdio();
    ASSERT_NE(stream, nullptr);
    std::fputs("overwritten too", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_FALSE(pending.commit());

    EXPECT_EQ(read_all(victim), QByteArray("precious"));
    EXPECT_EQ(read_all(target), QByteArray("photo"));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    // The planted link is not ours to delete.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(name)).isSymLink());
}

TEST_F(ZPendingFileTest, StreamsGoThroughTheOpenFile)
{
    ZPendingFile pending;
    ASSERT_TRUE(pending.create(path_of(file("a.bin"))));
    write_through(pending, "a longer first text");
    // Writing again starts an empty file, and reading sees what is there.
    write_through(pending, "second");
    ZRFile reader;
    reader.open(pending);
    ZData data;
    reader.read_all(data);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.inq_data()), int(data.inq_size())),
              QByteArray("second"));
    ASSERT_TRUE(pending.commit());
    EXPECT_EQ(read_all(file("a.bin")), QByteArray("second"));
    EXPECT_FALSE(pending.is_pending());
    EXPECT_FALSE(pending.commit());
}

TEST_F(ZPendingFileTest, EveryNameTheFileSystemTakesSaves)
{
    for (const QString& name : awkward_names()) {
        SCOPED_TRACE(name.toStdString());
        const QString target = file(name);
        ASSERT_LE(name.toUtf8().size(), 255);
        {
            ZPendingFile pending;
            ASSERT_TRUE(pending.create(path_of(target))) << std::strerror(errno);
            EXPECT_LE(QFileInfo(QString::fromStdString(pending.inq_native_path())).fileName().toUtf8().size(), 255);
            EXPECT_TRUE(QString::fromStdString(pending.inq_native_path()).startsWith(dir.path() + "/."));
            write_through(pending, "saved");
            ASSERT_TRUE(pending.commit()) << std::strerror(errno);
        }
        EXPECT_EQ(read_all(target), QByteArray("saved"));
        // Through the file streams by name, too.
        const ZFilePath path = path_of(target);
        ZData data;
        data.resize(3);
        std::memcpy(data.inq_data(), "abc", 3);
        write_data_to_file(path, data);
        ZData back;
        read_file_into_data(path, back);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back.inq_data()), int(back.inq_size())),
                  QByteArray("abc"));
        EXPECT_EQ(entries(), QStringList{name});
        ASSERT_TRUE(QFile::remove(target));
    }
}
