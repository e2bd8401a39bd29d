#include "app/editor/FailureReason.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZUserReason.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "imagefiles/readers/ZImageRWError.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QRegularExpression>


namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FailureReason", text);
}

} // namespace

QString failure_reason(const ZException& e, const QString& named_file)
{
    // A system call's failure with a file names the file after the system's words.
    if (const auto* system = dynamic_cast<const ZWin32ErrorException*>(&e))
        if (!system->inq_path().is_empty() && !(system->inq_path() == ZFilePath(named_file)))
            return tr("%1 (%2)").arg(format_user_reason(e, named_file).to_qstring(), system->inq_path().to_native_qstring());
    if (dynamic_cast<const ZImageRWError*>(&e)) {
        // Its description names the file and the library's own words after
        // the class and the code.
        const QString description = e.inq_description().to_qstring();
        static const QRegularExpression head(QStringLiteral("^ZImageRWError: (.*), error: -?\\d+(, )?"));
        const QRegularExpressionMatch match = head.match(description);
        if (match.hasMatch()) {
            const QString words = description.mid(match.capturedLength());
            return words.isEmpty() ? tr("%1 could not be read or written").arg(match.captured(1))
                                   : tr("%1 (%2)").arg(words, match.captured(1));
        }
    }
    // The program's own failures that describe themselves in words keep
    // them, without the class's name in front.
    static const QRegularExpression class_name(QStringLiteral("^[ZV][A-Za-z0-9]*: "));
    return format_user_reason(e, named_file).to_qstring().remove(class_name);
}

QString write_failure_reason(const ZException& e, const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir())
        return tr("The folder %1 does not exist.").arg(shown);
    // Asked of the folder itself: permission bits do not stop the
    // superuser, and a read-only or system folder refuses everyone.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".orvenna-write-check-XXXXXX")));
    if (!probe.open())
        return tr("The folder %1 cannot be written to. Choose another folder.").arg(shown);
    return failure_reason(e, path);
}

void log_failure(const QString& what, const ZException& e)
{
    qInfo("%s: %s", qUtf8Printable(what), qUtf8Printable(e.inq_description().to_qstring()));
}
