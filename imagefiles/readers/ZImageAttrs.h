#pragma once
// ZImageAttrs: what a picture file says about its pixels, as its reader
// delivers them: size, channels, bits per sample, the TIFF orientation (1
// when the file has none, 0 for formats without one) and whether a fourth
// channel is associated (premultiplied) alpha. Built once, then shared.

#include <cstdint>

struct ZImageAttrs {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bits_per_sample = 0;
    int32_t orientation = 0;
    int32_t associated_alpha = 0;

    ZImageAttrs() = default;
    ZImageAttrs(int32_t width, int32_t height, int32_t channels, int32_t bits_per_sample,
                int32_t orientation, int32_t associated_alpha)
        : width(width), height(height), channels(channels), bits_per_sample(bits_per_sample),
          orientation(orientation), associated_alpha(associated_alpha)
    {
    }

    int32_t inq_width() const { return width; }
    int32_t inq_height() const { return height; }
    int32_t inq_n_channels() const { return channels; }
    int32_t inq_bits_per_sample() const { return bits_per_sample; }
    int32_t inq_orientation() const { return orientation; }
    bool is_associated_alpha() const { return associated_alpha != 0; }
};
