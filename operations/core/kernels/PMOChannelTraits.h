// PMOChannelTraits: what the InternalTyped kernel templates need to know of
// their channel type, and the helper that builds a kind's kernel for the
// channel depth of its input.
//
//   class BlurInternal : public PMOInternal { ... parameters ... };
//   template <class T> class BlurInternalTyped : public BlurInternal {
//       using Traits = PMOChannelTraits<T>;
//       ... loops over T, sums in typename Traits::Accumulator ...
//   };
//   // in BlurOp::create_kernel:
//   delete kernel;
//   kernel = create_typed_kernel<BlurInternal, BlurInternalTyped>(map->inq_depth(), map->inq_n_colour_channels());
#pragma once

#include "pixelmaps/map/ZPixelType.h"

#include <cstdint>
#include <memory>
#include <utility>

template <class T>
struct PMOChannelTraits;

template <>
struct PMOChannelTraits<uint8_t> {
    using Channel = uint8_t;
    // Wide enough for the sum of 2^16 full-scale samples of one channel.
    using Accumulator = uint32_t;
    static constexpr int depth_code = 0;
    static constexpr int bits = 8;
    static constexpr uint32_t max_value = 255;
    static constexpr ZPixelType grey_type = grey8;
    static constexpr ZPixelType colour_type = bgra8;
};

template <>
struct PMOChannelTraits<uint16_t> {
    using Channel = uint16_t;
    // 16-bit samples overflow 32-bit sums after 2^16 of them: a kernel
    // summing large neighbourhoods needs the 64-bit accumulator.
    using Accumulator = uint64_t;
    static constexpr int depth_code = 1;
    static constexpr int bits = 16;
    static constexpr uint32_t max_value = 65535;
    static constexpr ZPixelType grey_type = grey16;
    static constexpr ZPixelType colour_type = bgra16;
};

// The 8-bit instantiation for depth code 0, the 16-bit one for 1, null for any
// other depth. Base is the kind's Internal class; the caller owns the result.
template <class Base, template <class> class Typed, class... Args>
Base* create_typed_kernel(int depth, Args&&... args)
{
    switch (depth) {
    case PMOChannelTraits<uint8_t>::depth_code:
        return new Typed<uint8_t>(std::forward<Args>(args)...);
    case PMOChannelTraits<uint16_t>::depth_code:
        return new Typed<uint16_t>(std::forward<Args>(args)...);
    default:
        return nullptr;
    }
}

// The same for kernels over a channel type and a sum type: Typed<uint8_t,
// Sum8> for depth code 0, Typed<uint16_t, Sum16> for 1, null otherwise.
template <class Base, template <class, class> class Typed, class Sum8, class Sum16, class... Args>
std::unique_ptr<Base> make_typed_kernel(int depth, Args&&... args)
{
    switch (depth) {
    case PMOChannelTraits<uint8_t>::depth_code:
        return std::make_unique<Typed<uint8_t, Sum8>>(std::forward<Args>(args)...);
    case PMOChannelTraits<uint16_t>::depth_code:
        return std::make_unique<Typed<uint16_t, Sum16>>(std::forward<Args>(args)...);
    default:
        return nullptr;
    }
}
