#pragma once
// Picture files of chosen bytes for the hostile-input tables: small sound
// pictures encoded by Qt, and JPEG and PNG files whose headers claim another
// size than their few bytes hold.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace picture_bytes {

inline QImage colour_picture(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 gen(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int(gen() & 0xFF), int(gen() & 0xFF), int(gen() & 0xFF)));
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

inline void put_be16(QByteArray& bytes, int at, int value)
{
    bytes[at] = char((value >> 8) & 0xFF);
    bytes[at + 1] = char(value & 0xFF);
}

inline void put_be32(QByteArray& bytes, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

// The offset of the first marker FF kind, or -1.
inline int marker(const QByteArray& jpeg, uint8_t kind)
{
    for (int i = 2; i + 1 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == kind)
            return i;
    return -1;
}

// A JPEG whose frame header claims another size.
inline QByteArray jpeg_claiming(int width, int height)
{
    QByteArray jpeg = encoded(colour_picture(16, 16, 1), "JPG");
    const int frame = marker(jpeg, 0xC0);
    EXPECT_GT(frame, 0);
    put_be16(jpeg, frame + 5, height);
    put_be16(jpeg, frame + 7, width);
    return jpeg;
}

// Cut a few bytes into the first scan, without an end marker.
inline QByteArray cut_in_scan(const QByteArray& jpeg)
{
    const int scan = marker(jpeg, 0xDA);
    EXPECT_GT(scan, 0);
    const int header = (uint8_t(jpeg[scan + 2]) << 8) | uint8_t(jpeg[scan + 3]);
    return jpeg.left(scan + 2 + header + 16);
}

inline uint32_t crc32_of(const char* data, int n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header chunk claims another size (its checksum mended).
inline QByteArray png_claiming(uint32_t width, uint32_t height)
{
    QByteArray png = encoded(colour_picture(8, 8, 2), "PNG");
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    put_be32(png, 29, crc32_of(png.constData() + 12, 17));
    return png;
}

}  // namespace picture_bytes
