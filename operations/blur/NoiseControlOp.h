// Noise Control: removes the noise that a contrast increase brought out,
// guided by the picture before the increase. Input 0 is the processed
// (noisy) picture, input 1 the unprocessed one. Each pixel is rebuilt from
// a coarse version of input 0 (mip level 5 or coarser), the coarse samples
// weighted by how closely the coarse unprocessed picture matches the
// unprocessed pixel, so edges stay sharp while flat areas lose their noise.
// The coarse versions are reductions of the inputs' level being computed,
// made for each run: an input's own render of the coarse level may differ
// from them, and which of the two a shared level holds depends on what was
// drawn before, so the picture would too.
// "Texture Control" puts back a share of the full-resolution pixel, and the
// fractions are carried to the neighbours by error diffusion so that smooth
// gradients do not band.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "operations/blur/BlurFamily.h"
#include "pixelmaps/containers/PixelMapContainer.h"

#include <memory>

class MetaNoiseControlOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaNoiseControlOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 117; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float> amount_meta;
    MetaParameterTyped<float> texture_meta;
};

class NoiseControlInternal : public PMOInternal {
public:
    // noise_k and texture_k from the two parameters, and the weight table
    // of that noise_k.
    void set_parameters(float noise_amount, float texture_control);

    int noise_k = 1;
    int texture_k = 1;
    int level_shift = 5;
    // weight_table[w] = noise_k * 256 / (w * w + noise_k) for each colour
    // distance w at which that is not 0 (it is 0 past the table's end);
    // built for table_k, the kernel divides itself when noise_k differs.
    std::vector<uint16_t> weight_table;
    int table_k = 0;
    // The same weights as 32-bit entries for every 8-bit colour distance
    // 0 .. 16065 (0 past weight_table's end), for the wide row form.
    std::vector<int32_t> wide_table;
    static constexpr int wide_distance_cap = 16065;
    // The widest register form the kernel takes, in bits (512, 256, or 0
    // for the plain loop); the processor's features choose below it. Every
    // form gives the same pixels, which the tests check form by form.
    int widest_form = 512;

    // The error-diffusion step of one channel: value = min(xv / total, top)
    // and the remainder's next eight bits, q = clamp(((xv - total x value)
    // << 8) / total, 0, 255), both from one division (xv >= 0, total > 0).
    static void quantise(int64_t xv, int64_t total, int64_t top, int64_t& value, int64_t& q)
    {
        if (xv >= 0 && xv <= (INT64_MAX >> 8)) {
            // 256 x the quotient plus the remainder's next eight bits.
            const int64_t z = (xv << 8) / total;
            value = z >> 8;
            q = z & 255;
            if (value > top) {
                value = top;
                q = std::min<int64_t>(z - (top << 8), 255);
            }
            return;
        }
        value = std::min<int64_t>(xv / total, top);
        q = std::clamp<int64_t>(((xv - total * value) << 8) / total, 0, 255);
    }

    // The same step at 8 bits with its division taken out of the diffused
    // error's path. The channel's sum s and the total are split beforehand
    // as 256 s = q_base x total + r_base (0 <= r_base < total); the step
    // then takes xv = s + floor(total x e / 256) for the error e carried in
    // (0 <= e < 2^15). With r = (total x e) mod 256, 256 xv = 256 s + total
    // x e - r, so (xv << 8) / total = e + q_base + floor((r_base - r) /
    // total), which is e + q_base less one where r_base < r as long as
    // total >= 256 (r < 256). total_low is total mod 256 (enough for r).
    static void split_step(int32_t total_low, int32_t q_base, int32_t r_base, int32_t e, int32_t& value,
                           int32_t& q)
    {
        const int32_t z = split_sum(total_low, q_base, r_base, e);
        value = split_value(z);
        q = split_error(z);
    }
    // The step's (xv << 8) / total, z >= 0, from which its value and its
    // error follow.
    static int32_t split_sum(int32_t total_low, int32_t q_base, int32_t r_base, int32_t e)
    {
        return e + q_base - (r_base < ((total_low * e) & 255) ? 1 : 0);
    }
    // Past full scale (z >= 256 x 256) the remainder's bits, z - 255 x 256,
    // are 256 or more: value and error are both 255.
    static int32_t split_value(int32_t z) { return z >= 256 * 256 ? 255 : z >> 8; }
    static int32_t split_error(int32_t z) { return z >= 256 * 256 ? 255 : z & 255; }
};

template <class T>
class NoiseControlInternalTyped : public NoiseControlInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    void control_region(const ZGeneralPixelMap& p, const ZIntRect& p_rect, const ZGeneralPixelMap& pc,
                        const ZIntRect& pc_rect, const ZGeneralPixelMap& o, const ZIntRect& o_rect,
                        const ZGeneralPixelMap& oc, const ZIntRect& oc_rect, ZGeneralPixelMap& out,
                        const ZIntPoint& out_pos) const;
};

class NoiseControlOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit NoiseControlOp(MetaNoiseControlOp* meta);
    ~NoiseControlOp() override;

    int inq_n_inputs() const override { return 4; }
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;
    int inq_input_level(int input, int level) override;

    // The coarse level read for a computed level.
    int inq_coarse_level(int level) const;
    NoiseControlInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<float>* amount_parameter() { return &amount; }
    ParameterTyped<float>* texture_parameter() { return &texture; }

private:
    ParameterTyped<float> amount;
    ParameterTyped<float> texture;
    std::unique_ptr<NoiseControlInternal> kernel;
    // The coarse maps of a run: each input's computed level reduced to the
    // coarse level over what the run reads, and the area each covers.
    std::unique_ptr<PixelMapContainer> coarse_maps[2];
    ZIntRect coarse_areas[2];
    // Coarse maps made by earlier runs, kept while neither input changes: a
    // step that changes only the parameters reads the same coarse pixels,
    // which are not reduced again. Keyed by the inputs' pictures, the
    // computed and the coarse level and the area read; the latest last.
    struct KeptCoarse {
        int level = -1;
        int coarse = -1;
        ZIntRect read;
        const void* sources[2] = {nullptr, nullptr}; // the inputs' pictures
        ZIntRect areas[2];
        std::unique_ptr<ZGeneralPixelMap> maps[2];
    };
    std::vector<KeptCoarse> kept_coarse;
    // The input area a computed area reads (level-0 pixels).
    ZIntRect inq_read_area(const ZIntRect& r, int level) const;
};
