/*
 * Pictures live in a Storage record that handles hold through a shared pointer, so pixels written
 * through one handle show in the others sharing it. The constructors and copy_from create a
 * record; assign, release and copy_from then change just which record this handle refers to.
 * Formats pass through packed_stride before pixels are allocated or wrapped, and byte_count checks
 * the total of new allocations. When the last handle goes, the record frees its pixels unless they
 * are borrowed.
 */
#include "foundation/colour/ZImageBuffer.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntRect.h"
#include "platform/PlatformMemory.h"

#include <climits>
#include <cstring>

struct ZImageBuffer::Storage {
    ZImageFormat format;
    int bytes_per_pixel = 1;
    int32_t stride = 0;
    uint8_t* pixels = nullptr;
    bool borrowed = false;

    Storage() = default;
    // Pixels allocated by the caller; borrowed ones are never freed here.
    Storage(const ZImageFormat& format, uint8_t* pixels, int32_t stride, bool borrowed)
        : format(format), bytes_per_pixel(format.inq_bytes_per_pixel()), stride(stride), pixels(pixels),
          borrowed(borrowed)
    {
    }
    // A copied record would free the same pixels a second time.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage()
    {
        if (!borrowed)
            delete[] pixels;
    }
};

namespace {

// Packed row length of a format, checked so that strides stay 32-bit and no
// size computation can wrap.
int32_t packed_stride(const ZImageFormat& format)
{
    if (format.width < 0 || format.height < 0)
        throw ZException(z_out_of_memory_text, 0);
    // The product is taken in 64 bits before the test. A colour row of 536870911 pixels needs
    // 2147483644 bytes and passes; one pixel more gives 2147483648 and throws.
    const int64_t stride = int64_t(format.width) * format.inq_bytes_per_pixel();
    if (stride > INT32_MAX)
        throw ZException(z_out_of_memory_text, 0);
    return static_cast<int32_t>(stride);
}

size_t byte_count(int32_t stride, int32_t height)
{
    const int64_t n = int64_t(stride) * height;
    // With a 64-bit size_t, two non-negative 32-bit factors cannot reach this limit; it matters
    // where size_t has 32 bits.
    if (n < 0 || uint64_t(n) > SIZE_MAX / 2)
        throw ZException(z_out_of_memory_text, 0);
    return size_t(n);
}

} // namespace

ZImageBuffer::ZImageBuffer(const ZImageFormat& format)
{
    copy_from(format, nullptr, 0);
}

ZImageBuffer::ZImageBuffer(const ZImageFormat& format, uint8_t* pixels, int32_t stride)
{
    // The packed length is computed even when a stride is given, so that a negative or oversized
    // format throws here too.
    const int32_t packed = packed_stride(format);
    storage = std::make_shared<Storage>(format, pixels, stride == 0 ? packed : stride, true);
}

ZImageBuffer::ZImageBuffer(const ZImageFormat& format, bool adopt, uint8_t* pixels, int32_t stride)
{
    if (!adopt) {
        copy_from(format, pixels, stride);
        return;
    }
    // If this throws, nothing has been taken over yet and the pixels still belong to the caller.
    const int32_t packed = packed_stride(format);
    storage = std::make_shared<Storage>(format, pixels, stride == 0 ? packed : stride, false);
}

// The copy gets packed rows even when the other buffer has padding, so the two strides can differ.
ZImageBuffer::ZImageBuffer(const ZImageBuffer& other)
{
    if (other.storage)
        copy_from(other.storage->format, other.storage->pixels, other.storage->stride);
}

ZImageBuffer::~ZImageBuffer() = default;

ZImageBuffer ZImageBuffer::share() const
{
    ZImageBuffer handle;
    handle.storage = storage;
    return handle;
}

void ZImageBuffer::assign(const ZImageBuffer& other)
{
    storage = other.storage;
}

void ZImageBuffer::release()
{
    storage.reset();
}

void ZImageBuffer::copy_from(const ZImageFormat& format, const uint8_t* source, int32_t source_stride)
{
    const int32_t stride = packed_stride(format);
    // The new record is completed in a local and installed at the end. An exception on the way
    // leaves the handle as it was, and the source may lie in the handle's current storage, which
    // stays alive until the rows are copied.
    auto s = std::make_shared<Storage>();
    s->format = format;
    s->bytes_per_pixel = format.inq_bytes_per_pixel();
    s->stride = stride;
    s->pixels = new uint8_t[byte_count(stride, format.height)];
    platform::advise_large_block(s->pixels, size_t(byte_count(stride, format.height)));
    if (source) {
        const int32_t from_stride = source_stride == 0 ? stride : source_stride;
        // Rows are copied singly because the strides may differ; just the packed length is read
        // from each, never the source's padding.
        for (int32_t y = 0; y < format.height; ++y)
            std::memcpy(s->pixels + int64_t(y) * stride, source + int64_t(y) * from_stride,
                        size_t(stride));
    }
    storage = std::move(s);
}

uint8_t* ZImageBuffer::release_pixels()
{
    if (!storage || storage->borrowed || storage.use_count() != 1)
        return nullptr;
    uint8_t* pixels = storage->pixels;
    // The pointer is cleared before the record is dropped; otherwise its destructor would free the
    // pixels being handed over.
    storage->pixels = nullptr;
    storage.reset();
    return pixels;
}

void ZImageBuffer::clear()
{
    if (!storage || !storage->pixels)
        return;
    // The length comes from the width, not the stride: three colour pixels in a 16-byte stride
    // clear 12 bytes.
    const size_t row = size_t(storage->format.width) * size_t(storage->bytes_per_pixel);
    for (int32_t y = 0; y < storage->format.height; ++y)
        std::memset(inq_row(y), 0, row);
}

ZImageFormat ZImageBuffer::inq_format() const
{
    return storage ? storage->format : ZImageFormat();
}

int32_t ZImageBuffer::inq_width() const
{
    return storage ? storage->format.width : 0;
}

int32_t ZImageBuffer::inq_height() const
{
    return storage ? storage->format.height : 0;
}

bool ZImageBuffer::is_colour() const
{
    return storage && storage->format.colour;
}

int ZImageBuffer::inq_bytes_per_pixel() const
{
    return storage ? storage->bytes_per_pixel : 0;
}

int32_t ZImageBuffer::inq_row_stride() const
{
    return storage ? storage->stride : 0;
}

uint8_t* ZImageBuffer::inq_pixels() const
{
    return storage ? storage->pixels : nullptr;
}

uint8_t* ZImageBuffer::inq_row(int32_t y) const
{
    if (!storage || !storage->pixels)
        return nullptr;
    // The row number is not checked, so it must lie in 0 to height - 1. The 64-bit product matters
    // for large pictures: row 40000 at a stride of 60000 starts at byte 2400000000.
    return storage->pixels + int64_t(y) * storage->stride;
}

ZIntRect ZImageBuffer::inq_rect() const
{
    return ZIntRect(0, 0, inq_width(), inq_height());
}
