// The cache root: its default folder, a root set by the program, and which
// requested cache folders are kept.
#include "vision/core/files/VCacheRoot.h"

#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

TEST(VCacheRootTest, RequestedFoldersOutsideTheRootGiveTheRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("inner/deeper"));
    ASSERT_TRUE(VSetCacheRoot(VString(dir.path())));
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/";
    EXPECT_EQ(VInqCacheRoot(), VString(root));

    const struct {
        QString requested;
        QString kept;
        bool reported;
    } cases[] = {
        {"", "", false},
        {root, root, false},
        {root + "inner/deeper/", root + "inner/deeper/", false},
        {root + "inner/prefix_", root + "inner/prefix_", false},
        {root + "not_yet_made/", root + "not_yet_made/", false},
        {root + "inner/../inner/", root + "inner/../inner/", false},
        {root + "../", root, true},
        {root + "inner/../../elsewhere/", root, true},
        {"/etc/", root, true},
        {"cache/", root, true},
        {root.left(root.size() - 1) + "-sibling/", root, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.toStdString());
        ReportCapture reports;
        EXPECT_EQ(VConfineCacheFolder(VString(c.requested), "Test"), VString(c.kept));
        EXPECT_EQ(!reports.none(), c.reported);
    }

    // A link inside the root that leads out of it is outside.
    ASSERT_TRUE(QFile::link("/etc", root + "out"));
    ReportCapture reports;
    EXPECT_EQ(VConfineCacheFolder(VString(root + "out/"), "Test"), VString(root));
    EXPECT_FALSE(VSetCacheRoot(VString(root + "missing")));
}

TEST(VCacheRootTest, TheDefaultRootLiesInTheTemporaryFolder)
{
    ASSERT_TRUE(VSetCacheRoot(VString()));
    const QString root = VInqCacheRoot().to_q_string();
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(root, QFileInfo(QDir::temp().filePath("orvenna-vision-cache")).canonicalFilePath() + "/");
}
