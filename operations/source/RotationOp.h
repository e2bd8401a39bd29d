// Rotation: turns the image by a whole number of degrees about its centre and
// enlarges it just enough that the turned picture still fills the frame, so
// the output keeps the input's size and has no empty corners. Selection
// layers are not turned: the output carries the input's own.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include "foundation/math/ZIntRect.h"

#include <memory>

class MetaRotationOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaRotationOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 34; }
    QString inq_name() const override;
    QString inq_description() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> angle_meta;
};

// Output pixel p shows the input at centre + R(-t) (p - centre) / zoom.
class RotationInternal : public PMOInternal {
public:
    explicit RotationInternal(int n_colour_channels) : n_colour_channels(n_colour_channels) {}

    // Angle in degrees and the level's size; W and H are at least 1.
    void set_geometry(int angle, int width, int height);

    int n_colour_channels;
    int angle = 0;
    double sine = 0.0;
    double cosine = 1.0;
    int width = 1;
    int height = 1;
};

template <class T>
class RotationInternalTyped : public RotationInternal {
public:
    using RotationInternal::RotationInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class RotationOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit RotationOp(MetaRotationOp* meta);
    ~RotationOp() override;

    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    // The enlargement that keeps a W x H frame filled at the angle (degrees);
    // 1 for angle 0 and always finite.
    static double calc_zoom(int width, int height, double angle);
    // The bounding box of a rectangle turned about the frame's centre (and
    // enlarged), forward, or back with inverse; clamped to the frame.
    static ZIntRect rotate_rect(int width, int height, int angle, const ZIntRect& r, bool inverse);
    ZIntRect map_rect(const ZIntRect& r, bool inverse);

    ParameterTyped<int>* angle_parameter() { return &angle; }

private:
    ParameterTyped<int> angle;
    std::unique_ptr<RotationInternal> kernel;
    ZIntRect last_area;
};
