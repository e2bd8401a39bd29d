// ZDeflateBlocks: one level-9 zlib stream of a large buffer, compressed on
// several threads.
//
// The input is cut into blocks that are deflated at the same time. Each
// block but the first is primed with the 32 KiB before it, the whole window
// deflate can reach back, so matches run across the cuts as they would in
// one pass; each block but the last ends on a byte boundary (a sync flush:
// an empty stored block) and the last one ends the stream. The blocks' raw
// deflate data follow one zlib header (78 DA, level 9) and are closed by the
// Adler-32 of the whole input combined from the blocks' own. What comes out
// is an ordinary zlib stream that any inflater reads as one; its bytes
// differ from a single-pass compress2 only where the blocks meet.
#pragma once

#include <cstdint>

class ZData;

class ZDeflateBlocks {
public:
    // Bytes a block takes from the input.
    static constexpr int64_t block_size = int64_t(1) << 20;

    // Inputs of fewer bytes than this are better made in one pass: the
    // callers use compress2 for them.
    static constexpr int64_t min_blocked_size = 2 * block_size;

    // Compresses size bytes at level 9 into out, resized to the compressed
    // size. threads caps the threads used (0: as many as the program's
    // workers). False on any zlib or memory failure, or a stream too long for
    // a ZData; out is then empty.
    static bool compress(const uint8_t* source, int64_t size, ZData& out, int threads = 0);
};
