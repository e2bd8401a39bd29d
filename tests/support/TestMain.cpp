// Test runner of the layers above the platform. A QApplication on the offscreen
// platform makes the main thread the GUI thread, as in the program; settings
// and data folders are redirected to a temporary folder so no test ever reads
// or writes the user's.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    // Test mode puts the data folders under the home folder (~/.qttest):
    // a home of its own keeps runs side by side apart.
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // Test mode alone does not move QSettings in Qt 5: point every scope there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/settings");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + "/settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, home.path() + "/system-settings");
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, home.path() + "/system-settings");

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quillion");
    QApplication::setApplicationName("Orvenna");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
