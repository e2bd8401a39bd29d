// Pixel type codes of ZGeneralPixelMap. The codes are stored in files (page
// files, image blocks of net files), so their values never change.
//
// Multi-byte samples are little-endian unsigned integers; the channel order in
// memory is blue, green, red, alpha.
#pragma once

enum ZPixelType : int {
    grey8 = 0,     // one byte: grey values and 8-bit masks
    grey16 = 1,    // one 16-bit value: grey values and 16-bit masks
    packed16 = 2,  // three channels packed into two bytes; copied and sampled whole only
    bgra8 = 3,     // bytes blue, green, red, alpha; 255 is opaque
    bgra16 = 4,    // 16-bit blue, green, red, alpha; 65535 is opaque
    bgrx8 = 5,     // bytes blue, green, red and a fourth byte that holds no channel
    single32 = 6,  // one 32-bit value
    single64 = 7,  // one 64-bit value
    quad32 = 8,    // four 32-bit values, the fourth alpha (all bits set is opaque)
    quad64 = 9     // four 64-bit values, the fourth alpha (all bits set is opaque)
};

constexpr int z_n_pixel_types = 10;
