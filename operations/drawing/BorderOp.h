// Border: frames the image. It can enlarge the canvas by a margin filled
// with a background colour ("Padded area") and draw up to eight rectangular
// borders with rounded corners, each with its own colour, width, distance
// from the image edge, shift and opacity; later borders are drawn over
// earlier ones. The output is larger than the input when a margin is
// needed, and the shift between them is reported as a transform.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <array>
#include <memory>

class QPainter;

class MetaBorderOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    static constexpr int max_borders = 8;
    static constexpr int n_general = 3;
    static constexpr int n_per_border = 8;
    static constexpr int max_parameters = n_general + max_borders * n_per_border;

    MetaBorderOp();
    ~MetaBorderOp() override;

    int inq_n_parameters() const override { return n_general; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    QString inq_group_description(int group) const override;
    bool is_count_parameter(const MetaParameter* p) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 69; }
    QString inq_name() const override;
    QString inq_description() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    struct BorderMeta {
        MetaParameterColour colour;
        MetaParameterPixels width;
        MetaParameterPixels offset;
        MetaParameterTyped<float> left_right;
        MetaParameterTyped<float> top_bottom;
        MetaParameterTyped<float> corner_radius;
        MetaParameterTyped<float> corner_aspect;
        MetaParameterTyped<float> opacity;
    };

    MetaParameterTyped<int> count_meta;
    MetaParameterColour background_meta;
    MetaParameterPixels padded_meta;
    std::array<BorderMeta, max_borders> borders;
};

class BorderOp : public PixelMapOperation {
    Q_OBJECT

public:
    struct Border {
        Border(const MetaBorderOp::BorderMeta& meta, BorderOp* op);
        ParameterTyped<ZF_Pixel> colour;
        ParameterPixels width;
        ParameterPixels offset;
        ParameterTyped<float> left_right;
        ParameterTyped<float> top_bottom;
        ParameterTyped<float> corner_radius;
        ParameterTyped<float> corner_aspect;
        ParameterTyped<float> opacity;
        Parameter* inq_parameter(int j);
    };

    explicit BorderOp(MetaBorderOp* meta);
    ~BorderOp() override;

    Parameter* inq_parameter(int index) override;
    int inq_n_parameters() const override;
    int inq_max_n_parameters() override { return MetaBorderOp::max_parameters; }
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    QTransform inq_transform(int input, int output) const override;
    bool has_identity_transform() const override { return false; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void handle_parameter_change(Parameter* parameter) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The signed shift c <= 0 of the output canvas against the input; the
    // margin is M = -c.
    int inq_canvas_shift() const;
    int inq_margin() const { return -inq_canvas_shift(); }
    // Number of borders in use, within 0 .. 8.
    int inq_n_borders() const;

    ParameterTyped<int>* count_parameter() { return &count; }
    ParameterTyped<ZF_Pixel>* background_parameter() { return &background; }
    ParameterPixels* padded_parameter() { return &padded; }
    Border& inq_border(int k) { return *borders[static_cast<size_t>(k)]; }

private:
    // Strokes every border in use at the level; o is the area map's corner
    // at that level.
    void draw_borders(QPainter& painter, int level, int c, const ZIntPoint& o);
    // Whether any border in use is wide enough to be drawn at the level.
    bool has_visible_border(int level) const;

    ParameterTyped<int> count;
    ParameterTyped<ZF_Pixel> background;
    ParameterPixels padded;
    std::array<std::unique_ptr<Border>, MetaBorderOp::max_borders> borders;
};
