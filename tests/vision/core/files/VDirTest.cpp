// VDir and the path functions: listing order, patterns, tree walks and the
// directory-path normalisations, on a temporary folder.
#include "vision/core/files/VDir.h"

#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace TavikVisionLib;

namespace {

// Checks the folder listings and path functions on small trees that each test builds in its own
// temporary folder. touch and mkdir create the entries, the functions under test list them, and
// this helper turns the results into QStrings for comparison with an exact, ordered list. Listing
// order is part of what is checked, as is whether a path comes back as it was given or resolved.
std::vector<QString> texts(const std::vector<VString>& values)
{
    std::vector<QString> result;
    for (const VString& v : values)
        result.push_back(v.to_q_string());
    return result;
}

class VDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // The path is resolved because the temporary folder may be reached through a link; otherwise
    // the expected texts would differ from canonical results.
    QString root() const { return QDir(temp.path()).canonicalPath(); }
    // The parent folder must exist already, so mkdir comes first. An ASSERT in a helper leaves
    // only the helper, and the test itself runs on.
    void touch(const QString& relative)
    {
        QFile f(root() + "/" + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void mkdir(const QString& relative) { ASSERT_TRUE(QDir(root()).mkpath(relative)); }
    QTemporaryDir temp;
};

TEST(VDirPathTest, TrailingSeparatorCases)
{
    // A backslash at the end counts as a separator too, so "a\\" gets no slash added.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "/"}, {"a\\", "a\\"}, {"a/", "a/"}, {"a", "a/"}};
    for (const auto& c : cases)
        EXPECT_EQ(add_trailing_separator(c.in).to_q_string(), QString(c.out)) << c.in;
}

TEST(VDirPathTest, EmptyAndMissingPaths)
{
    EXPECT_FALSE(dir_exists(""));
    EXPECT_FALSE(VDir("").exists());
    // A missing folder comes out as "/", which is a real folder. Callers need to test existence
    // separately and not rely on this result.
    EXPECT_EQ(canonical_dir_path("/no/such/folder/here").to_q_string(), QString("/"));
    EXPECT_TRUE(parent_dir_name("").inq_is_empty());
    EXPECT_TRUE(list_files("/no/such/folder/here").empty());
    EXPECT_TRUE(list_all_sub_directories("/no/such/folder/here").empty());
    VDir missing("/no/such/folder/here");
    EXPECT_EQ(missing.read_entries("*", 3), 0);
}

TEST_F(VDirTest, PatternMatchesIgnoringCaseAndSortsByName)
{
    touch("B.xml");
    touch("a.XML");
    touch("c.txt");
    // A folder whose name fits the file pattern shows that the kind of entry is checked as well as
    // the name.
    mkdir("z.xml");
    VDir dir(root());
    // Sorting ignores case: by character codes "B.xml" would come before "a.XML".
    ASSERT_EQ(dir.read_entries("*.xml", VDirFiles), 2);
    EXPECT_EQ(dir.inq_name(0).to_q_string(), QString("a.XML"));
    EXPECT_EQ(dir.inq_name(1).to_q_string(), QString("B.xml"));
    // Each read replaces the entries of the one before, so index 0 now names the folder.
    EXPECT_EQ(dir.read_entries("*.xml", VDirDirectories), 1);
    EXPECT_EQ(dir.inq_name(0).to_q_string(), QString("z.xml"));
    // Three files and one folder; "." and ".." are not counted.
    EXPECT_EQ(dir.read_entries("*", VDirFilesAndDirectories), 4);
    EXPECT_EQ(dir.read_entries("*", 0), 0);
}

TEST_F(VDirTest, SymbolicLinksAreNeverListed)
{
    touch("real.txt");
    mkdir("sub");
    // One link to a file and one to a folder, both with valid targets, so they are left out for
    // being links and not for being broken.
    ASSERT_TRUE(QFile::link(root() + "/real.txt", root() + "/link.txt"));
    ASSERT_TRUE(QFile::link(root() + "/sub", root() + "/sublink"));
    EXPECT_EQ(texts(list_files(root())), std::vector<QString>{"real.txt"});
    EXPECT_EQ(texts(list_sub_directories(root())), std::vector<QString>{root() + "/sub"});
}

TEST_F(VDirTest, InvalidIndexReportsAndGivesEmptyText)
{
    touch("one.txt");
    VDir dir(root());
    ASSERT_EQ(dir.read_entries("*", VDirFiles), 1);
    // With one entry, -1 and 1 are the nearest indices on either side of the valid one.
    for (int index : {-1, 1}) {
        ReportCapture capture;
        EXPECT_TRUE(dir.inq_name(index).inq_is_empty());
        EXPECT_EQ(capture.single(), QString("VDir::inq_name - invalid file index requested"));
    }
    EXPECT_EQ(dir.inq_name(0).to_q_string(), QString("one.txt"));
}

TEST_F(VDirTest, SubDirectoriesKeepThePathAsGiven)
{
    mkdir("d/y");
    mkdir("d/x");
    const QString d = root() + "/d";
    EXPECT_EQ(texts(list_sub_directories(d)), (std::vector<QString>{d + "/x", d + "/y"}));
    // Names are joined to the given path with a slash, without a look at its end, so a trailing
    // slash is doubled. Code that compares such paths as text has to pass them in one form.
    EXPECT_EQ(texts(list_sub_directories(d + "/")), (std::vector<QString>{d + "//x", d + "//y"}));
    EXPECT_EQ(list_files(d + "//x").size(), 0u);
    // The empty listing above would also fit a missing folder; this shows that the doubled slash
    // still leads to the real one.
    EXPECT_TRUE(dir_exists(d + "//x"));
}

TEST_F(VDirTest, TreeWalksAreBreadthFirstWithTheTopFolderLast)
{
    mkdir("d/s/t");
    mkdir("d/u");
    touch("d/f.txt");
    touch("d/s/g.txt");
    touch("d/s/t/h.txt");
    touch("d/u/k.txt");
    touch("d/u/skip.bin");
    const QString d = root() + "/d";
    // Both folders of the first level come before s/t, although s/t lies below the first of them.
    EXPECT_EQ(texts(list_all_sub_directories(d)), (std::vector<QString>{d + "/s", d + "/u", d + "/s/t"}));
    // Files follow the same folder order, with the starting folder at the end: s, u, s/t, then d.
    // Only names are returned, so equal names from different folders cannot be told apart; the
    // path form below keeps them distinct.
    EXPECT_EQ(texts(list_files_recursive(d, "*.txt")),
              (std::vector<QString>{"g.txt", "k.txt", "h.txt", "f.txt"}));
    EXPECT_EQ(texts(list_file_paths_recursive(d, "*.txt")),
              (std::vector<QString>{d + "/s/g.txt", d + "/u/k.txt", d + "/s/t/h.txt", d + "/f.txt"}));
    // Here the dots are resolved, unlike in list_sub_directories, which keeps the path it was
    // given.
    EXPECT_EQ(texts(list_file_paths(d + "/u/../u")), (std::vector<QString>{d + "/u/k.txt", d + "/u/skip.bin"}));
    EXPECT_EQ(texts(list_files(d + "/u", "*.bin")), std::vector<QString>{"skip.bin"});
}

TEST_F(VDirTest, CanonicalPathsParentsAndContainment)
{
    mkdir("p/q");
    touch("p/q/file.txt");
    const QString p = root() + "/p";
    EXPECT_EQ(canonical_dir_path(p + "/q/../q/.").to_q_string(), p + "/q/");
    // The result is the bare name of the enclosing folder, not its path, and the last part is
    // dropped whether it is a file or a folder.
    EXPECT_EQ(parent_dir_name(p + "/q/file.txt").to_q_string(), QString("q"));
    EXPECT_EQ(parent_dir_name(p + "/q").to_q_string(), QString("p"));
    // A folder counts as lying within itself.
    EXPECT_TRUE(is_within_dir(p, p));
    EXPECT_TRUE(is_within_dir(p, p + "/q/file.txt"));
    EXPECT_FALSE(is_within_dir(p + "/q", p));
}

TEST_F(VDirTest, ContainmentNeedsTheFolderToLeadThePath)
{
    // "<root>/a/p" holds the text "/p/" of "<root>/p" but lies elsewhere;
    // a missing folder holds nothing.
    mkdir("p");
    mkdir("a/p");
    EXPECT_FALSE(is_within_dir(root() + "/p", root() + "/a/p"));
    EXPECT_FALSE(is_within_dir(root() + "/missing", root() + "/p"));
    // Missing folders both canonicalise to "/", so comparing canonical forms alone would find one
    // inside the other.
    EXPECT_FALSE(is_within_dir(root() + "/missing", root() + "/also-missing"));
}

TEST_F(VDirTest, MakeDirPathCreatesParents)
{
    const QString deep = root() + "/m/n/o";
    EXPECT_TRUE(make_dir_path(deep));
    EXPECT_TRUE(dir_exists(deep));
    // A folder that exists already is a success, so callers need not test for it first.
    EXPECT_TRUE(make_dir_path(deep));
    // A plain file in the middle of the path cannot become a folder, and the call must say so.
    touch("plain");
    EXPECT_FALSE(make_dir_path(root() + "/plain/sub"));
    EXPECT_FALSE(current_dir_path().inq_is_empty());
}

}  // namespace
