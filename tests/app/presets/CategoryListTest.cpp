/*
 * Checks how CategoryList reads a preset category file, answers questions about it and writes
 * additions back. A test puts raw bytes into one file of a temporary folder, makes a list on that
 * path, and compares the list's answers or the bytes on disk. The list writes when it is
 * destroyed, so a test that looks at the rewritten file keeps the list in an inner block and reads
 * after that block has closed.
 */
#include "app/presets/CategoryList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <memory>

namespace {

// Under a locale whose encoding is not UTF-8: the file is UTF-8 all the same.
class CategoryListTest : public testing::Test {
protected:
    void SetUp() override { QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1")); }
    void TearDown() override { QTextCodec::setCodecForLocale(locale); }

    // Saved while the fixture is constructed, before SetUp replaces it. The locale codec is one
    // setting for the whole process, so later tests would run under ISO-8859-1 if it were not put
    // back.
    QTextCodec* const locale = QTextCodec::codecForLocale();
    QString file() const { return folder.filePath(QStringLiteral("categories.txt")); }
    // WriteOnly truncates, so a second call replaces the content; the file is closed when the
    // function returns. A failed ASSERT leaves only this helper, not the calling test.
    void write(const QByteArray& bytes)
    {
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // A missing file gives an empty array, equal to that of an empty file.
    QByteArray contents() const
    {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QTemporaryDir folder;
};

// What a file's lines give: the categories listed, and the presets of one
// category among "a", "b", "c".
TEST_F(CategoryListTest, ReadsTheFileAsItsLinesSay)
{
    struct Case {
        const char* what;
        QByteArray file;
        QStringList categories;
        QString category;
        QStringList members;
    };
    const QString all = CategoryList::all_text();
    const Case cases[] = {
        {"no file", QByteArray(), {all}, QStringLiteral("x"), {}},
        {"a space after a comma is kept", "a:x, x\nb:x\n", {all, " x", "x"}, QStringLiteral(" x"), {"a"}},
        {"two colons and empty lines are ignored", "a:x:y\n\nb:y\n", {all, "y"}, QStringLiteral("y"), {"b"}},
        {"a line ending at its colon files under the empty category", "a:\nb:B\n", {all, "", "B"}, QString(),
         {"a"}},
        {"the later line of a preset counts", "a:x\nc:z\na:y\n", {all, "x", "y", "z"}, QStringLiteral("x"), {}},
        {"capitals sort first", "a:apple\nb:Zebra\n", {all, "Zebra", "apple"}, QStringLiteral("Zebra"), {"b"}},
        {"line ends of either kind", "a:x\r\nb:x\r\n", {all, "x"}, QStringLiteral("x"), {"a", "b"}},
        {"UTF-8 whatever the locale", "a:B\xC3\xA4ume\n", {all, QString::fromUtf8("B\xC3\xA4ume")},
         QString::fromUtf8("B\xC3\xA4ume"), {"a"}},
        {"text that is not UTF-8 ends the reading", "a:x\nb:\xFF\xFEy\nc:x\n", {all, "x"}, QStringLiteral("x"),
         {"a"}},
    };
    for (const Case& c : cases) {
        QFile::remove(file());
        // A null array stands for no file; a non-null one is written even when empty.
        if (!c.file.isNull())
            write(c.file);
        CategoryList list(file());
        EXPECT_EQ(list.inq_categories(), c.categories) << c.what;
        // "All" is in each expected list, so there are categories only from size 2 on.
        EXPECT_EQ(list.inq_has_categories(), c.categories.size() > 1) << c.what;
        EXPECT_EQ(list.filter_list({"a", "b", "c"}, c.category), c.members) << c.what;
        EXPECT_EQ(list.filter_list({"a", "b", "c", "a"}, all), (QStringList{"a", "b", "c", "a"})) << c.what;
        EXPECT_TRUE(list.inq_in_category(QStringLiteral("nobody"), all)) << c.what;
    }
}

TEST_F(CategoryListTest, AnAddedCategoryIsSortedInAndWrittenBackOnDeletion)
{
    write("Dusk:Warm,Sky\nold:gone\n");
    {
        CategoryList list(file());
        list.add_category(QStringLiteral("Mine"), QStringLiteral("User Presets"));
        list.add_category(QString::fromUtf8("B\xC3\xA4r"), QStringLiteral("Sky"));
        EXPECT_EQ(list.inq_categories(),
                  (QStringList{CategoryList::all_text(), "Sky", "User Presets", "Warm", "gone"}));
        EXPECT_TRUE(list.inq_in_category(QStringLiteral("Mine"), QStringLiteral("User Presets")));
        // Nothing is written while the list lives.
        EXPECT_EQ(contents(), QByteArray("Dusk:Warm,Sky\nold:gone\n"));
    }
    // Four lines, each ended by a line feed, split into five parts, the last one empty.
    const QList<QByteArray> lines = contents().split('\n');
    ASSERT_EQ(lines.size(), 5);
    // In order of names by UTF-16 code units: "B\u00e4r" before "Dusk".
    EXPECT_EQ(lines[0], QByteArray("B\xC3\xA4r:Sky"));
    // The order of categories within a line is left open.
    EXPECT_TRUE(lines[1] == "Dusk:Warm,Sky" || lines[1] == "Dusk:Sky,Warm") << lines[1].constData();
    EXPECT_EQ(lines[2], "Mine:User Presets");
    EXPECT_EQ(lines[3], "old:gone");
    // Nothing left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"categories.txt"});
}

TEST_F(CategoryListTest, FilesThatAreNotRewritten)
{
    // Only ignored lines: the list holds "All" alone and the file stays.
    write("just words\n");
    {
        CategoryList list(file());
        EXPECT_FALSE(list.inq_has_categories());
    }
    EXPECT_EQ(contents(), QByteArray("just words\n"));
    // Read only up to a bound: additions are not written over what was
    // not read.
    QByteArray big;
    for (int i = 0; i < CategoryList::max_lines + 5; ++i)
        big += "p" + QByteArray::number(i) + ":x\n";
    write(big);
    {
        CategoryList list(file());
        EXPECT_FALSE(list.is_read_whole());
        EXPECT_TRUE(list.inq_in_category(QStringLiteral("p0"), QStringLiteral("x")));
        EXPECT_FALSE(list.inq_in_category(QStringLiteral("p10003"), QStringLiteral("x")));
        list.add_category(QStringLiteral("Mine"), QStringLiteral("User Presets"));
    }
    EXPECT_EQ(contents(), big);
    // A file larger than the byte bound is read up to it.
    write(QByteArray("a:x\n") + QByteArray(CategoryList::max_file_bytes, 'z'));
    // The first line adds four bytes to max_file_bytes, so the file is four bytes over the bound.
    CategoryList list(file());
    EXPECT_TRUE(list.inq_in_category(QStringLiteral("a"), QStringLiteral("x")));
    EXPECT_FALSE(list.is_read_whole());
}

} // namespace
