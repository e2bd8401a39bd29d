// The colour-management choices in the settings store (redirected to a
// temporary folder by the test runner).
#include "imagefiles/colour/ColourDisplaySettings.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Checks how ColourDisplaySettings moves between memory and QSettings, how it compares, and how it
// derives its full-management answer. The tests prepare or inspect keys through QSettings objects
// of their own, while the record reads the store when constructed or on load() and writes it on
// save(). Both sides must name the same location; QSettings objects on one location in one process
// see each other's changes at once, so no sync() is needed in between. The fixture empties this
// shared store around each test, which keeps the tests independent of their order.
QSettings store()
{
    return QSettings(QStringLiteral("Quillion"), QStringLiteral("Orvenna"));
}

class ColourDisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override { store().clear(); }
    void TearDown() override { store().clear(); }
};

} // namespace

TEST_F(ColourDisplaySettingsTest, EmptyStoreGivesTheDefaults)
{
    const ColourDisplaySettings settings;
    EXPECT_TRUE(settings.show_as_8_bit);
    EXPECT_TRUE(settings.color_managed);
    EXPECT_TRUE(settings.color_managed_fast);
    EXPECT_TRUE(settings.color_managed_use_input);
    EXPECT_TRUE(settings.inq_profile_path().isEmpty());
    EXPECT_FALSE(settings.is_full_colour_managed());
    // Reading writes nothing.
    EXPECT_TRUE(store().allKeys().isEmpty());
}

TEST_F(ColourDisplaySettingsTest, EachKeyReadsIntoItsOwnField)
{
    struct Case {
        const char* key;
        // A pointer to member lets one loop pair a key's text with the field it must fill.
        bool ColourDisplaySettings::*field;
    } const cases[] = {
        {"show_as_8_bit", &ColourDisplaySettings::show_as_8_bit},
        {"color_managed", &ColourDisplaySettings::color_managed},
        {"color_managed_fast", &ColourDisplaySettings::color_managed_fast},
        {"color_managed_use_input", &ColourDisplaySettings::color_managed_use_input},
    };
    for (const Case& c : cases) {
        store().clear();
        store().setValue(QString::fromLatin1(c.key), false);
        const ColourDisplaySettings settings;
        // All four fields are checked for each key, so crossed keys show up. With color_managed
        // stored as false, that field must be false and the other three must keep their default of
        // true.
        for (const Case& other : cases)
            EXPECT_EQ(settings.*(other.field), other.field != c.field) << c.key << " set, " << other.key;
    }
    store().clear();
    store().setValue(QStringLiteral("color_managed_profile_path"), QStringLiteral("/p/Wide Gamut.icc"));
    EXPECT_EQ(ColourDisplaySettings().inq_profile_path(), QStringLiteral("/p/Wide Gamut.icc"));
}

TEST_F(ColourDisplaySettingsTest, LoadTakesTheDefaultsNotTheRecordsValues)
{
    ColourDisplaySettings settings;
    // Every field starts away from its default, so a load() that kept the current value for an
    // absent key would fail below.
    settings.show_as_8_bit = settings.color_managed = false;
    settings.color_managed_fast = settings.color_managed_use_input = false;
    settings.color_managed_profile_path = QStringLiteral("/old.icc");
    store().setValue(QStringLiteral("color_managed_fast"), false);
    settings.load();
    EXPECT_TRUE(settings.show_as_8_bit);
    EXPECT_TRUE(settings.color_managed);
    EXPECT_FALSE(settings.color_managed_fast);
    EXPECT_TRUE(settings.color_managed_use_input);
    EXPECT_TRUE(settings.color_managed_profile_path.isEmpty());
}

TEST_F(ColourDisplaySettingsTest, SaveWritesAllKeysAtTheTopLevel)
{
    ColourDisplaySettings saved;
    saved.show_as_8_bit = false;
    saved.color_managed_fast = false;
    saved.color_managed_profile_path = QStringLiteral("/profiles/Screen ü.icc");
    saved.save();

    QSettings s = store();
    // No child groups means that no key was written under a "group/" prefix.
    EXPECT_EQ(s.childGroups(), QStringList());
    EXPECT_EQ(s.value("show_as_8_bit").toBool(), false);
    EXPECT_EQ(s.value("color_managed").toBool(), true);
    EXPECT_EQ(s.value("color_managed_fast").toBool(), false);
    EXPECT_EQ(s.value("color_managed_use_input").toBool(), true);
    EXPECT_EQ(s.value("color_managed_profile_path").toString(), QStringLiteral("/profiles/Screen ü.icc"));
    EXPECT_EQ(s.allKeys().size(), 5);

    const ColourDisplaySettings loaded;
    EXPECT_TRUE(loaded == saved);
    EXPECT_TRUE(loaded.is_full_colour_managed());

    // Saving writes unchanged values as well.
    s.clear();
    // The store was emptied through s, and loaded has not changed since it was read. A save() that
    // skipped unchanged or default values would leave fewer than five keys.
    loaded.save();
    EXPECT_EQ(store().allKeys().size(), 5);
}

TEST_F(ColourDisplaySettingsTest, EqualityComparesEveryFieldAndCase)
{
    const ColourDisplaySettings base;
    ColourDisplaySettings other = base;
    EXPECT_TRUE(other == base);
    other.color_managed_profile_path = QStringLiteral("/a/Profile.icc");
    ColourDisplaySettings lower = base;
    lower.color_managed_profile_path = QStringLiteral("/a/profile.icc");
    EXPECT_FALSE(other == lower);

    bool ColourDisplaySettings::*const fields[] = {
        &ColourDisplaySettings::show_as_8_bit, &ColourDisplaySettings::color_managed,
        &ColourDisplaySettings::color_managed_fast, &ColourDisplaySettings::color_managed_use_input};
    for (auto field : fields) {
        // A fresh copy each round keeps the difference to one field; base holds true in all four,
        // so false always differs.
        ColourDisplaySettings changed = base;
        changed.*field = false;
        EXPECT_TRUE(changed != base);
    }
}

TEST_F(ColourDisplaySettingsTest, FullColourManagementNeedsManagedAndNotFast)
{
    ColourDisplaySettings settings;
    // Columns are color_managed, color_managed_fast and the expected answer; only managed without
    // fast gives true.
    const bool table[4][3] = {{false, false, false}, {false, true, false}, {true, false, true}, {true, true, false}};
    for (const auto& row : table) {
        settings.color_managed = row[0];
        settings.color_managed_fast = row[1];
        EXPECT_EQ(settings.is_full_colour_managed(), row[2]) << row[0] << row[1];
    }
}
