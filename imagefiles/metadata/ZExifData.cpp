/*
 * Reads the directories of a TIFF-structured Exif block from a TIFF file, a JPEG's APP1 segment or
 * memory, edits them, and writes them out alone or merged into a TIFF. Reading takes the header
 * first, then the image directory, whose pointer entries lead to the others. Writing needs
 * prepare_write before layout, and layout before the directories go out, because offsets can be
 * settled only once the entries are fixed. Bad structure found by load or the merge is thrown as a
 * ZException, while read_block and write return false.
 */
#include "imagefiles/metadata/ZExifData.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZFileUtils.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/text/ZString.h"
#include "foundation/streams/ZWFile.h"
#include "imagefiles/metadata/ZExifByteSource.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

const char* const exif_text = "ZEXIF";

// The code travels in the ZException and tells a handler which stage failed. failure_strips also
// covers a merged result that is too large and output that cannot be written.
enum ExifFailure : int32_t {
    failure_not_tiff_or_jpeg = 0,
    failure_tiff_structure = 1,
    failure_jpeg_segment = 2,
    failure_strips = 3,
};

[[noreturn]] void throw_exif(int32_t code)
{
    throw ZException(exif_text, code);
}

// The directories are held by unique_ptr, so copying a record has to duplicate them; an absent
// directory stays absent in the copy.
std::unique_ptr<ZExifIFD> copy_ifd(const std::unique_ptr<ZExifIFD>& ifd)
{
    return ifd ? std::make_unique<ZExifIFD>(*ifd) : nullptr;
}

// The bytes of a JPEG file one by one, with room to step back over a few:
// a segment length below 2 sends the scan back over its own length bytes.
class JpegByteReader {
public:
    JpegByteReader(ZRStream& stream, const uint8_t* prefix, int prefix_length)
        : stream(stream)
    {
        // The prefix is pushed in reverse because get takes from the back: for the bytes FF E1, E1
        // goes in first and FF comes out first.
        for (int i = prefix_length - 1; i >= 0; --i)
            pending.push_back(prefix[i]);
    }

    int get()
    {
        if (!pending.empty()) {
            const int b = pending.back();
            pending.pop_back();
            return b;
        }
        return stream.is_good() ? stream.get() : -1;
    }

    void unget(uint8_t b) { pending.push_back(b); }

    bool read(uint8_t* destination, int64_t n)
    {
        // Pushed-back bytes come before the stream's, and n shrinks with each one. With 6 bytes
        // pending and n = 8, the stream supplies the last 2.
        for (; n > 0 && !pending.empty(); --n)
            *destination++ = static_cast<uint8_t>(get());
        return n == 0 || stream.read(destination, static_cast<int>(n));
    }

    bool skip(int64_t n)
    {
        for (; n > 0 && !pending.empty(); --n)
            pending.pop_back();
        return n == 0 || stream.skip(n);
    }

    bool read_uint16(uint16_t& value)
    {
        uint8_t b[2];
        if (!read(b, 2))
            return false;
        // JPEG stores its numbers high byte first: 01 2C gives 300.
        value = static_cast<uint16_t>(b[0] << 8 | b[1]);
        return true;
    }

private:
    ZRStream& stream;
    std::vector<uint8_t> pending;  // next byte last
};

// Walks the markers of a JPEG after its start-of-image up to the first APP1
// segment; an "Exif" one is read as a block held in memory, so its offsets
// can reach nothing outside the segment. Any marker that ends the header
// (the start of scan among them) ends the search without EXIF data.
void scan_jpeg_for_exif(JpegByteReader& reader, ZExifData& data)
{
    for (;;) {
        int b = reader.get();
        while (b >= 0 && b != 0xFF)
            b = reader.get();
        if (b < 0)
            return;
        // A marker may be preceded by several 0xFF fill bytes, so the first other byte is the
        // marker code.
        int marker = reader.get();
        while (marker == 0xFF)
            marker = reader.get();
        if (marker < 0)
            return;
        // These codes stand alone, with no length after them; reading one would take unrelated
        // bytes for a segment size.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            continue;

        // 0xDA, the start of scan, lies outside these ranges, so the search returns there instead
        // of hunting for markers in compressed picture data.
        const bool has_length = (marker >= 0xC0 && marker <= 0xCF)
            || (marker >= 0xDB && marker <= 0xDD) || (marker >= 0xE0 && marker <= 0xEF)
            || marker == 0xFE;
        if (!has_length)
            return;
        uint16_t length = 0;
        if (!reader.read_uint16(length))
            throw_exif(failure_jpeg_segment);

        if (marker != 0xE1) {
            // The length counts its own two bytes; a shorter one sends the
            // scan back over them.
            if (length < 2) {
                // The scan thus moves on by exactly the stated length: for 0 both bytes go back,
                // for 1 only the low byte does. They are pushed low byte first so that they come
                // out in file order.
                const uint8_t bytes[2] = {uint8_t(length >> 8), uint8_t(length)};
                for (int i = 1; i >= length; --i)
                    reader.unget(bytes[i]);
            } else {
                reader.skip(length - 2);
            }
            continue;
        }

        uint8_t signature[6];
        if (!reader.read(signature, 6))
            throw_exif(failure_jpeg_segment);
        if (std::memcmp(signature, "Exif\0\0", 6) != 0)
            return;  // the first APP1 is not EXIF (XMP, say): no EXIF data
        // The length covers its own 2 bytes and the 6 of the signature, so a length of 20 leaves a
        // block of 12. Below 8 the subtraction would give a negative size.
        if (length < 8)
            throw_exif(failure_jpeg_segment);
        ZData block(length - 8);
        if (block.inq_size() && !reader.read(block.inq_data(), block.inq_size()))
            throw_exif(failure_jpeg_segment);
        if (!data.read_block(block.inq_data(), block.inq_size()))
            throw_exif(failure_jpeg_segment);
        return;
    }
}

}  // namespace

// The 0 ends the list. The tags that describe the stored pixels, such as width 0x0100 and strip
// offsets 0x0111, are absent, as is orientation 0x0112, so merging a photo's entries through this
// list leaves the TIFF's own values for them in place.
const uint16_t ZExifData::image_tags_to_keep[] = {
    0x010D, 0x010E, 0x010F, 0x0110, 0x011D, 0x011A, 0x011B, 0x0128,
    0x0129, 0x0131, 0x0132, 0x013B, 0x8298, 0x013C, 0,
};

// The interoperability pointer 0xA005 is left out because the merge carries no such directory
// over. The pixel dimensions 0xA002 and 0xA003 are absent too, so the photo's values are not
// copied on to a picture that may differ in size.
const uint16_t ZExifData::exif_tags_to_keep[] = {
    0x829A, 0x829D, 0x8822, 0x8824, 0x8827, 0x8828, 0x9000, 0x9003, 0x9004, 0x9102,
    0x9201, 0x9202, 0x9203, 0x9204, 0x9205, 0x9206, 0x9207, 0x9208, 0x9209, 0x920A,
    0x9214, 0x9286, 0x9290, 0x9291, 0x9292, 0xA001, 0xA004, 0xA20B, 0xA20C, 0xA20E,
    0xA20F, 0xA210, 0xA214, 0xA215, 0xA217, 0xA300, 0xA301, 0xA302, 0xA401, 0xA402,
    0xA403, 0xA404, 0xA405, 0xA406, 0xA40B, 0xA40C, 0xA420, 0,
};

// Any value other than big_endian becomes little_endian, so the later comparisons with big_endian
// have just two cases to tell apart.
ZExifData::ZExifData(int32_t byte_order) : byte_order(byte_order == big_endian ? big_endian : little_endian)
{
}

ZExifData::ZExifData(const ZExifData& other)
    : byte_order(other.byte_order), base(other.base), first_ifd_offset(other.first_ifd_offset),
      image_ifd(copy_ifd(other.image_ifd)), exif_ifd(copy_ifd(other.exif_ifd)),
      gps_ifd(copy_ifd(other.gps_ifd)), interop_ifd(copy_ifd(other.interop_ifd))
{
}

ZExifData& ZExifData::operator=(const ZExifData& other)
{
    if (this != &other) {
        byte_order = other.byte_order;
        base = other.base;
        first_ifd_offset = other.first_ifd_offset;
        image_ifd = copy_ifd(other.image_ifd);
        exif_ifd = copy_ifd(other.exif_ifd);
        gps_ifd = copy_ifd(other.gps_ifd);
        interop_ifd = copy_ifd(other.interop_ifd);
    }
    return *this;
}

ZExifData::~ZExifData() = default;

// The byte order, base and first offset stay, so a directory made after this still uses the
// record's present byte order.
void ZExifData::clear()
{
    image_ifd.reset();
    exif_ifd.reset();
    gps_ifd.reset();
    interop_ifd.reset();
}

// The reference points into the record and is valid only until clear, a new read or an assignment
// replaces the directory.
ZExifIFD& ZExifData::make_image_ifd()
{
    if (!image_ifd)
        image_ifd = std::make_unique<ZExifIFD>(byte_order == big_endian);
    return *image_ifd;
}

ZExifIFD& ZExifData::make_exif_ifd()
{
    if (!exif_ifd)
        exif_ifd = std::make_unique<ZExifIFD>(byte_order == big_endian);
    return *exif_ifd;
}

ZExifIFD& ZExifData::make_gps_ifd()
{
    if (!gps_ifd)
        gps_ifd = std::make_unique<ZExifIFD>(byte_order == big_endian);
    return *gps_ifd;
}

// ---------------------------------------------------------------------------
// Reading

bool ZExifData::read_header(ZExifByteSource& source, int64_t position)
{
    // Clearing comes first so that a header that is refused leaves no directories from an earlier
    // read behind.
    clear();
    base = position;
    uint8_t header[8];
    if (!source.read_at(position, header, 8))
        return false;
    bool is_big_endian;
    if (header[0] == 'I' && header[1] == 'I')
        is_big_endian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        is_big_endian = true;
    else
        return false;
    // In an "II" block the bytes 2A 00 give 42; in an "MM" block 00 2A does.
    const uint16_t magic = is_big_endian ? static_cast<uint16_t>(header[2] << 8 | header[3])
                                         : static_cast<uint16_t>(header[3] << 8 | header[2]);
    if (magic != 42)
        return false;
    byte_order = is_big_endian ? big_endian : little_endian;
    // The casts come before the shifts because a byte of 0x80 or more moved up by 24 bits does not
    // fit a signed int.
    first_ifd_offset = is_big_endian
        ? uint32_t(header[4]) << 24 | uint32_t(header[5]) << 16 | uint32_t(header[6]) << 8 | header[7]
        : uint32_t(header[7]) << 24 | uint32_t(header[6]) << 16 | uint32_t(header[5]) << 8 | header[4];
    return true;
}

bool ZExifData::read_ifd(ZExifByteSource& source, uint32_t offset, std::unique_ptr<ZExifIFD>& ifd,
                         int64_t& value_budget)
{
    ifd = std::make_unique<ZExifIFD>(byte_order == big_endian);
    // The budget is passed by reference, so what one directory's values use up is no longer
    // available to the next. On failure the half-read directory is dropped.
    if (!ifd->read(source, base, offset) || !ifd->read_values(source, base, value_budget)) {
        ifd.reset();
        return false;
    }
    return true;
}

bool ZExifData::read_ifds(ZExifByteSource& source)
{
    int64_t value_budget = max_block_value_bytes;
    // Each directory is read at most once: a pointer back to a directory
    // already read marks a damaged block.
    std::set<uint32_t> visited{first_ifd_offset};
    // Returns true when there is nothing to follow (no entry, another type, or offset 0), since
    // these directories are optional. False means a repeated offset or a failed read: with the
    // image directory at 8, an Exif pointer of 8 is refused here.
    auto follow = [&](const ZExifIFD& from, uint16_t tag, std::unique_ptr<ZExifIFD>& target) {
        const ZExifEntry* pointer = from.find(tag);
        uint32_t offset = 0;
        if (!pointer || pointer->inq_type() != ZExifEntry::type_long
            || !pointer->inq_integer(offset) || offset == 0)
            return true;
        if (!visited.insert(offset).second)
            return false;
        return read_ifd(source, offset, target, value_budget);
    };

    if (!read_ifd(source, first_ifd_offset, image_ifd, value_budget))
        return false;
    if (!follow(*image_ifd, tag_exif_ifd, exif_ifd))
        return false;
    // The interoperability pointer lives in the Exif directory, not in the image directory, so it
    // can be followed only after that one has been read.
    if (exif_ifd && !follow(*exif_ifd, tag_interop_ifd, interop_ifd))
        return false;
    return follow(*image_ifd, tag_gps_ifd, gps_ifd);
}

// After a false return the record may still hold the directories that were read before the
// failure. An empty block fails too, as the header needs 8 bytes.
bool ZExifData::read_block(const uint8_t* bytes, int64_t length)
{
    if (!bytes || length < 0)
        return false;
    ZExifMemorySource source(bytes, length);
    return read_header(source, 0) && read_ifds(source);
}

void ZExifData::load(std::shared_ptr<ZExifData>& data, const ZFilePath& path)
{
    // The record is replaced before the file is opened, so the caller has a valid pointer even
    // when a later step throws; try_load relies on this to return what was read so far.
    data = std::make_shared<ZExifData>();
    ZRFile file;
    file.open(path);

    // The first bytes decide: a TIFF header, else the JPEG start-of-image.
    uint8_t prefix[8];
    int prefix_length = 0;
    while (prefix_length < 8) {
        const int b = file.get();
        if (b < 0)
            break;
        prefix[prefix_length++] = static_cast<uint8_t>(b);
    }
    if (prefix_length == 8 && file.is_good()) {
        ZExifStreamSource source(file, file.inq_size());
        if (data->read_header(source, 0)) {
            // Once the header has proved to be TIFF, damage further on is an error and the JPEG
            // path is not tried.
            if (!data->read_ifds(source))
                throw_exif(failure_tiff_structure);
            return;
        }
        // The header check moved the stream. It goes back to just after the 8 prefix bytes, which
        // the JPEG reader serves from its own store; any other position would lose or repeat
        // bytes.
        if (file.seek(8) != 8)
            throw_exif(failure_jpeg_segment);
    }
    if (prefix_length < 2 || prefix[0] != 0xFF || prefix[1] != 0xD8)
        throw_exif(failure_not_tiff_or_jpeg);

    // The two start-of-image bytes have been checked and are left out, so up to 6 prefix bytes
    // remain to be scanned.
    JpegByteReader reader(file, prefix + 2, prefix_length - 2);
    scan_jpeg_for_exif(reader, *data);
}

std::shared_ptr<ZExifData> ZExifData::try_load(const ZFilePath& path)
{
    std::shared_ptr<ZExifData> data;
    try {
        // Only ZException is absorbed here. If the Exif directory is damaged, the image directory
        // read before it is still in the returned record.
        load(data, path);
    } catch (const ZException&) {
        if (!data)
            data = std::make_shared<ZExifData>();
    }
    return data;
}

// ---------------------------------------------------------------------------
// Questions and edits

uint16_t ZExifData::inq_orientation() const
{
    // 0 stands for a missing or unreadable value; the orientations that TIFF defines start at 1.
    uint16_t value = 0;
    if (image_ifd && image_ifd->inq_short(tag_orientation, value))
        return value;
    return 0;
}

uint16_t ZExifData::inq_colour_space() const
{
    uint16_t value = 0;
    if (exif_ifd && exif_ifd->inq_short(tag_colour_space, value))
        return value;
    return 0;
}

ZString ZExifData::inq_interop_index() const
{
    ZString text;
    if (interop_ifd)
        interop_ifd->inq_text(tag_interop_index, text);
    return text;
}

bool ZExifData::has_entries() const
{
    // The interoperability directory is not counted, because write does not put it out.
    return (image_ifd && !image_ifd->is_empty()) || (exif_ifd && !exif_ifd->is_empty())
        || (gps_ifd && !gps_ifd->is_empty());
}

int64_t ZExifData::inq_size() const
{
    // Starts with the 8 header bytes. prepare_write can add or remove entries, so the size of a
    // block about to be written has to be asked for after it.
    int64_t size = 8;
    for (const ZExifIFD* ifd : {image_ifd.get(), exif_ifd.get(), gps_ifd.get()})
        if (ifd)
            size += ifd->inq_written_size();
    return size;
}

void ZExifData::set_colour_space(uint16_t value)
{
    make_exif_ifd().set_short(tag_colour_space, value);
}

void ZExifData::set_orientation(uint16_t value)
{
    make_image_ifd().set_short(tag_orientation, value);
}

void ZExifData::set_software(const ZString& text)
{
    make_image_ifd().set_ascii(tag_software, text);
}

void ZExifData::keep_listed_tags()
{
    if (image_ifd)
        image_ifd->keep_only(image_tags_to_keep);
    if (exif_ifd)
        exif_ifd->keep_only(exif_tags_to_keep);
}

// ---------------------------------------------------------------------------
// Writing

void ZExifData::prepare_write()
{
    // This test precedes make_image_ifd on purpose of order: an image directory created below
    // merely to hold pointers gets no empty description.
    if (image_ifd && !image_ifd->find(tag_image_description))
        image_ifd->set_ascii(tag_image_description, "");
    ZExifIFD& image = make_image_ifd();
    // A pointer whose directory is not written would send readers of the
    // block to whatever lies at the old offset.
    if (exif_ifd) {
        // The 0 is a placeholder. The entry must exist before layout, because adding it later
        // would enlarge the image directory and shift everything placed after it.
        image.set_long(tag_exif_ifd, 0);
        exif_ifd->remove(tag_interop_ifd);
    } else {
        image.remove(tag_exif_ifd);
    }
    if (gps_ifd)
        image.set_long(tag_gps_ifd, 0);
    else
        image.remove(tag_gps_ifd);
}

int64_t ZExifData::layout()
{
    // The image directory follows the 8-byte header. If it ends at 200, the Exif directory starts
    // there and its pointer becomes 200; if that ends at 500, GPS starts at 500. The return value
    // is the end of the last one.
    int64_t offset = make_image_ifd().layout(8);
    if (exif_ifd) {
        image_ifd->set_long(tag_exif_ifd, static_cast<uint32_t>(offset));
        offset = exif_ifd->layout(offset);
    }
    if (gps_ifd) {
        image_ifd->set_long(tag_gps_ifd, static_cast<uint32_t>(offset));
        offset = gps_ifd->layout(offset);
    }
    return offset;
}

bool ZExifData::write(ZWStream& stream)
{
    prepare_write();
    // The end is the largest offset handed out, so this single test also shows that the pointers
    // cast to 32 bits in layout lost nothing.
    if (layout() > int64_t(0xFFFFFFFF))
        return false;
    // Both headers hold 42 and a first directory offset of 8, which must agree with the 8 that
    // layout starts from.
    static const uint8_t big_header[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
    static const uint8_t little_header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    if (!stream.write(image_ifd->is_big_endian() ? big_header : little_header, 8))
        return false;
    // The order has to match that of layout, since each directory is expected at the offset given
    // out there.
    for (const ZExifIFD* ifd : {image_ifd.get(), exif_ifd.get(), gps_ifd.get()})
        if (ifd && !ifd->write(stream))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Merging into a TIFF file

namespace {

// StripOffsets and StripByteCounts as numbers; libtiff writes LONG, other
// writers may use SHORT.
bool inq_strip_numbers(const ZExifIFD& ifd, uint16_t tag, std::vector<uint32_t>& numbers)
{
    const ZExifEntry* entry = ifd.find(tag);
    if (!entry)
        return false;
    if (entry->inq_type() == ZExifEntry::type_long)
        return entry->inq_long_array(numbers);
    if (entry->inq_type() != ZExifEntry::type_short)
        return false;
    const ZData& value = entry->inq_value();
    // The count is widened first, as 0x80000000 * 2 would wrap to 0 in 32 bits and pass. Testing
    // before resize also keeps a damaged count from causing a huge allocation.
    if (uint64_t(entry->inq_count()) * 2 > uint64_t(value.inq_size()))
        return false;
    numbers.resize(entry->inq_count());
    for (uint32_t i = 0; i < entry->inq_count(); ++i)
    {
        const uint8_t* b = value.inq_data() + 2 * i;
        // The bytes 01 2C give 300 in big-endian order and 11265 in little-endian order.
        numbers[i] = entry->is_big_endian() ? uint32_t(b[0] << 8 | b[1]) : uint32_t(b[1] << 8 | b[0]);
    }
    return true;
}

}  // namespace

void write_exif_into_tiff(const ZFilePath& temporary, const ZFilePath& final_path,
                          const ZExifData& exif)
{
    // Strips are still read from the input after writing has begun, so the two paths must name
    // different files.
    ZRFile input;
    input.open(temporary);
    ZWFile output;
    output.open(final_path);
    write_exif_into_tiff(input, output, exif);
}

void write_exif_into_tiff(const ZPendingFile& temporary, ZPendingFile& final_file, const ZExifData& exif)
{
    ZRFile input;
    input.open(temporary);
    ZWFile output;
    output.open(final_file);
    write_exif_into_tiff(input, output, exif);
}

void write_exif_into_tiff(ZRFile& input, ZWFile& output, const ZExifData& exif)
{

    ZExifData e;
    ZExifStreamSource source(input, input.inq_size());
    if (!e.read_header(source, 0) || !e.read_ifds(source))
        throw_exif(failure_tiff_structure);

    // The photo's directories replace the writer's; the strips stay.
    ZExifIFD& image = *e.image_ifd;
    image.remove(ZExifData::tag_exif_ifd);
    e.exif_ifd.reset();
    image.remove(ZExifData::tag_gps_ifd);
    e.gps_ifd.reset();
    e.interop_ifd.reset();
    if (exif.image_ifd)
        image.copy_from(*exif.image_ifd, ZExifData::image_tags_to_keep);
    if (exif.exif_ifd) {
        ZExifIFD& target = e.make_exif_ifd();
        target.copy_from(*exif.exif_ifd, ZExifData::exif_tags_to_keep);
        // A directory left with no entries is dropped and gets no pointer; otherwise the pointer
        // is entered now and receives its real offset in layout.
        if (target.is_empty())
            e.exif_ifd.reset();
        else
            image.set_long(ZExifData::tag_exif_ifd, 0);
    }
    if (exif.gps_ifd) {
        ZExifIFD& target = e.make_gps_ifd();
        target.copy_from(*exif.gps_ifd);
        if (target.is_empty())
            e.gps_ifd.reset();
        else
            image.set_long(ZExifData::tag_gps_ifd, 0);
    }
    image.remove(ZExifData::tag_xmp);
    image.remove(ZExifData::tag_photoshop);

    std::vector<uint32_t> old_offsets;
    std::vector<uint32_t> byte_counts;
    // A TIFF without both strip arrays, such as a tiled one, is refused, because its pixel data
    // could not be found and moved.
    if (!inq_strip_numbers(image, ZExifData::tag_strip_offsets, old_offsets)
        || !inq_strip_numbers(image, ZExifData::tag_strip_byte_counts, byte_counts)
        || old_offsets.size() != byte_counts.size())
        throw_exif(failure_strips);
    // The strips of a file lie inside it, and a written file's strips do not
    // overlap: more strip bytes than the file holds would copy the same
    // bytes again and again into a file of gigabytes.
    const int64_t input_length = input.inq_size();
    // In a file of 1000 bytes, two strips of 600 each may fit singly, but their sum of 1200 is
    // refused. A negative input length means unknown and turns both tests off.
    int64_t strip_total = 0;
    for (size_t i = 0; i < old_offsets.size(); ++i) {
        strip_total += byte_counts[i];
        if (input_length >= 0
            && (strip_total > input_length || int64_t(old_offsets[i]) + byte_counts[i] > input_length))
            throw_exif(failure_strips);
    }
    // The new offsets go in as LONG whatever the old type was.
    {
        // The old offsets serve as placeholders of the right count. This must precede layout: ten
        // SHORT offsets take 20 bytes, ten LONG ones 40.
        ZExifEntry offsets(ZExifData::tag_strip_offsets, image.is_big_endian());
        offsets.set_long(0);
        offsets.set_long_array(old_offsets.data(), static_cast<uint32_t>(old_offsets.size()));
        image.set(offsets);
    }

    e.prepare_write();
    e.layout();
    const int64_t total = e.inq_size();
    std::vector<uint32_t> new_offsets(old_offsets.size());
    // The strips follow the directories without gaps. With a total of 5000 and strips of 300 and
    // 200 bytes, the offsets are 5000 and 5300, and next ends at 5500.
    int64_t next = total;
    for (size_t i = 0; i < old_offsets.size(); ++i) {
        new_offsets[i] = static_cast<uint32_t>(next);
        next += byte_counts[i];
    }
    // A TIFF's offsets are 32-bit: a result past 4 GiB cannot be written.
    if (next > int64_t(0xFFFFFFFF))
        throw_exif(failure_strips);
    // Only the values change here, not their count, so the sizes worked out above still hold when
    // write lays the block out again.
    image.find(ZExifData::tag_strip_offsets)
        ->set_long_array(new_offsets.data(), static_cast<uint32_t>(new_offsets.size()));

    if (!e.write(output))
        throw_exif(failure_strips);

    // The strips in pieces through one buffer, never a strip at once.
    constexpr int64_t piece_size = 0x400000;
    ZData buffer;
    // The output is written straight through, so the strips must be copied in the same order in
    // which their offsets were given out.
    for (size_t i = 0; i < old_offsets.size(); ++i) {
        int64_t left = byte_counts[i];
        if (!left)
            continue;
        if (!input.is_good() || input.seek(old_offsets[i]) != int64_t(old_offsets[i]))
            throw_exif(failure_strips);
        while (left > 0) {
            // A strip of 10 MiB is copied as 4, 4 and 2 MiB. The buffer only grows, so later
            // strips reuse it.
            const int piece = static_cast<int>(std::min(left, piece_size));
            if (buffer.inq_size() < piece)
                buffer.resize(piece);
            if (!input.read(buffer.inq_data(), piece))
                throw_exif(failure_strips);
            if (!output.write(buffer.inq_data(), piece))
                throw_exif(failure_strips);
            left -= piece;
        }
    }
    output.close(true);
}
