// Merge: blends a second picture (input 1) over a background (input 0). The
// second picture is placed at the Offset, blended in one of 26 modes
// ("Merge type") at an "Opacity", optionally limited to one or two
// selections ("Area", from either input; "Area 2", from input 1, which
// multiplies in), and in the colour-over-colour case optionally renormalised
// ("Post Process"). Where the second picture or a mask in use does not
// reach, the background shows through unchanged. The Offset is the kind's
// one draggable point on the canvas.
#pragma once

#include "operations/canvas/MeshMouseInterface.h"
#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/merge/MergeInternal.h"

#include <memory>

class MetaMergeOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaMergeOp();

    int inq_n_parameters() const override { return 6; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 40; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum merge_type_meta;
    MetaParameterPoint offset_meta;
    MetaParameterEnum post_process_meta;
    MetaParameterComponent area2_meta;
};

class MergeOp : public MeshMouseInterface, public AreaLimitedOperation {
    Q_OBJECT

public:
    explicit MergeOp(MetaMergeOp* meta);
    ~MergeOp() override;

    // The current "Merge type" followed by " Merge".
    QString inq_name() const override;
    // 2, plus one for an Area that an input holds, plus one for "Area 2".
    int inq_n_inputs() const override;
    // 0 the background, 1 the second picture, 2 the Area mask (the Area 2
    // mask when no Area is in use), 3 the Area 2 mask; covered in output
    // pixels, the second picture and its masks moved by the rounded Offset.
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    // Input 1 is translated by the Offset as it stands (not rounded).
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The canvas handle: one point, the Offset, and no lines.
    int inq_n_points() override { return 1; }
    ParameterPoint* inq_point_parameter(int) override { return &offset; }
    int inq_n_edges() override { return 0; }
    void inq_edge(int, int*, int*) override {}

    // The Offset rounded to whole pixels, halves to even.
    ZIntPoint inq_rounded_offset() const;
    // -1 (no Area in use), 0 or 1: the input whose picture holds the Area.
    int inq_area_source() const { return area_source; }
    MergeInternal* inq_kernel() const { return kernel.get(); }

    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* merge_type_parameter() { return &merge_type; }
    ParameterPoint* offset_parameter() { return &offset; }
    ParameterEnum* post_process_parameter() { return &post_process; }
    ParameterComponent* area2_parameter() { return &area2; }

protected:
    void update_area_source();
    // An Area that one of the inputs holds.
    bool is_area_in_use() const { return area.inq_value() != 0 && area_source != -1; }
    // The selection of input `source` under id at the level, moved by the
    // Offset when it comes with the second picture; null when absent.
    PixelMapContainerBase* mask_container(int source, int id, int level, ZIntRect& covered);
    // The level-0 bounds of a mask in output pixels; empty when absent.
    ZIntRect mask_bounds(int source, int id);

    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterEnum merge_type;
    ParameterPoint offset;
    ParameterEnum post_process;
    ParameterComponent area2;
    std::unique_ptr<MergeInternal> kernel;
    int area_source = -1;
};
