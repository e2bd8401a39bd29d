/*
 * Holds a preset's preview behind a mutex that readers and the writer take in turn; the picture
 * starts as one transparent pixel and has_preview stays false until set_preview stores one.
 */
#include "app/sections/PresetEntry.h"

#include <QMutexLocker>

PresetEntry::PresetEntry(const QString& name) : name(name), preview(1, 1, QImage::Format_ARGB32)
{
    preview.fill(Qt::transparent);
}

QImage PresetEntry::inq_preview()
{
    QMutexLocker lock(&mutex);
    return preview.copy();
}

bool PresetEntry::has_preview()
{
    QMutexLocker lock(&mutex);
    return preview_valid && !preview.isNull();
}

void PresetEntry::set_preview(const QImage& image)
{
    QMutexLocker lock(&mutex);
    preview = image;
    preview_valid = true;
}
