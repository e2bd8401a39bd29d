// VString: conversions, text operations, files, streams and string lists.
#include "vision/core/text/VString.h"

#include "vision/core/text/VFileNames.h"

#include "tests/vision/support/FileSizeLimit.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

using namespace TavikVisionLib;

namespace {

// Turns the strings into one list, so that a single comparison covers their number, order and
// text.
QStringList texts_of(const std::vector<VString>& strings)
{
    return VStringsToQStringList(strings);
}

// Feeds the console menu from a string instead of the terminal.
class StandardInput {
public:
    // The members are initialised in the order of their declaration, so input exists before its
    // buffer is handed to std::cin. The call returns the previous buffer, which is kept for the
    // destructor.
    explicit StandardInput(const std::string& text) : input(text), saved(std::cin.rdbuf(input.rdbuf()))
    {
        std::cin.clear();
    }
    ~StandardInput()
    {
        // The destructor body runs before input is destroyed, so std::cin never keeps a pointer to
        // a buffer that is gone.
        std::cin.rdbuf(saved);
        // Reading to the end of the string leaves end-of-file and failure flags, which would make
        // the next reads from std::cin fail.
        std::cin.clear();
    }

private:
    std::istringstream input;
    // Not owned: it belongs to whoever installed it and is only put back.
    std::streambuf* saved;
};

}  // namespace

TEST(VStringText, IndexedBytesAreCheckedAsUnsigned)
{
    VString s("abc");
    ReportCapture reports;
    EXPECT_EQ(s.inq_char(2), 'c');
    // Valid positions are 0 to 2. An index on either side gives 0 and one report each.
    EXPECT_EQ(s.inq_char(-1), 0);
    EXPECT_EQ(s.inq_char(3), 0);
    EXPECT_EQ(reports.texts(), QStringList({"VString::inq_char -- index is not valid",
                                            "VString::inq_char -- index is not valid"}));
}

TEST(VStringText, ExtensionsChangeOnlyAtTheEndOfTheFileName)
{
    // Each row gives a text, the new suffix, the expected text after the change, and the expected
    // text with "_mask" inserted. Several rows repeat the suffix in a folder or base name, where
    // it must stay; "/data.d/model" has a dot only in its folder, so the suffix is appended.
    struct Case {
        const char *text, *argument, *changed, *inserted;
    } cases[] = {
        {"a.tif", "png", "a.png", "a_mask.tif"},
        {"/data/tif/a.tif", "png", "/data/tif/a.png", "/data/tif/a_mask.tif"},
        {"a.b.txt", "xml", "a.b.xml", "a.b_mask.txt"},
        {"img.jpg", "png", "img.png", "img_mask.jpg"},
        {"/data.d/model", "xml", "/data.d/model.xml", "/data.d/model_mask"},
        {"tif.tif", "png", "tif.png", "tif_mask.tif"},
        {"x.tif.tif", "png", "x.tif.png", "x.tif_mask.tif"},
    };
    for (const Case& c : cases) {
        VString s(c.text);
        EXPECT_EQ(s.inq_change_suffix(VString(c.argument)).to_q_string(), c.changed) << c.text;
        EXPECT_EQ(s.inq_insert_before_suffix(VString("_mask")).to_q_string(), c.inserted) << c.text;
        // The inq_ forms return new strings and must leave s as it was.
        EXPECT_EQ(s.to_q_string(), c.text);
        VString in_place(c.text);
        // Filling the char cache first makes the comparison below fail if change_suffix leaves the
        // old bytes in place.
        in_place.inq_char_ptr();
        in_place.change_suffix(VString(c.argument));
        EXPECT_STREQ(in_place.inq_char_ptr(), c.changed);
    }
    EXPECT_EQ(VString("model.xml").inq_insert_before_suffix(VString("_2")).to_q_string(), "model_2.xml");
}

TEST(VStringText, NumbersSplitsAndSearches)
{
    EXPECT_EQ(VString("abc").inq_first_int(), -1);
    EXPECT_EQ(VString("v12x7").inq_first_int(), 12);
    EXPECT_EQ(VString("007").inq_first_int(), 7);
    // Only the run of digits counts: neither the minus sign nor the fraction is taken, so the
    // result is 12.
    EXPECT_EQ(VString("x-12.5").inq_first_number(), 12.0);
    // The number exceeds the int range, which ends at 2147483647, and gives 0. The double form on
    // the next line holds it exactly.
    EXPECT_EQ(VString("n99999999999").inq_first_int(), 0);
    EXPECT_EQ(VString("n99999999999").inq_first_number(), 99999999999.0);
    EXPECT_EQ(VString("2.5e1").to_double(), 25.0);
    EXPECT_EQ(VString("nope").to_double(), 0.0);

    // Empty pieces are dropped, both between two commas and after the last one.
    EXPECT_EQ(texts_of(VString("a,,b,").split(VString(","))), QStringList({"a", "b"}));
    EXPECT_TRUE(VString("").split(VString(","), true).empty());
    EXPECT_EQ(VString("key,value,more").inq_after_first(VString(",")).to_q_string(), "value,more");
    EXPECT_EQ(VString("key").inq_after_first(VString(",")).to_q_string(), "");
    EXPECT_EQ(VString(",,").inq_after_first(VString(",")).to_q_string(), ",,");
    EXPECT_EQ(VString("key,value").inq_before_first(VString(",")).to_q_string(), "key");
    EXPECT_EQ(VString("").inq_before_first(VString(",")).to_q_string(), "");

    // The second argument is the last position, inclusive: 2 to 3 gives "cd", where a count of 3
    // would give "cde". An end beyond the text is cut back to it.
    EXPECT_EQ(VString("abcdef").inq_sub_string(2, 3).to_q_string(), "cd");
    EXPECT_EQ(VString("abcdef").inq_sub_string(4, 20).to_q_string(), "ef");
    EXPECT_EQ(VString("aXbXc").inq_replace(VString("X"), VString("--")).to_q_string(), "a--b--c");
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // third stays.
    EXPECT_EQ(VString("aaa").inq_replace(VString("aa"), VString("b")).to_q_string(), "ba");
    EXPECT_TRUE(VString("abc").inq_contains(VString("")));
    EXPECT_FALSE(VString("abc").inq_contains(VString("C")));

    const std::vector<VString> list = VMakeStrings(VString("Sky"), VString("Tree"));
    EXPECT_TRUE(VString("Tree").inq_is_in(list));
    EXPECT_FALSE(VString("tree").inq_is_in(list));
    EXPECT_TRUE(VString("tree").inq_is_in_ignore_case(list));
    EXPECT_FALSE(VString("x").inq_is_in({}));
    EXPECT_EQ(VFindString({}, VString("x")), -1);
    EXPECT_EQ(VFindString(list, VString("Tree")), 1);
    EXPECT_TRUE(VIsSubset({}, list));
    EXPECT_FALSE(VIsSubset(VMakeStrings(VString("Sky"), VString("Sea")), list));
}

TEST(VStringText, SortingAndDistinctStrings)
{
    const std::vector<VString> list = VMakeStrings(VString("b"), VString("a"), VString("b"), VString("B"));
    // The order follows the character codes, so the capital "B" (66) comes before "a" (97).
    EXPECT_EQ(texts_of(VSortStrings(list)), QStringList({"B", "a", "b", "b"}));
    EXPECT_EQ(texts_of(VUniqueStrings(VMakeStrings(VString("b"), VString("a"), VString("b")))), QStringList({"a", "b"}));
    const std::vector<int> order = VSortStringsIndex(list);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[1], 1);
    // The two equal strings at 0 and 2 may come in either order, so the test doesn't require a
    // stable sort.
    EXPECT_TRUE((order[2] == 0 && order[3] == 2) || (order[2] == 2 && order[3] == 0));

    // Arrays rather than literals, because argv takes pointers to writable chars.
    char program[] = "prog", first[] = "--in", second[] = "Ωmega.jpg";
    char* argv[] = {program, first, second};
    // The program name is left out, and the arguments are read as UTF-8.
    EXPECT_EQ(texts_of(VStringsFromArgs(3, argv)), QStringList({"--in", "Ωmega.jpg"}));
}

TEST(VStringConversions, EncodingsOfEachDirection)
{
    VString omega("Ωmega é");
    // Characters are counted, not bytes: in UTF-8 the same text takes 9 bytes, as Ω and é need two
    // each.
    EXPECT_EQ(omega.inq_length(), 7);
    EXPECT_EQ(omega.to_std_string(), "Ωmega é");
    // The char pointer gives Latin-1, which has é as the byte e9 but no Ω, so that one turns into
    // a question mark.
    EXPECT_STREQ(omega.inq_char_ptr(), "?mega \xe9");
    EXPECT_EQ(VString(std::string("Ωx")).to_q_string(), QString::fromUtf8("Ωx"));
    ZString latin("caf\xe9");
    EXPECT_EQ(VString(latin).to_q_string(), QString::fromUtf8("café"));
    EXPECT_EQ(VString(ZWideString(QString::fromUtf8("Ω"))).to_q_string(), QString::fromUtf8("Ω"));
    EXPECT_EQ(omega.to_z_wide_string().to_qstring(), omega.to_q_string());
    EXPECT_EQ(VString("/tmp/Ωmega.txt").to_z_file_path().to_native_qstring(), QString::fromUtf8("/tmp/Ωmega.txt"));
}

TEST(VStringConversions, TheCharCacheIsOwnedPerStringAndRenewed)
{
    VString s("name");
    char* first = s.inq_char_ptr();
    VString copy(s);
    char* of_copy = copy.inq_char_ptr();
    // Each string needs its own buffer, or a change to one would alter or free the bytes the other
    // has handed out.
    EXPECT_NE(of_copy, first);
    // From here on only the newer pointer is read, since a repeated call may renew the buffer
    // behind the first one.
    char* second = s.inq_char_ptr();
    EXPECT_STREQ(second, "name");
    char* owned = s.inq_char_ptr_copy();
    EXPECT_STREQ(owned, "name");
    EXPECT_NE(owned, s.inq_char_ptr());
    // The copy belongs to the caller and comes from new[], so it is released with delete[].
    delete[] owned;
    // Appending and, below, assigning must each renew the cached bytes, or the pointer would still
    // show the earlier name.
    s.append(VString("s"));
    EXPECT_STREQ(s.inq_char_ptr(), "names");
    s = copy;
    EXPECT_STREQ(s.inq_char_ptr(), "name");
}

TEST(VStringConversions, PrintfFormattingIsBoundedByTheFormatLength)
{
    EXPECT_EQ(VString("%d-%s", 7, "x").to_q_string(), "7-x");
    ReportCapture reports;
    const std::string long_argument(5000, 'y');
    // A 20-byte format formats into 1,000 bytes; one of 150 bytes into 1,500.
    VString cut("%s and then more.. ", long_argument.c_str());
    // One of the 1,000 bytes holds the terminating zero, which leaves 999 characters of the text.
    EXPECT_EQ(cut.inq_length(), 999);
    // 148 dots and the two characters of "%s" make the 150 bytes; the result keeps 1,499
    // characters and the zero.
    std::string format150 = std::string(148, '.') + "%s";
    VString longer(format150.c_str(), long_argument.c_str());
    EXPECT_EQ(longer.inq_length(), 1499);
    // One report for each text that was cut.
    EXPECT_EQ(reports.texts().size(), 2);
}

// Texts reach the C formatter as pointers: a VString or std::string passed
// for "%s" would be copied through the variadic call and format as garbage,
// so the constructor admits numbers and pointers only.
TEST(VStringConversions, FormattingTakesNumbersAndPointersOnly)
{
    // Checked while compiling, so a type wrongly admitted or refused stops the build.
    static_assert(VString::is_format_argument<int>() && VString::is_format_argument<double>() &&
                      VString::is_format_argument<char>() && VString::is_format_argument<const char*>() &&
                      VString::is_format_argument<void*>() && VString::is_format_argument<unsigned long>(),
                  "numbers and pointers format");
    static_assert(!VString::is_format_argument<VString>() && !VString::is_format_argument<std::string>() &&
                      !VString::is_format_argument<QString>() && !VString::is_format_argument<std::nullptr_t>(),
                  "class texts do not");
    const VString name("photo");
    // The temporary std::string lives until the end of the full expression, so the pointer is
    // valid while the constructor formats.
    EXPECT_EQ(VString("file %s, %d", name.to_std_string().c_str(), 3).to_q_string(), "file photo, 3");
}

TEST(VStringFiles, AFailedSaveKeepsThePreviousFile)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("notes.txt");
    const VString name(file.toUtf8().constData());
    ASSERT_TRUE(VString("previous notes").save(name));
    // The letters take one byte each in UTF-8, so the text is twice the limit set below and the
    // write must fail midway.
    const VString longer(QString(200000, QChar('x')));
    bool saved = true;
    ReportCapture reports;
    {
        // The disk refuses bytes part-way through the new text.
        FileSizeLimit limit(100000);
        // Without an active limit the save would succeed and the test would say nothing about a
        // failed one.
        ASSERT_TRUE(limit.is_active());
        saved = longer.save(name);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(reports.single(), "VString::save -- Could not write " + file + "\n");
    EXPECT_EQ(VReadTextFile(name).to_q_string(), "previous notes");
    // Hidden names are listed too, so a leftover temporary file that starts with a dot would also
    // be found.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"notes.txt"}))
        << "no temporary file is left";
    // Without the limit the new text replaces the file whole.
    ASSERT_TRUE(longer.save(name));
    EXPECT_EQ(VReadTextFile(name).inq_length(), 200000);
}

TEST(VStringFiles, SaveLoadAndFindAFileWithANonLatinName)
{
    QTemporaryDir folder;
    const VString name(folder.filePath("Ωmega.txt").toUtf8().constData());
    const VString content("line 1\r\nΩ line 2\n");
    EXPECT_FALSE(VFileExists(name));
    ASSERT_TRUE(content.save(name));
    EXPECT_TRUE(VFileExists(name));
    // Asks Qt directly, so a wrong encoding shared by save and VFileExists can't hide a wrong name
    // on the disk.
    EXPECT_TRUE(QFile::exists(folder.filePath("Ωmega.txt")));
    QFile raw(folder.filePath("Ωmega.txt"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), content.to_q_string().toUtf8());  // exactly the text, no mark

    VString loaded("old");
    ASSERT_TRUE(loaded.load(name));
    EXPECT_TRUE(loaded == content);
    // VReadTextFile drops the carriage return that load keeps.
    EXPECT_EQ(VReadTextFile(name).to_q_string(), QString::fromUtf8("line 1\nΩ line 2\n"));

    ReportCapture reports;
    VString untouched("keep");
    EXPECT_FALSE(untouched.load(VString(folder.filePath("none.txt").toUtf8().constData())));
    // A failed load leaves the previous text in place.
    EXPECT_EQ(untouched.to_q_string(), "keep");
    EXPECT_TRUE(reports.single().startsWith("VString::load-- Could not open " + folder.filePath("none.txt")));
    reports.reset();
    const VString folder_name(folder.filePath("no/such/a.txt").toUtf8().constData());
    // Saving doesn't create missing folders; it fails with a report.
    EXPECT_FALSE(content.save(folder_name));
    EXPECT_EQ(reports.single(), "VString::save -- Could not open " + folder.filePath("no/such/a.txt") + " for writing\n");
    EXPECT_TRUE(VReadTextFile(folder_name).inq_is_empty());
}

TEST(VStringFiles, ByteOrderMarksSelectTheirEncoding)
{
    QTemporaryDir folder;
    QFile f(folder.filePath("utf16.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QString text = QString::fromUtf8("Ωmega");
    f.write("\xff\xfe", 2);
    // utf16() gives two-byte units in the machine's own order, which agrees with the little-endian
    // mark ff fe on a little-endian machine. The five characters take 10 bytes.
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Closing flushes the buffered bytes, so that the load below sees the whole file.
    f.close();
    VString loaded;
    ASSERT_TRUE(loaded.load(VString(f.fileName())));
    EXPECT_EQ(loaded.to_q_string(), text);
}

TEST(VStringFiles, StreamRecordsAreUtf8WithATerminatingZero)
{
    ZData bytes;
    ZWMemory out(bytes);
    VString("Ωa").write(out);
    VString("").write(out);
    ZRMemory in(bytes);
    VString first, second("x");
    // Two bytes for Ω, one for "a" and the terminating zero make 4. The empty string is the zero
    // alone, and reading it must clear the "x".
    EXPECT_EQ(first.read(in), 4);
    EXPECT_EQ(second.read(in), 1);
    EXPECT_EQ(first.to_q_string(), QString::fromUtf8("Ωa"));
    EXPECT_TRUE(second.inq_is_empty());
}

TEST(VStringConsole, ChooseOptionAsksAgainAndStopsAtTheEndOfInput)
{
    const std::vector<VString> options = VMakeStrings(VString("one"), VString("two"), VString("three"));
    ReportCapture reports;
    {
        // 0, 4 and -1 lie outside the choices 1 to 3, so each brings the menu back. With the
        // accepted 2 that makes four prompts. The block ends before the next input is installed,
        // which restores std::cin in between.
        StandardInput input("0 4 -1 2\n");
        EXPECT_EQ(VChooseOption(VString("test"), options).to_q_string(), "two");
    }
    EXPECT_EQ(reports.texts().count("Choose test option:\n"), 4);
    EXPECT_EQ(reports.texts().mid(0, 4), QStringList({"Choose test option:\n", "1. one\n", "2. two\n", "3. three\n"}));
    {
        // No newline follows: the number is still accepted although reading it reaches the end of
        // the input.
        StandardInput input("3");
        EXPECT_EQ(VChooseOption(VString("test"), options).to_q_string(), "three");
    }
    {
        // The 5 is refused and nothing follows, so the result is an empty string instead of
        // endless prompting.
        StandardInput input("5\n");
        EXPECT_TRUE(VChooseOption(VString("test"), options).inq_is_empty());
    }
    {
        // The options are chosen by number only; the text of one is not accepted.
        StandardInput input("two\n");
        EXPECT_TRUE(VChooseOption(VString("test"), options).inq_is_empty());
    }
}
