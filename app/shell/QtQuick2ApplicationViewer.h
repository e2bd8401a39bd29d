// The main window: a QQuickView whose root object follows the window's size.
#pragma once

#include <QQuickView>
#include <QString>

#include <memory>

class QtQuick2ApplicationViewer : public QQuickView {
    Q_OBJECT

public:
    explicit QtQuick2ApplicationViewer(QWindow* parent = nullptr);
    ~QtQuick2ApplicationViewer() override;

    // Loads the main QML file: from disk when adjust_path finds it beside or
    // above the program, else from the program's own resources.
    void set_main_qml_file(const QString& file);
    // "%1/../%2" of the program's folder when that file exists, else
    // "%1/%2" when that exists, else the path unchanged.
    static QString adjust_path(const QString& path);

    QString inq_main_qml_file() const { return main_qml_file ? *main_qml_file : QString(); }

private:
    std::unique_ptr<QString> main_qml_file;
};
