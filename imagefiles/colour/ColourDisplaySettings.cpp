/*
 * Moves five display choices between a record and a QSettings store. A record is filled when
 * constructed and afterwards changes through load, assignment or its public fields; nothing
 * reaches the store until save is called. Both directions use the same keys and store name, so a
 * change to either must be made for both.
 */
#include "imagefiles/colour/ColourDisplaySettings.h"

#include <QSettings>

// These strings are the names under which values are already stored. Renaming one makes load miss
// the saved value and fall back to the default.
const QString ColourDisplaySettings::key_show_as_8_bit = QStringLiteral("show_as_8_bit");
const QString ColourDisplaySettings::key_color_managed = QStringLiteral("color_managed");
const QString ColourDisplaySettings::key_color_managed_fast = QStringLiteral("color_managed_fast");
const QString ColourDisplaySettings::key_color_managed_use_input = QStringLiteral("color_managed_use_input");
const QString ColourDisplaySettings::key_color_managed_profile_path =
    QStringLiteral("color_managed_profile_path");

ColourDisplaySettings::ColourDisplaySettings()
{
    load();
}

ColourDisplaySettings::~ColourDisplaySettings() = default;

// The store is named here rather than taken from the application object, so
// that every program linking this layer reads the same store.
void ColourDisplaySettings::load()
{
    const QSettings store(QStringLiteral("Quillion"), QStringLiteral("Orvenna"));
    show_as_8_bit = store.value(key_show_as_8_bit, true).toBool();
    color_managed = store.value(key_color_managed, true).toBool();
    color_managed_fast = store.value(key_color_managed_fast, true).toBool();
    color_managed_use_input = store.value(key_color_managed_use_input, true).toBool();
    color_managed_profile_path = store.value(key_color_managed_profile_path, QString()).toString();
}

void ColourDisplaySettings::save() const
{
    // QSettings writes its pending changes at the latest when it is destroyed, which here is at
    // the end of this function.
    QSettings store(QStringLiteral("Quillion"), QStringLiteral("Orvenna"));
    store.setValue(key_show_as_8_bit, show_as_8_bit);
    store.setValue(key_color_managed, color_managed);
    store.setValue(key_color_managed_fast, color_managed_fast);
    store.setValue(key_color_managed_profile_path, color_managed_profile_path);
    store.setValue(key_color_managed_use_input, color_managed_use_input);
}

bool ColourDisplaySettings::operator==(const ColourDisplaySettings& other) const
{
    return show_as_8_bit == other.show_as_8_bit && color_managed == other.color_managed &&
           color_managed_fast == other.color_managed_fast &&
           color_managed_use_input == other.color_managed_use_input &&
           color_managed_profile_path == other.color_managed_profile_path;
}
