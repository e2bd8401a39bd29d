// PixelMapContainerBase: what the mip-level code, the kernel runs and the
// brush undo records see of an image they work on. A holder stands for a map
// of a fixed size and pixel type that is only reachable between a lock and
// its unlock; behind it is either a PixelMapContainer (which may page its map
// out while nobody holds a lock) or a PixelMapContainerWrapper (a rectangle
// of another holder).
//
// The rule for every user: call lock (or lock_without_refresh), use the map it
// returns, and call unlock once for each lock. The map is valid until the
// matching unlock; after that the holder may page it out or replace it.
#pragma once

class ZGeneralPixelMap;

class PixelMapContainerBase {
public:
    PixelMapContainerBase(const PixelMapContainerBase&) = delete;
    PixelMapContainerBase& operator=(const PixelMapContainerBase&) = delete;

    virtual ~PixelMapContainerBase() = default;
    // Brings the map into memory and counts the lock; a pending refresh of
    // the holder is applied first.
    virtual ZGeneralPixelMap* lock() = 0;
    // As lock, but whatever map is in memory is kept as it is: for callers
    // that are about to overwrite the pixels.
    virtual ZGeneralPixelMap* lock_without_refresh() = 0;
    virtual void unlock() = 0;

    int inq_width() const { return width; }
    int inq_height() const { return height; }
    int inq_pixel_type() const { return pixel_type; }

protected:
    PixelMapContainerBase() = default;
    PixelMapContainerBase(int width, int height, int pixel_type)
        : width(width), height(height), pixel_type(pixel_type)
    {
    }

    int width = 0;
    int height = 0;
    int pixel_type = 0;
};
