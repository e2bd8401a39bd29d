/*
 * Checks how a path text is split into drive, directory and name, how the parts join again, and
 * how editing one part changes the whole. The paths are plain text and the tests create no files
 * for them. Tables run one path or edit per row; the longer tests chain edits on one object, so
 * each expectation there depends on the calls before it. The slash is the one separator:
 * backslashes and colons stay inside names, also on the way to and from native text. The last test
 * changes a setting shared by the whole process and puts it back.
 */
#include "foundation/files/ZFilePath.h"

#include "tests/foundation/support/ZTextPrinters.h"

#include <QString>

#include <gtest/gtest.h>

TEST(ZFilePathTest, SetPathSplitsDriveDirectoryAndName)
{
    // A row lists the text and the parts expected from it. For "//server/share/x.jpg" the drive is
    // "//server", the directory "/share/" with both separators, and the name "x.jpg"; joined they
    // give the text again. The full path has its own column because "//" alone does not survive:
    // it yields four empty texts.
    struct Case {
        const char16_t* text;
        const char16_t* drive;
        const char16_t* directory;
        const char16_t* name;
        const char16_t* full;
    };
    const Case cases[] = {
        {u"/data/img.tif", u"", u"/data/", u"img.tif", u"/data/img.tif"},
        {u"//server/share/x.jpg", u"//server", u"/share/", u"x.jpg", u"//server/share/x.jpg"},
        {u"img.tif", u"", u"", u"img.tif", u"img.tif"},
        {u"/x.tif", u"", u"/", u"x.tif", u"/x.tif"},
        {u"a/b/", u"", u"a/b/", u"", u"a/b/"},
        {u"//server", u"//server", u"", u"", u"//server"},
        {u"//", u"", u"", u"", u""},
        {u"", u"", u"", u"", u""},
        // A backslash and a colon are characters of a name here.
        {u"/home/u/we\\ird.jpg", u"", u"/home/u/", u"we\\ird.jpg", u"/home/u/we\\ird.jpg"},
        {u"/a\\b/c\\d/e.tif", u"", u"/a\\b/c\\d/", u"e.tif", u"/a\\b/c\\d/e.tif"},
        {u"C:img.tif", u"", u"", u"C:img.tif", u"C:img.tif"},
        {u"C:\\data\\img.tif", u"", u"", u"C:\\data\\img.tif", u"C:\\data\\img.tif"},
        {u"\\\\server\\x", u"", u"", u"\\\\server\\x", u"\\\\server\\x"},
    };
    // The native round trip below runs just for rows with a name. Native text of a folder loses
    // its last separator ("/tmp/" becomes "/tmp" in NativePaths), so "a/b/" read back without the
    // directory flag would return with "b" as its name.
    for (const Case& c : cases) {
        SCOPED_TRACE(ZWideString(c.text).to_utf8());
        const ZFilePath p{ZWideString(c.text)};
        EXPECT_EQ(p.inq_drive(), ZWideString(c.drive));
        EXPECT_EQ(p.inq_directory(), ZWideString(c.directory));
        EXPECT_EQ(p.inq_name(), ZWideString(c.name));
        EXPECT_EQ(p.inq_full_path(), ZWideString(c.full));
        // The native text of a file is the same path, byte for byte.
        if (*c.name)
            EXPECT_EQ(ZFilePath::from_native_path(p.to_native_path()), p);
    }
}

TEST(ZFilePathTest, SetPathReplacesEveryPart)
{
    // Server and directory start out filled, so a part left over from the old path would show up
    // in the checks.
    ZFilePath p(u"//srv/old/a.tif");
    p.set_path(ZWideString(u"b.tif"));
    EXPECT_TRUE(p.inq_drive().is_empty());
    EXPECT_TRUE(p.inq_directory().is_empty());
    EXPECT_EQ(p.inq_full_path(), ZWideString(u"b.tif"));
}

TEST(ZFilePathTest, DirectoryFlagMovesTheNameIntoTheDirectory)
{
    // Without the flag "Data" would be the name in "/". With it the name joins the directory and
    // gains a closing separator, which leaves the name empty.
    const ZFilePath p(u"/Data", true);
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/Data/"));
    EXPECT_TRUE(p.inq_name().is_empty());
    const ZFilePath q(QStringLiteral("rel/dir"), true);
    EXPECT_EQ(q.inq_directory(), ZWideString(u"rel/dir/"));
    const ZFilePath r("/Data/", true);  // already a directory: nothing to move
    EXPECT_EQ(r.inq_directory(), ZWideString(u"/Data/"));
}

TEST(ZFilePathTest, ServerSeparatorInFullPathAndFolder)
{
    ZFilePath p;
    // The server is given and returned bare, as "srv", while the drive part carries it with two
    // slashes in front.
    p.set_server(ZWideString(u"srv"));
    p.set_name(ZWideString(u"f.txt"));
    p.add_directory(ZWideString(u"share"));
    EXPECT_EQ(p.inq_directory(), ZWideString(u"share/"));
    // The directory is "share/" with no leading separator, so joining has to supply one: "//srv",
    // "/", "share/", "f.txt". Without it the server and the share would run together.
    EXPECT_EQ(p.inq_full_path(), ZWideString(u"//srv/share/f.txt"));
    EXPECT_EQ(p.inq_folder(), ZWideString(u"//srv/share"));
    EXPECT_EQ(p.inq_server(), ZWideString(u"srv"));
    // A server in the drive part is not a drive letter; 0 stands for having none.
    EXPECT_EQ(p.inq_drive_letter(), 0);
    // An empty server clears the drive part completely instead of leaving two bare slashes.
    p.set_server(ZWideString());
    EXPECT_TRUE(p.inq_drive().is_empty());
}

TEST(ZFilePathTest, Queries)
{
    const ZFilePath p(u"/pics/holiday.final.jpg");
    EXPECT_EQ(p.inq_folder(), ZWideString(u"/pics"));
    EXPECT_EQ(p.inq_description(), ZWideString(u"holiday.final.jpg - /pics/"));
    EXPECT_EQ(p.inq_drive_letter(), 0);
    EXPECT_TRUE(p.inq_server().is_empty());
    // The extension starts at the last dot and includes it, so "holiday.final.jpg" splits into
    // "holiday.final" and ".jpg".
    EXPECT_EQ(p.inq_extension(), ZWideString(u".jpg"));
    EXPECT_EQ(p.inq_stem(), ZWideString(u"holiday.final"));
    EXPECT_TRUE(p.has_rooted_directory());
    EXPECT_FALSE(p.is_empty());

    const ZFilePath root(u"/");
    EXPECT_EQ(root.inq_folder(), ZWideString(u"/"));  // the root keeps its separator
    const ZFilePath bare(u"README");
    EXPECT_TRUE(bare.inq_extension().is_empty());
    EXPECT_EQ(bare.inq_stem(), ZWideString(u"README"));
    EXPECT_FALSE(bare.has_rooted_directory());
    EXPECT_TRUE(ZFilePath().is_empty());

    // The stem of a name with backslashes is the whole name before its dot.
    const ZFilePath odd(u"/raw/..\\..\\etc\\evil.cr2");
    EXPECT_EQ(odd.inq_stem(), ZWideString(u"..\\..\\etc\\evil"));
    EXPECT_EQ(odd.inq_folder(), ZWideString(u"/raw"));
}

TEST(ZFilePathTest, EqualityKeepsCase)
{
    // The two constructors, from a literal and from a QString, have to give equal paths for equal
    // text.
    EXPECT_TRUE(ZFilePath(u"/Data/A.TIF") == ZFilePath(QStringLiteral("/Data/A.TIF")));
    EXPECT_FALSE(ZFilePath(u"/Data/A.TIF") == ZFilePath(u"/data/a.tif"));
    EXPECT_FALSE(ZFilePath(u"/Data/A.TIF") == ZFilePath(u"/Data/B.TIF"));
    EXPECT_TRUE(ZFilePath(u"/x/a\\b") != ZFilePath(u"/x/a/b"));
}

TEST(ZFilePathTest, GoUp)
{
    struct Case {
        const char16_t* directory;
        // A refused move leaves the directory as it was: at the root, "/" gives false and stays
        // "/".
        bool result;
        const char16_t* after;
    };
    const Case cases[] = {
        {u"/a/b/", true, u"/a/"},
        {u"/ab/", true, u"/"},
        {u"/", false, u"/"},
        {u"a/", false, u"a/"},
        {u"/a/b/c/", true, u"/a/b/"},
        {u"x/y/", true, u"x/"},
        {u"/a\\b/", true, u"/"},  // a backslash separates nothing
        {u"data/", true, u""},  // one relative folder up: the current folder
        {u"", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ZWideString(c.directory).to_utf8());
        ZFilePath p;
        // set_directory turns an empty text into "/", as DirectoryEdits shows. The empty row
        // therefore skips the call, or it would test the root a second time.
        if (*c.directory)
            p.set_directory(ZWideString(c.directory));
        EXPECT_EQ(p.go_up(), c.result);
        EXPECT_EQ(p.inq_directory(), ZWideString(c.after));
    }
}

TEST(ZFilePathTest, DirectoryEdits)
{
    ZFilePath p;
    // Setting an empty directory means the root, not "no directory"; a path has an empty directory
    // only while none is set.
    p.set_directory(ZWideString(u""));
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/"));
    p.set_directory(ZWideString(u"/a/b"));
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/a/b/"));
    // The leading separator of the added part is not doubled: "/a/b/" and "/c/d" give "/a/b/c/d/".
    p.add_directory(ZWideString(u"/c/d"));
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/a/b/c/d/"));
    // A closing backslash does not count as a separator, so the slash is still appended and the
    // folder is called "e\".
    p.add_directory(ZWideString(u"e\\"));
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/a/b/c/d/e\\/"));

    // The two moves undo each other: "/base/" with "name" becomes "/base/name/" with no name, then
    // goes back to where it started.
    ZFilePath q(u"/base/name");
    q.move_name_into_directory();
    EXPECT_EQ(q.inq_directory(), ZWideString(u"/base/name/"));
    EXPECT_TRUE(q.inq_name().is_empty());
    q.move_last_directory_into_name();
    EXPECT_EQ(q.inq_directory(), ZWideString(u"/base/"));
    EXPECT_EQ(q.inq_name(), ZWideString(u"name"));
    // The name is cleared first, so that "base" moves into an empty name just as "name" did before
    // it.
    q.set_name(ZWideString());
    q.move_last_directory_into_name();
    EXPECT_EQ(q.inq_directory(), ZWideString(u"/"));
    EXPECT_EQ(q.inq_name(), ZWideString(u"base"));

    ZFilePath relative;
    relative.set_directory(ZWideString(u"a"));
    relative.move_last_directory_into_name();  // no separator before the component
    EXPECT_EQ(relative.inq_directory(), ZWideString(u"a/"));
    EXPECT_TRUE(relative.inq_name().is_empty());
}

TEST(ZFilePathTest, NameEdits)
{
    struct Case {
        const char16_t* name;
        const char16_t* extension;
        const char16_t* expected;
    };
    // The new extension may come with or without its dot. An empty one takes the dot away too, and
    // just the last extension is replaced: "a.b.c" with "d" gives "a.b.d".
    const Case extensions[] = {
        {u"x.tif", u"jpg", u"x.jpg"}, {u"x.tif", u".jpg", u"x.jpg"}, {u"x.tif", u"", u"x"},
        {u"x", u"png", u"x.png"},     {u"a.b.c", u"d", u"a.b.d"},
    };
    for (const Case& c : extensions) {
        SCOPED_TRACE(ZWideString(c.name).to_utf8());
        ZFilePath p(c.name);
        p.set_extension(ZWideString(c.extension));
        EXPECT_EQ(p.inq_name(), ZWideString(c.expected));
    }

    // The suffix goes between stem and extension, "x" + "_1" + ".tif"; a name without an extension
    // gets it at the end.
    ZFilePath p(u"x.tif");
    p.add_suffix_to_name(ZWideString(u"_1"));
    EXPECT_EQ(p.inq_name(), ZWideString(u"x_1.tif"));
    ZFilePath q(u"x");
    q.add_suffix_to_name(ZWideString(u"_1"));
    EXPECT_EQ(q.inq_name(), ZWideString(u"x_1"));
    // Both edits work on the result of the one before: "x_1", then "x_1~", then "x_1~+". This name
    // has no extension, so the checks do not tell where the marks go when there is one.
    q.add_tilde_to_name();
    q.add_plus_to_name();
    EXPECT_EQ(q.inq_name(), ZWideString(u"x_1~+"));
    ZFilePath r(u"a.b.c");
    r.remove_extension();
    EXPECT_EQ(r.inq_name(), ZWideString(u"a.b"));
    ZFilePath d;
    // The letter is passed alone; the colon is added to the drive part.
    d.set_drive_letter(u'E');
    EXPECT_EQ(d.inq_drive(), ZWideString(u"E:"));
}

TEST(ZFilePathTest, NativePaths)
{
    struct Case {
        const char16_t* text;
        const char* native;
        const char* native_folder;
    };
    // For a file the native folder is the path without the name. For a path that is itself a
    // directory both texts are equal and drop the closing separator, except at the root, where the
    // slash is all there is.
    const Case cases[] = {
        {u"/data/x", "/data/x", "/data"},
        {u"rel/x.tif", "rel/x.tif", "rel"},
        {u"//srv/share/f", "//srv/share/f", "//srv/share"},
        {u"/tmp/", "/tmp", "/tmp"},
        {u"/", "/", "/"},
        {u"/ph\\otos/we\\ird.jpg", "/ph\\otos/we\\ird.jpg", "/ph\\otos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ZWideString(c.text).to_utf8());
        const ZFilePath p(c.text);
        EXPECT_EQ(p.to_native_path(), c.native);
        EXPECT_EQ(p.to_native_folder(), c.native_folder);
        EXPECT_EQ(p.to_native_qstring(), QString::fromUtf8(c.native));
    }

    // A drive letter has no meaning here and is dropped.
    ZFilePath lettered(u"/data/x.tif");
    lettered.set_drive_letter(u'C');
    // The letter stays in the joined text, so from here on the joined and the native text of this
    // path differ.
    EXPECT_EQ(lettered.inq_full_path(), ZWideString(u"C:/data/x.tif"));
    EXPECT_EQ(lettered.to_native_path(), "/data/x.tif");

    // Non-ASCII names reach the OS as UTF-8.
    const ZFilePath accented(QStringLiteral("/tmp/caf\u00e9/\u00fc.png"));
    // A hex escape in a literal swallows every hex digit after it. Here "/" and "." end the
    // escapes; a following letter from a to f would change the byte.
    EXPECT_EQ(accented.to_native_path(), "/tmp/caf\xC3\xA9/\xC3\xBC.png");
}

TEST(ZFilePathTest, FromNativePathKeepsColonsAndBackslashesInNames)
{
    const ZFilePath p = ZFilePath::from_native_path("/home/u/a:b.jpg");
    EXPECT_TRUE(p.inq_drive().is_empty());
    EXPECT_EQ(p.inq_directory(), ZWideString(u"/home/u/"));
    EXPECT_EQ(p.inq_name(), ZWideString(u"a:b.jpg"));
    EXPECT_EQ(p.to_native_path(), "/home/u/a:b.jpg");
    // One letter and a colon at the very start look most like a drive, yet they too remain part of
    // the name.
    const ZFilePath relative = ZFilePath::from_native_path("c:d");
    EXPECT_EQ(relative.inq_name(), ZWideString(u"c:d"));
    EXPECT_EQ(relative.to_native_path(), "c:d");
    // The flag turns the last component into a directory, and the native text drops the added
    // separator again, so the bytes come back unchanged.
    const ZFilePath dir = ZFilePath::from_native_path("/var/lib/\xC3\xA9t\xC3\xA9", true);
    EXPECT_EQ(dir.inq_directory(), ZWideString(u"/var/lib/\u00e9t\u00e9/"));
    EXPECT_EQ(dir.to_native_path(), "/var/lib/\xC3\xA9t\xC3\xA9");
    const ZFilePath server = ZFilePath::from_native_path("//srv/share/f");
    EXPECT_EQ(server.inq_drive(), ZWideString(u"//srv"));
    EXPECT_EQ(server.to_native_path(), "//srv/share/f");
    // With backslashes as plain characters, "..\..\x.tif" is one file name inside /tmp and climbs
    // nowhere.
    const ZFilePath slash = ZFilePath::from_native_path("/tmp/..\\..\\x.tif");
    EXPECT_EQ(slash.inq_directory(), ZWideString(u"/tmp/"));
    EXPECT_EQ(slash.to_native_path(), "/tmp/..\\..\\x.tif");
}

TEST(ZFilePathTest, DataDirectory)
{
    // The data directory outlives this test, so the old value is kept for the tests that run after
    // it. EXPECT_EQ does not leave the test when it fails, unlike ASSERT_EQ, so the restoring call
    // is still reached.
    const ZFilePath saved = inq_data_directory();
    set_data_directory(ZFilePath(u"/opt/orvenna/", true));
    EXPECT_EQ(inq_data_directory().inq_full_path(), ZWideString(u"/opt/orvenna/"));
    set_data_directory(saved);
}
