// Selection separator: splits a colour picture along one of its soft
// selections into two layers. Output 0 holds the selected content's colours
// and output 1 the colours behind it; where the selection only partly
// covers a pixel (I = a F + (1 - a) B), pure foreground and background
// colours are estimated from clusters of nearby fully selected and fully
// unselected colours at a coarser mip level. Each output carries a new
// selection, full where its layer has colour, named "~" and "Not ~" after
// the chosen selection.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <type_traits>

class MetaSeparatorOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSeparatorOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 1; }
    int inq_n_outputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 78; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent selection_meta;
    MetaParameterComponent foreground_id_meta;
    MetaParameterComponent background_id_meta;
    MetaParameterTyped<float> quality_meta;
};

class SeparatorInternal : public PMOInternal {
public:
    // The coarse level's distance from the computed one.
    void set_shift(int s) { shift = s; }
    virtual void set_quality(float q) = 0;
    int64_t inq_threshold() const { return threshold; }

protected:
    int shift = 0;
    int64_t threshold = 0;
};

template <class T>
class SeparatorInternalTyped : public SeparatorInternal {
public:
    // Distances are 64-bit at both depths: weighted squared distances of
    // 16-bit colours pass 2^31.
    using Wide = int64_t;
    struct Cluster {
        Wide blue, green, red, count;
    };
    static constexpr int max_clusters = 32;

    void set_quality(float q) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    // Adds the coarse sample at (x, y) to the first cluster near it, or
    // founds a new one; the new count of the list.
    int add_sample(const ZGeneralPixelMap& image, int x, int y, int n, Cluster* list) const;

private:
    void separate(ZGeneralPixelMap* const* in, const ZIntRect* rects, ZGeneralPixelMap* const* out,
                  const ZIntPoint& out_pos, const ZIntPoint& level_pos) const;
};

class SeparatorOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SeparatorOp(MetaSeparatorOp* meta);
    ~SeparatorOp() override;

    // The kernel's view: the picture and the chosen selection at the level
    // and at the coarse level; both images and both new selections.
    int inq_n_inputs() const override { return 4; }
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    int inq_n_outputs() const override { return 4; }
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    int inq_input_level(int input, int level) override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int output) const override;
    Parameter* inq_parameter(int index) override;
    void parameters_loaded(int highest_index_read) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    bool renders_by_area() const override { return false; }

    // max(1, log2(width) - 7) in single precision, truncated.
    static int calc_level_offset(int width);

    ParameterComponent* selection_parameter() { return &selection; }
    ParameterComponent* foreground_id_parameter() { return &foreground_id; }
    ParameterComponent* background_id_parameter() { return &background_id; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    const QString& inq_foreground_name() const { return foreground_name; }
    const QString& inq_background_name() const { return background_name; }
    int inq_level_offset() const { return level_offset; }

private:
    void update_names();
    void invalidate_all_outputs();
    int coarse_level_for(int level) const { return std::max(level_offset, level); }

    ParameterComponent selection;
    ParameterComponent foreground_id;
    ParameterComponent background_id;
    ParameterTyped<float> quality;
    QString foreground_name = QStringLiteral("lsdakfndas");
    QString background_name = QStringLiteral("inv lsdakfndas");
    int level_offset = 1;
    int coarse_level = 0;
    SeparatorInternal* kernel = nullptr;
};
