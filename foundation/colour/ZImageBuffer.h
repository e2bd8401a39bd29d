#pragma once
// ZImageBuffer: a handle to a reference-counted 8-bit picture. A colour
// buffer holds blue, green, red, alpha bytes per pixel, a grey one a single
// byte. Stored row y begins at inq_pixels() + y * inq_row_stride(). Several
// handles may share one storage (share, assign); the storage goes with the
// last of them. A buffer belongs to one thread at a time.

#include <cstdint>
#include <memory>

struct ZIntRect;

// The size and kind of a picture.
struct ZImageFormat {
    int32_t width = 0;
    int32_t height = 0;
    bool colour = false;

    ZImageFormat() = default;
    ZImageFormat(int32_t width, int32_t height, bool colour)
        : width(width), height(height), colour(colour)
    {
    }
    int inq_bytes_per_pixel() const { return colour ? 4 : 1; }
    bool operator==(const ZImageFormat& o) const
    {
        return width == o.width && height == o.height && colour == o.colour;
    }
    bool operator!=(const ZImageFormat& o) const { return !(*this == o); }
};

class ZImageBuffer {
public:
    // An empty handle (no storage).
    ZImageBuffer() noexcept = default;
    // New storage of the format with packed rows; the pixels are not
    // initialised. Sizes past what 32-bit strides and the memory can hold
    // throw the out-of-memory ZException.
    explicit ZImageBuffer(const ZImageFormat& format);
    // Borrows pixels that belong to somebody else (a stride of 0 means packed
    // rows); they are never freed here.
    ZImageBuffer(const ZImageFormat& format, uint8_t* pixels, int32_t stride);
    // With adopt set, takes over pixels allocated with new[] and frees them
    // with the storage; otherwise copies them (copy_from).
    ZImageBuffer(const ZImageFormat& format, bool adopt, uint8_t* pixels, int32_t stride);
    // A deep copy: new storage holding the same rows.
    ZImageBuffer(const ZImageBuffer& other);
    ZImageBuffer(ZImageBuffer&& other) noexcept = default;
    ZImageBuffer& operator=(const ZImageBuffer&) = delete; // say share, assign or copy
    ZImageBuffer& operator=(ZImageBuffer&& other) noexcept = default;
    ~ZImageBuffer();

    // A new handle on the same storage.
    ZImageBuffer share() const;
    // Drops this handle's storage, then shares the other's.
    void assign(const ZImageBuffer& other);
    // Drops this handle's storage; the handle becomes empty.
    void release();
    // New storage of the format holding a copy of the source rows (a source
    // stride of 0 means packed rows).
    void copy_from(const ZImageFormat& format, const uint8_t* source, int32_t source_stride);
    // Sets the pixel bytes of every row to 0 (the padding is left alone).
    void clear();
    // Hands the pixels over to the caller, who frees them with delete[], and
    // makes the handle empty; the format and stride are to be read first.
    // Null (and nothing changed) when the storage is shared with another
    // handle or the pixels are borrowed: those are not this handle's to give.
    uint8_t* release_pixels();

    bool is_empty() const { return !storage; }
    ZImageFormat inq_format() const;
    int32_t inq_width() const;
    int32_t inq_height() const;
    bool is_colour() const;
    int inq_bytes_per_pixel() const;
    int32_t inq_row_stride() const;
    // The pixels of row 0 (null for an empty handle).
    uint8_t* inq_pixels() const;
    uint8_t* inq_row(int32_t y) const;
    ZIntRect inq_rect() const;
    // How many handles share this storage (0 for an empty handle).
    long inq_share_count() const { return storage.use_count(); }

private:
    struct Storage;
    std::shared_ptr<Storage> storage;
};
