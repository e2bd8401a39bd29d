/*
 * Checks the exception that wraps an errno value: where the code comes from, how the description
 * is put together with and without a path, and that throw_copy keeps the type. Codes appear as
 * eight upper-case hex digits, followed by the system's message.
 */
#include "foundation/files/ZFilePath.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "tests/foundation/support/ZTextPrinters.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ZWin32ErrorExceptionTest, TakesTheErrorOfTheLastCall)
{
    errno = EACCES;
    const ZWin32ErrorException e(ZFilePath::from_native_path("/data/a b.tif"));
    // Clearing errno shows that the code was stored at construction and is not looked up later.
    errno = 0;
    EXPECT_EQ(e.inq_code(), EACCES);
    EXPECT_STREQ(e.inq_text(), "WIN32ERROR");
    EXPECT_EQ(e.inq_description(),
              ZWideString(u"ZWin32ErrorException: Error 0x0000000D with file '/data/a b.tif', "
                          u"Permission denied"));
}

TEST(ZWin32ErrorExceptionTest, WithoutAPath)
{
    errno = ENOSPC;
    const ZWin32ErrorException e;
    EXPECT_EQ(e.inq_code(), ENOSPC);
    // Without a path the "with file" part is dropped; ENOSPC is 28, shown as 0x0000001C.
    EXPECT_EQ(e.inq_description(),
              ZWideString(u"ZWin32ErrorException: Error 0x0000001C, No space left on device"));
}

TEST(ZWin32ErrorExceptionTest, WideNamesAndLargeCodes)
{
    // A backslash is part of the name and shown as it is.
    const ZWin32ErrorException e(ZFilePath(u"/tmp/\u00E9t\u00E9\\1.jpg"), -1);
    // The first 67 characters end just after the path. What follows is the system's text for an
    // unknown code, so it is merely required to exist.
    EXPECT_EQ(e.inq_description().inq_left(67),
              ZWideString(u"ZWin32ErrorException: Error 0xFFFFFFFF with file '/tmp/\u00E9t\u00E9\\1.jpg', "));
    EXPECT_GT(e.inq_description().inq_length(), 67);
}

TEST(ZWin32ErrorExceptionTest, ThrowCopyKeepsTheType)
{
    const ZWin32ErrorException original(ZFilePath::from_native_path("/x"), ENOENT);
    const ZException& base = original;
    try {
        base.throw_copy();
    } catch (const ZWin32ErrorException& e) {
        EXPECT_EQ(e.inq_code(), ENOENT);
        EXPECT_EQ(e.inq_path(), original.inq_path());
        EXPECT_EQ(e.inq_description(), original.inq_description());
        // The matching handler is the one way to pass; a different type or a normal return both
        // end at FAIL.
        return;
    } catch (...) {
    }
    FAIL() << "throw_copy lost the type";
}

TEST(ZWin32ErrorExceptionTest, SystemMessages)
{
    EXPECT_EQ(format_system_message(ENOENT), ZWideString(u"No such file or directory"));
    EXPECT_FALSE(format_system_message(99999).is_empty());
}
