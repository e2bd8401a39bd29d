// File-name questions and file copies.
#include "vision/core/text/VFileNames.h"

#include "vision/core/text/VString.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

VString name_of(const QString& path)
{
    return VString(path);
}

// True only when the file opened and took every byte. Opening for writing empties an existing
// file, and the destructor closes it before the caller reads it back.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so the callers compare against texts that are not
// empty.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(VFileNames, TypeTestsLookAtTheLowerCasedLastExtensionOnly)
{
    // The last two rows have no extension: one name has no dot, and in the other the dot belongs
    // to the folder.
    struct Case {
        const char* name;
        bool image, jpeg, png, tiff, video, xml;
    } cases[] = {
        {"photo.JPG", true, true, false, false, false, false},
        {"photo.Jpeg", true, true, false, false, false, false},
        {"scan.tif", false, false, false, false, false, false},
        {"scan.TIFF", true, false, false, true, false, false},
        {"a.png", true, false, true, false, false, false},
        {"a.pgm", true, false, false, false, false, false},
        {"clip.MP4", false, false, false, false, true, false},
        {"model.Xml", false, false, false, false, false, true},
        {"png", false, false, false, false, false, false},
        {"/dir.jpg/file", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const VString name(c.name);
        EXPECT_EQ(VFileIsImage(name), c.image) << c.name;
        EXPECT_EQ(VFileIsJpeg(name), c.jpeg) << c.name;
        EXPECT_EQ(VFileIsPng(name), c.png) << c.name;
        EXPECT_EQ(VFileIsTiff(name), c.tiff) << c.name;
        EXPECT_EQ(VFileIsVideo(name), c.video) << c.name;
        EXPECT_EQ(VFileIsXml(name), c.xml) << c.name;
    }
}

TEST(VFileNames, PartsOfAName)
{
    EXPECT_EQ(VFileSuffix(VString("/data/archive.tar.gz")).to_q_string(), "gz");
    // The suffix starts after the last dot but the base name ends at the first, so the two don't
    // add up to the full name: "tar" is in neither.
    EXPECT_EQ(VFileBaseName(VString("/data/archive.tar.gz")).to_q_string(), "archive");
    EXPECT_EQ(VFileFileName(VString("/data/archive.tar.gz")).to_q_string(), "archive.tar.gz");
    EXPECT_TRUE(VFileSuffix(VString("/data/README")).inq_is_empty());

    QTemporaryDir folder;
    const QString file = folder.filePath("model.bin");
    ASSERT_TRUE(write_file(file, "m"));
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved first.
    const QString canonical = QDir(folder.path()).canonicalPath();
    EXPECT_EQ(VFileDirectory(name_of(file)).to_q_string(), canonical + "/");
    // A missing file gives a bare slash, not the folder it would be in.
    EXPECT_EQ(VFileDirectory(name_of(folder.filePath("missing.bin"))).to_q_string(), "/");
}

TEST(VFileNames, CopyRespectsOverwriteAndRemoveDeletes)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("source.txt"), target = folder.filePath("target.txt");
    ASSERT_TRUE(write_file(source, "new"));
    ASSERT_TRUE(write_file(target, "old"));
    EXPECT_FALSE(VFileCopy(name_of(source), name_of(target), false));
    // A refused copy must leave both files as they were.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(source), "new");
    EXPECT_TRUE(VFileCopy(name_of(source), name_of(target), true));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_TRUE(VFileCopy(name_of(source), name_of(folder.filePath("Ωcopy.txt")), false));
    EXPECT_TRUE(VFileExists(name_of(folder.filePath("Ωcopy.txt"))));
    // Permission to overwrite doesn't help when the source is missing.
    EXPECT_FALSE(VFileCopy(name_of(folder.filePath("none.txt")), name_of(folder.filePath("x.txt")), true));

    EXPECT_TRUE(VFileRemove(name_of(target)));
    EXPECT_FALSE(VFileExists(name_of(target)));
    // The second removal finds nothing to delete and has to say so.
    EXPECT_FALSE(VFileRemove(name_of(target)));
}
