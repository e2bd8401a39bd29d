// RemoveObjectLink: what the object-removal records need of the operation
// that owns them. The records only ask for renders, placements, the picture's
// rectangle, undo steps and the label numbering, so they are built and tried
// without a net; the remove-object operation implements this interface.
//
// Threads: the operation's thread (the one that edits and renders its net).
#pragma once

#include <QRectF>

class RemoveObjectLink {
public:
    virtual ~RemoveObjectLink() = default;

    // Marks rect (level-0 pixels) of the label map and the output stale so
    // that the net renders it again.
    virtual void request_render(const QRectF& rect) = 0;
    // Proposes where a source area over rect copies from; dx and dy (level-0
    // pixels) stay as the caller set them when nothing fits.
    virtual void find_source_offset(const QRectF& rect, int* dx, int* dy) = 0;
    // (0, 0, width, height) of the input picture.
    virtual QRectF inq_image_rect() const = 0;
    // Records an undo step of every area before the caller changes one.
    virtual void push_undo_step() = 0;
    // Whether the operation holds the most source areas it can label (60).
    virtual bool is_full() const = 0;
    // The label map must be painted again everywhere: the labels were
    // numbered anew (an area added, removed or merged).
    virtual void invalidate_labels() = 0;
};
