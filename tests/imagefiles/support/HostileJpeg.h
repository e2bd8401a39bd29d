#pragma once
// JPEG files built byte by byte for the hostile-input tests and their
// benchmarks: a progressive grey picture whose scans are nothing but
// end-of-band runs, so that a few bytes ask the decoder for a pass over
// every block per scan.

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace imagefile_test {

// Entropy-coded bytes, most significant bit first, with the 0x00 stuffed
// after every 0xFF and the last byte padded with ones.
struct BitWriter {
    QByteArray out;
    unsigned accumulator = 0;
    int count = 0;

    void put(uint32_t bits, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            accumulator = (accumulator << 1) | ((bits >> i) & 1);
            if (++count == 8) {
                out += char(accumulator & 0xFF);
                if ((accumulator & 0xFF) == 0xFF)
                    out += char(0);
                accumulator = 0;
                count = 0;
            }
        }
    }
    QByteArray finish()
    {
        while (count)
            put(1, 1);
        return out;
    }
};

inline QByteArray segment(int marker, const QByteArray& payload)
{
    const int length = payload.size() + 2;
    return QByteArray(1, char(0xFF)) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

// A progressive grey picture of the given size in the fewest bytes a coder
// can use: a DC scan of one-bit codes (every block mid-grey), then ac_scans
// scans of the AC coefficients that are nothing but end-of-band runs of up
// to 32767 blocks. Every scan is valid, so the library decodes them all.
inline QByteArray progressive_grey(int width, int height, int ac_scans)
{
    QByteArray f("\xFF\xD8", 2);
    f += segment(0xDB, QByteArray(1, 0) + QByteArray(64, 1));
    QByteArray sof;
    sof += char(8);
    sof += char(height >> 8), sof += char(height & 0xFF), sof += char(width >> 8), sof += char(width & 0xFF);
    sof += char(1), sof += char(1), sof += char(0x11), sof += char(0);
    f += segment(0xC2, sof);
    // DC: the one code "0" for a difference of 0. AC: 4-bit codes for the
    // fifteen end-of-band run classes.
    QByteArray dht;
    dht += char(0x00), dht += char(1), dht += QByteArray(15, 0), dht += char(0);
    dht += char(0x10), dht += QByteArray(3, 0), dht += char(15), dht += QByteArray(12, 0);
    for (int k = 0; k < 15; ++k)
        dht += char(k << 4);
    f += segment(0xC4, dht);
    const int64_t blocks = int64_t((width + 7) / 8) * ((height + 7) / 8);
    auto scan_header = [&](int first, int last) {
        return segment(0xDA, QByteArray("\x01\x01\x00", 3) + char(first) + char(last) + char(0));
    };
    f += scan_header(0, 0);
    BitWriter dc;
    for (int64_t i = 0; i < blocks; ++i)
        dc.put(0, 1);
    f += dc.finish();
    for (int s = 0; s < ac_scans; ++s) {
        f += scan_header(1, 63);
        BitWriter ac;
        for (int64_t left = blocks; left > 0;) {
            const int64_t run = std::min<int64_t>(left, 32767);
            int k = 0;
            while ((int64_t(2) << k) <= run)
                ++k;
            ac.put(uint32_t(k), 4);
            if (k)
                ac.put(uint32_t(run - (int64_t(1) << k)), k);
            left -= run;
        }
        f += ac.finish();
    }
    return f + QByteArray("\xFF\xD9", 2);
}

} // namespace imagefile_test
