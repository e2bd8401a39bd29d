// NetRecords: a project file taken apart into its records and put together.
#include "tools/project-variants/NetRecords.h"

#include <zlib.h>

namespace project_variants {

namespace {

// Turns the bytes of a project into a list of records and back. split_records reads the head,
// walks packet by packet to the one of type 0, and keeps each packet as stored beside its payload,
// inflated when it was compressed. join_records writes the stored packet where there is one and
// builds a new one from the payload where it was cleared, so a record must lose its packet for a
// change in its payload to count. Records left alone therefore come back byte for byte.
constexpr int head_size = 10;

bool read_packed_int(const QByteArray& b, int& at, uint32_t& value)
{
    // On failure neither at nor value is changed; on success at stands just past the number.
    if (at >= b.size())
        return false;
    const uint8_t first = uint8_t(b[at]);
    const int n = (first & 0x80) == 0 ? 1 : ((first & 0x40) == 0 ? 2 : 4);
    if (at + n > b.size())
        return false;
    // The marker bits are masked off, leaving 7, 14 or 30 bits. For 81 2C the first byte gives 1,
    // and 1 * 256 + 0x2C is 300.
    value = first & (n == 1 ? 0x7F : 0x3F);
    for (int i = 1; i < n; ++i)
        value = (value << 8) | uint8_t(b[at + i]);
    at += n;
    return true;
}

bool inflate_payload(const QByteArray& packed, QByteArray& out)
{
    int at = 0;
    uint32_t size = 0;
    if (!read_packed_int(packed, at, size) || size > (1u << 30))
        return false;
    out.resize(int(size));
    uLongf length = size;
    const int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                  reinterpret_cast<const Bytef*>(packed.constData() + at), uLong(packed.size() - at));
    // A stream that inflates to fewer bytes than its size field claims is refused too; one that
    // holds more makes uncompress fail.
    return result == Z_OK && length == size;
}

// A damaged record packed again. The fastest level: the reader inflates any
// level alike, and a project's variants (hundreds for its larger records)
// spent most of their making in the densest one.
QByteArray deflate_payload(const QByteArray& payload)
{
    // compressBound is the worst case for this size, so compress2 has room enough. It then sets
    // length to the bytes really used, and the array is cut to that.
    uLongf length = compressBound(uLong(payload.size()));
    QByteArray packed(int(length), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(payload.constData()),
              uLong(payload.size()), Z_BEST_SPEED);
    packed.resize(int(length));
    QByteArray out;
    // The size before compression goes in front of the zlib stream, where inflate_payload looks
    // for it.
    append_packed_int(out, uint32_t(payload.size()));
    return out + packed;
}

} // namespace

void append_packed_int(QByteArray& out, uint32_t value)
{
    // The shortest form is chosen: 127 is 7F, 128 is 80 80, and 0x4000 is the first to take four
    // bytes, C0 00 40 00. Anything above 0x3FFFFFFF is stored as 0x3FFFFFFF.
    if (value < 0x80) {
        out.append(char(value));
    } else if (value < 0x4000) {
        out.append(char(0x80 | (value >> 8)));
        out.append(char(value & 0xFF));
    } else {
        value = std::min<uint32_t>(value, 0x3FFFFFFF) | 0xC0000000u;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xFF));
    }
}

bool split_records(const QByteArray& file, NetRecords& out, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (file.size() < head_size)
        return fail(QStringLiteral("shorter than a stream head"));
    // From here on a failure leaves the records read so far in out; a file too short for a head
    // leaves out untouched.
    out = NetRecords();
    out.head = file.left(head_size);
    int at = head_size;
    while (true) {
        if (at + 2 > file.size())
            return fail(QStringLiteral("the stream ends inside a packet at %1").arg(at));
        const int start = at;
        const int flags = (uint8_t(file[at]) << 8) | uint8_t(file[at + 1]);
        at += 2;
        uint32_t length = 0;
        // at is never past the end after a successful read, so the subtraction cannot wrap.
        if (!read_packed_int(file, at, length) || length > uint32_t(file.size() - at))
            return fail(QStringLiteral("a packet at %1 runs past the end").arg(start));
        // The low 14 bits are the type and the top two are flags: 0x8200 is a compressed record of
        // type 0x200.
        const int type = flags & 0x3FFF;
        if (type == 0) {
            // The tail runs from the end packet's flags to the end of the file, including whatever
            // follows the file version.
            out.tail = file.mid(start);
            return true;
        }
        NetRecord record;
        record.type = type;
        record.compressed = (flags & 0x8000) != 0;
        // The flag is only carried along for join_records; the payload is not changed on its
        // account.
        record.scrambled = (flags & 0x4000) != 0;
        const QByteArray payload = file.mid(at, int(length));
        if (record.compressed) {
            if (!inflate_payload(payload, record.payload))
                return fail(QStringLiteral("the packet at %1 does not inflate").arg(start));
        } else {
            record.payload = payload;
        }
        at += int(length);
        record.packet = file.mid(start, at - start);
        out.records.push_back(record);
    }
}

QByteArray join_records(const NetRecords& records)
{
    QByteArray out = records.head;
    for (const NetRecord& record : records.records) {
        if (!record.packet.isEmpty()) {
            out.append(record.packet);
            continue;
        }
        const int flags = record.type | (record.compressed ? 0x8000 : 0) | (record.scrambled ? 0x4000 : 0);
        out.append(char(flags >> 8));
        out.append(char(flags & 0xFF));
        const QByteArray payload = record.compressed ? deflate_payload(record.payload) : record.payload;
        // This is the length as stored, so for a compressed record it counts the size field and
        // the zlib stream.
        append_packed_int(out, uint32_t(payload.size()));
        out.append(payload);
    }
    return out + records.tail;
}

QByteArray record_alone(const NetRecords& records, size_t r)
{
    NetRecords alone;
    alone.head = records.head;
    alone.tail = records.tail;
    if (!records.records.empty())
        alone.records.push_back(records.records.front());
    // Record 0 is already in as the first one, so 0 or an index past the end gives a stream of the
    // first record alone.
    if (r > 0 && r < records.records.size())
        alone.records.push_back(records.records[r]);
    return join_records(alone);
}

} // namespace project_variants
