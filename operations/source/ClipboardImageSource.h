// ClipboardImageSource: where the paste operation gets the clipboard's
// picture. The operation runs on the editor thread and must not touch the
// clipboard itself (it belongs to the GUI thread), so it asks the current
// source, which the GUI side installs: QtClipboardImageSource reads the
// system clipboard on the GUI thread, and tests install their own picture.
#pragma once

#include <QImage>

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

// Reads the system clipboard on the GUI thread: directly when called there,
// otherwise through a blocking call queued to it (the GUI thread must not be
// waiting for the caller at that moment).
class QtClipboardImageSource : public ClipboardImageSource {
public:
    QImage inq_image() override;
};
