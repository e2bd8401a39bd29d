/*
 * Exercises the file operations against real files in a temporary folder: queries, deleting,
 * renaming, copying, comparing and whole directory trees. Test files are set up and inspected
 * through Qt and the platform layer, so a result is not judged by the functions under test alone.
 * Some operations are called both as free functions and as methods of the path. Much of the
 * checking concerns what must survive: targets of links, existing files at a destination, and
 * neighbours of a deleted folder.
 */
#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "platform/PlatformFiles.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// folder, which QTemporaryDir removes at the end.
class ZFileUtilsTest : public ::testing::Test {
protected:
    std::string native(const char* relative) const
    {
        return dir.path().toStdString() + "/" + relative;
    }
    ZFilePath file(const char* relative) const
    {
        return ZFilePath::from_native_path(native(relative));
    }
    // Puts the last component into the directory part, where file() leaves it as the name. Several
    // tests depend on that difference.
    ZFilePath folder(const char* relative) const
    {
        return ZFilePath::from_native_path(native(relative), true);
    }
    // Makes the parent folders as needed and replaces an earlier file of that name. The file is
    // closed on return, so its bytes can be read at once.
    void put(const char* relative, const QByteArray& bytes) const
    {
        const QString path = QString::fromStdString(native(relative));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray contents(const char* relative) const
    {
        QFile f(QString::fromStdString(native(relative)));
        // The marker keeps a file that cannot be opened apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool exists(const char* relative) const
    {
        return QFileInfo::exists(QString::fromStdString(native(relative)));
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ZFileUtilsTest, Queries)
{
    put("f.txt", "12345");
    QDir().mkpath(QString::fromStdString(native("sub")));

    EXPECT_TRUE(file_exists(file("f.txt")));
    EXPECT_TRUE(file("f.txt").exists());
    EXPECT_TRUE(file_exists(folder("sub")));
    EXPECT_FALSE(file_exists(file("missing")));
    EXPECT_TRUE(is_regular_file(file("f.txt")));
    EXPECT_TRUE(file("f.txt").is_regular_file());
    EXPECT_FALSE(is_regular_file(folder("sub")));
    EXPECT_TRUE(is_directory(folder("sub")));
    EXPECT_TRUE(folder("sub").is_directory());
    EXPECT_TRUE(is_directory(file("sub"))); // a name naming a folder
    EXPECT_TRUE(is_existing_directory(folder("sub")));
    EXPECT_FALSE(is_existing_directory(file("f.txt")));
    EXPECT_EQ(file_size(file("f.txt")), 5);
    EXPECT_TRUE(is_readable_file(file("f.txt")));
    EXPECT_TRUE(file("f.txt").is_readable());
    EXPECT_TRUE(is_read_write_file(file("f.txt")));
    EXPECT_TRUE(file("f.txt").is_read_write());
    ASSERT_TRUE(platform::set_read_only(native("f.txt")));
    // Permission bits do not hold back root, for whom the file stays writable; the check is
    // skipped then.
    if (!QFileInfo(QString::fromStdString(native("f.txt"))).isWritable()) { // not as root
        EXPECT_FALSE(is_read_write_file(file("f.txt")));
    }
    make_file_writable(file("f.txt"));
    EXPECT_TRUE(is_read_write_file(file("f.txt")));
    // Looks at the flag itself, since the check before it would pass for root even if the flag
    // were still set.
    EXPECT_FALSE(platform::is_read_only(native("f.txt")));
}

TEST_F(ZFileUtilsTest, DeleteFileTakesReadOnlyFiles)
{
    put("ro.txt", "x");
    ASSERT_TRUE(platform::set_read_only(native("ro.txt")));
    EXPECT_TRUE(delete_file(file("ro.txt")));
    EXPECT_FALSE(exists("ro.txt"));
    EXPECT_FALSE(delete_file(file("ro.txt")));
    put("m.txt", "y");
    EXPECT_TRUE(file("m.txt").delete_file());
    EXPECT_FALSE(exists("m.txt"));
}

TEST_F(ZFileUtilsTest, DeletingALinkLeavesItsTargetAlone)
{
    put("target.txt", "t");
    // The target is read-only so that clearing the flag through the link, on the way to deleting
    // it, would be noticed below.
    ASSERT_TRUE(platform::set_read_only(native("target.txt")));
    ASSERT_TRUE(QFile::link(QString::fromStdString(native("target.txt")),
                            QString::fromStdString(native("link.txt"))));
    EXPECT_TRUE(delete_file(file("link.txt")));
    EXPECT_TRUE(exists("target.txt"));
    EXPECT_TRUE(platform::is_read_only(native("target.txt")));
}

TEST_F(ZFileUtilsTest, MakeDirectoryPath)
{
    EXPECT_TRUE(make_directory_path(folder("a/b/c")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(native("a/b/c"))).isDir());
    // Only the folder part counts: the file name is not created.
    EXPECT_TRUE(make_directory_path(file("d/e/name.txt")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(native("d/e"))).isDir());
    EXPECT_FALSE(exists("d/e/name.txt"));
    // A plain file standing where the folder should be gives way.
    put("plain", "in the way");
    EXPECT_TRUE(folder("plain").make_directory_path());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(native("plain"))).isDir());
    // An empty path names no folder to create and counts as failure.
    EXPECT_FALSE(make_directory_path(ZFilePath()));
}

TEST_F(ZFileUtilsTest, RemoveDirectoryOnlyWhenEmpty)
{
    // The file inside must block the removal and still be there afterwards.
    put("full/x.txt", "x");
    QDir().mkpath(QString::fromStdString(native("empty")));
    EXPECT_FALSE(remove_directory(folder("full")));
    EXPECT_TRUE(exists("full/x.txt"));
    EXPECT_TRUE(remove_directory(folder("empty")));
    EXPECT_FALSE(exists("empty"));
}

TEST_F(ZFileUtilsTest, RenameFile)
{
    put("a.txt", "A");
    put("b.txt", "B");
    EXPECT_FALSE(rename_file(file("a.txt"), file("b.txt"))); // never overwrites
    EXPECT_TRUE(rename_file(file("a.txt"), file("c.txt")));
    EXPECT_EQ(contents("c.txt"), QByteArray("A"));

    // The method also updates the object: after a successful rename it holds the new path, after a
    // refused one it keeps the old.
    ZFilePath moving = file("c.txt");
    EXPECT_TRUE(moving.rename(file("d.txt")));
    EXPECT_EQ(moving, file("d.txt"));
    EXPECT_FALSE(moving.rename(file("b.txt")));
    EXPECT_EQ(moving, file("d.txt"));
}

TEST_F(ZFileUtilsTest, RenameToReplacesOrThrows)
{
    put("new.txt", "new");
    put("old.txt", "old");
    ZFilePath source = file("new.txt");
    try {
        source.rename_to(file("old.txt"), false);
        // FAIL() ends the test here, so the steps below run only if the exception was thrown.
        FAIL() << "renamed over an existing file";
    } catch (const ZFileException& e) {
        EXPECT_EQ(e.inq_code(), 5);
        // The exception carries the path of the source, not of the file that stood in the way.
        EXPECT_EQ(e.inq_path(), file("new.txt"));
    }
    EXPECT_EQ(contents("old.txt"), QByteArray("old"));

    // With replacing allowed, even a read-only target gives way.
    ASSERT_TRUE(platform::set_read_only(native("old.txt")));
    source.rename_to(file("old.txt"), true);
    EXPECT_EQ(source, file("old.txt"));
    EXPECT_EQ(contents("old.txt"), QByteArray("new"));
    EXPECT_FALSE(exists("new.txt"));

    // Replacing was allowed, so the missing source alone must cause the exception, and before the
    // target is lost.
    ZFilePath missing = file("missing.txt");
    EXPECT_THROW(missing.rename_to(file("old.txt"), true), ZFileException);
    // A failed replacing rename leaves the target in place.
    EXPECT_EQ(contents("old.txt"), QByteArray("new"));
    // Allowing replacement does not require a target to exist. The source is old.txt by now,
    // because the successful rename moved the object along.
    EXPECT_NO_THROW(source.rename_to(file("fresh.txt"), true));
    EXPECT_EQ(contents("fresh.txt"), QByteArray("new"));
}

TEST_F(ZFileUtilsTest, CopyFileNeverOverwrites)
{
    put("src.txt", "source");
    put("dst.txt", "destination");
    EXPECT_FALSE(file("src.txt").copy_file(file("dst.txt")));
    EXPECT_EQ(contents("dst.txt"), QByteArray("destination"));
    EXPECT_TRUE(file("src.txt").copy_file(file("copy.txt")));
    EXPECT_EQ(contents("copy.txt"), QByteArray("source"));
}

TEST_F(ZFileUtilsTest, FilesIdentical)
{
    // The sizes probe a comparison that reads in blocks. The pattern repeats every 251 bytes,
    // which does not divide 65536, so blocks of a power-of-two size do not all look alike.
    QByteArray block(65536, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i % 251);
    put("a", block);
    put("b", block);
    // One byte more than "a" and equal up to there, so only the length tells them apart. It is
    // compared in both directions, as either file may end first.
    put("longer", block + "x");
    QByteArray changed = block + block;
    // Has to be written before the flip below, which works on the same buffer.
    put("two", changed);
    // Byte 70000 lies 4464 bytes into the second 65536-byte block, so comparing just the first
    // block would miss it. The flip turns its value 197 into 196.
    changed[70000] = char(changed[70000] ^ 1);
    put("two_changed", changed);
    put("empty1", "");
    put("empty2", "");

    EXPECT_TRUE(file("a").files_identical(file("b")));
    EXPECT_FALSE(file("a").files_identical(file("longer")));
    EXPECT_FALSE(file("longer").files_identical(file("a")));
    EXPECT_FALSE(file("two").files_identical(file("two_changed")));
    EXPECT_TRUE(file("two").files_identical(file("two")));
    EXPECT_TRUE(file("empty1").files_identical(file("empty2")));
    EXPECT_FALSE(file("a").files_identical(file("missing")));
    // Two empty files are equal, but a file that is not there equals nothing, not even itself.
    EXPECT_FALSE(file("missing").files_identical(file("missing")));
}

TEST_F(ZFileUtilsTest, DeleteDirectoryTree)
{
    // A tree that is already gone counts as deleted.
    EXPECT_TRUE(delete_directory_tree(folder("missing")));

    put("tree/top.txt", "1");
    put("tree/.hidden", "2");
    put("tree/inner/deeper/ro.txt", "3");
    // A read-only file deep inside must not stop the deletion halfway.
    ASSERT_TRUE(platform::set_read_only(native("tree/inner/deeper/ro.txt")));
    put("outside/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(QString::fromStdString(native("outside")),
                            QString::fromStdString(native("tree/inner/link"))));
    EXPECT_TRUE(delete_directory_tree(folder("tree")));
    EXPECT_FALSE(exists("tree"));
    // The link went; what it pointed at did not.
    EXPECT_EQ(contents("outside/keep.txt"), QByteArray("keep"));
}

TEST_F(ZFileUtilsTest, DeleteDirectoryTreeNamedByAFileName)
{
    put("parent/sibling.txt", "stays");
    put("parent/child/x.txt", "goes");
    // The path has "parent/" as its directory and "child" as its name. Working on the directory
    // part alone would delete the parent and the sibling with it.
    EXPECT_TRUE(delete_directory_tree(file("parent/child")));
    EXPECT_FALSE(exists("parent/child"));
    EXPECT_EQ(contents("parent/sibling.txt"), QByteArray("stays"));
}

TEST_F(ZFileUtilsTest, DeleteDirectoryTreeThroughALinkRemovesOnlyTheLink)
{
    put("real/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(QString::fromStdString(native("real")),
                            QString::fromStdString(native("alias"))));
    // The link has to be recognised before the walk enters it, or real/keep.txt would be deleted
    // through the alias.
    EXPECT_TRUE(delete_directory_tree(folder("alias")));
    // Asks about the link itself, because exists() follows a link and judges its target.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(native("alias"))).isSymLink());
    EXPECT_EQ(contents("real/keep.txt"), QByteArray("keep"));
}

TEST_F(ZFileUtilsTest, CopyDirectoryTree)
{
    put("src/a.txt", "a");
    put("src/sub/b.txt", "b");
    put("src/sub/src/c.txt", "c"); // a folder that repeats the source's name
    // Empty folders belong to the tree as well, though no file would cause them to be made.
    QDir().mkpath(QString::fromStdString(native("src/empty")));
    // Stands in the way of src/a.txt: it must be kept, and the rest must still be copied around
    // it.
    put("dst/a.txt", "existing");

    copy_directory_tree(folder("src"), folder("dst"));
    EXPECT_EQ(contents("dst/a.txt"), QByteArray("existing"));
    EXPECT_EQ(contents("dst/sub/b.txt"), QByteArray("b"));
    EXPECT_EQ(contents("dst/sub/src/c.txt"), QByteArray("c"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(native("dst/empty"))).isDir());
    EXPECT_EQ(contents("src/a.txt"), QByteArray("a"));

    // Neither "new" nor "deep" exists yet; the copy makes both.
    copy_directory_tree(folder("src"), folder("new/deep"));
    EXPECT_EQ(contents("new/deep/sub/b.txt"), QByteArray("b"));
}

TEST_F(ZFileUtilsTest, CopyDirectoryTreeIntoItself)
{
    put("s/a.txt", "a");
    // The target lies inside the source, so a walk that also took in the folders it had just made
    // would go on nesting. The check two levels further down sets the bound.
    copy_directory_tree(folder("s"), folder("s/copy"));
    EXPECT_EQ(contents("s/copy/a.txt"), QByteArray("a"));
    EXPECT_FALSE(exists("s/copy/copy/copy"));
}
