#include "platform/PlatformFonts.h"

#include <QFont>

#include <mutex>

namespace platform {

QString dialog_font_family()
{
    return QStringLiteral("MS Shell Dlg 2");
}

QString dialog_font_substitute()
{
    return QStringLiteral("DejaVu Sans");
}

void install_font_substitutes()
{
    // Qt's substitution table is process-wide and not locked: fill it once,
    // before text is laid out on several threads. It keeps names in lower
    // case.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QFont::substitutes(dialog_font_family()).contains(dialog_font_substitute(), Qt::CaseInsensitive))
            QFont::insertSubstitution(dialog_font_family(), dialog_font_substitute());
    });
}

} // namespace platform
