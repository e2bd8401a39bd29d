#include "app/editor/ProjectFileException.h"

#include "app/editor/FailureReason.h"

#include <QDir>

ProjectFileException::ProjectFileException(const QString& path, const ZException& reason)
    : ZException(reason.inq_text(), reason.inq_code())
    , path(path)
    // In the user's words: a plain exception's text, or what went wrong
    // with which file; the class and its codes go to the log.
    , reason(failure_reason(reason, path))
{
    log_failure(QStringLiteral("Opening the project %1 failed").arg(path), reason);
}

void ProjectFileException::throw_copy() const
{
    throw *this;
}

ZWideString ProjectFileException::inq_description() const
{
    return ZWideString(QStringLiteral("The project %1 cannot be opened: %2.")
                           .arg(QDir::toNativeSeparators(path), reason));
}
