#include "app/editor/ProjectFileException.h"

#include <QDir>

#include <typeinfo>

ProjectFileException::ProjectFileException(const QString& path, const ZException& reason)
    : ZException(reason.inq_text(), reason.inq_code())
    , path(path)
    // A plain exception's text is the reason itself; a subclass (a file
    // that cannot be opened) describes it with its path and cause.
    , reason(typeid(reason) == typeid(ZException) ? QString::fromUtf8(reason.inq_text())
                                                  : reason.inq_description().to_qstring())
{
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
