// Gaussian blur: softens the picture with a Gaussian whose size is the
// Radius, a percentage of the picture's width. The picture is first reduced
// to block averages on a grid whose step grows with the radius, then a
// seven-tap Gaussian tabulated for every position inside a block blurs and
// re-expands it in one vertical and one horizontal pass, so every radius
// costs the same per pixel. An Area selection confines the blur, blurs out
// of or into the selection, or removes the selection by filling it from its
// surroundings ("Blur Type").
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaBlurOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 44; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterEnum type_meta;
};

// The Gaussian weights of the seven taps for every sub-block phase.
struct BlurWeightTable {
    // n taps on each side, x the spread in grid cells, P phases; scale is
    // the weight budget of the channel depth.
    void build(int n, double x, int phases, double scale);

    int phase_count = 0;
    int width = 0;
    int half_width = 0;
    std::vector<uint32_t> weights; // phase_count rows of width
    std::vector<uint32_t> sums;    // per phase
};

class BlurInternal : public PMOInternal {
public:
    enum BlurType : int { confined = 0, blur_out = 1, blur_into = 2, remove_selection = 3 };

    explicit BlurInternal(int layout);

    // The margin in pixels that a blur of radius r reads around an area.
    static int blur_margin(double r);

    void set_radius(double r, float q);
    void set_mask_and_type(bool mask, int type);

    int layout;
    bool has_mask = false;
    int blur_type = 0;
    double radius = 0.001;
    float quality = 0.2f;
    // Whether the plain blur may take its AVX2 build where the processor
    // has one; false keeps the plain build (the same result; tests and
    // benchmarks compare them).
    bool use_wide_rows = true;

protected:
    // One table set per worker, sized from the pool; an index beyond them
    // gets a table of the call's own.
    std::vector<BlurWeightTable> tables;
};

template <class T>
class BlurInternalTyped : public BlurInternal {
public:
    using BlurInternal::BlurInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Blurs region of in_map into out_map at out_pos. thread_index -1 splits
    // a large region into bands run in parallel. (origin_x, origin_y): where
    // in_map starts in the picture at the level, so the block grid is the
    // same for every region of one picture.
    void blur_region(const ZGeneralPixelMap* in_map, const ZIntRect& region, const ZGeneralPixelMap* area_map,
                     const ZIntRect& area_rect, ZGeneralPixelMap* out_map, const ZIntPoint& out_pos,
                     int thread_index, double sigma, int origin_x = 0, int origin_y = 0);

    // The weight of a vertical tap of coarse selection value s and table
    // weight w under a selection Blur Type; sv receives the selection value
    // the tap carries.
    static uint64_t selection_tap_weight(int type, uint64_t s, uint64_t w, uint64_t& sv);

private:
    void blur_band(const ZGeneralPixelMap* in_map, const ZIntRect& region, const ZGeneralPixelMap* area_map,
                   const ZIntRect& area_rect, ZGeneralPixelMap* out_map, const ZIntPoint& out_pos,
                   BlurWeightTable& table, double sigma, int origin_x, int origin_y);
};

class BlurOp : public PixelMapOperation, public AreaLimitedOperation {
    Q_OBJECT

public:
    explicit BlurOp(MetaBlurOp* meta);
    ~BlurOp() override;

    int inq_n_inputs() const override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    float inq_level_cost(int level) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    // The radius in pixels of level 0 (0 without an output).
    float inq_radius_pixels() const;
    // blur_margin of the radius, widened at coarse levels so that the block
    // grid of the level never reaches past what the margin covers.
    int inq_margin(int level) const;

    BlurInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterEnum* type_parameter() { return &blur_type; }

private:
    ParameterComponent area;
    ParameterPixels radius;
    ParameterTyped<float> quality;
    ParameterEnum blur_type;
    std::unique_ptr<BlurInternal> kernel;
    int last_level = -1;
    int remembered_margin = -1;
    int remembered_type = 0;
};
