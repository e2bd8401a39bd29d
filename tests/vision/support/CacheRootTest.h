#pragma once
// A test whose cache root is a folder "root" in its own temporary folder;
// the default root comes back afterwards.
#include "vision/core/files/VCacheRoot.h"
#include "vision/core/text/VString.h"

#include "tests/vision/support/FileBytes.h"

#include <QDir>

class CacheRootTest : public FileBytesTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("root")));
        ASSERT_TRUE(TavikVisionLib::VSetCacheRoot(TavikVisionLib::VString(path("root"))));
        root = QDir(path("root")).canonicalPath() + "/";
    }
    void TearDown() override { TavikVisionLib::VSetCacheRoot(TavikVisionLib::VString()); }

    QString root;  // canonical, ending in "/"
};
