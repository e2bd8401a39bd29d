#pragma once
// ColourDisplaySettings: the user's colour-management and display-depth
// choices, read from the settings store ("Quillion" / "Orvenna") when a
// record is made. There is no cache: whoever needs the choices makes a fresh
// record, so a value written to the store counts from its next use.
//
//   show_as_8_bit            work on screen at 8 bits per channel
//   color_managed            convert loaded pictures between ICC profiles
//   color_managed_fast       convert straight to the display's profile
//   color_managed_use_input  keep the picture's own profile as the target
//   color_managed_profile_path  the working (and display) profile's file
//
// Missing keys read as true (switches) and empty (path).

#include <QString>

class ColourDisplaySettings {
public:
    // The settings keys, at the top level of the store.
    static const QString key_show_as_8_bit;
    static const QString key_color_managed;
    static const QString key_color_managed_fast;
    static const QString key_color_managed_use_input;
    static const QString key_color_managed_profile_path;

    // All switches on, no path; then load.
    ColourDisplaySettings();
    ColourDisplaySettings(const ColourDisplaySettings& other) = default;
    ColourDisplaySettings& operator=(const ColourDisplaySettings& other) = default;
    ~ColourDisplaySettings();

    // Reads all five values; missing keys take the defaults, not the
    // record's present values.
    void load();
    // Writes all five values, changed or not.
    void save() const;

    // Switches pairwise equal and paths equal as texts (case counts).
    bool operator==(const ColourDisplaySettings& other) const;
    bool operator!=(const ColourDisplaySettings& other) const { return !(*this == other); }

    // Converted to a working profile rather than straight to the display.
    bool is_full_colour_managed() const { return color_managed && !color_managed_fast; }
    QString inq_profile_path() const { return color_managed_profile_path; }

    bool show_as_8_bit = true;
    bool color_managed = true;
    bool color_managed_fast = true;
    bool color_managed_use_input = true;
    QString color_managed_profile_path;
};
