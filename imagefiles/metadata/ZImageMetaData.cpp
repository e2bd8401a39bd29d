/*
 * Keeps the parts of a picture's metadata in step with each other. Construction first unwraps the
 * IPTC part and then writes the colour space into the EXIF data; replacing the profile or the EXIF
 * data repeats only the second step. Both steps write through shared pointers, so they alter
 * objects that other holders see. The unwrapping rests on a bounds-checked walk over the resource
 * block.
 */
#include "imagefiles/metadata/ZImageMetaData.h"

#include "foundation/streams/ZData.h"
#include "foundation/colour/ZICC.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZImageExtraInformation.h"

#include <cstring>
#include <utility>

ZImageMetaData::ZImageMetaData(std::shared_ptr<ZImageExtraInformation> resolution,
                               std::shared_ptr<ZICC> icc, std::shared_ptr<ZData> iptc)
    : ZImageMetaData(std::move(resolution), std::move(icc), std::move(iptc), nullptr)
{
}

ZImageMetaData::ZImageMetaData(std::shared_ptr<ZImageExtraInformation> resolution,
                               std::shared_ptr<ZICC> icc, std::shared_ptr<ZData> iptc,
                               std::shared_ptr<ZExifData> exif)
    : resolution(std::move(resolution)), icc(std::move(icc)), iptc(std::move(iptc)),
      exif(std::move(exif))
{
    extract_iptc();
    update_exif_colour_space();
}

// The copy shares parts that are already in step, so neither step has to run again.
ZImageMetaData::ZImageMetaData(const ZImageMetaData& other) = default;
ZImageMetaData& ZImageMetaData::operator=(const ZImageMetaData& other) = default;
ZImageMetaData::~ZImageMetaData() = default;

void ZImageMetaData::set_icc(std::shared_ptr<ZICC> new_icc)
{
    icc = std::move(new_icc);
    update_exif_colour_space();
}

void ZImageMetaData::set_exif(std::shared_ptr<ZExifData> new_exif)
{
    exif = std::move(new_exif);
    update_exif_colour_space();
}

void ZImageMetaData::update_exif_colour_space()
{
    if (!exif)
        return;
    // The signed id -1 (a profile of another space) is the EXIF value 0xFFFF,
    // "uncalibrated".
    const uint16_t value = icc ? static_cast<uint16_t>(icc->inq_colour_space_id()) : 0;
    exif->set_colour_space(value);
}

void ZImageMetaData::extract_iptc()
{
    if (!iptc)
        return;
    int size = 0;
    const int offset = find_iptc_resource(iptc->inq_data(), iptc->inq_size(), &size);
    // Both 0 and -1 leave the data as it is. A real offset is at least 26: 14 signature bytes,
    // then 12 bytes of resource header with an empty name.
    if (offset <= 0)
        return;
    // The records replace the block inside the shared ZData, so the reader
    // that made it sees them too.
    ZData records(iptc->inq_data() + offset, size);
    *iptc = std::move(records);
}

int find_iptc_resource(const uint8_t* data, int length, int* size)
{
    static const char signature[14] = "Photoshop 3.0";  // and its zero byte
    // The signature takes 14 bytes, so anything shorter must be turned away before the comparison.
    if (!data || !size || length <= 13)
        return -1;
    if (std::memcmp(data, signature, sizeof signature) != 0)
        return -1;

    // Positions in 64 bits: the sizes in the block are 32-bit and unchecked.
    const int64_t n = length;
    int64_t p = 14;
    while (p < n) {
        // Seven bytes cover the type, the id and the name's length byte, which are read before the
        // next bounds check.
        if (n - p < 7)
            return -1;
        if (std::memcmp(data + p, "8BIM", 4) != 0)
            return -1;
        const uint16_t id = read_uint16_ordered(data + p + 4, 0);
        const int64_t name_length = data[p + 6];
        // A name of 0 bytes takes 2, one of 3 takes 4 and one of 4 takes 6.
        const int64_t name_field = (name_length + 2) & ~int64_t(1);  // length byte, even total
        const int64_t size_at = p + 6 + name_field;
        if (size_at + 4 > n)
            return -1;
        const int64_t s = read_uint32_ordered(data + size_at, 0);
        const int64_t data_at = size_at + 4;
        // Compared with what is left, so a huge size is refused and the casts to int below cannot
        // overflow.
        if (s > n - data_at)
            return -1;
        if (id == 0x0404) {
            *size = static_cast<int>(s);
            return static_cast<int>(data_at);
        }
        // Data is padded to an even size: 5 bytes advance by 6. If the last pad byte is absent, p
        // passes n and the loop just ends.
        p = data_at + s + (s & 1);
    }
    return 0;
}

uint32_t read_uint32_ordered(const uint8_t* bytes, int order)
{
    if (!bytes)
        return 0;
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    if (order == 0)
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8
            | bytes[3];
    if (order == 1)
        return uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8
            | bytes[0];
    return 0;
}

uint16_t read_uint16_ordered(const uint8_t* bytes, int order)
{
    if (!bytes)
        return 0;
    if (order == 0)
        return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (order == 1)
        return static_cast<uint16_t>(bytes[1] << 8 | bytes[0]);
    return 0;
}
