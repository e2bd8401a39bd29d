// A move/rotate/scale kind for the frame tests: four corner points on input
// 0 (given by a test source of any size), the base's hooks switchable.
#pragma once

#include "operations/canvas/MoveRotateScalePMO.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"

class OperationNet;

class MetaTestFrameOp : public MetaPixelMapOperation {
public:
    MetaTestFrameOp();
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_parameters() const override { return 5; }
    OpTypeId inq_type_id() const override { return type_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test frame"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    PixelMapOperation* create_operation() override;

    static constexpr OpTypeId type_id = 9311;
    // Declared in another order than the corners are numbered.
    MetaParameterPoint bottom_left_meta;
    MetaParameterPoint top_right_meta;
    MetaParameterPoint bottom_right_meta;
    MetaParameterPoint top_left_meta;
    MetaParameterTyped<float> opacity_meta;
};

class TestFrameOp : public MoveRotateScalePMO {
public:
    explicit TestFrameOp(MetaTestFrameOp* meta);

    Parameter* inq_parameter(int index) override;
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
    ParameterPoint* inq_corner_parameter(int i) override;
    bool is_reversed() override { return reversed; }
    bool is_limited_to_input() override { return limited; }
    bool allows_small_size() override { return small_size; }
    void frame_changed() override { ++n_frame_changes; }

    // Sets the four corners quietly, then rebuilds the frame from them.
    void put_corners(const QPointF& c0, const QPointF& c1, const QPointF& c2, const QPointF& c3);
    QPointF corner(int i) { return inq_corner_parameter(i)->inq_value(); }

    ParameterPoint bottom_left;
    ParameterPoint top_right;
    ParameterPoint bottom_right;
    ParameterPoint top_left;
    ParameterTyped<float> opacity;
    bool reversed = false;
    bool limited = true;
    bool small_size = true;
    int n_frame_changes = 0;
};

// A source kind without inputs whose output is an empty map of a size.
class MetaTestSizeSourceOp : public MetaPixelMapOperation {
public:
    int inq_n_parameters() const override { return 0; }
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return type_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Test size source"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    PixelMapOperation* create_operation() override;

    static constexpr OpTypeId type_id = 9312;
};

class TestSizeSourceOp : public PixelMapOperation {
public:
    explicit TestSizeSourceOp(MetaTestSizeSourceOp* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }
    void set_size(int width, int height);
};

void register_frame_test_kinds();

// A frame operation on a width x height input in net.
TestFrameOp* add_frame_op(OperationNet& net, int width, int height);
