// HostileVariants: damaged and hostile copies of a saved project.
#include "tools/project-variants/HostileVariants.h"

#include "tools/project-variants/NetRecords.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace project_variants {

namespace {

// Record types of the operation-net stream.
enum : int {
    // The values are compared with NetRecord::type, which split_records has already stripped of
    // the compressed and scrambled bits. Only operation and component_table get their own damage
    // in hostile_variants; the other kinds share its last branch and differ just in their label.
    component_table = 0x101,
    operation = 0x200,
    effect_membership = 0x201,
    location = 0x202,
    link = 0x300,
    effect = 0x901,
    effect_sentinels = 0x902,
};

// The label becomes the middle part of a variant's file name. A type outside the list is written
// in hexadecimal, so 0x305 gives "type305". Operation records use "op" only here, as
// hostile_variants replaces it with the class name or a numbered one.
QString record_kind(int type)
{
    switch (type) {
    case component_table: return QStringLiteral("components");
    case operation: return QStringLiteral("op");
    case effect_membership: return QStringLiteral("membership");
    case location: return QStringLiteral("location");
    case link: return QStringLiteral("links");
    case effect: return QStringLiteral("effect");
    case effect_sentinels: return QStringLiteral("sentinels");
    default: return QStringLiteral("type%1").arg(type, 0, 16);
    }
}

// A small deterministic generator, so the same project gives the same set.
struct Lcg {
    // The state advances modulo 2^64 by unsigned wrap-around. Every draw moves it, so an added or
    // dropped draw changes all the flips that follow.
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 31 bits are returned because the low bits of such a generator repeat after short
        // periods; the lowest one merely alternates.
        return uint32_t(state >> 33);
    }
};

// The offset needs no alignment, but at + 4 must not pass the end. data() detaches a shared array,
// so writing into a copy leaves the payload it came from as it was.
void put_be32(QByteArray& b, int at, uint32_t v) { qToBigEndian<quint32>(v, b.data() + at); }
uint32_t be32(const QByteArray& b, int at) { return qFromBigEndian<quint32>(b.constData() + at); }

float be_float(const QByteArray& b, int at)
{
    // The bytes are swapped as an integer and only then copied into a float, so no float is ever
    // loaded from swapped bytes.
    const uint32_t bits = be32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t float_bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
double be_double(const QByteArray& b, int at)
{
    const quint64 bits = qFromBigEndian<quint64>(b.constData() + at);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
void put_be_double(QByteArray& b, int at, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    qToBigEndian<quint64>(bits, b.data() + at);
}

// Up to n of the candidates, spread evenly over them.
std::vector<int> spread(const std::vector<int>& candidates, int n)
{
    std::vector<int> out;
    // With no candidates k would be 0 as well; with n of 0 the loop does not run, so the division
    // by k is never reached with 0.
    if (candidates.empty())
        return out;
    // For 10 candidates and n of 4 the loop picks indices 0, 2, 5 and 7. With n at or above the
    // number of candidates it picks each one once.
    const int k = std::min<int>(n, int(candidates.size()));
    for (int i = 0; i < k; ++i)
        out.push_back(candidates[size_t(i) * candidates.size() / size_t(k)]);
    return out;
}

// Offsets of big-endian int32 that read as a count or a size (1 to 2^20),
// not overlapping one another.
std::vector<int> count_offsets(const QByteArray& p)
{
    std::vector<int> out;
    for (int at = 0; at + 4 <= p.size();) {
        // The payload's layout is not known here, so every byte offset is tried. The bytes 00 00
        // 00 00 05 read as 0 at offset 0, which is refused, and as 5 at offset 1, which is taken.
        const uint32_t v = be32(p, at);
        if (v >= 1 && v <= (1u << 20)) {
            out.push_back(at);
            // Skipping the whole number keeps its later bytes from being read as the start of
            // another count.
            at += 4;
        } else {
            ++at;
        }
    }
    return out;
}

bool is_plain_number(double v, double low, double high)
{
    // The range is tested on the magnitude, so -0.25 passes as 0.25 does. Zero falls below the
    // lower bound, and NaN and infinity fail isfinite.
    const double a = std::fabs(v);
    return std::isfinite(v) && a >= low && a <= high;
}

// Offsets of big-endian floats and doubles that read as plain values.
std::vector<int> float_offsets(const QByteArray& p)
{
    std::vector<int> out;
    for (int at = 0; at + 4 <= p.size();) {
        const float f = be_float(p, at);
        // A float of a round value has a zero low byte more often than not;
        // demanding a non-integer avoids taking counts for floats.
        if (is_plain_number(f, 1e-3, 1e5) && f != std::floor(f)) {
            out.push_back(at);
            at += 4;
        } else {
            ++at;
        }
    }
    return out;
}
std::vector<int> double_offsets(const QByteArray& p)
{
    std::vector<int> out;
    for (int at = 0; at + 8 <= p.size();) {
        // The same scan as float_offsets over 8 bytes. The two run apart and may choose
        // overlapping bytes, which does no harm as each variant changes one number in a fresh
        // copy.
        const double d = be_double(p, at);
        if (is_plain_number(d, 1e-3, 1e5) && d != std::floor(d)) {
            out.push_back(at);
            at += 8;
        } else {
            ++at;
        }
    }
    return out;
}

QByteArray utf16le(const QString& s)
{
    QByteArray out;
    // Low byte first: "A" becomes 41 00. A character beyond 16 bits is already two units in the
    // QString and gives four bytes.
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The pictures a record names (a zero-terminated UTF-16 name with a
// picture's extension): offset and length in bytes, the terminator left out.
std::vector<std::pair<int, int>> picture_names(const QByteArray& p)
{
    std::vector<std::pair<int, int>> out;
    for (const char* ext : {".jpg", ".png", ".tif"}) {
        // The two zero bytes belong to the needle, so an extension in the middle of a longer name
        // does not match. The match is case-sensitive.
        const QByteArray needle = utf16le(QLatin1String(ext)) + QByteArray(2, '\0');
        for (int at = p.indexOf(needle); at >= 0; at = p.indexOf(needle, at + 1)) {
            // Here at is the offset of the dot. For "a.jpg" starting at offset 10 the needle is
            // found at 12, start moves back to 10, and the length is 12 + 10 - 2 - 10 = 10 bytes,
            // five units. A unit outside printable ASCII also stops the walk, so only the part
            // after it is taken as the name.
            int start = at;
            // Back over printable UTF-16 units to the previous terminator.
            while (start >= 2 && uint8_t(p[start - 1]) == 0 && uint8_t(p[start - 2]) >= 0x20 &&
                   uint8_t(p[start - 2]) < 0x7F)
                start -= 2;
            out.emplace_back(start, at + int(needle.size()) - 2 - start);
        }
    }
    return out;
}

class Maker {
public:
    // Project and sink are kept as references and must outlive the Maker. When valid is false the
    // records may be only partly filled, so hostile_variants leaves at once.
    Maker(const QByteArray& project, const VariantSink& sink) : project(project), sink(sink)
    {
        valid = split_records(project, records, nullptr);
    }

    bool valid = false;
    NetRecords records;

    void add_record(size_t r, const QString& label, const QString& damage, const QByteArray& payload)
    {
        // Each variant starts from the undamaged records, so damages never add up. The byte arrays
        // are implicitly shared, which keeps this copy cheap.
        NetRecords copy = records;
        copy.records[r].payload = payload;
        // Without this join_records would write the packet as it was read, and the damaged payload
        // would never reach the file.
        copy.records[r].packet.clear();
        // Record 7 with label "op" and damage "grown" is named "007-op-grown". The padding keeps
        // names in record order when sorted, up to 999.
        add(QStringLiteral("%1-%2-%3").arg(r, 3, 10, QLatin1Char('0')).arg(label, damage), join_records(copy));
    }
    void add(const QString& name, const QByteArray& bytes)
    {
        sink(name, bytes);
        ++count;
    }

    const QByteArray& project;
    const VariantSink& sink;
    int count = 0;
};

// The damage every record gets: cut short and bits flipped.
void damage_bytes(Maker& m, size_t r, const QString& label, Lcg& rng, int flips)
{
    const QByteArray& p = m.records.records[r].payload;
    // A payload of one byte would make both cuts empty, and an empty one has nothing to cut.
    if (p.size() > 1) {
        m.add_record(r, label, QStringLiteral("cut-half"), p.left(p.size() / 2));
        m.add_record(r, label, QStringLiteral("cut-last-byte"), p.left(p.size() - 1));
    }
    m.add_record(r, label, QStringLiteral("grown"), p + QByteArray(7, '\x5A'));
    // The test for an empty payload guards the modulo below against division by zero.
    for (int i = 0; i < flips && !p.isEmpty(); ++i) {
        QByteArray d = p;
        const int at = int(rng.next() % uint32_t(p.size()));
        // One draw chooses the byte and a second the bit. Flipping by exclusive or means the copy
        // always differs from the original.
        d[at] = char(d[at] ^ (1 << (rng.next() % 8)));
        m.add_record(r, label, QStringLiteral("flip-%1").arg(at), d);
    }
}

// Counts and sizes huge and negative, numbers not numbers.
void hostile_numbers(Maker& m, size_t r, const QString& label, int counts, int floats)
{
    const QByteArray& p = m.records.records[r].payload;
    for (int at : spread(count_offsets(p), counts)) {
        // As int32 these are -1, 268435456 and 2147483647. The middle one is positive and
        // plausible on its own, but times 16 it is 2^32 and wraps to 0 in 32 bits; adding 1 to the
        // last overflows a signed int.
        for (uint32_t v : {0xFFFFFFFFu, 1u << 28, 0x7FFFFFFFu}) {
            QByteArray d = p;
            put_be32(d, at, v);
            m.add_record(r, label, QStringLiteral("int%1-%2").arg(at).arg(int32_t(v)), d);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int at : spread(float_offsets(p), floats)) {
        const struct {
            const char* name;
            // "huge" is finite, so it passes a check for NaN and infinity, yet doubling it leaves
            // the range of a float.
            float value;
        } values[] = {{"nan", nan}, {"inf", inf}, {"-inf", -inf}, {"huge", -3e38f}};
        for (const auto& v : values) {
            QByteArray d = p;
            put_be32(d, at, float_bits(v.value));
            m.add_record(r, label, QStringLiteral("float%1-%2").arg(at).arg(QLatin1String(v.name)), d);
        }
    }
    // The limit applies to floats and doubles separately: with floats of 1 a record yields up to
    // four float and three double variants.
    for (int at : spread(double_offsets(p), floats)) {
        // -1e300 is finite as a double but far outside the range of a float, so it also tries code
        // that narrows the value.
        for (double v : {double(nan), double(inf), -1e300}) {
            QByteArray d = p;
            put_be_double(d, at, v);
            m.add_record(r, label, QStringLiteral("double%1-%2").arg(at).arg(v), d);
        }
    }
}

void hostile_picture_names(Maker& m, size_t r, const QString& label, const QStringList& special_files)
{
    const QByteArray& p = m.records.records[r].payload;
    QStringList names{QStringLiteral("CloudReplacements/NoSuchSky.jpg"), QStringLiteral("../../../../../etc/passwd.jpg"),
                      QStringLiteral("/no/such/folder/photo.jpg")};
    names += special_files;
    // The number runs on over all the names in the record, which keeps variant names distinct when
    // one offset gets several replacements.
    int n = 0;
    for (const auto& [at, length] : picture_names(p)) {
        for (const QString& name : names) {
            QByteArray d = p;
            // The new name may be longer or shorter, so the payload changes size and what follows
            // it moves. The terminator lies outside length and stays.
            d.replace(at, length, utf16le(name));
            m.add_record(r, label, QStringLiteral("picture%1-%2").arg(at).arg(n++), d);
        }
        QByteArray empty = p;
        // Only the terminator is left, which reads as a name of no characters.
        empty.remove(at, length);
        m.add_record(r, label, QStringLiteral("picture%1-empty").arg(at), empty);
    }
}

// Damage to the stream around the records: cuts, framing and versions.
void damage_stream(Maker& m)
{
    const QByteArray& file = m.project;
    const int n = file.size();
    // 0 is an empty file, 5 ends inside the head, 10 is the head alone, and n - 4 drops the file
    // version. A valid project has at least 13 bytes, the head and an end packet, so no cut is
    // negative.
    for (int cut : {0, 5, 10, 13, n / 7, n / 3, n / 2, n * 2 / 3, n - 4, n - 1})
        m.add(QStringLiteral("stream-cut-%1").arg(cut), file.left(cut));
    QByteArray magic = file;
    magic[1] = char(magic[1] ^ 0x20);
    m.add(QStringLiteral("stream-magic"), magic);
    QByteArray version = file;
    // Byte 9 is the last of the 10-byte head.
    version[9] = 1;
    m.add(QStringLiteral("stream-version"), version);
    QByteArray file_version = file;
    // The file version is the last four bytes, after the end packet.
    put_be32(file_version, n - 4, 7);
    m.add(QStringLiteral("stream-file-version"), file_version);
    m.add(QStringLiteral("stream-trailing-bytes"), file + QByteArray(64, '\x11'));
    // The second copy, head included, follows the first one's end packet and file version.
    m.add(QStringLiteral("stream-doubled"), file + file);
    // The first compressed packet claims an inflated size of half a
    // gigabyte: its payload is the 4-byte PackedInt of that size, then its
    // zlib stream as saved.
    for (size_t r = 0; r < m.records.records.size(); ++r) {
        const NetRecord& record = m.records.records[r];
        if (!record.compressed)
            continue;
        const QByteArray& packet = record.packet;
        // The top bits of the first byte tell how long a PackedInt is, by the same rule as
        // read_packed_int: 0 means one byte, 10 two and 11 four.
        auto packed_size = [&](int at) {
            const uint8_t first = uint8_t(packet[at]);
            return (first & 0x80) == 0 ? 1 : ((first & 0x40) == 0 ? 2 : 4);
        };
        // A packet begins with its two flag bytes, so the length sits at 2 and the inflated size
        // right after it.
        const int length_at = 2;
        const int size_at = length_at + packed_size(length_at);
        const QByteArray zlib = packet.mid(size_at + packed_size(size_at));
        QByteArray payload(4, '\0');
        // The two top bits mark the four-byte form and the rest is 2^29, or 536870912.
        put_be32(payload, 0, 0xC0000000u | (1u << 29));
        payload += zlib;
        QByteArray claimed = packet.left(2);
        // The length is written anew because the size field may have grown. A zlib stream of 500
        // bytes gives a payload of 504, stored as 81 F8.
        append_packed_int(claimed, uint32_t(payload.size()));
        claimed += payload;
        NetRecords copy = m.records;
        // The packet is set rather than the payload, as join_records writes a packet unchanged but
        // would compress a payload again with its true size.
        copy.records[r].packet = claimed;
        m.add(QStringLiteral("stream-inflated-size-%1").arg(r), join_records(copy));
        break;
    }
}

} // namespace

int hostile_variants(const QByteArray& project, const QStringList& op_names, const QStringList& special_files,
                     const VariantSink& sink)
{
    Maker m(project, sink);
    if (!m.valid)
        return 0;
    damage_stream(m);
    // A fixed seed makes the flips repeatable. All records draw from this one generator, in file
    // order.
    Lcg rng{0x5eed};
    int op_index = 0;
    for (size_t r = 0; r < m.records.records.size(); ++r) {
        const int type = m.records.records[r].type;
        QString label = record_kind(type);
        if (type == operation) {
            label = op_index < op_names.size() ? op_names[op_index] : QStringLiteral("op%1").arg(op_index);
            // Counts operation records only, which keeps it in step with op_names. When the names
            // run out the label is "op" and this index.
            ++op_index;
            damage_bytes(m, r, label, rng, 2);
            hostile_numbers(m, r, label, 2, 1);
            hostile_picture_names(m, r, label, special_files);
        } else if (type == component_table) {
            damage_bytes(m, r, label, rng, 2);
            // With a floats limit of 0 spread returns nothing, so only integers are made hostile,
            // up to four of them with three values each.
            hostile_numbers(m, r, label, 4, 0);
        } else {
            // The records that tie the net together: cut short, one flip
            // and one index or coordinate made hostile.
            const QByteArray& p = m.records.records[r].payload;
            if (p.size() > 1)
                m.add_record(r, label, QStringLiteral("cut-half"), p.left(p.size() / 2));
            if (!p.isEmpty()) {
                QByteArray d = p;
                const int at = int(rng.next() % uint32_t(p.size()));
                d[at] = char(d[at] ^ (1 << (rng.next() % 8)));
                m.add_record(r, label, QStringLiteral("flip-%1").arg(at), d);
            }
            // Only the first candidate is used, and it becomes -1.
            for (int at : spread(count_offsets(p), 1)) {
                QByteArray d = p;
                put_be32(d, at, 0xFFFFFFFFu);
                m.add_record(r, label, QStringLiteral("int%1--1").arg(at), d);
            }
        }
    }
    return m.count;
}

} // namespace project_variants
