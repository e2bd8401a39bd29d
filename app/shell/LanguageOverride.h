// LanguageOverride: the optional per-language replacements of the QML
// context properties, read from ":/Resources/language-<code>.ini" in the
// program's resources when such a file exists.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

class LanguageOverride {
public:
    // bcp47_name: the locale's BCP 47 name; empty takes the system's.
    explicit LanguageOverride(const QString& bcp47_name = QString());

    QVariant value(const QString& key, const QVariant& default_value) const;
    // ":/Resources/language-" + the language part of the name + ".ini".
    static QString file_name_for(const QString& bcp47_name);

private:
    std::unique_ptr<QSettings> settings;
};
