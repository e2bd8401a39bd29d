// The shell: finding the main QML file, the command-line options, the
// context properties, the QML module's uncreatable types and the clipboard
// source it installs for the paste operation.
#include "app/shell/ApplicationShell.h"
#include "app/shell/LanguageOverride.h"
#include "app/shell/QtQuick2ApplicationViewer.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/source/ClipboardImageSource.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/TestMessageWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include <QClipboard>
#include <QImage>

#include <chrono>
#include <cstring>
#include <future>

namespace {

TEST(ApplicationShellTest, MainQmlFileAboveTheProgramFolderWins)
{
    const QString app = QCoreApplication::applicationDirPath();
    // The probe sits in a subfolder of its own, created both beside the program and one level up,
    // so no real QML file can be found by mistake.
    QDir(app).mkpath(QStringLiteral("shelltest"));
    QDir(app + QStringLiteral("/..")).mkpath(QStringLiteral("shelltest"));
    const QString name = QStringLiteral("shelltest/probe.qml");
    QFile beside(app + QLatin1Char('/') + name);
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    // An empty file will do, since only its existence matters to the search.
    beside.close();
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), app + QLatin1Char('/') + name);
    QFile above(app + QStringLiteral("/../") + name);
    ASSERT_TRUE(above.open(QIODevice::WriteOnly));
    above.close();
    // Both files exist now and the upper one wins. The expected path keeps its /../ as written, so
    // the result is not normalised.
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), app + QStringLiteral("/../") + name);
    QFile::remove(beside.fileName());
    QFile::remove(above.fileName());
    // With neither file there, the name comes back unchanged.
    EXPECT_EQ(QtQuick2ApplicationViewer::adjust_path(name), name);
    // rmdir removes only empty folders, so the files have to be deleted first.
    QDir(app).rmdir(QStringLiteral("shelltest"));
    QDir(app + QStringLiteral("/..")).rmdir(QStringLiteral("shelltest"));
}

TEST(ApplicationShellTest, ScreenshotOptionIsTakenOutOfTheArguments)
{
    // The arguments are arrays, not literals, because argv holds pointers to writable characters;
    // the list ends in a null pointer as main's does.
    char a0[] = "orvenna", a1[] = "--screenshot", a2[] = "/tmp/s.png", a3[] = "photo.jpg";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    int argc = 4;
    const ShellOptions options = ApplicationShell::take_options(argc, argv);
    EXPECT_EQ(options.screenshot_file, QStringLiteral("/tmp/s.png"));
    // The option and its value both go: four arguments become two, the photo moves from index 3 to
    // 1, and the null pointer moves up behind it.
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "photo.jpg");
    EXPECT_EQ(argv[2], nullptr);
}

TEST(ApplicationShellTest, SoftwareSceneGraphOnlyWithoutADeviceAndWithoutAChoiceMade)
{
    // The test changes the environment of the whole process, so the values found at the start are
    // kept and put back at the end.
    const QByteArray quick = qgetenv("QT_QUICK_BACKEND");
    const QByteArray scene = qgetenv("QMLSCENE_DEVICE");
    // Software rendering is chosen only when there is no device and neither variable is set. An
    // empty result leaves the choice to Qt or to whoever set the variable.
    const struct {
        bool device;
        const char* quick_backend;
        const char* scene_device;
        const char* expected;
    } cases[] = {
        {false, nullptr, nullptr, "software"},
        {true, nullptr, nullptr, ""},
        {false, "openvg", nullptr, ""},
        {false, nullptr, "d3d12", ""},
    };
    for (const auto& entry : cases) {
        // Both variables are cleared for each row, or the value set by one row would decide the
        // next.
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QMLSCENE_DEVICE");
        if (entry.quick_backend)
            qputenv("QT_QUICK_BACKEND", entry.quick_backend);
        if (entry.scene_device)
            qputenv("QMLSCENE_DEVICE", entry.scene_device);
        EXPECT_EQ(ApplicationShell::choose_scene_graph_backend(entry.device), QString::fromLatin1(entry.expected))
            << entry.device << " " << (entry.quick_backend ? entry.quick_backend : "-") << " "
            << (entry.scene_device ? entry.scene_device : "-");
    }
    qunsetenv("QT_QUICK_BACKEND");
    qunsetenv("QMLSCENE_DEVICE");
    // A null array means the variable was not set at all. An empty but set value is not null and
    // is restored as such.
    if (!quick.isNull())
        qputenv("QT_QUICK_BACKEND", quick);
    if (!scene.isNull())
        qputenv("QMLSCENE_DEVICE", scene);
}

TEST(ApplicationShellTest, ContextPropertiesInOrderWithDefaults)
{
    const auto properties = ApplicationShell::inq_context_properties();
    // The size is asserted because the checks below index into the list, up to entry 16. Adding or
    // moving a property means adjusting this count and those positions.
    ASSERT_EQ(properties.size(), 23u);
    EXPECT_EQ(properties.front().first, QStringLiteral("APP_VERSION"));
    EXPECT_EQ(properties.front().second.toString(), QStringLiteral("1.0.32.0"));
    EXPECT_EQ(properties[1].second.type(), QVariant::Bool);
    // Dividing by 25.4 turns dots per inch into dots per millimetre; 96 dpi gives about 3.78.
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
    // Everything from the first hyphen on is dropped, so script and region make no difference to
    // the file chosen.
    EXPECT_EQ(LanguageOverride::file_name_for(QStringLiteral("zh-Hant-TW")),
              QStringLiteral(":/Resources/language-zh.ini"));
    // No file for the language: the defaults stand.
    const LanguageOverride none(QStringLiteral("xx-YY"));
    EXPECT_EQ(none.value(QStringLiteral("TEXT_SIZE"), QStringLiteral("3.75")).toString(), QStringLiteral("3.75"));
}

TEST(QmlModuleTest, EditorTypeCannotBeCreatedFromQml)
{
    // The module has to be registered before the component is compiled, or the import itself would
    // fail and the error would not be the one expected.
    ApplicationShell::register_qml_types();
    // QML says so of the component refused.
    test_message_watch::allow(QStringLiteral("^Qt: QQmlComponent: Component is not ready$"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import org.quillion.orvenna 1.0\nVistelEditor {}\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    EXPECT_EQ(object, nullptr);
    // Asserted so that the first error can be read below; its text shows that the type was known
    // but refused.
    ASSERT_FALSE(component.errors().isEmpty());
    EXPECT_TRUE(component.errors()[0].description().contains(QStringLiteral("Private class")));
}

// What a paste on the editor thread gets: the size of the picture and its
// top-left pixel (red, green, blue), or an empty size when nothing came.
struct Pasted {
    // The default size counts as empty, and the -1 colours cannot be mistaken for a channel value
    // of 0 to 255.
    QSize size;
    int red = -1, green = -1, blue = -1;
};

Pasted paste_on_another_thread()
{
    // The GUI thread waits for the paste without turning its event loop, as
    // it does whenever it waits for the editor: a read of the clipboard
    // queued to it would never be served.
    std::future<Pasted> paste = std::async(std::launch::async, [] {
        Pasted result;
        // The net is built, rendered and destroyed on the worker thread and shares nothing with
        // the GUI thread except the installed clipboard source.
        OperationNet net("Paste", 1);
        PixelMapOperation* op = net.add_operation(OpTypeIds::paste_clipboard, 0, 0, nullptr);
        const ZIntRect whole = op ? op->inq_output_rect(0) : ZIntRect();
        // Covers both a failed operation and a clipboard without a picture, and avoids rendering
        // an empty area.
        if (whole.is_empty())
            return result;
        ZVirtualGeneralPixelMap* out = net.render_output(0, op, 0, OutputAreaMap(whole), nullptr);
        ZIntRect covered;
        // Each step may yield null, and the later ones are then skipped, so a failed render
        // returns the empty default.
        PixelMapContainerWrapper* view = out ? out->inq_level_container(0, covered, 0) : nullptr;
        ZGeneralPixelMap* map = view ? view->lock() : nullptr;
        if (map) {
            result.size = QSize(map->inq_width(), map->inq_height());
            // The channels lie in memory as blue, green, red.
            const uint8_t* first = map->inq_row(0);
            result.blue = first[0], result.green = first[1], result.red = first[2];
            // Unlocks only what was locked, and only after the last read through first.
            view->unlock();
        }
        return result;
    });
    if (paste.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the paste waits for the GUI thread";
        // After the timeout the failure is already recorded. Turning the event loop now serves a
        // read queued to this thread, so the worker can finish; without this, get() below would
        // block for good and hang the whole run.
        while (paste.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
    }
    return paste.get();
}

TEST(ApplicationShellTest, PasteGetsTheClipboardWithoutWaitingForTheGuiThread)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        GTEST_SKIP() << "no clipboard";
    register_all_ops();
    // Unequal sides and three different channel values reveal swapped dimensions or channels.
    QImage first(6, 4, QImage::Format_RGB32);
    first.fill(qRgb(200, 40, 10));
    clipboard->setImage(first);
    // The picture is on the clipboard before the source exists, so the source must pick up what is
    // already there and not just later changes.
    std::unique_ptr<QtClipboardImageSource> source = ApplicationShell::install_clipboard_source();
    ASSERT_EQ(ClipboardImageSource::inq_current(), source.get());

    Pasted pasted = paste_on_another_thread();
    EXPECT_EQ(pasted.size, QSize(6, 4));
    EXPECT_EQ(pasted.red, 200);
    EXPECT_EQ(pasted.green, 40);
    EXPECT_EQ(pasted.blue, 10);

    // A later copy reaches the next paste; text leaves nothing to paste.
    QImage second(3, 9, QImage::Format_RGB32);
    second.fill(qRgb(1, 2, 3));
    clipboard->setImage(second);
    // Lets this thread handle the clipboard's change notice first, since its event loop stands
    // still during the paste.
    QCoreApplication::processEvents();
    pasted = paste_on_another_thread();
    EXPECT_EQ(pasted.size, QSize(3, 9));
    EXPECT_EQ(pasted.red, 1);
    clipboard->setText(QStringLiteral("no picture"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(paste_on_another_thread().size.isEmpty());

    // Destroying the source must also withdraw it, or the paste operation would be left with a
    // dangling pointer.
    source.reset();
    EXPECT_EQ(ClipboardImageSource::inq_current(), nullptr);
}

} // namespace

