#pragma once
// ZImageWriter: the one interface through which pictures are written to
// files (TIFF and JPEG), with their metadata.
//
// Row order: stored row height - 1 is written as the file's first scan line
// and stored row 0 as its last, the order in which the readers store a
// file's rows. Colour pixels are blue, green, red, alpha (8 or 16 bits a
// value), grey pixels one value.
//
// A write never leaves a partial file in place of a good one: the picture is
// written to a new file beside the target and renamed over it only once it
// is complete. Failures are ZImageRWError.
//
// A write can be stopped: a stop check set on the writer is asked between
// bands of rows, and when it says stop the write ends at once, the target
// left as it was, and returns false.
//
// Use: construct, optionally set keep_alpha, set_metadata, set_stop_check,
// write (once or several times).

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/text/ZString.h"

#include <cstdint>
#include <functional>
#include <memory>

class ZData;
class ZExifData;
class ZGeneralPixelMap;
class ZICC;
class ZImageBuffer;
class ZImageExtraInformation;
class ZImageMetaData;

class ZImageWriter {
public:
    ZImageWriter();
    ZImageWriter(const ZImageWriter&) = delete;
    ZImageWriter& operator=(const ZImageWriter&) = delete;
    virtual ~ZImageWriter();

    // "Tiff" or "JPeg".
    virtual ZString inq_format_name() const = 0;
    virtual bool is_lossless() const = 0;
    // Stored row y begins at pixels + y * row_stride (the stride may be
    // negative). channels: 1 grey, 3 BGRX, 4 BGRA; bits: 8 or 16. True when
    // the file is in place; false when the stop check stopped the write.
    virtual bool write_pixels(const ZFilePath& path, int32_t width, int32_t height, const uint8_t* pixels,
                              int channels, int bits_per_sample, int32_t row_stride) = 0;

    void set_metadata(std::shared_ptr<ZImageMetaData> metadata);
    const std::shared_ptr<ZImageMetaData>& inq_metadata() const { return metadata; }
    // The parts of the metadata, each empty when there is none.
    std::shared_ptr<ZExifData> inq_exif() const;
    std::shared_ptr<ZImageExtraInformation> inq_resolution() const;
    std::shared_ptr<ZICC> inq_icc() const;
    std::shared_ptr<ZData> inq_iptc() const;

    // A map of pixel type packed16 cannot be written (code 3). False as
    // write_pixels.
    bool write(const ZFilePath& path, const ZGeneralPixelMap& map);
    bool write(const ZFilePath& path, const ZImageBuffer& buffer);

    // Asked before the file is made, every rows_between_stop_checks rows and
    // between the steps after the rows; none by default.
    void set_stop_check(std::function<bool()> check) { stop_check = std::move(check); }
    bool is_stop_requested() const { return stop_check && stop_check(); }
    static constexpr int rows_between_stop_checks = 16;

    // Keep a fourth channel as alpha (TIFF only); set directly by callers.
    bool keep_alpha = false;

protected:
    // A new file beside the target that becomes the target on commit.
    using PendingFile = ZPendingFile;

    std::shared_ptr<ZImageMetaData> metadata;

private:
    std::function<bool()> stop_check;
};
