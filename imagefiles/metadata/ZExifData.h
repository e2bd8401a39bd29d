#pragma once
// ZExifData: the EXIF data of a photo as TIFF image file directories: the
// image IFD, the EXIF IFD, the GPS IFD and the interoperability IFD, each
// possibly missing. It is read from a TIFF file (its first directory) or
// from the "Exif" APP1 segment of a JPEG, answers orientation, colour space
// and interoperability index, keeps the tags that may be written again and
// writes the directories back as one TIFF-structured block (for a JPEG APP1
// segment, or merged into a TIFF file by write_exif_into_tiff).
//
// Every number in a block is checked against the block: a damaged block is
// the exception ZException("ZEXIF", code), never a read outside it.
// Codes: 0 neither TIFF nor JPEG, 1 the TIFF structure cannot be read, 2 a
// JPEG segment or its EXIF block cannot be read, 3 the strips of a TIFF to
// merge into are missing, inconsistent or cannot be copied.

#include "foundation/text/ZString.h"
#include "imagefiles/metadata/ZExifIFD.h"

#include <cstdint>
#include <memory>

class ZExifByteSource;
class ZFilePath;
class ZPendingFile;
class ZRFile;
class ZWFile;
class ZString;
class ZWStream;

class ZExifData {
public:
    enum ByteOrder : int32_t {
        little_endian = 0,  // "II"
        big_endian = 1,     // "MM"
    };
    enum Tag : uint16_t {
        tag_interop_index = 1,
        tag_image_description = 270,
        tag_strip_offsets = 273,
        tag_orientation = 274,
        tag_strip_byte_counts = 279,
        tag_software = 305,
        tag_xmp = 700,
        tag_photoshop = 34377,
        tag_exif_ifd = 34665,
        tag_gps_ifd = 34853,
        tag_colour_space = 40961,
        tag_interop_ifd = 40965,
    };
    // The tags that keep_listed_tags keeps, each list ending in 0.
    static const uint16_t image_tags_to_keep[];
    static const uint16_t exif_tags_to_keep[];
    // The value bytes one block may hold in all; values may share offsets,
    // so without a cap a small damaged block could ask for gigabytes.
    static constexpr int64_t max_block_value_bytes = 64 << 20;

    explicit ZExifData(int32_t byte_order = little_endian);
    ZExifData(const ZExifData& other);
    ZExifData& operator=(const ZExifData& other);
    ~ZExifData();

    // Points data at a new, empty ZExifData and reads the file's EXIF data
    // into it. Throws ZException("ZEXIF", code) or the file stream's
    // exception; data then keeps what was read before the failure.
    static void load(std::shared_ptr<ZExifData>& data, const ZFilePath& path);
    // The same, catching every ZException: the data read so far (never
    // null).
    static std::shared_ptr<ZExifData> try_load(const ZFilePath& path);

    // Reads a TIFF-structured block held in memory (header and directories;
    // offsets relative to its first byte). False when it is not such a block
    // or is damaged; the directories read before the damage stay.
    bool read_block(const uint8_t* bytes, int64_t length);
    // The codec steps: the header at an absolute position of the source
    // (which becomes the base of every offset), then the directories.
    bool read_header(ZExifByteSource& source, int64_t position);
    bool read_ifds(ZExifByteSource& source);

    int32_t inq_byte_order() const { return byte_order; }
    int64_t inq_base_offset() const { return base; }

    // The SHORT Orientation (274) of the image IFD, 0 when absent or of
    // another type.
    uint16_t inq_orientation() const;
    // The SHORT ColorSpace (40961) of the EXIF IFD, 0 when absent or of
    // another type.
    uint16_t inq_colour_space() const;
    // The InteroperabilityIndex text (tag 1) of the interoperability IFD.
    ZString inq_interop_index() const;
    // True when the image, EXIF or GPS IFD holds an entry.
    bool has_entries() const;
    // The size of the block write gives (after prepare_write).
    int64_t inq_size() const;

    void set_colour_space(uint16_t value);
    void set_orientation(uint16_t value);
    void set_software(const ZString& text);
    // Removes from the image and EXIF IFDs every tag outside their lists.
    void keep_listed_tags();

    // Writes the block: prepare_write, layout, then header and directories.
    // False when the stream refused bytes or the block would pass 4 GiB.
    bool write(ZWStream& stream);
    // Adds an empty ImageDescription to an image IFD without one, creates a
    // missing image IFD and sets the pointer tags of the EXIF and GPS IFDs.
    void prepare_write();
    // Assigns every offset of the block; gives its size.
    int64_t layout();

    // The directories (null when missing).
    ZExifIFD* inq_image_ifd() const { return image_ifd.get(); }
    ZExifIFD* inq_exif_ifd() const { return exif_ifd.get(); }
    ZExifIFD* inq_gps_ifd() const { return gps_ifd.get(); }
    ZExifIFD* inq_interop_ifd() const { return interop_ifd.get(); }
    // Creates a directory in the data's byte order when missing.
    ZExifIFD& make_image_ifd();
    ZExifIFD& make_exif_ifd();
    ZExifIFD& make_gps_ifd();
    void remove_exif_ifd() { exif_ifd.reset(); }
    void remove_gps_ifd() { gps_ifd.reset(); }
    void clear();

private:
    friend void write_exif_into_tiff(ZRFile&, ZWFile&, const ZExifData&);

    bool read_ifd(ZExifByteSource& source, uint32_t offset, std::unique_ptr<ZExifIFD>& ifd,
                  int64_t& value_budget);

    int32_t byte_order;
    int64_t base = 0;
    uint32_t first_ifd_offset = 0;
    std::unique_ptr<ZExifIFD> image_ifd;
    std::unique_ptr<ZExifIFD> exif_ifd;
    std::unique_ptr<ZExifIFD> gps_ifd;
    std::unique_ptr<ZExifIFD> interop_ifd;
};

// Rewrites a TIFF that the TIFF writer has just written (temporary) as
// final_path with the photo's EXIF data merged into its first directory:
// the image-list tags replace the writer's, the EXIF IFD keeps its list, the
// GPS IFD goes whole, XMP and Photoshop resources are dropped, and the
// strips follow the block. Throws ZException("ZEXIF", 1 or 3) or the file
// streams' exceptions.
void write_exif_into_tiff(const ZFilePath& temporary, const ZFilePath& final_path,
                          const ZExifData& exif);
// The same for the writer's write-beside files, each written and read
// through its own open descriptor.
void write_exif_into_tiff(const ZPendingFile& temporary, ZPendingFile& final_file, const ZExifData& exif);
// The same between open streams; the output is closed at the end.
void write_exif_into_tiff(ZRFile& input, ZWFile& output, const ZExifData& exif);
