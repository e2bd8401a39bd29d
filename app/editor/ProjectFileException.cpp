#include "app/editor/ProjectFileException.h"

#include "foundation/errors/ZUserReason.h"

#include <QDir>
#include <QtGlobal>

ProjectFileException::ProjectFileException(const QString& path, const ZException& reason)
    : ZException(reason.inq_text(), reason.inq_code())
    , path(path)
    // The reason in words: the exception's class and codes go to the log.
    , reason(format_user_reason(reason, path).to_qstring())
{
    qWarning("The project %s cannot be opened: %s", qUtf8Printable(path),
             qUtf8Printable(reason.inq_description().to_qstring()));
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
