// ViewFrameSpare: the one frame map of the view kept for re-use. A frame the
// display has let go of (its image's last copy gone) is kept here instead of
// being freed, and the next frame of the same size and type is written into
// it: a fitted view's frame is tens of megabytes, and fresh pages cost the
// system a clearing of every one of them per frame. Safe on any thread.
#pragma once

#include <memory>

class ZGeneralPixelMap;

class ViewFrameSpare {
public:
    // Keeps an owning map as the spare (the one kept before goes); a map
    // that does not own its pixels is deleted, and so is one of another
    // shape than the frames the view now makes (see keep_only): the
    // display lets a frame go only once the next is shown, and after a
    // zoom that next one has another shape.
    static void keep(ZGeneralPixelMap* map);
    // The spare when it has this size and pixel type, else null (and a spare
    // of another shape is let go: the view has changed).
    static std::unique_ptr<ZGeneralPixelMap> take(int width, int height, int pixel_type);
    // The view's frames have this size and pixel type from now on: the
    // spare goes unless it has them, and keep takes no map of another
    // shape. Called with the coming frame's shape before its render, so
    // that a spare of a view left behind (a fitted view's, after a zoom) is
    // neither held through the render nor kept after it.
    static void keep_only(int width, int height, int pixel_type);
    // Whether a spare is kept.
    static bool is_kept();
    // Lets the spare go and forgets the frames' shape (the pictures are
    // released).
    static void release();
};
