/*
 * Checks that a ZTempFile creates its file on construction under a name nobody else has, and that
 * the file outlives the holder unless told otherwise. The fixture redirects TMPDIR before each
 * test body, so the holders create their files in a folder that starts out empty, where file
 * counts and path comparisons are exact. The variable belongs to the whole process, which is why
 * it is put back afterwards.
 */
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZTempFile.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Points the system temporary folder at a folder of the test's own.
class ZTempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = qgetenv("TMPDIR");
        // Kept apart from the value because qgetenv gives an empty array both for an unset
        // variable and for one set to nothing; TearDown has to tell them apart. Both reads must
        // come before the qputenv below.
        had_value = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", dir.path().toUtf8());
    }
    void TearDown() override
    {
        if (had_value)
            qputenv("TMPDIR", saved);
        else
            qunsetenv("TMPDIR");
    }
    static QString native(const ZFilePath& path) { return path.to_native_qstring(); }

    // GoogleTest builds a new fixture for each test, so this folder is new each time and is
    // deleted with its contents after TearDown.
    QTemporaryDir dir;
    QByteArray saved;
    bool had_value = false;
};

} // namespace

TEST_F(ZTempFileTest, NameAndPlace)
{
    ZTempFile temp(ZWideString(u"tmp"));
    const ZFilePath& path = temp.inq_path();
    const std::string name = path.inq_name().to_utf8();
    // 27 is 3 for the prefix, 20 generated characters and 4 for ".tmp". The check is fatal because
    // substr(23) below throws on a name shorter than 23.
    ASSERT_EQ(name.size(), 27u);
    EXPECT_EQ(name.substr(0, 3), "tmp");
    EXPECT_EQ(name.substr(23), ".tmp");
    for (char c : name.substr(3, 20))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
    const QFileInfo info(native(path));
    EXPECT_EQ(info.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // The file exists at once and is empty: the name is taken.
    EXPECT_TRUE(info.isFile());
    EXPECT_EQ(info.size(), 0);
    EXPECT_EQ(inq_temp_folder(), ZFilePath::from_native_path(dir.path().toStdString(), true));

    // A second argument replaces the default ".tmp"; the extension is compared with its dot.
    ZTempFile tif(ZWideString(u"photo"), ZWideString(u".tif"));
    EXPECT_EQ(tif.inq_path().inq_extension(), ZWideString(u".tif"));
}

TEST_F(ZTempFileTest, HoldersMadeTogetherNeverShareAName)
{
    // Keeps all 500 holders alive to the end, so the names are in use at the same time.
    std::vector<std::unique_ptr<ZTempFile>> holders;
    std::set<std::string> names;
    for (int i = 0; i < 500; ++i) {
        holders.push_back(std::make_unique<ZTempFile>(ZWideString(u"same")));
        EXPECT_TRUE(names.insert(holders.back()->inq_path().to_native_path()).second);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 500);
}

TEST_F(ZTempFileTest, ExistingFilesAreNeverTakenOver)
{
    // Files already in the folder, with the same prefix and suffix.
    std::set<std::string> existing;
    for (int i = 0; i < 200; ++i) {
        ZTempFile t(ZWideString(u"p"));
        QFile f(native(t.inq_path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These 21 bytes give a takeover away: a truncated or rewritten file would fail the final
        // read. f is destroyed before t, which flushes the write, and t leaves the file behind
        // because it is unmarked.
        f.write("owned by someone else");
        existing.insert(t.inq_path().to_native_path());
    }
    for (int i = 0; i < 200; ++i) {
        ZTempFile t(ZWideString(u"p"));
        EXPECT_EQ(existing.count(t.inq_path().to_native_path()), 0u);
        // A size of 0 shows a newly made file, as the existing ones hold text.
        EXPECT_EQ(QFileInfo(native(t.inq_path())).size(), 0);
    }
    for (const std::string& path : existing) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("owned by someone else"));
    }
}

TEST_F(ZTempFileTest, FileStaysUnlessMarked)
{
    QString kept, removed, removed_now;
    {
        ZTempFile keep(ZWideString(u"k"));
        kept = native(keep.inq_path());
        ZTempFile drop(ZWideString(u"d"));
        EXPECT_FALSE(drop.is_delete_on_destroy());
        drop.set_delete_on_destroy(true);
        removed = native(drop.inq_path());
        ZTempFile now(ZWideString(u"n"));
        removed_now = native(now.inq_path());
        // Removes the file while its holder is still alive; the holder's destructor then runs with
        // the file already gone.
        EXPECT_TRUE(now.remove());
        EXPECT_FALSE(QFile::exists(removed_now));
    }
    // Checked only after the block closes, since the destructors decide what stays.
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(removed));
}

TEST_F(ZTempFileTest, NoFileWhereTheFolderIsNoFolder)
{
    // A temporary "folder" that is a plain file: no name is handed out.
    const QString plain = dir.path() + "/plain";
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("TMPDIR", plain.toUtf8());
    try {
        ZTempFile t(ZWideString(u"x"));
        FAIL() << "handed out " << t.inq_path().to_native_path();
    } catch (const ZWin32ErrorException& e) {
        // The code carried is the errno value, and the path below is the folder itself, not a file
        // name inside it.
        EXPECT_EQ(e.inq_code(), ENOTDIR);
        EXPECT_EQ(e.inq_path(), ZFilePath::from_native_path(plain.toStdString(), true));
    }
}
