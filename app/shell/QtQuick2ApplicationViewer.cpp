/*
 * Resolves the main QML file to a path on disk or a compiled-in resource and shows it in a view
 * that closes when QML asks to quit.
 */
#include "app/shell/QtQuick2ApplicationViewer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlEngine>
#include <QUrl>

QtQuick2ApplicationViewer::QtQuick2ApplicationViewer(QWindow* parent) : QQuickView(parent)
{
    connect(engine(), &QQmlEngine::quit, this, &QWindow::close);
    setResizeMode(QQuickView::SizeRootObjectToView);
}

QtQuick2ApplicationViewer::~QtQuick2ApplicationViewer() = default;

QString QtQuick2ApplicationViewer::adjust_path(const QString& path)
{
    const QString app = QCoreApplication::applicationDirPath();
    // The folder above is tried first, so a file there wins over one beside the program.
    const QString above = QStringLiteral("%1/../%2").arg(app, path);
    if (QFileInfo::exists(above))
        return above;
    const QString beside = QStringLiteral("%1/%2").arg(app, path);
    if (QFileInfo::exists(beside))
        return beside;
    return path;
}

void QtQuick2ApplicationViewer::set_main_qml_file(const QString& file)
{
    main_qml_file = std::make_unique<QString>(adjust_path(file));
    // The path may have come back unchanged, in which case this test looks relative to the working
    // directory.
    if (QFileInfo::exists(*main_qml_file)) {
        setSource(QUrl::fromLocalFile(*main_qml_file));
        return;
    }
    // The interface compiled into the program.
    *main_qml_file = QStringLiteral("qrc:/") + file;
    setSource(QUrl(*main_qml_file));
}
