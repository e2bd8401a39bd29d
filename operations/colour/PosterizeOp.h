// Posterize: quantises every colour channel to a chosen number of evenly
// spaced levels ("Levels", 2 to 256), each value going to the nearest
// level, optionally only inside an Area. One lookup table serves the three
// channels; the kernel rebuilds it only when Levels changes.
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <cstdint>

class MetaPosterizeOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    MetaPosterizeOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 61; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> levels_meta;
};

class PosterizeInternal : public PMOInternal {
public:
    explicit PosterizeInternal(int layout) : layout(layout) {}

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // Fills the table for L levels (values below 2 count as 2).
    virtual void set_levels(int levels) = 0;

    int layout;
    bool use_mask = false;
    bool tables_ready = false;
};

template <class T>
class PosterizeInternalTyped : public PosterizeInternal {
public:
    using PosterizeInternal::PosterizeInternal;

    void set_levels(int levels) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    T table[(sizeof(T) == 1 ? 256 : 65536)] = {};
};

class PosterizeOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit PosterizeOp(MetaPosterizeOp* meta);
    ~PosterizeOp() override;

    Parameter* inq_parameter(int index) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    ParameterTyped<int>* levels_parameter() { return &levels; }
    PosterizeInternal* inq_kernel() const { return kernel; }

private:
    ParameterTyped<int> levels;
    PosterizeInternal* kernel = nullptr;
};
