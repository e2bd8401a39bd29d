#include "operations/source/ClipboardImageSource.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace {

std::atomic<ClipboardImageSource*> current_source{nullptr};

QImage read_clipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->image() : QImage();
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

QImage QtClipboardImageSource::inq_image()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return QImage();
    if (QThread::currentThread() == app->thread())
        return read_clipboard();
    QImage image;
    QMetaObject::invokeMethod(app, [&image] { image = read_clipboard(); }, Qt::BlockingQueuedConnection);
    return image;
}
