/*
 * Brings the program up and takes it down again. run drives the steps: command line and render
 * backend are settled before QApplication exists; the clipboard source, data directory, QML types
 * and context properties are in place before main.qml is loaded. The image item found in the
 * loaded scene then gets its editor thread, an optional photo and an optional screenshot timer,
 * and the event loop starts. Teardown stops the editor thread first, then deletes the viewer and
 * last the application.
 */
#include "app/shell/ApplicationShell.h"

#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/VistelEditor.h"
#include "app/item/QmlCanvasItem.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/RVEPoint.h"
#include "app/services/FileDropArea.h"
#include "app/services/PersistanceManager.h"
#include "app/services/UpdateChecker.h"
#include "app/shell/LanguageOverride.h"
#include "app/shell/QtQuick2ApplicationViewer.h"
#include "foundation/files/ZFilePath.h"
#include "operations/source/ClipboardImageSource.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformProcess.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml>

#include <cstring>
#include <memory>

// Borrowed from the viewer, which owns it: null until run has made the viewer, and null again once
// run has deleted it.
QQmlEngine* qml_engine = nullptr;

namespace {

const char* const module_uri = "org.quillion.orvenna";
const char* const instance_name = "org.quillion.orvenna.instance";

// Saves the window once the display has settled: after the photo was loaded
// and no new frame came for a while, or after a time limit.
void arm_screenshot(QtQuick2ApplicationViewer* viewer, QmlVistelItem* item, const QString& file, bool has_photo)
{
    // The viewer is the parent, so deleting it also ends a shot that is still pending.
    auto* settle = new QTimer(viewer);
    settle->setSingleShot(true);
    settle->setInterval(1500);
    // Captured by value, as the lambda runs long after this function has returned.
    auto take = [viewer, file] {
        const QImage shot = viewer->grabWindow();
        if (shot.isNull() || !shot.save(file))
            qWarning("The screenshot could not be saved to %s", qPrintable(file));
        QCoreApplication::exit(shot.isNull() ? 1 : 0);
    };
    QObject::connect(settle, &QTimer::timeout, viewer, take);
    if (item && has_photo) {
        // Each start() restarts a running timer: frames at 0, 1 and 2 seconds give a shot at 3.5
        // seconds, not at 1.5.
        QObject::connect(item, &QmlVistelItem::image_updated, settle, [settle] { settle->start(); });
        // A message counts like a frame, so a load that ends in a message and no picture need not
        // wait for the time limit.
        QObject::connect(item, &QmlVistelItem::user_message, settle, [settle] { settle->start(); });
    } else {
        settle->start();
    }
    // Frames that keep coming would put the settle timer off without end; this shot is taken after
    // 60 seconds all the same.
    QTimer::singleShot(60000, viewer, take);
}

} // namespace

ApplicationShell::ApplicationShell() = default;

ApplicationShell::~ApplicationShell() = default;

// The current source is registered by bare pointer while the caller gets the ownership, so the
// caller must keep the result alive for as long as anything may paste.
std::unique_ptr<QtClipboardImageSource> ApplicationShell::install_clipboard_source()
{
    auto source = std::make_unique<QtClipboardImageSource>();
    ClipboardImageSource::set_current(source.get());
    return source;
}

// Not called by run; whoever starts the program has to do it.
void create_instance_mutexes()
{
    platform::hold_instance_lock(instance_name);
    // On Windows a plain object name belongs to the user's session, while the "Global\" prefix
    // puts it in the namespace that all sessions share.
    platform::hold_instance_lock(std::string("Global\\") + instance_name);
}

// An empty result means that Qt's own choice stands. That is so with a render device, and also
// when either environment variable is set, so a user's explicit choice is not overridden.
QString ApplicationShell::choose_scene_graph_backend(bool has_render_device)
{
    if (has_render_device || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return QString();
    return QStringLiteral("software");
}

// Removes the shell's own options from argv in place. With "app --screenshot a.png b.jpg" the loop
// stores a.png, moves b.jpg to index 1 and leaves argc at 2. A "--screenshot" without a file after
// it stays as an ordinary argument; if the option is repeated, the last file counts.
ShellOptions ApplicationShell::take_options(int& argc, char** argv)
{
    ShellOptions options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            options.screenshot_file = QString::fromUtf8(argv[++i]);
            continue;
        }
        argv[out++] = argv[i];
    }
    // Keeps argv null-terminated at its new length. The slot exists even when nothing was removed,
    // because main's argv has argc + 1 entries.
    argv[out] = nullptr;
    argc = out;
    return options;
}

// The first match wins: the program's own folder if it holds VisionConfig, then data folders
// beside or above it, then the system-wide one. If none exists the program's folder is returned,
// so the result is never empty for want of a match.
QString ApplicationShell::choose_data_directory()
{
    const QString app = QCoreApplication::applicationDirPath();
    if (QFileInfo(app + QStringLiteral("/VisionConfig")).isDir())
        return app;
    for (const QString& candidate : {app + QStringLiteral("/data"), app + QStringLiteral("/../data"),
                                     app + QStringLiteral("/../../data"),
                                     QStringLiteral("/usr/share/orvenna")}) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    }
    return app;
}

void ApplicationShell::init_resources()
{
    // Qt resources linked from a static library are not registered by themselves; this call makes
    // sure they are, and must come before any resource path is used.
    Q_INIT_RESOURCE(orvenna_qml);
}

// Must run before main.qml is loaded, since its import of the module looks the names up.
// Uncreatable types can be named and used in QML, but an attempt to create one there fails with
// the given text.
void ApplicationShell::register_qml_types()
{
    qmlRegisterSingletonType<PersistanceManager>(module_uri, 1, 0, "PersistanceManager",
                                                 persistance_manager_provider);
    qmlRegisterSingletonType<UpdateChecker>(module_uri, 1, 0, "UpdateChecker", update_checker_provider);
    qmlRegisterType<QmlVistelItem>(module_uri, 1, 0, "VistelItem");
    qmlRegisterType<QmlCanvasItem>(module_uri, 1, 0, "CanvasItem");
    qmlRegisterType<FileDropArea>(module_uri, 1, 0, "FileDropArea");
    qmlRegisterUncreatableType<VistelEditor>(module_uri, 1, 0, "VistelEditor", QStringLiteral("Private class"));
    // Registered by its full name so that values of the enum can travel in queued signals, which
    // look the type up by name.
    qRegisterMetaType<VistelEditor::ViewOperation>("VistelEditor::ViewOperation");
    qmlRegisterUncreatableType<BaseWidgetNode>(module_uri, 1, 0, "BaseWidgetNode", QStringLiteral("Abstract class"));
    qmlRegisterUncreatableType<BaseSliderNode>(module_uri, 1, 0, "BaseSliderNode", QStringLiteral("Abstract class"));
    qmlRegisterUncreatableType<EditorSection>(module_uri, 1, 0, "EditorSection", QStringLiteral("Private class"));
    qmlRegisterUncreatableType<RVEPoint>(module_uri, 1, 0, "RVEPoint", QStringLiteral("Private class"));
    qmlRegisterUncreatableType<Overlay>(module_uri, 1, 0, "Overlay", QStringLiteral("Private class"));
}

std::vector<std::pair<QString, QVariant>> ApplicationShell::inq_context_properties()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Dots per millimetre: 96 dpi / 25.4 gives about 3.78. Without a screen 96 is assumed.
    const double dpmm = (screen ? screen->logicalDotsPerInch() : 96.0) / 25.4;
    const std::vector<std::pair<QString, QVariant>> defaults = {
        {QStringLiteral("APP_VERSION"), QStringLiteral("1.0.32.0")},
        {QStringLiteral("Z_TARGET_OSX"), false},
        {QStringLiteral("Z_DPMM"), dpmm},
        {QStringLiteral("DISABLED_OPACITY"), QStringLiteral("0.2")},
        {QStringLiteral("BIG_HINT_TEXT_SIZE"), QStringLiteral("4.25")},
        {QStringLiteral("TITLE_TEXT_SIZE"), QStringLiteral("4.25")},
        {QStringLiteral("TEXT_SIZE"), QStringLiteral("3.75")},
        {QStringLiteral("BUTTON_TEXT_SIZE"), QStringLiteral("2.5")},
        {QStringLiteral("WIDGET_TEXT_SIZE"), QStringLiteral("3")},
        {QStringLiteral("DOCKABLE_WIDTH"), QStringLiteral("87")},
        {QStringLiteral("TOOLBAR_HEIGHT"), QStringLiteral("15")},
        {QStringLiteral("TOGGLE_WIDTH"), QStringLiteral("18")},
        {QStringLiteral("TOGGLE_HEIGHT"), QStringLiteral("4.5")},
        {QStringLiteral("SAVE_PRESET_SIZE"), QStringLiteral("6")},
        {QStringLiteral("SECTION_BUTTON_WIDTH"), QStringLiteral("30")},
        {QStringLiteral("BACKGROUND_COLOUR"), QStringLiteral("#333333")},
        {QStringLiteral("TRANSLUCENT_BACKGROUND_COLOUR"), QStringLiteral("#C0222222")},
        {QStringLiteral("SECTION_COLOUR"), QStringLiteral("#1a1a1a")},
        {QStringLiteral("DIVIDER_COLOUR"), QStringLiteral("#000000")},
        {QStringLiteral("WIDGET_COLOUR"), QStringLiteral("#999999")},
        {QStringLiteral("HIGHLIGHT_COLOUR"), QStringLiteral("#778899")},
        {QStringLiteral("TEXT_COLOUR"), QStringLiteral("#ffffff")},
        {QStringLiteral("PRODUCT_CODE"), QStringLiteral("OV-T-en-1.0.32")},
    };
    const LanguageOverride language;
    std::vector<std::pair<QString, QVariant>> properties;
    properties.reserve(defaults.size());
    for (const auto& entry : defaults)
        properties.emplace_back(entry.first, language.value(entry.first, entry.second));
    return properties;
}

void ApplicationShell::set_context_properties(QQmlContext* context)
{
    for (const auto& entry : inq_context_properties())
        context->setContextProperty(entry.first, entry.second);
}

int ApplicationShell::run(int& argc, char** argv)
{
    // Before QApplication, so that argc and argv hold no shell options when Qt reads them.
    const ShellOptions options = take_options(argc, argv);
    const QString backend = choose_scene_graph_backend(platform::has_render_device());
    // Qt takes the backend only before the first QQuickWindow is made, so this must stay ahead of
    // the viewer.
    if (!backend.isEmpty())
        QQuickWindow::setSceneGraphBackend(backend);
    // QApplication keeps the reference to argc and may change it, which is why run takes argc by
    // reference.
    auto app = std::make_unique<QApplication>(argc, argv);
    init_resources();
    clipboard = install_clipboard_source();

    viewer = new QtQuick2ApplicationViewer(nullptr);
    viewer->setTitle(QCoreApplication::applicationName());
    set_data_directory(ZFilePath(choose_data_directory(), true));
    QApplication::setStartDragDistance(0);

    register_qml_types();
    // Set before the load, so that bindings in main.qml find their values on first evaluation.
    set_context_properties(viewer->rootContext());
    qml_engine = viewer->engine();
    install_preset_preview_provider();

    viewer->set_main_qml_file(QStringLiteral("qml/main.qml"));
    viewer->setVisibility(QWindow::Maximized);

    root = viewer->rootObject();
    // Looked up by objectName; root is null when main.qml failed to load, and item is then null
    // too.
    item = root ? root->findChild<QmlVistelItem*>(QStringLiteral("vistel_item")) : nullptr;
    auto font = std::make_unique<QFont>(QStringLiteral("Segoe UI"), -1, -1, false);
    font->setWeight(0);
    QApplication::setFont(*font);
    fascade.init(root, item);

    // Stays 1 when the item is missing: the event loop is skipped, but the teardown below still
    // runs.
    int result = 1;
    if (!item) {
        qCritical("The user interface has no image item named \"vistel_item\".");
    } else {
        item->start_editor_thread(QThread::InheritPriority);
        // QApplication has removed the options it knows as well, so 2 means that exactly one
        // argument is left, the photo.
        if (argc == 2)
            item->load_image(QString::fromUtf8(argv[1]));
        if (!options.screenshot_file.isEmpty())
            arm_screenshot(viewer, item, options.screenshot_file, argc == 2);
        result = QApplication::exec();
        // Stop the editor before the scene goes, with a bound: exit must
        // never hang on a long render.
        if (!item->stop_editor_thread(10000)) {
            // The editor may still paste: its source stays until the end.
            static_cast<void>(clipboard.release());
        }
    }
    // Does nothing if the source was released above.
    clipboard.reset();

    font.reset();
    // Windows must be gone before the application object, so the viewer is deleted ahead of
    // app.reset().
    delete viewer;
    viewer = nullptr;
    qml_engine = nullptr;
    app.reset();
    return result;
}
