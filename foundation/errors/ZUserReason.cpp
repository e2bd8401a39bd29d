/*
 * Words a caught exception for the user by testing its dynamic type in turn: system error, file
 * error, plain ZException, then the virtual description for the rest. File errors go through
 * file_reason, which picks a phrase by code and appends the system's message when there is one.
 */
#include "foundation/errors/ZUserReason.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZWin32ErrorException.h"

#include <typeinfo>

namespace {

ZWideString file_reason(const ZFileException& e, const QString& named_file)
{
    QString path = e.inq_path().to_native_qstring();
    // The paths are compared part by part and by case, so "/a/B.tif" is still spelled out when
    // named_file is "/a/b.tif".
    if (!named_file.isEmpty() && e.inq_path() == ZFilePath(named_file))
        path = QStringLiteral("the file");
    QString text;
    switch (e.inq_code()) {
    case 0:
        text = QStringLiteral("%1 is missing").arg(path);
        break;
    case 1:
        text = QStringLiteral("%1 cannot be read").arg(path);
        break;
    case 2:
        text = QStringLiteral("%1 cannot be written").arg(path);
        break;
    case 3:
        text = QStringLiteral("%1 is damaged").arg(path);
        break;
    case 5:
        text = QStringLiteral("%1 could not be put in place").arg(path);
        break;
    default:
        text = QStringLiteral("%1 could not be used").arg(path);
        break;
    }
    ZWideString reason(text);
    if (e.inq_system_error() != 0) {
        reason += u" (";
        reason += format_system_message(e.inq_system_error());
        reason += u")";
    }
    return reason;
}

} // namespace

ZWideString format_user_reason(const ZException& e, const QString& named_file)
{
    if (const auto* system = dynamic_cast<const ZWin32ErrorException*>(&e)) {
        ZWideString words = format_system_message(system->inq_code());
        if (words.is_empty())
            words = ZWideString(u"The system refused the file");
        return words;
    }
    if (const auto* file = dynamic_cast<const ZFileException*>(&e))
        return file_reason(*file, named_file);
    // An exact type test: a dynamic_cast would also match the subclasses left over here and bypass
    // their own inq_description.
    if (typeid(e) == typeid(ZException))
        return ZWideString::from_utf8(e.inq_text() ? e.inq_text() : "");
    return e.inq_description();
}
