/*
 * Checks that the dialog font family leads to its substitute, first in Qt's substitution table and
 * then in the font Qt resolves.
 */
#include "platform/PlatformFonts.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

TEST(PlatformFonts, DialogFontResolvesToTheStandIn)
{
    platform::install_font_substitutes();
    // The repeated call must not add a second entry, hence the count of 1 below.
    platform::install_font_substitutes();
    const QStringList substitutes = QFont::substitutes(platform::dialog_font_family());
    // Qt keeps the table in lower case.
    EXPECT_EQ(substitutes.count(platform::dialog_font_substitute().toLower()), 1) << "installed once";
    EXPECT_EQ(QFont::substitute(platform::dialog_font_family()).compare(platform::dialog_font_substitute(),
                                                                        Qt::CaseInsensitive),
              0);

    // Resolving a font needs the GUI side of Qt; this binary has no
    // application of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps using argc and argv after construction, so they must outlive it.
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    // Qt allows one application object per process; where one exists, app stays null and the
    // existing one serves.
    if (!QCoreApplication::instance())
        app = std::make_unique<QGuiApplication>(argc, argv);
    const QFont font(platform::dialog_font_family(), 9);
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), platform::dialog_font_substitute());
    EXPECT_EQ(info.pointSize(), 9);
}
