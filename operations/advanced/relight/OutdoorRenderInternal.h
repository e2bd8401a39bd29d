// The relighting kernel of Outdoor Render: every pixel of the photo is
// multiplied, channel by channel, by an ambient colour plus a directional
// colour weighted by how much its surface faces the light.
//
// Kernel inputs (the operation's numbering): 0 the photo, 1 the normal map
// (blue x, green y, red z, each 127 + 127 c at 8 bits, 32767 + 32767 c at
// 16 bits), 2 the depth layer (0 nearest) or the clouds mask, 3 the
// cloud-shadow texture at full resolution (or none), 4 the "Soften lighting"
// layer (or none). Inputs 3 and 4 come whole: the texture is sampled
// anywhere, and the soften layer is read at the image position less
// soften_origin, so it never limits the computed area.
//
// Depth mode: the shade is a 256 x 256 table of the blurred light falloff
// 255 max(0, N.L), looked up at (y, x) of the normal; the cloud shadow
// comes from the texture laid over the ground in perspective (the depth
// picks the texture row, the column squeezed towards the texture's centre
// by M / (d + 3M)) and fades out over the farthest depths. Cloud mode
// relights only the clouds selection with the plain (1 + N.L) falloff.
//
// Fixed point: U stands for a factor of one (127 or 32767), M is the
// channel maximum; every division truncates toward zero. The 16-bit kernel
// indexes the tables with the high byte of a normal component, so 32767
// falls on 127 and 65535 on 255, as in the 8-bit kernel.
//
// The kernel writes every pixel of its band: pixels it does not relight
// (outside the clouds in cloud mode) and the fourth channel everywhere are
// copied from the photo.
//
// Threads: set_lighting and the setters run on the operation's thread before
// a run; the workers only read.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOInternal.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

class OutdoorRenderInternal : public PMOInternal {
public:
    // Table size per side, the normal's zero in table coordinates and the
    // squared radius of the shading hemisphere.
    static constexpr int table_side = 256;
    static constexpr int table_centre = 127;
    static constexpr int hemisphere_radius_sq = 127 * 127;
    // Blur radii of the plain and the extra-soft table.
    static constexpr double plain_blur_radius = 48.0;
    static constexpr double soft_blur_radius = 64.0;

    OutdoorRenderInternal();
    ~OutdoorRenderInternal() override;

    // Pixel by pixel; nothing depends on where bands are cut.
    bool is_cut_independent() const override { return true; }

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // One region: the image region's pixels, the normals and the layer read
    // at their regions' origins plus the same offsets, the soften layer (when
    // given) at its region's origin plus the offsets, the result written at
    // write_position; image_position is the region's first pixel in the
    // whole image at the level.
    virtual void relight_region(const ZGeneralPixelMap& image, const ZIntRect& image_region,
                                const ZGeneralPixelMap& normals, const ZIntRect& normals_region,
                                const ZGeneralPixelMap& layer, const ZIntRect& layer_region,
                                const ZGeneralPixelMap* texture, const ZGeneralPixelMap* soften,
                                const ZIntRect& soften_region, ZGeneralPixelMap& output,
                                const ZIntPoint& write_position, const ZIntPoint& image_position) = 0;

    // Rebuilds every lighting value and table 0 (tables 1 and 2 too while
    // has_soften); the channel scale is the kernel's.
    virtual void set_lighting(const ZF_Pixel& shadows, const ZF_Pixel& highlights, float horizontal, float vertical,
                              float shadow_scale_value, float strength) = 0;

    void set_size(int w, int h)
    {
        width = w;
        height = h;
    }
    void set_has_texture(bool on) { has_texture = on; }
    void set_is_cloud(bool on) { is_cloud = on; }
    void set_has_soften(bool on) { has_soften = on; }
    // Where pixel (0, 0) of the soften layer's map lies in the image at the
    // level.
    void set_soften_origin(const ZIntPoint& p) { soften_origin = p; }

    const ZGeneralPixelMap& inq_shading_table(int k) const { return shading_tables[k]; }

    // How the 8-bit wide rows read the texture, worked out once for a
    // region: the byte offset of the texture row of every depth and, where
    // the region is large enough to repay it, sigma itself for every depth
    // and every texture column the region can reach (one byte each, depth d
    // and column tx at d span + tx - first_column, sixteen readable bytes
    // before and after), so that a pixel's shadow is a single read.
    struct TexturePlan {
        int32_t row_offsets[table_side] = {};
        const uint8_t* sigmas = nullptr;
        int32_t first_column = 0;
        int32_t span = 0;
    };

    // The unit light direction of the two angles, in single precision:
    // (0, 0, 1) turned by vertical x 90 degrees about x, then by
    // horizontal x 90 degrees about y.
    static void light_direction(float horizontal, float vertical, float direction[3]);
    // The unblurred table of a light direction (unit length 255): entry
    // (r, c) is 255 max(0, N.L), at most 255, for the hemisphere normal
    // N = (c - 127, r - 127, z) / 127 (z = 0 outside the hemisphere's disc).
    static void fill_falloff_table(const int direction[3], ZGeneralPixelMap& table);

    int width = 0;
    int height = 0;
    bool has_texture = false;
    bool is_cloud = false;
    bool has_soften = false;
    int ambient[3] = {0, 0, 0};     // blue, green, red
    int directional[3] = {0, 0, 0}; // blue, green, red
    int light[3] = {0, 0, 0};       // x, y, z; unit length 255
    int shadow_scale = 0;
    int shadow_keep = 0;
    ZGeneralPixelMap shading_tables[3];
    // The light direction on the 16-bit normal scale (unit length 65535),
    // for the 16-bit kernel's cloud mode.
    int64_t light_fine[3] = {0, 0, 0};
    ZIntPoint soften_origin{0, 0};
    // The depth mode's factor per shade value where sigma is the maximum
    // (no cloud shadow), per channel blue, green, red.
    int64_t unshadowed_factor[3][table_side] = {};

protected:
    // Shared by both kernels: the colours, the direction, the shadow values
    // for channel maximum `maximum`, and the tables.
    void build_lighting(int maximum, const ZF_Pixel& shadows, const ZF_Pixel& highlights, float horizontal,
                        float vertical, float shadow_scale_value, float strength);
    void build_tables();
};

// T the channel type (uint8_t or uint16_t), A the accumulator (uint32_t or
// uint64_t).
template <class T, class A>
class OutdoorRenderInternalTyped : public OutdoorRenderInternal {
public:
    OutdoorRenderInternalTyped() = default;

    void relight_region(const ZGeneralPixelMap& image, const ZIntRect& image_region, const ZGeneralPixelMap& normals,
                        const ZIntRect& normals_region, const ZGeneralPixelMap& layer, const ZIntRect& layer_region,
                        const ZGeneralPixelMap* texture, const ZGeneralPixelMap* soften,
                        const ZIntRect& soften_region, ZGeneralPixelMap& output, const ZIntPoint& write_position,
                        const ZIntPoint& image_position) override;

    void set_lighting(const ZF_Pixel& shadows, const ZF_Pixel& highlights, float horizontal, float vertical,
                      float shadow_scale_value, float strength) override;

private:
    // soft and texture may be null; columns (the wide rows' squeeze
    // numerators from the row's first pixel on) and plan (the region's
    // texture plan of the 8-bit wide rows) may be too.
    void depth_row(const T* src, const T* nrm, const T* depth, const T* soft, T* out, int n, int x_first,
                   const ZGeneralPixelMap* texture, const int32_t* columns, const TexturePlan* plan) const;
    void depth_row_plain(const T* src, const T* nrm, const T* depth, const T* soft, T* out, int n, int x_first,
                         const ZGeneralPixelMap* texture) const;
    template <bool Soft, bool Textured>
    void relight_depth_row(const T* src, const T* nrm, const T* depth, const T* soft, T* out, int n, int x_first,
                           const ZGeneralPixelMap* texture) const;
    void relight_cloud_row(const T* src, const T* nrm, const T* mask, T* out, int n) const;
};

extern template class OutdoorRenderInternalTyped<uint8_t, uint32_t>;
extern template class OutdoorRenderInternalTyped<uint16_t, uint64_t>;
