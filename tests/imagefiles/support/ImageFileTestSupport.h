#pragma once
// Helpers of the reader and writer tests: outside tools (ImageMagick,
// libjpeg-turbo's cjpeg/djpeg, libtiff's tools, exiftool) run as
// subprocesses, PNM files to hand pixels to them and back, test patterns,
// ICC profiles made with Little CMS, and byte surgery on JPEG files.
//
// Tests that need a tool skip (with a message) when it is not installed.

#include "imagefiles/readers/ZImageReaderBase.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Skips the calling test (with a message) when one of the tools is missing;
// a macro, because a skip only leaves the function it is written in.
#define REQUIRE_TOOLS(...)                                                                        \
    do {                                                                                          \
        for (const QString& required_tool : QStringList{__VA_ARGS__})                             \
            if (!imagefile_test::has_tool(required_tool))                                         \
                GTEST_SKIP() << required_tool.toStdString() << " is not installed";               \
    } while (0)

namespace imagefile_test {

inline QString find_tool(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

inline bool has_tool(const QString& name)
{
    return !find_tool(name).isEmpty();
}

struct ToolResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exit_code == 0; }
};

// Runs a tool to the end (at most two minutes); stdin gets input.
inline ToolResult run_tool(const QString& name, const QStringList& arguments, const QByteArray& input = {})
{
    ToolResult result;
    QProcess process;
    process.start(find_tool(name), arguments);
    if (!process.waitForStarted(30000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

inline QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A PNM picture: samples in file order (top row first), red, green, blue
// for colour; 16-bit samples are kept in samples16.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 or 3
    int maxval = 255;
    std::vector<uint8_t> samples;
    std::vector<uint16_t> samples16;

    bool is_valid() const { return width > 0 && height > 0; }
    int at(int x, int y, int c) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c);
        return maxval > 255 ? samples16[i] : samples[i];
    }
};

inline QByteArray encode_pnm(const Pnm& p)
{
    QByteArray bytes;
    bytes += p.channels == 1 ? "P5\n" : "P6\n";
    bytes += QByteArray::number(p.width) + " " + QByteArray::number(p.height) + "\n"
        + QByteArray::number(p.maxval) + "\n";
    if (p.maxval > 255) {
        for (uint16_t v : p.samples16) {
            bytes += char(v >> 8);
            bytes += char(v & 0xFF);
        }
    } else {
        bytes.append(reinterpret_cast<const char*>(p.samples.data()), int(p.samples.size()));
    }
    return bytes;
}

// Binary P5/P6 only, with comments.
inline Pnm decode_pnm(const QByteArray& bytes)
{
    Pnm p;
    int pos = 0;
    auto skip_space = [&] {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (bytes[pos] == ' ' || bytes[pos] == '\n' || bytes[pos] == '\r' || bytes[pos] == '\t') {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skip_space();
        int n = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
            n = n * 10 + (bytes[pos++] - '0');
        return n;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return Pnm();
    p.channels = bytes[1] == '5' ? 1 : 3;
    pos = 2;
    p.width = number();
    p.height = number();
    p.maxval = number();
    ++pos; // the single white space before the samples
    const size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
    const size_t bytes_per_sample = p.maxval > 255 ? 2 : 1;
    if (size_t(bytes.size() - pos) < n * bytes_per_sample)
        return Pnm();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData()) + pos;
    if (bytes_per_sample == 2) {
        p.samples16.resize(n);
        for (size_t i = 0; i < n; ++i)
            p.samples16[i] = uint16_t(data[2 * i] << 8 | data[2 * i + 1]);
    } else {
        p.samples.assign(data, data + n);
    }
    return p;
}

// A smooth colour pattern with some texture, a red band at the top and a
// blue band at the bottom (file order; each height / 8 rows, at least one),
// 8 or 16 bits. The bands are wide enough for JPEG's subsampled colour to
// keep their first and last rows clearly red and blue.
inline int pattern_band(int height)
{
    return std::max(1, height / 8);
}

inline Pnm make_pattern(int width, int height, int channels = 3, int maxval = 255)
{
    Pnm p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.maxval = maxval;
    const size_t n = size_t(width) * size_t(height) * size_t(channels);
    if (maxval > 255)
        p.samples16.resize(n);
    else
        p.samples.resize(n);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int rgb[3];
            const int band = pattern_band(height);
            if (y < band) {
                rgb[0] = maxval, rgb[1] = 0, rgb[2] = 0;
            } else if (y >= height - band) {
                rgb[0] = 0, rgb[1] = 0, rgb[2] = maxval;
            } else {
                const double fx = width > 1 ? double(x) / (width - 1) : 0.0;
                const double fy = height > 1 ? double(y) / (height - 1) : 0.0;
                rgb[0] = int(maxval * (0.2 + 0.6 * fx));
                rgb[1] = int(maxval * (0.3 + 0.5 * fy));
                rgb[2] = int(maxval * (0.5 + 0.3 * (fx - fy) / 2)) + ((x * 7 + y * 13) % 5);
            }
            for (int c = 0; c < channels; ++c) {
                const int v = channels == 1 ? (rgb[0] * 3 + rgb[1] * 6 + rgb[2]) / 10 : rgb[c];
                const size_t i = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c);
                if (maxval > 255)
                    p.samples16[i] = uint16_t(std::min(v, maxval));
                else
                    p.samples[i] = uint8_t(std::min(v, maxval));
            }
        }
    }
    return p;
}

// An RGB profile made by Little CMS; with curve_points > 0 the tone curves
// are tables of that many entries, which makes the profile large (a few
// more bytes than 6 x curve_points).
inline QByteArray make_icc_profile(int curve_points = 0, const char* description = "Orvenna test RGB")
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // Three different curves: equal ones would be stored once.
    cmsToneCurve* curves[3];
    for (int c = 0; c < 3; ++c) {
        const double gamma = 2.2 + 0.1 * c;
        if (curve_points > 0) {
            std::vector<cmsUInt16Number> table(static_cast<size_t>(curve_points));
            for (int i = 0; i < curve_points; ++i)
                table[size_t(i)] = cmsUInt16Number(65535.0 * std::pow(double(i) / (curve_points - 1), gamma));
            curves[c] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(curve_points), table.data());
        } else {
            curves[c] = cmsBuildGamma(nullptr, gamma);
        }
    }
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
    return bytes;
}

// Inserts a marker segment right after the start-of-image marker.
inline QByteArray insert_jpeg_segment(const QByteArray& jpeg, int marker, const QByteArray& payload)
{
    QByteArray segment;
    segment += char(0xFF);
    segment += char(marker);
    const int length = payload.size() + 2;
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Removes the first segment with the marker that precedes the scan.
inline QByteArray remove_jpeg_segment(const QByteArray& jpeg, int marker)
{
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const int m = uint8_t(jpeg[pos + 1]);
        const int length = uint8_t(jpeg[pos + 2]) << 8 | uint8_t(jpeg[pos + 3]);
        if (m == marker)
            return jpeg.left(pos) + jpeg.mid(pos + 2 + length);
        if (m == 0xDA)
            break;
        pos += 2 + length;
    }
    return jpeg;
}

// The payloads of every segment with the marker before the scan.
inline std::vector<QByteArray> jpeg_segments(const QByteArray& jpeg, int marker)
{
    std::vector<QByteArray> found;
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const int m = uint8_t(jpeg[pos + 1]);
        const int length = uint8_t(jpeg[pos + 2]) << 8 | uint8_t(jpeg[pos + 3]);
        if (m == marker)
            found.push_back(jpeg.mid(pos + 4, length - 2));
        if (m == 0xDA)
            break;
        pos += 2 + length;
    }
    return found;
}

// The largest difference of two pictures of the same size and kind, over
// the rows from first to last (inclusive; -1 for the last row); -1 when
// the sizes differ.
inline int max_difference(const Pnm& a, const Pnm& b, int first = 0, int last = -1)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        return -1;
    if (last < 0)
        last = a.height - 1;
    int worst = 0;
    for (int y = first; y <= last; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c)
                worst = std::max(worst, std::abs(a.at(x, y, c) - b.at(x, y, c)));
    return worst;
}

// The markers before the scan, in file order.
inline std::vector<int> jpeg_markers(const QByteArray& jpeg)
{
    std::vector<int> found;
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const int m = uint8_t(jpeg[pos + 1]);
        found.push_back(m);
        if (m == 0xDA)
            break;
        const int length = uint8_t(jpeg[pos + 2]) << 8 | uint8_t(jpeg[pos + 3]);
        pos += 2 + length;
    }
    return found;
}

// An IPTC record (2:dataset) with a short text.
inline QByteArray iptc_record(int dataset, const QByteArray& text)
{
    QByteArray r;
    r += char(0x1C);
    r += char(2);
    r += char(dataset);
    r += char(text.size() >> 8);
    r += char(text.size() & 0xFF);
    r += text;
    return r;
}

// Keeps every row a reader streams (ZImageReaderBase::stream_rows), in the
// order they come; gives up at row throw_at.
class CollectingTarget : public ZImageReaderBase::RowTarget {
public:
    void begin(int32_t w, int32_t h, int type) override
    {
        width = w;
        height = h;
        pixel_type = type;
        scratch.assign(size_t(w) * size_t(ZGeneralPixelMap::inq_bytes_per_pixel(type)), 0);
    }
    uint8_t* row_for(int32_t y) override
    {
        asked.push_back(y);
        return scratch.data();
    }
    void row_done(int32_t y) override
    {
        if (y == throw_at)
            throw std::runtime_error("target gave up");
        rows.push_back(scratch);
    }

    // Every row arrived, top first, as the map holds it (the file's first
    // row stored last), with the map's size and pixel type.
    bool matches(const ZGeneralPixelMap& map) const
    {
        if (width != map.inq_width() || height != map.inq_height() || pixel_type != map.inq_pixel_type()
            || int(rows.size()) != height)
            return false;
        for (int y = 0; y < height; ++y)
            if (asked[size_t(y)] != y
                || std::memcmp(rows[size_t(y)].data(), map.inq_row(height - 1 - y), rows[size_t(y)].size()) != 0)
                return false;
        return true;
    }

    int32_t width = 0, height = 0;
    int pixel_type = -1;
    int32_t throw_at = -1;
    std::vector<int32_t> asked;
    std::vector<std::vector<uint8_t>> rows;

private:
    std::vector<uint8_t> scratch;
};

} // namespace imagefile_test
