// FileDropArea: a QML item that takes files dragged onto the window. A drag
// whose text ends in ".jpg", ".jpeg", ".tif", ".tiff" or ".kx" (any case) is
// accepted; the drop hands the whole text on.
#pragma once

#include <QQuickItem>
#include <QString>

class FileDropArea : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool acceptingDrops READ isAcceptingDrops WRITE setAcceptingDrops NOTIFY acceptingDropsChanged)

public:
    explicit FileDropArea(QQuickItem* parent = nullptr);

    bool isAcceptingDrops() const { return accepting_drops; }
    void setAcceptingDrops(bool accepting);

    static bool is_accepted_name(const QString& text);

signals:
    void dropped(QString filename);
    void acceptingDropsChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accepting_drops = true;
};
