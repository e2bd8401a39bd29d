#include "app/editor/FailureReason.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "imagefiles/readers/ZImageRWError.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

#include <typeinfo>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FailureReason", text);
}

} // namespace

QString failure_reason(const ZException& e)
{
    if (const auto* file = dynamic_cast<const ZFileException*>(&e)) {
        const QString path = file->inq_path().to_native_qstring();
        QString reason;
        switch (file->inq_code()) {
        case 0:
            reason = tr("%1 is not there").arg(path);
            break;
        case 1:
            reason = tr("%1 cannot be read").arg(path);
            break;
        case 2:
            reason = tr("%1 cannot be written").arg(path);
            break;
        case 3:
            reason = tr("%1 is damaged").arg(path);
            break;
        default:
            reason = tr("%1 cannot be used").arg(path);
            break;
        }
        if (file->inq_system_error() != 0)
            reason += QStringLiteral(" (%1)").arg(format_system_message(file->inq_system_error()).to_qstring());
        return reason;
    }
    if (const auto* system = dynamic_cast<const ZWin32ErrorException*>(&e)) {
        const QString words = format_system_message(system->inq_code()).to_qstring();
        if (system->inq_path().is_empty())
            return words;
        return tr("%1 (%2)").arg(words, system->inq_path().to_native_qstring());
    }
    if (const auto* image = dynamic_cast<const ZImageRWError*>(&e)) {
        Q_UNUSED(image);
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
    if (typeid(e) == typeid(ZException))
        return QString::fromUtf8(e.inq_text() ? e.inq_text() : "");
    // The program's own failures that describe themselves in words.
    const QString description = e.inq_description().to_qstring();
    static const QRegularExpression class_name(QStringLiteral("^[ZV][A-Za-z0-9]*: "));
    return QString(description).remove(class_name);
}

void log_failure(const QString& what, const ZException& e)
{
    qInfo("%s: %s", qUtf8Printable(what), qUtf8Printable(e.inq_description().to_qstring()));
}
