#include "foundation/packets/ZDeflateBlocks.h"

#include "foundation/streams/ZData.h"
#include "foundation/system/ZProcessor.h"

#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The farthest deflate reaches back.
constexpr int64_t window_size = int64_t(1) << 15;

struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uLong adler = 0;
};

// Raw deflate of source[begin, end), primed with the window before begin;
// a sync flush ends it unless it is the last block, which ends the stream.
bool deflate_block(const uint8_t* source, int64_t begin, int64_t end, bool last, Block& block)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end_stream{z};
    if (begin > 0) {
        const int64_t primed = std::min(window_size, begin);
        if (deflateSetDictionary(&z, source + begin - primed, static_cast<uInt>(primed)) != Z_OK)
            return false;
    }
    const uInt n = static_cast<uInt>(end - begin);
    // Room for the worst case and the flush's empty stored block.
    const size_t capacity = size_t(deflateBound(&z, n)) + 16;
    block.bytes.reset(new uint8_t[capacity]);
    z.next_in = const_cast<Bytef*>(source + begin);
    z.avail_in = n;
    z.next_out = block.bytes.get();
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A flush that filled the output exactly may have more to give.
    if (last ? rc != Z_STREAM_END : (rc != Z_OK || z.avail_in != 0 || z.avail_out == 0))
        return false;
    block.size = capacity - z.avail_out;
    block.adler = adler32_z(adler32_z(0, nullptr, 0), source + begin, n);
    return true;
}

} // namespace

bool ZDeflateBlocks::compress(const uint8_t* source, int64_t size, ZData& out, int threads)
{
    out.clear();
    if (size < 0 || (size > 0 && !source))
        return false;
    const int64_t n_blocks = std::max<int64_t>(1, (size + block_size - 1) / block_size);
    if (n_blocks > INT32_MAX)
        return false;
    std::vector<Block> blocks(static_cast<size_t>(n_blocks));
    if (threads <= 0)
        threads = std::min(inq_worker_count(), omp_get_max_threads());
    threads = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>({int64_t(threads), n_blocks,
                                                                        int64_t(worker_count_cap)})));
    std::atomic<bool> failed{false};
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int64_t b = 0; b < n_blocks; ++b) {
        if (failed.load(std::memory_order_relaxed))
            continue;
        const int64_t begin = b * block_size;
        const int64_t end = std::min(size, begin + block_size);
        try {
            if (!deflate_block(source, begin, end, b == n_blocks - 1, blocks[size_t(b)]))
                failed = true;
        } catch (...) {
            // Out of memory: nothing may leave the parallel loop.
            failed = true;
        }
    }
    if (failed)
        return false;

    size_t total = 2 + 4;
    for (const Block& block : blocks)
        total += block.size;
    if (total > size_t(INT_MAX) || !out.resize(static_cast<int>(total))) {
        out.clear();
        return false;
    }
    uint8_t* at = out.inq_data();
    // CMF 78: deflate with a 32 KiB window; FLG DA: level 9, no dictionary,
    // check bits making 78DA a multiple of 31.
    *at++ = 0x78;
    *at++ = 0xDA;
    uLong adler = blocks.front().adler;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        std::memcpy(at, block.bytes.get(), block.size);
        at += block.size;
        if (b > 0) {
            const int64_t length = std::min(size, int64_t(b + 1) * block_size) - int64_t(b) * block_size;
            adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(length));
        }
    }
    *at++ = static_cast<uint8_t>(adler >> 24);
    *at++ = static_cast<uint8_t>(adler >> 16);
    *at++ = static_cast<uint8_t>(adler >> 8);
    *at++ = static_cast<uint8_t>(adler);
    return true;
}
