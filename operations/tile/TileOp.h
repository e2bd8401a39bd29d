// Tile: lays a repeating grid of copies of a tile picture over a base
// picture and blends each tile pixel into the base pixel under it in one of
// the 26 merge modes ("Merge type") at an "Opacity", optionally only inside
// a selection of the base ("Area"). "Tiling method" picks the picture of
// each grid cell: always the first tile (input 1), a checkerboard of the
// first and second tile (inputs 1 and 2), or a fixed random pattern of the
// two. The grid starts at the picture's top-left corner; a tile picture's
// size is the grid's cell.
//
// The kind reuses the Merge kind's "Opacity" and "Merge type"; the Merge
// kind's own Area, Offset, Post Process and Area 2 stay at their defaults
// and are neither listed nor stored.
#pragma once

#include "operations/merge/MergeOp.h"
#include "operations/tile/TileInternal.h"

#include <memory>

class ZVirtualGeneralPixelMapComponent;

class MetaTileOp : public MetaMergeOp {
    Q_OBJECT

public:
    MetaTileOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 3; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 41; }
    QString inq_name() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterEnum tiling_method_meta;
    MetaParameterComponent tile_area_meta;
};

class TileOp : public MergeOp {
    Q_OBJECT

public:
    explicit TileOp(MetaTileOp* meta);
    ~TileOp() override;

    // The current "Merge type" followed by " Tile".
    QString inq_name() const override;
    // 3, and 4 while the Area is set.
    int inq_n_inputs() const override;
    // 0 the base, 1 and 2 the tile pictures, 3 the Area mask (a selection of
    // the base; none while the base does not hold it).
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &tile_area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    // Builds the tile kernel for the base's depth (also after the net's
    // depth changes); none when the inputs do not fit.
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterComponent* tile_area_parameter() { return &tile_area; }
    ParameterEnum* tiling_method_parameter() { return &tiling_method; }
    TileInternal* inq_tile_kernel() const { return tile_kernel.get(); }

private:
    // Whether inputs 0 to 2 can be tiled under the current method.
    bool inputs_fit() const;
    // The Area's selection in the base, null when unset or not held.
    ZVirtualGeneralPixelMapComponent* area_selection() const;

    ParameterComponent tile_area;
    ParameterEnum tiling_method;
    std::unique_ptr<TileInternal> tile_kernel;
};
