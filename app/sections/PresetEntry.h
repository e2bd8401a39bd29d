// PresetEntry: one preset of a section, its name (the file name without
// ".preset") and its preview picture. The preview is written by the preview
// renderer on the editor thread and read by the image provider on the QML
// engine's thread, both under the entry's mutex; invalidate_preview only
// clears the atomic flag, so it never waits.
#pragma once

#include <QImage>
#include <QMutex>
#include <QString>

#include <atomic>

class PresetEntry {
public:
    explicit PresetEntry(const QString& name);

    PresetEntry(const PresetEntry&) = delete;
    PresetEntry& operator=(const PresetEntry&) = delete;

    const QString& inq_name() const { return name; }
    // A copy taken under the mutex.
    QImage inq_preview();
    bool has_preview();
    void invalidate_preview() { preview_valid = false; }
    void set_preview(const QImage& image);

private:
    QString name;
    QImage preview;
    std::atomic<bool> preview_valid{false};
    QMutex mutex;
};
