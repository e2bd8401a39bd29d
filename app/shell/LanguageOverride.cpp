/*
 * Picks one INI resource by language at construction and answers each lookup from it, or with the
 * caller's default when that resource does not exist.
 */
#include "app/shell/LanguageOverride.h"

#include <QFile>
#include <QLocale>
#include <QStringList>

LanguageOverride::LanguageOverride(const QString& bcp47_name)
{
    const QString name = file_name_for(bcp47_name.isEmpty() ? QLocale::system().bcp47Name() : bcp47_name);
    if (QFile::exists(name))
        settings = std::make_unique<QSettings>(name, QSettings::IniFormat);
}

QString LanguageOverride::file_name_for(const QString& bcp47_name)
{
    // Only the part before the first hyphen counts, so "de-AT" gives
    // ":/Resources/language-de.ini".
    const QString language = bcp47_name.split(QLatin1Char('-'), Qt::KeepEmptyParts, Qt::CaseSensitive).value(0);
    return QStringLiteral(":/Resources/language-") + language + QStringLiteral(".ini");
}

QVariant LanguageOverride::value(const QString& key, const QVariant& default_value) const
{
    return settings ? settings->value(key, default_value) : default_value;
}
