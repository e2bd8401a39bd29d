// The shell: finding the main QML file, the command-line options, the
// context properties and the QML module's uncreatable types.
#include "app/shell/ApplicationShell.h"
#include "app/shell/LanguageOverride.h"
#include "app/shell/QtQuick2ApplicationViewer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include <cstring>

namespace {

TEST(ApplicationShellTest, MainQmlFileAboveTheProgramFolderWins)
{
    const QString app = QCoreApplication::applicationDirPath();
    QDir(app).mkpath(QStringLiteral("shelltest"));
    QDir(app + QStringLiteral("/..")).mkpath(QStringLiteral("shelltest"));
    const QString name = QStringLiteral("shelltest/probe.qml");
    QFile beside(app + QLatin1Char('/') + name);
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), app + QLatin1Char('/') + name);
    QFile above(app + QStringLiteral("/../") + name);
    ASSERT_TRUE(above.open(QIODevice::WriteOnly));
    above.close();
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), app + QStringLiteral("/../") + name);
    QFile::remove(beside.fileName());
    QFile::remove(above.fileName());
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), name);
    QDir(app).rmdir(QStringLiteral("shelltest"));
    QDir(app + QStringLiteral("/..")).rmdir(QStringLiteral("shelltest"));
}

TEST(ApplicationShellTest, ScreenshotOptionIsTakenOutOfTheArguments)
{
    char a0[] = "orvenna", a1[] = "--screenshot", a2[] = "/tmp/s.png", a3[] = "photo.jpg";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    int argc = 4;
    const ShellOptions options = ApplicationShell::take_options(argc, argv);
    EXPECT_EQ(options.screenshot_file, QStringLiteral("/tmp/s.png"));
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "photo.jpg");
    EXPECT_EQ(argv[2], nullptr);
}

TEST(ApplicationShellTest, ContextPropertiesInOrderWithDefaults)
{
    const auto properties = ApplicationShell::inq_context_properties();
    ASSERT_EQ(properties.size(), 23u);
    EXPECT_EQ(properties.front().first, QStringLiteral("APP_VERSION"));
    EXPECT_EQ(properties.front().second.toString(), QStringLiteral("1.0.32.0"));
    EXPECT_EQ(properties[1].second.type(), QVariant::Bool);
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    EXPECT_DOUBLE_EQ(properties[2].second.toDouble(), dpi / 25.4);
    EXPECT_EQ(properties[16].first, QStringLiteral("TRANSLUCENT_BACKGROUND_COLOUR"));
    EXPECT_EQ(properties[16].second.toString(), QStringLiteral("#C0222222"));
    EXPECT_EQ(properties.back().first, QStringLiteral("PRODUCT_CODE"));
    EXPECT_EQ(properties.back().second.toString(), QStringLiteral("OV-T-en-1.0.32"));
}

TEST(LanguageOverrideTest, FileNameUsesTheLanguagePartOnly)
{
    EXPECT_EQ(LanguageOverride::file_name_for(QStringLiteral("de")), QStringLiteral(":/Resources/language-de.ini"));
    EXPECT_EQ(LanguageOverride::file_name_for(QStringLiteral("zh-Hant-TW")),
              QStringLiteral(":/Resources/language-zh.ini"));
    // No file for the language: the defaults stand.
    const LanguageOverride none(QStringLiteral("xx-YY"));
    EXPECT_EQ(none.value(QStringLiteral("TEXT_SIZE"), QStringLiteral("3.75")).toString(), QStringLiteral("3.75"));
}

TEST(QmlModuleTest, EditorTypeCannotBeCreatedFromQml)
{
    ApplicationShell::register_qml_types();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import org.quillion.orvenna 1.0\nVistelEditor {}\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_EQ(object, nullptr);
    ASSERT_FALSE(component.errors().isEmpty());
    EXPECT_TRUE(component.errors()[0].description().contains(QStringLiteral("Private class")));
}

} // namespace
