#pragma once
// ZImageReaderBase: what every picture reader shares. A reader is made for
// one file and one use; every read opens the file anew, reads the header
// again and closes the file before it returns, so nothing stays open
// between calls.
//
// Row order: readers put the file's first scan line into the LAST stored row
// (file row i goes to stored row height - 1 - i). Colour pixels arrive as
// blue, green, red, alpha.
//
// Failures are ZImageRWError (or the out-of-memory ZException).

#include "foundation/files/ZFilePath.h"
#include "foundation/colour/ZImageBuffer.h"

#include <cstdint>
#include <memory>

class ZGeneralPixelMap;
class ZImageMetaData;
struct ZImageAttrs;

class ZImageReaderBase {
public:
    // Pictures of more pixels than this are refused before anything is
    // allocated for them: 2^28 pixels is 16384 x 16384, beyond any camera.
    static constexpr int64_t max_pixels = int64_t(1) << 28;
    // True when a width and height read from a header may be allocated.
    static bool is_size_acceptable(int64_t width, int64_t height);

    explicit ZImageReaderBase(const ZFilePath& path);
    ZImageReaderBase(const ZImageReaderBase&) = delete;
    ZImageReaderBase& operator=(const ZImageReaderBase&) = delete;
    virtual ~ZImageReaderBase();

    // Opens the file, reads the header into the attributes and metadata and
    // closes the file.
    virtual void read_info() = 0;
    // The pixels as an 8-bit buffer. A requested size of 0 or less means full
    // size; only the JPEG reader uses it (to decode at a reduced scale).
    virtual ZImageBuffer read_image8(int32_t requested_width, int32_t requested_height) = 0;
    // The pixels as a new map. This version reads read_image8 and copies it
    // into a grey8 or bgra8 map; readers of 16-bit files override it.
    virtual std::unique_ptr<ZGeneralPixelMap> read_pixel_map(int32_t requested_width,
                                                             int32_t requested_height);

    // Where rows read one at a time go. The reader tells the size and the
    // pixel type first (grey8, grey16, bgra8 or bgra16: what read_pixel_map
    // would give), then asks for the place of each row in file order (the
    // top row first), fills it (width x bytes per pixel) and reports it
    // done. What a target throws ends the read.
    class RowTarget {
    public:
        virtual ~RowTarget() = default;
        virtual void begin(int32_t width, int32_t height, int pixel_type) = 0;
        virtual uint8_t* row_for(int32_t y) = 0;
        virtual void row_done(int32_t y) = 0;
    };
    // Reads the pixels read_pixel_map would give (same checks, same errors)
    // into the target a row at a time, so that the picture need never be in
    // memory as a whole. False, before the target hears anything, for a
    // file whose layout this reader can only read whole (the caller then
    // reads it with read_pixel_map); this version always says so.
    virtual bool stream_rows(int32_t requested_width, int32_t requested_height, RowTarget& target);

    // Read the header first when it has not been read yet.
    std::shared_ptr<const ZImageAttrs> inq_attributes();
    std::shared_ptr<ZImageMetaData> inq_metadata();

    const ZFilePath& inq_path() const { return path; }

protected:
    // Every read replaces both; an earlier read's values stay when a later
    // one fails before its header is complete.
    void set_header(std::shared_ptr<const ZImageAttrs> attributes, std::shared_ptr<ZImageMetaData> metadata);

    ZFilePath path;
    std::shared_ptr<const ZImageAttrs> attributes;
    std::shared_ptr<ZImageMetaData> metadata;
};
