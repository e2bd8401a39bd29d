// ClipboardImageSource: where the paste operation gets the clipboard's
// picture. The operation runs on the editor thread and must not touch the
// clipboard itself (it belongs to the GUI thread), so it asks the current
// source, which the GUI side installs: QtClipboardImageSource keeps the
// system clipboard's picture, and tests install their own picture.
#pragma once

#include <QImage>
#include <QMutex>

#include <memory>

class QObject;

class ClipboardImageSource {
public:
    virtual ~ClipboardImageSource() = default;
    // The clipboard's picture; null when it holds none.
    virtual QImage inq_image() = 0;

    // The installed source, null when none is (then there is nothing to
    // paste). Not owned.
    static ClipboardImageSource* inq_current();
    static void set_current(ClipboardImageSource* source);
};

// The system clipboard's picture as the GUI thread last read it. It is made
// on the GUI thread, reads the clipboard there at once and again whenever
// the clipboard changes, and hands the picture over under its own short
// lock: a caller on another thread (the editor's) gets the kept picture
// without ever waiting for the GUI thread, which may itself be waiting for
// the editor.
class QtClipboardImageSource : public ClipboardImageSource {
public:
    QtClipboardImageSource();
    ~QtClipboardImageSource() override;

    QImage inq_image() override;
    // Reads the clipboard now; GUI thread only (the change signal calls it).
    void refresh();

private:
    QMutex mutex;
    QImage picture;
    std::unique_ptr<QObject> watcher;
};
