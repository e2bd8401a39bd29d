/*
 * Checks the text, code and description that exceptions carry, and that rethrowing through a base
 * reference keeps the concrete type. File exceptions add a path and an optional system error to
 * the description. The base class holds its text by pointer, so whatever is passed in has to
 * outlive the exception and its copies.
 */
#include "foundation/errors/ZException.h"

#include "tests/foundation/support/ZTextPrinters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(ZExceptionTest, DescriptionAndSharedText)
{
    // Static storage gives the text an address that can be compared after copying and assignment.
    static const char module[] = "ZMATH";
    const ZException e(module, 0);
    EXPECT_EQ(e.inq_description(), ZWideString(u"ZException: ZMATH, 0"));
    const ZException copy(e);
    EXPECT_EQ(copy.inq_description(), e.inq_description());
    EXPECT_EQ(copy.inq_text(), module);  // the pointer, not a copy of the text
    ZException assigned("other", 5);
    assigned = e;
    EXPECT_EQ(assigned.inq_text(), module);
    EXPECT_EQ(assigned.inq_code(), 0);

    EXPECT_EQ(ZException("ZMATH", -3).inq_description(), ZWideString(u"ZException: ZMATH, -3"));
    // Bytes are widened one to one, not decoded.
    EXPECT_EQ(ZException("caf\xE9", 1).inq_description().inq_char(15), char16_t(0xE9));
}

TEST(ZExceptionTest, FileExceptionDescriptions)
{
    const ZFilePath path(u"/data/we\\ird.tif");
    struct Case {
        int code;
        const char16_t* expected;
    };
    // Codes 0 to 3 have their own wording; the others tried here, 7 and -2, fall back to a text
    // that shows the number. The backslash in the path must come through unescaped.
    const Case cases[] = {
        {0, u"ZFileException: Missing file: /data/we\\ird.tif"},
        {1, u"ZFileException: Failed to open file for reading: /data/we\\ird.tif"},
        {2, u"ZFileException: Failed to open file for writing: /data/we\\ird.tif"},
        {3, u"ZFileException: Corrupt data in file: /data/we\\ird.tif"},
        {7, u"ZFileException: Unknown error (id=7) with file: /data/we\\ird.tif"},
        {-2, u"ZFileException: Unknown error (id=-2) with file: /data/we\\ird.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ZFileException e(path, c.code);
        EXPECT_EQ(e.inq_description(), ZWideString(c.expected));
        EXPECT_STREQ(e.inq_text(), "FILE");
        EXPECT_EQ(e.inq_code(), c.code);
    }
    // With the system's reason.
    EXPECT_EQ(ZFileException(path, 2, ENOSPC).inq_description(),
              ZWideString(u"ZFileException: Failed to open file for writing: /data/we\\ird.tif (")
                  + ZWideString::from_utf8(std::strerror(ENOSPC)) + ZWideString(u")"));
    EXPECT_EQ(ZFileException(path, 2, ENOSPC).inq_system_error(), ENOSPC);
}

TEST(ZExceptionTest, ThrowCopyKeepsTheDynamicType)
{
    const ZFileException original(ZFilePath(u"/data/a.tif"), 3, EACCES);
    const ZException& base = original;
    try {
        // A plain "throw base;" would slice the object to ZException, and the handler for
        // ZFileException below would not match.
        base.throw_copy();
        FAIL() << "throw_copy returned";
    } catch (const ZFileException& e) {
        EXPECT_EQ(e.inq_path(), original.inq_path());
        EXPECT_EQ(e.inq_code(), 3);
        EXPECT_EQ(e.inq_description(), original.inq_description());
    }

    // Handlers for the base see it too, with the subclass's description.
    try {
        base.throw_copy();
    } catch (const ZException& e) {
        EXPECT_EQ(e.inq_description(), original.inq_description());
    }

    const ZException plain("ZKVD", 4);
    try {
        plain.throw_copy();
        FAIL() << "throw_copy returned";
    } catch (const ZFileException&) {
        FAIL() << "a plain exception came back as a file exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), "ZKVD");
        EXPECT_EQ(e.inq_code(), 4);
    }
}
