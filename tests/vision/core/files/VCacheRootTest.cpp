// The cache root: where cache folders may lie, and what becomes of those
// that would lead elsewhere.
#include "vision/core/files/VCacheRoot.h"

#include "tests/vision/support/CacheRootTest.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

using VCacheRootTest = CacheRootTest;

// Checks that cache folders stay below one root folder. The fixture supplies a root that is
// already set, and each requested folder goes through VConfineCacheFolder, which returns either
// the folder itself, created and with a trailing slash, or the root with a report in the caller's
// name. The root is shared by the whole library, so a failed change must leave it as it was.
TEST_F(VCacheRootTest, FoldersUnderTheRootAreUsedAndOthersGiveTheRoot)
{
    EXPECT_EQ(VInqCacheRoot(), VString(root));
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // This link lies inside the root by its text but leads outside, so a check has to resolve
    // links and not just compare paths.
    ASSERT_TRUE(QFile::link(outside.path(), root + "link"));
    // Relative requests start at the root, so "c/../d" ends in root/d and is fine. "rootless"
    // shares its first letters with "root" but is its sibling; the comparison must end at a
    // separator.
    const struct {
        const char* what;
        QString asked;
        QString expected;
        bool reported;
    } cases[] = {
        {"empty", "", "", false},
        {"the root", root, root, false},
        {"absolute inside, new", root + "a/b", root + "a/b/", false},
        {"relative", "c", root + "c/", false},
        {"relative with dots inside", "c/../d", root + "d/", false},
        {"relative escaping", "../escaped", root, true},
        {"absolute escaping", path("root") + "/../etc", root, true},
        {"absolute outside", outside.path(), root, true},
        {"through a link out", root + "link/new", root, true},
        {"a prefix that is no parent", path("rootless"), root, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture reports;
        EXPECT_EQ(VConfineCacheFolder(VString(c.asked), "caller"), VString(c.expected));
        EXPECT_EQ(reports.texts().size(), c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_TRUE(reports.single().startsWith("caller -- the cache folder "));
        }
    }
    // An accepted folder is created on the way. A refused one must leave no trace, not even at the
    // far end of the link.
    EXPECT_TRUE(QDir(root + "a/b").exists());
    EXPECT_FALSE(QDir(dir.path() + "/etc").exists());
    EXPECT_FALSE(QDir(dir.path() + "/escaped").exists());
    EXPECT_FALSE(QDir(path("rootless")).exists());
    EXPECT_FALSE(QDir(outside.path() + "/new").exists());
}

TEST_F(VCacheRootTest, TheRootIsATemporaryFolderUntilSet)
{
    // No folder can be made below a plain file, which gives a failure that needs no special
    // permissions.
    put_bytes(path("file"), "x");
    ReportCapture reports;
    EXPECT_FALSE(VSetCacheRoot(VString(path("file") + "/under")));
    EXPECT_FALSE(reports.none());
    EXPECT_EQ(VInqCacheRoot(), VString(root));
    ASSERT_TRUE(VSetCacheRoot(VString()));
    const QString fallback = VInqCacheRoot().to_q_string();
    // The system's temporary path may itself be a link, so it is resolved before the comparison.
    EXPECT_TRUE(fallback.startsWith(QDir(QDir::tempPath()).canonicalPath() + "/"));
    EXPECT_TRUE(QDir(fallback).exists());
}

}  // namespace
