// Place And Merge: lays a second picture (input 1), moved, rotated and
// scaled into a frame of four corner points, over a base picture (input 0)
// and blends it in one of the 26 merge modes ("PlaceAndMerge type") at an
// "Opacity", optionally only inside a selection of either picture ("Area").
// The user edits the frame with the move/rotate/scale handles on the canvas;
// outside the frame the output is the base picture.
//
// The placed picture is read at its own mip level, the first at which it is
// at most twice as large as its frame at the level being drawn, so a large
// photo placed small costs what its footprint costs. The kernel gets every
// setting of a computation (mode, mask, opacity, corners at the output
// level, the placed and mask rectangles) from this operation before the
// worker pool starts; nothing of one operation's run is shared with another.
#pragma once

#include "operations/canvas/MoveRotateScalePMO.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterPointCoordSpace.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterPointCoordSpace.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <QTransform>

#include <memory>

class PlaceAndMergeInternal;

class MetaPlaceAndMergeOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaPlaceAndMergeOp();
    ~MetaPlaceAndMergeOp() override;

    int inq_n_parameters() const override { return 8; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 184; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum mode_meta;
    MetaParameterPoint bottom_left_meta;
    MetaParameterPoint top_right_meta;
    MetaParameterPoint bottom_right_meta;
    MetaParameterPoint top_left_meta;
    MetaParameterPointCoordSpace transfer_scale_meta;
};

class PlaceAndMergeOp : public MoveRotateScalePMO {
    Q_OBJECT

public:
    explicit PlaceAndMergeOp(MetaPlaceAndMergeOp* meta);
    ~PlaceAndMergeOp() override;

    PlaceAndMergeOp(const PlaceAndMergeOp&) = delete;
    PlaceAndMergeOp& operator=(const PlaceAndMergeOp&) = delete;

    // 2, or 3 while the Area names a selection (the third is its mask).
    int inq_n_inputs() const override;
    // 0 the base at the level; 1 the placed picture at the placed level
    // (covered in its own level-0 pixels), which also hands the corners and
    // the placed rectangle to the kernel; 2 the Area mask of the input that
    // holds it, at the level of that input.
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    // The placement for input 1, the identity for the others.
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    bool has_canvas_items() const override { return true; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // 0 bottom left, 1 bottom right, 2 top right, anything else top left.
    ParameterPoint* inq_corner_parameter(int corner) override;
    // The placed picture may reach beyond the base.
    bool is_limited_to_input() override { return false; }

    // The mip level of input 1 drawn at output level `level` (its last level
    // at the most), with the placed picture's width and height there.
    int choose_placed_level(int level, int* width = nullptr, int* height = nullptr) const;

    // The rectangles last handed to the kernel: the placed picture's valid
    // area and size at the placed level (with input 1's map), and the Area
    // layer's at its level (with input 2's map). Empty before the first and
    // without a kernel.
    ZIntRect inq_current_placed_rect() const;
    ZIntRect inq_current_mask_rect() const;
    // The level input 1 is read at, with the placed picture's size there;
    // the next computation works it out again from its own level.
    void set_placed_level(int level, int width, int height);

    // -1 none, 0 or 1: the input whose picture holds the Area.
    int inq_area_input() const { return area_input; }
    int inq_placed_level() const { return placed_level; }
    float inq_placed_width() const { return placed_width; }
    float inq_placed_height() const { return placed_height; }
    PlaceAndMergeInternal* inq_kernel() const { return kernel.get(); }

    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* mode_parameter() { return &mode; }
    ParameterPoint* bottom_left_parameter() { return &bottom_left; }
    ParameterPoint* top_right_parameter() { return &top_right; }
    ParameterPoint* bottom_right_parameter() { return &bottom_right; }
    ParameterPoint* top_left_parameter() { return &top_left; }
    ParameterPointCoordSpace* transfer_scale_parameter() { return &transfer_scale; }

private:
    void update_area_input();
    // Whether the Area is set and the input recorded for it holds it.
    bool is_area_held() const;
    bool is_corner(const Parameter* parameter) const;
    // The placement from input 1's size and the corners; emits it.
    void update_placement();
    // Mass bounds of the Area selection in the input that holds it (level-0
    // pixels of that input); empty without one.
    ZIntRect area_bounds(int input, int level);

    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterEnum mode;
    ParameterPoint bottom_left;
    ParameterPoint top_right;
    ParameterPoint bottom_right;
    ParameterPoint top_left;
    ParameterPointCoordSpace transfer_scale;
    std::unique_ptr<PlaceAndMergeInternal> kernel;
    int area_input = -1;
    float placed_width = 0.0f;
    float placed_height = 0.0f;
    int placed_level = 0;
    QTransform placement;
    // The level of the last request mapped for input 0, which the request
    // for input 1 of the same render step sizes the placed level by.
    int request_level = 0;
    // The level of the computation in progress.
    int output_level = 0;
};
