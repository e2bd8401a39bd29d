/*
 * Keeps one TIFF directory as a map from tag to entry, reads it from a byte source and writes it
 * to a stream. Reading takes two calls: read parses the table and leaves larger values empty, then
 * read_values fetches them by their offsets. Writing also takes two: layout gives each larger
 * value its offset, then write puts out the table and the values in the same map order. The
 * entries must therefore not change between layout and write. Entries coming from another
 * directory are converted to this one's byte order on the way in.
 */
#include "imagefiles/metadata/ZExifIFD.h"

#include "foundation/text/ZString.h"
#include "foundation/streams/ZWStream.h"
#include "imagefiles/metadata/ZExifByteSource.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t get16(const uint8_t* b, bool big_endian)
{
    return big_endian ? static_cast<uint16_t>(b[0] << 8 | b[1])
                      : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t get32(const uint8_t* b, bool big_endian)
{
    if (big_endian)
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

void put16(uint8_t* b, uint16_t number, bool big_endian)
{
    if (big_endian) {
        b[0] = uint8_t(number >> 8);
        b[1] = uint8_t(number);
    } else {
        b[0] = uint8_t(number);
        b[1] = uint8_t(number >> 8);
    }
}

// Takes the bytes from the lowest up and mirrors the index for big-endian: 0x01020304 is stored as
// 04 03 02 01 or as 01 02 03 04.
void put32(uint8_t* b, uint32_t number, bool big_endian)
{
    for (int i = 0; i < 4; ++i)
        b[big_endian ? 3 - i : i] = uint8_t(number >> (8 * i));
}

// The list must not be null and ends at its first 0, so tag 0 can't be listed and keep_only
// removes it.
bool is_listed(uint16_t tag, const uint16_t* tags)
{
    for (; *tags; ++tags)
        if (*tags == tag)
            return true;
    return false;
}

}  // namespace

ZExifIFD::ZExifIFD(bool big_endian) : big_endian(big_endian)
{
}

const ZExifEntry* ZExifIFD::find(uint16_t tag) const
{
    const auto it = entries.find(tag);
    return it == entries.end() ? nullptr : &it->second;
}

ZExifEntry* ZExifIFD::find(uint16_t tag)
{
    const auto it = entries.find(tag);
    return it == entries.end() ? nullptr : &it->second;
}

// Replaces an entry that has the same tag.
void ZExifIFD::set(const ZExifEntry& entry)
{
    entries.insert_or_assign(entry.inq_tag(), entry.converted_to(big_endian));
}

void ZExifIFD::remove(uint16_t tag)
{
    entries.erase(tag);
}

void ZExifIFD::keep_only(const uint16_t* tags)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (is_listed(it->first, tags))
            ++it;
        else
            it = entries.erase(it);
    }
}

// A null list copies every entry, tag 0 included. Entries here whose tags are not copied stay.
// Copying onto itself would change nothing, and returning early keeps the loop from writing to the
// map it walks.
void ZExifIFD::copy_from(const ZExifIFD& other, const uint16_t* tags)
{
    if (&other == this)
        return;
    for (const auto& item : other.entries)
        if (!tags || is_listed(item.first, tags))
            set(item.second);
}

void ZExifIFD::set_short(uint16_t tag, uint16_t number)
{
    ZExifEntry entry(tag, big_endian);
    entry.set_short(number);
    entries.insert_or_assign(tag, std::move(entry));
}

void ZExifIFD::set_long(uint16_t tag, uint32_t number)
{
    ZExifEntry entry(tag, big_endian);
    entry.set_long(number);
    entries.insert_or_assign(tag, std::move(entry));
}

void ZExifIFD::set_ascii(uint16_t tag, const ZString& text)
{
    // The pointer may be null; the entry's setter then stores the empty text.
    set_ascii(tag, text.inq_data());
}

void ZExifIFD::set_ascii(uint16_t tag, const char* text)
{
    ZExifEntry entry(tag, big_endian);
    entry.set_ascii(text);
    entries.insert_or_assign(tag, std::move(entry));
}

// As in the getters below, a missing tag and an entry of the wrong type give the same false.
bool ZExifIFD::inq_text(uint16_t tag, ZString& text) const
{
    const ZExifEntry* entry = find(tag);
    return entry && entry->inq_text(text);
}

bool ZExifIFD::inq_integer(uint16_t tag, uint32_t& number) const
{
    const ZExifEntry* entry = find(tag);
    return entry && entry->inq_integer(number);
}

bool ZExifIFD::inq_short(uint16_t tag, uint16_t& number) const
{
    const ZExifEntry* entry = find(tag);
    return entry && entry->inq_short(number);
}

bool ZExifIFD::inq_rational(uint16_t tag, double& number) const
{
    const ZExifEntry* entry = find(tag);
    return entry && entry->inq_rational(number);
}

bool ZExifIFD::inq_long_array(uint16_t tag, std::vector<uint32_t>& numbers) const
{
    const ZExifEntry* entry = find(tag);
    return entry && entry->inq_long_array(numbers);
}

// The old entries go first, so a failed read leaves an empty directory. The offset of a next
// directory, which follows the table, is not read.
bool ZExifIFD::read(ZExifByteSource& source, int64_t base, uint32_t offset)
{
    entries.clear();
    const int64_t position = base + offset;
    uint8_t count_bytes[2];
    if (!source.read_at(position, count_bytes, 2))
        return false;
    const int n = get16(count_bytes, big_endian);
    if (n == 0)
        return true;
    // The whole table at once: a count larger than the block fails here,
    // before any entry is made (and before its buffer is).
    if (!source.may_hold(position + 2, 12 * int64_t(n)))
        return false;
    ZData table(12 * n);
    if (!source.read_at(position + 2, table.inq_data(), 12 * n))
        return false;
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = table.inq_data() + 12 * i;
        const uint16_t tag = get16(e, big_endian);
        const uint16_t type = get16(e + 2, big_endian);
        const uint32_t count = get32(e + 4, big_endian);
        // The size in 64 bits: a huge count must not wrap into an inline size.
        const uint64_t size = uint64_t(count) * uint64_t(ZExifEntry::inq_type_size(type));
        if (size <= 4) {
            // The four bytes are kept just as they stand, also for an unknown type, whose size is
            // 0. When a tag occurs twice, the later entry wins.
            entries.insert_or_assign(tag,
                                     ZExifEntry(tag, type, count, 0, ZData(e + 8, 4), big_endian));
        } else {
            // Here the field is an offset. The value stays empty until read_values, though type
            // and count already declare its size.
            entries.insert_or_assign(
                tag, ZExifEntry(tag, type, count, get32(e + 8, big_endian), ZData(), big_endian));
        }
    }
    return true;
}

// One bad value does not stop the others: the loop goes on, and the result tells whether all were
// loaded. An entry that failed keeps its tag, type and count with an empty value, which write
// later fills with zeros.
bool ZExifIFD::read_values(ZExifByteSource& source, int64_t base, int64_t& value_budget)
{
    bool ok = true;
    for (auto& item : entries) {
        ZExifEntry& entry = item.second;
        const uint64_t size = entry.inq_value_size();
        if (size <= 4)
            continue;
        // Offset 0 is the start of the block itself, so no value can lie there. The budget is the
        // caller's and carries over between calls: with 100 left, a value of 60 loads, a second 60
        // is refused uncharged, and a following 40 still fits.
        if (entry.inq_value_offset() == 0 || size >= max_value_size
            || int64_t(size) > value_budget) {
            ok = false;
            continue;
        }
        // A failed read is charged as well: otherwise each of 65535 entries
        // of a damaged block may have a megabyte allocated for nothing.
        value_budget -= int64_t(size);
        if (!source.may_hold(base + entry.inq_value_offset(), int64_t(size))) {
            ok = false;
            continue;
        }
        ZData bytes(static_cast<int>(size));
        if (!source.read_at(base + entry.inq_value_offset(), bytes.inq_data(), int64_t(size))) {
            ok = false;
            continue;
        }
        entry = ZExifEntry(entry.inq_tag(), entry.inq_type(), entry.inq_count(),
                           entry.inq_value_offset(), bytes, big_endian);
    }
    return ok;
}

// Two bytes of count, 12 per entry, four for the next-directory offset, then the larger values. A
// SHORT and one RATIONAL take 2 + 24 + 4 + 8 = 38 bytes.
int64_t ZExifIFD::inq_written_size() const
{
    int64_t size = 2 + 12 * int64_t(entries.size()) + 4;
    for (const auto& item : entries)
        if (!item.second.is_inline())
            size += int64_t(item.second.inq_value_size());
    return size;
}

// The offset is where the directory starts in the block, and the result is the first byte after
// its values. For a SHORT and one RATIONAL starting at 8, the rational gets offset 38 and the
// result is 46, in step with inq_written_size.
int64_t ZExifIFD::layout(int64_t offset)
{
    offset += 12 * int64_t(entries.size()) + 6;
    for (auto& item : entries) {
        ZExifEntry& entry = item.second;
        if (entry.is_inline())
            continue;
        // Offsets past 4 GiB cannot be written; the block's writer refuses
        // such a layout as a whole.
        entry.set_value_offset(static_cast<uint32_t>(offset));
        offset += int64_t(entry.inq_value_size());
    }
    return offset;
}

// The stream must stand at the offset given to layout, or the stored offsets point elsewhere.
bool ZExifIFD::write(ZWStream& stream) const
{
    const int n = static_cast<int>(entries.size());
    ZData table(2 + 12 * n + 4);
    uint8_t* b = table.inq_data();
    put16(b, static_cast<uint16_t>(n), big_endian);
    b += 2;
    for (const auto& item : entries) {
        const ZExifEntry& entry = item.second;
        put16(b, entry.inq_tag(), big_endian);
        put16(b + 2, entry.inq_type(), big_endian);
        put32(b + 4, entry.inq_count(), big_endian);
        if (entry.is_inline()) {
            // Cleared first because fewer than four bytes may be held. The value bytes need no
            // swapping, as they are already in the directory's order.
            std::memset(b + 8, 0, 4);
            const ZData& value = entry.inq_value();
            std::memcpy(b + 8, value.inq_data(), std::min(4, value.inq_size()));
        } else {
            put32(b + 8, entry.inq_value_offset(), big_endian);
        }
        b += 12;
    }
    // A next-directory offset of 0 ends the chain.
    put32(b, 0, big_endian);
    if (!stream.write(table.inq_data(), table.inq_size()))
        return false;

    // Has to walk the entries and skip the inline ones just as layout does, so that each value
    // lands at its assigned offset.
    for (const auto& item : entries) {
        const ZExifEntry& entry = item.second;
        if (entry.is_inline())
            continue;
        // The layout counted the declared size: write exactly that many
        // bytes, zero-filled should the held value be shorter.
        const uint64_t size = entry.inq_value_size();
        const ZData& value = entry.inq_value();
        const int held = static_cast<int>(std::min<uint64_t>(size, uint64_t(value.inq_size())));
        if (held && !stream.write(value.inq_data(), held))
            return false;
        uint64_t missing = size - uint64_t(held);
        static const uint8_t zeros[256] = {};
        // Goes out in pieces of up to 256 bytes: 600 missing bytes are written as 256, 256 and 88.
        while (missing) {
            const int piece = static_cast<int>(std::min<uint64_t>(missing, sizeof zeros));
            if (!stream.write(zeros, piece))
                return false;
            missing -= uint64_t(piece);
        }
    }
    return true;
}
