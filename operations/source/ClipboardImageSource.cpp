/*
 * Holds one process-wide pointer to the installed picture source, and a source that copies the
 * clipboard on the GUI thread for readers elsewhere. The pointer is atomic and the picture sits
 * behind a mutex.
 */
#include "operations/source/ClipboardImageSource.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

namespace {

std::atomic<ClipboardImageSource*> current_source{nullptr};

QClipboard* gui_clipboard()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Off the GUI thread the result is null, so a refresh there keeps the old picture.
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    return QGuiApplication::clipboard();
}

} // namespace

ClipboardImageSource* ClipboardImageSource::inq_current()
{
    return current_source.load();
}

void ClipboardImageSource::set_current(ClipboardImageSource* source)
{
    current_source.store(source);
}

QtClipboardImageSource::QtClipboardImageSource() : watcher(std::make_unique<QObject>())
{
    if (QClipboard* clipboard = gui_clipboard()) {
        // The watcher is the connection's context: destroying it disconnects the lambda, which
        // captures this.
        QObject::connect(clipboard, &QClipboard::dataChanged, watcher.get(), [this] { refresh(); });
        refresh();
    }
}

QtClipboardImageSource::~QtClipboardImageSource()
{
    // A source installed later by someone else stays installed.
    if (current_source.load() == this)
        set_current(nullptr);
}

void QtClipboardImageSource::refresh()
{
    QClipboard* clipboard = gui_clipboard();
    if (!clipboard)
        return;
    // Text and other data leave no picture; only a picture is converted.
    const QMimeData* data = clipboard->mimeData();
    const QImage image = data && data->hasImage() ? clipboard->image() : QImage();
    // Locked only after the conversion, so readers never wait for it.
    QMutexLocker lock(&mutex);
    picture = image;
}

QImage QtClipboardImageSource::inq_image()
{
    QMutexLocker lock(&mutex);
    return picture;
}
