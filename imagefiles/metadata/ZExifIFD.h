#pragma once
// ZExifIFD: one TIFF image file directory of EXIF data: a byte order and the
// entries ordered by tag, at most one per tag. Besides the questions and
// edits of the EXIF data it holds the directory half of the IFD codec:
// reading a directory and its values from a block, laying it out and
// writing it in the TIFF form (the count, 12 bytes per entry in tag order,
// a next-directory offset of 0, then the out-of-line values back to back).

#include "imagefiles/metadata/ZExifEntry.h"

#include <cstdint>
#include <map>
#include <vector>

class ZExifByteSource;
class ZString;
class ZWStream;

class ZExifIFD {
public:
    // Values of 1 MiB or more are refused when reading.
    static constexpr uint64_t max_value_size = 0x100000;

    explicit ZExifIFD(bool big_endian);

    bool is_big_endian() const { return big_endian; }
    int inq_n_entries() const { return static_cast<int>(entries.size()); }
    bool is_empty() const { return entries.empty(); }
    // The entries in tag order.
    const std::map<uint16_t, ZExifEntry>& inq_entries() const { return entries; }

    const ZExifEntry* find(uint16_t tag) const;
    ZExifEntry* find(uint16_t tag);
    // Stores a copy, replacing an entry of the same tag; an entry of the
    // other byte order is converted first.
    void set(const ZExifEntry& entry);
    void remove(uint16_t tag);
    // Removes every entry whose tag is not in the zero-terminated list.
    void keep_only(const uint16_t* tags);
    // Sets a copy of each entry of the other directory (only those of the
    // zero-terminated list when one is given), in this directory's order.
    void copy_from(const ZExifIFD& other, const uint16_t* tags = nullptr);

    // Setting entries by tag, in this directory's byte order.
    void set_short(uint16_t tag, uint16_t number);
    void set_long(uint16_t tag, uint32_t number);
    void set_ascii(uint16_t tag, const ZString& text);
    void set_ascii(uint16_t tag, const char* text);

    // Typed getters (see ZExifEntry): false when the tag is absent or of
    // another type.
    bool inq_text(uint16_t tag, ZString& text) const;
    bool inq_integer(uint16_t tag, uint32_t& number) const;
    bool inq_short(uint16_t tag, uint16_t& number) const;
    bool inq_rational(uint16_t tag, double& number) const;
    bool inq_long_array(uint16_t tag, std::vector<uint32_t>& numbers) const;

    // Reading: the entries of the directory at base + offset. A later
    // entry of a tag replaces an earlier one. False when the directory does
    // not lie wholly inside the source.
    bool read(ZExifByteSource& source, int64_t base, uint32_t offset);
    // Then the out-of-line values at base + their offsets. Every entry is
    // tried; false when any has offset 0, a size of 1 MiB or more, lies
    // outside the source or would take the block's value bytes past
    // value_budget (which is decreased by what is read).
    bool read_values(ZExifByteSource& source, int64_t base, int64_t& value_budget);

    // Writing: the size in bytes (2 + 12 n + 4 plus the out-of-line values).
    int64_t inq_written_size() const;
    // Assigns the out-of-line values their offsets, from offset + 12 n + 6
    // on in tag order; gives the offset after this directory.
    int64_t layout(int64_t offset);
    // The directory as laid out; false when the stream refused bytes.
    bool write(ZWStream& stream) const;

private:
    bool big_endian;
    std::map<uint16_t, ZExifEntry> entries;
};
