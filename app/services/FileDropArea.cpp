/*
 * Turns Qt's drag events into the dropped signal. The enter handler tests the ending of the
 * dragged text, and Qt sends a drop only to an item that accepted the enter, so dropEvent makes no
 * test of its own.
 */
#include "app/services/FileDropArea.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

FileDropArea::FileDropArea(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(QQuickItem::ItemAcceptsDrops, true);
}

void FileDropArea::setAcceptingDrops(bool accepting)
{
    // A QML binding that writes the same value again must not signal a change.
    if (accepting == accepting_drops)
        return;
    accepting_drops = accepting;
    setFlag(QQuickItem::ItemAcceptsDrops, accepting);
    emit acceptingDropsChanged();
}

bool FileDropArea::is_accepted_name(const QString& text)
{
    for (const char* ending : {".jpg", ".tif", ".jpeg", ".kx", ".tiff"})
        if (text.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    return false;
}

void FileDropArea::dragEnterEvent(QDragEnterEvent* event)
{
    // Text made from a list of URLs can end in a line break, which would hide the ending.
    const QString text = event->mimeData() ? event->mimeData()->text() : QString();
    if (is_accepted_name(text.trimmed()))
        event->acceptProposedAction();
}

void FileDropArea::dragLeaveEvent(QDragLeaveEvent*)
{
    unsetCursor();
}

void FileDropArea::dropEvent(QDropEvent* event)
{
    emit dropped(event->mimeData() ? event->mimeData()->text() : QString());
    unsetCursor();
}
