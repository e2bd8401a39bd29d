#pragma once
// Camera RAW files for the RAW import tests: a small DNG written byte by
// byte (directory first, pixels last, so cutting the file cuts the pixels),
// holding an RGGB Bayer mosaic whose top half is red and bottom half blue,
// with a colour matrix that makes the camera's RGB the sRGB primaries.
// And fake converters: shell scripts that record what they were given.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <initializer_list>
#include <cstdint>
#include <vector>

namespace raw_test {

class TiffBuilder {
public:
    enum Type : uint16_t { byte_ = 1, ascii = 2, short_ = 3, long_ = 4, rational = 5, srational = 10 };

    void add(uint16_t tag, uint16_t type, uint32_t count, const QByteArray& value)
    {
        entries.push_back({tag, type, count, value});
    }
    void add_short(uint16_t tag, uint16_t v) { add(tag, short_, 1, le16(v) + QByteArray(2, 0)); }
    void add_long(uint16_t tag, uint32_t v) { add(tag, long_, 1, le32(v)); }
    void add_ascii(uint16_t tag, const char* text)
    {
        const QByteArray bytes = QByteArray(text) + QByteArray(1, 0);
        add(tag, ascii, uint32_t(bytes.size()), bytes);
    }
    void add_rationals(uint16_t tag, uint16_t type, const std::vector<double>& values)
    {
        QByteArray bytes;
        for (double v : values)
            bytes += le32(uint32_t(int32_t(v * 10000.0))) + le32(10000);
        add(tag, type, uint32_t(values.size()), bytes);
    }

    // The file: header, directory (entries sorted by tag, the strip offset
    // filled in), out-of-line values, then the pixel data.
    QByteArray build(uint16_t strip_offsets_tag, const QByteArray& pixels) const
    {
        std::vector<Entry> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const uint32_t directory_size = 2 + 12 * uint32_t(sorted.size()) + 4;
        uint32_t values_offset = 8 + directory_size;
        uint32_t total_values = 0;
        for (const Entry& e : sorted)
            if (e.value.size() > 4)
                total_values += uint32_t(e.value.size() + (e.value.size() & 1));
        const uint32_t pixel_offset = values_offset + total_values;

        QByteArray directory = le16(uint16_t(sorted.size()));
        QByteArray values;
        for (const Entry& e : sorted) {
            directory += le16(e.tag) + le16(e.type) + le32(e.count);
            if (e.tag == strip_offsets_tag) {
                directory += le32(pixel_offset);
            } else if (e.value.size() <= 4) {
                directory += e.value + QByteArray(4 - e.value.size(), 0);
            } else {
                directory += le32(values_offset + uint32_t(values.size()));
                values += e.value;
                if (e.value.size() & 1)
                    values += char(0);
            }
        }
        directory += le32(0);
        return QByteArray("II*\0", 4) + le32(8) + directory + values + pixels;
    }

    static QByteArray bytes(std::initializer_list<uint8_t> values)
    {
        QByteArray b;
        for (uint8_t v : values)
            b += char(v);
        return b;
    }
    static QByteArray le16(uint16_t v) { return bytes({uint8_t(v & 0xFF), uint8_t(v >> 8)}); }
    static QByteArray le32(uint32_t v) { return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16)); }

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        QByteArray value;
    };
    std::vector<Entry> entries;
};

// A width x height DNG (both even): red on the top half, blue below.
inline QByteArray make_dng(int width, int height, uint16_t orientation = 1)
{
    TiffBuilder tiff;
    tiff.add_long(254, 0);
    tiff.add_long(256, uint32_t(width));
    tiff.add_long(257, uint32_t(height));
    tiff.add_short(258, 16);
    tiff.add_short(259, 1);
    tiff.add_short(262, 32803);  // colour filter array
    tiff.add_ascii(271, "Orvenna");
    tiff.add_ascii(272, "Test Camera");
    tiff.add_long(273, 0);  // filled in by build
    tiff.add_short(274, orientation);
    tiff.add_short(277, 1);
    tiff.add_long(278, uint32_t(height));
    tiff.add_long(279, uint32_t(width * height * 2));
    tiff.add_short(284, 1);
    tiff.add(33421, TiffBuilder::short_, 2, TiffBuilder::le16(2) + TiffBuilder::le16(2));
    tiff.add(33422, TiffBuilder::byte_, 4, TiffBuilder::bytes({0, 1, 1, 2}));  // RGGB
    tiff.add(50706, TiffBuilder::byte_, 4, TiffBuilder::bytes({1, 4, 0, 0}));  // DNG 1.4
    tiff.add_ascii(50708, "Orvenna Test Camera");
    tiff.add_long(50717, 65535);
    // XYZ to linear sRGB: the camera sees the sRGB primaries.
    tiff.add_rationals(50721, TiffBuilder::srational,
                       {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570});
    tiff.add_rationals(50727, TiffBuilder::rational, {1.0, 1.0, 1.0});
    tiff.add_short(50778, 21);  // D65

    QByteArray pixels;
    pixels.reserve(width * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int site = (y & 1) * 2 + (x & 1);  // 0 red, 1 and 2 green, 3 blue
            uint16_t v = 3000;
            if ((site == 0 && y < height / 2) || (site == 3 && y >= height / 2))
                v = 50000;
            pixels += TiffBuilder::le16(v);
        }
    return tiff.build(273, pixels);
}

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fake converter in folder: records its argument count ("argc"), each
// argument ("arg1", ...) and each run (a line in "runs"); prints the file
// "stdout" when there is one; with a file "hang" writes its process id to
// "pid" and sleeps; with a file "flood" prints as many bytes as it names and
// then "last words" on its error channel; for "-c" writes the decoded
// output path to "outpath" and, with a file "write", copies that file to
// the output path; ends with the exit code in the file "code" (0 without).
inline QString write_fake_converter(const QString& folder)
{
    const QString path = folder + QStringLiteral("/Korvid");
    const QByteArray script =
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "echo run >> \"$dir/runs\"\n"
        "echo $# > \"$dir/argc\"\n"
        "i=0\n"
        "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$dir/arg$i\"; done\n"
        "if [ -f \"$dir/hang\" ]; then echo $$ > \"$dir/pid\"; exec sleep 60; fi\n"
        "if [ \"$1\" = -c ]; then\n"
        "  out=$(printf '%s' \"$3\" | tr -d '\\r\\n' | base64 -d)\n"
        "  printf '%s' \"$out\" > \"$dir/outpath\"\n"
        "  if [ -f \"$dir/write\" ]; then cat \"$dir/write\" > \"$out\"; fi\n"
        "fi\n"
        "if [ -f \"$dir/flood\" ]; then head -c $(cat \"$dir/flood\") /dev/zero | tr '\\0' x; echo 'last words' >&2; fi\n"
        "if [ -f \"$dir/stdout\" ]; then cat \"$dir/stdout\"; fi\n"
        "if [ -f \"$dir/code\" ]; then exit $(cat \"$dir/code\"); fi\n"
        "exit 0\n";
    if (!write_file(path, script))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace raw_test
