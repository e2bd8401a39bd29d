#pragma once
// Shared pieces of the packet stream: the flag bits and standard packet
// types, the reader's result codes, the PackedInt size rule and the zlib
// helpers that compress and inflate payloads.
//
// A stream is 8 magic bytes, a big-endian 16-bit version (0), packets and an
// end packet (00 00 00). A packet is a big-endian 16-bit flags word (14-bit
// type, bit 14 scrambled, bit 15 compressed), a PackedInt length and that many
// payload bytes. A compressed payload is a PackedInt of the inflated size
// followed by a zlib stream made at level 9.

#include <cstdint>

class ZData;

namespace zbof {

enum : uint16_t {
    flag_scrambled = 0x4000,
    flag_compressed = 0x8000,
    type_mask = 0x3FFF,
};

enum : int {
    type_end = 0,
    type_header = 2,
    type_seed = 12,
    type_text16 = 16,
    type_text18 = 18,
    type_text20 = 20,
    type_text22 = 22,
    type_text_pair = 240,
    type_first_record = 256,
};

// Results of the reader's operations.
enum : int {
    result_ok = 0,
    result_short_input = 1,    // the input ended early, or a skip failed
    result_bad_length = 2,     // a standard packet of the wrong length, or a handler
                               // that did not consume exactly its payload
    result_bad_magic = 3,
    result_unhandled = 4,      // from read_record only: skip the record
    result_corrupt = 5,        // bad end packet, or a payload that does not inflate
    result_no_seed = 6,        // a scrambled packet before any seed packet
    result_bad_version = 7,    // a stream head or header packet of a version
                               // other than stream_version
    result_empty_input = 8,
};

// The only version of the stream layout: written in every stream head and
// header packet, and the only one a reader accepts.
constexpr uint16_t stream_version = 0;

// Sizes of the stream head, the end packet and the header and seed payloads.
enum : int {
    magic_size = 8,
    head_size = 10,
    end_packet_size = 3,
    header_payload_size = 10,
    seed_payload_size = 4,
};

// Largest value a PackedInt holds.
constexpr uint32_t packed_int_max = 0x3FFFFFFF;

// Deflate cannot expand data by more than about 1032 to 1; a declared
// inflated size beyond this for a given compressed size is a damaged packet.
constexpr int64_t max_inflate_ratio = 1040;
constexpr int64_t max_inflate_slack = 4096;

// What a stream's compressed packets may inflate to in all. Real payloads
// (pictures, masks) come out a few times larger than their compressed form,
// up to some hundred times for flat masks: up to the free allowance any ratio
// is accepted, beyond it the inflated total may be at most
// default_inflate_ratio times the compressed total. So a small stream cannot
// claim gigabytes, and a large one costs memory in proportion to its size.
constexpr int64_t default_inflate_allowance = int64_t(256) << 20;
constexpr int64_t default_inflate_ratio = 64;

} // namespace zbof

// Bytes of the shortest PackedInt for the value taken as unsigned: 1, 2 or 4.
// A value beyond 0x3FFFFFFF is a program error; 4 is returned.
int packed_int_size(int value);

// Bytes of the PackedInt whose first byte is given, from its top two bits.
inline int packed_int_size_from_first_byte(int first)
{
    return (first & 0x80) == 0 ? 1 : ((first & 0x40) == 0 ? 2 : 4);
}

// 12 + the integer part of 1.001 x n.
int64_t zlib_compress_bound(int64_t n);

// Compresses the source at level 9 into the target's current size; on success
// the target is cut to the compressed size. False on any zlib error.
// Sources of ZDeflateBlocks::min_blocked_size bytes or more are compressed
// in blocks on several threads (one zlib stream all the same).
bool zlib_compress(const ZData& source, ZData& target);
// Compressed size, or -1 on error.
int zlib_compress_raw(void* target, int capacity, const void* source, int size);
// As zlib_compress, the target sized here to what the compression needs.
bool zlib_compress_fitted(const ZData& source, ZData& target);

// Inflates the source into the target's current size; true only when exactly
// that many bytes came out.
bool zlib_uncompress(const ZData& source, ZData& target);
// Inflated size, or -1 on error (damaged data, bytes left behind the zlib
// stream, or more than capacity bytes).
int zlib_uncompress_raw(void* target, int capacity, const void* source, int size);
// Inflates the source into exactly size bytes, growing the target as the
// output arrives, so data that stops short, is damaged or has bytes behind
// its zlib stream is refused (false) without the full size having been
// allocated first.
bool zlib_uncompress_growing(const ZData& source, int size, ZData& target);
