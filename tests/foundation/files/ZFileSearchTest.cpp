/*
 * Runs wildcard searches in a temporary folder and checks which files are found, in which order,
 * and how a search is stepped to its end. The helpers make empty files, build a pattern path in
 * the same folder and drain a search into a list of names. Files must be made before the search
 * object, which keeps to what it found when it was built.
 */
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileSearch.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ZFileSearchTest : public ::testing::Test {
protected:
    void put(const char* name) const
    {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ZFilePath pattern(const char* name) const
    {
        return ZFilePath::from_native_path(dir.path().toStdString() + "/" + name);
    }
    // Uses the search up: it is at its end afterwards, so a second call would return an empty
    // list.
    static std::vector<std::string> names(ZFileSearch& search)
    {
        std::vector<std::string> out;
        while (!search.is_at_end())
            out.push_back(search.next().inq_name().to_utf8());
        return out;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ZFileSearchTest, MatchingFilesInNameOrder)
{
    put("b.preset");
    put("A.preset");
    put(".hidden.preset");
    put("x.txt");
    // The folder and the link both match the pattern by name, so their absence below shows that
    // they are left out because of their kind.
    QDir(dir.path()).mkdir("c.preset");
    ASSERT_TRUE(QFile::link(dir.path() + "/b.preset", dir.path() + "/link.preset"));
    ZFileSearch search(pattern("*.preset"));
    EXPECT_EQ(names(search), (std::vector<std::string>{".hidden.preset", "A.preset", "b.preset"}));
}

TEST_F(ZFileSearchTest, CurrentAdvanceAndNext)
{
    put("one.a");
    put("two.a");
    ZFileSearch search(pattern("*.a"));
    ASSERT_FALSE(search.is_at_end());
    const ZFilePath first = search.inq_current();
    EXPECT_EQ(first, pattern("one.a"));
    EXPECT_EQ(search.inq_current(), first); // asking does not move on
    // advance() steps first and returns the new current file, while next() returns the current
    // file and then steps. That is why both calls give two.a.
    EXPECT_EQ(search.advance(), pattern("two.a"));
    EXPECT_EQ(search.next(), pattern("two.a"));
    EXPECT_TRUE(search.is_at_end());
    EXPECT_TRUE(search.inq_current().is_empty());
    EXPECT_TRUE(search.advance().is_empty());
    EXPECT_TRUE(search.next().is_empty());
}

TEST_F(ZFileSearchTest, SnapshotAndSingleCharacterWildcard)
{
    put("a1.x");
    put("a22.x");
    ZFileSearch search(pattern("a?.x"));
    put("a3.x"); // made after the search: not seen
    std::vector<std::string> found;
    while (!search.is_at_end())
        found.push_back(search.next().inq_name().to_utf8());
    EXPECT_EQ(found, std::vector<std::string>{"a1.x"});
}

TEST_F(ZFileSearchTest, MissingFolderFindsNothing)
{
    ZFileSearch search(ZFilePath::from_native_path(dir.path().toStdString() + "/none/*.*"));
    EXPECT_TRUE(search.is_at_end());
}
