// ApplicationShell: the program's GUI shell. run builds the application and
// the window, registers the QML module and the context properties, loads the
// interface, finds the image item, starts its editor thread, opens a photo
// named on the command line and runs the event loop until the window closes.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class QQmlContext;
class QQmlEngine;
class QQuickItem;
class QmlVistelItem;
class QtClipboardImageSource;
class QtQuick2ApplicationViewer;

// The viewer's QML engine, set by run.
extern QQmlEngine* qml_engine;

// A platform hook object; nothing hooks into it on this system.
class OSFascade {
public:
    virtual ~OSFascade() = default;
    void init(QQuickItem* root_item, QmlVistelItem* image_item)
    {
        root = root_item;
        item = image_item;
    }
    QQuickItem* root = nullptr;
    QmlVistelItem* item = nullptr;
};

// What the command line asks beyond the photo: the options are removed from
// the argument list, so the photo rule (exactly one argument) still holds.
struct ShellOptions {
    QString screenshot_file;  // "--screenshot FILE": save the window there, then quit
};

class ApplicationShell {
public:
    int run(int& argc, char** argv);

    // The QML interface compiled into the program.
    static void init_resources();
    static void register_qml_types();
    static void set_context_properties(QQmlContext* context);
    // The context properties in order, with their defaults after the
    // language file's replacements.
    static std::vector<std::pair<QString, QVariant>> inq_context_properties();
    static ShellOptions take_options(int& argc, char** argv);
    // The folder that holds the program's data: the program's folder when it
    // holds "VisionConfig", else the data folder beside or above it, else
    // the installed share folder.
    static QString choose_data_directory();
    // The Qt Quick scene graph backend to ask for before the application
    // starts: Qt Quick's own software renderer on a machine without a
    // graphics device (OpenGL would go through a software rasteriser that
    // takes more memory and time for the same picture), else empty for Qt's
    // default. A backend named in QT_QUICK_BACKEND or QMLSCENE_DEVICE wins.
    static QString choose_scene_graph_backend(bool has_render_device);
    // Makes the paste operation's clipboard source on the GUI thread and
    // installs it: the GUI thread reads the clipboard whenever it changes,
    // and the editor thread takes the last picture read without waiting.
    // The source stays installed until the object is destroyed.
    static std::unique_ptr<QtClipboardImageSource> install_clipboard_source();

    QmlVistelItem* item = nullptr;
    QQuickItem* root = nullptr;
    QtQuick2ApplicationViewer* viewer = nullptr;
    OSFascade fascade;
    std::unique_ptr<QtClipboardImageSource> clipboard;

    ApplicationShell();
    ~ApplicationShell();
};

// Marks the running program with its two instance locks.
void create_instance_mutexes();
