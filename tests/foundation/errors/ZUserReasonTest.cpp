// The reasons a photographer reads: the words of each kind of failure,
// without the exception's class name, error numbers or hex codes.
#include "foundation/errors/ZUserReason.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "platform/PlatformFiles.h"

#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

TEST(ZUserReason, EachKindOfFailureInWords)
{
    const ZFilePath file(QStringLiteral("/photos/lake.kx"));
    // Taken from the system so that the expected words follow the platform's own text for the
    // error.
    const QString denied = QString::fromUtf8(std::strerror(EACCES));
    const struct {
        const char* what;
        // A callable lets every row throw its own concrete type, which a stored ZException would
        // lose by slicing.
        std::function<void()> raise;
        // The path that the surrounding message already shows. When it equals the path in the
        // exception, the reason says "the file" instead of repeating it; when it is empty or
        // different, the full path appears.
        QString named;
        QString expected;
    } cases[] = {
        {"a pipe", [&] { throw ZWin32ErrorException(file, platform::not_regular_file); }, QString(),
         QStringLiteral("Not a regular file (a pipe, a device or a socket)")},
        {"a system error", [&] { throw ZWin32ErrorException(file, EACCES); }, QString(), denied},
        {"a missing file", [&] { throw ZFileException(file, 0); }, QString(), QStringLiteral("/photos/lake.kx is missing")},
        {"an unreadable file", [&] { throw ZFileException(file, 1, EACCES); }, QString(),
         QStringLiteral("/photos/lake.kx cannot be read (%1)").arg(denied)},
        {"a damaged file named around it", [&] { throw ZFileException(file, 3); },
         QStringLiteral("/photos/lake.kx"), QStringLiteral("the file is damaged")},
        {"a damaged file named elsewhere", [&] { throw ZFileException(file, 3); }, QStringLiteral("/photos/other.kx"),
         QStringLiteral("/photos/lake.kx is damaged")},
        {"an unknown file code", [&] { throw ZFileException(file, 77); }, QString(),
         QStringLiteral("/photos/lake.kx could not be used")},
        {"a plain exception", [] { throw ZException("The picture could not be rendered", 12); }, QString(),
         QStringLiteral("The picture could not be rendered")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.raise();
            // Records the failure without leaving the function, so the remaining rows still run.
            ADD_FAILURE() << "nothing thrown";
        } catch (const ZException& e) {
            // The handler passes a base reference, so the formatter has to find the words from the
            // object's dynamic type. Code 77 yields a general phrase without the number, and the
            // 12 of the plain exception is left out as well.
            const QString reason = format_user_reason(e, c.named).to_qstring();
            EXPECT_EQ(reason, c.expected);
            EXPECT_FALSE(reason.contains(QStringLiteral("Exception")));
            EXPECT_FALSE(reason.contains(QStringLiteral("0x")));
        }
    }
}

} // namespace
