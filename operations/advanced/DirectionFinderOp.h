// Direction Finder: turns a colour picture into maps of its local texture
// direction (DirectionFinderInternal.h): output 0 the cosine of twice the
// gradient's angle, output 1 its sine, both around the middle value, so
// changes across columns read bright and changes across rows dark in
// output 0. "Scale" sets how strong a gradient must be to count in full
// (0: the full range of the brightness sum, 1: a twentieth of it).
//
// The two outputs are computed one at a time by the same kernel; a pixel
// reads its right-hand and next-row neighbours.
#pragma once

#include "operations/advanced/DirectionFinderInternal.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaDirectionFinderOp;

class DirectionFinderOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DirectionFinderOp(MetaDirectionFinderOp* meta);
    ~DirectionFinderOp() override;

    int inq_n_inputs() const override { return 1; }
    int inq_n_outputs() const override { return 1; }
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    DirectionFinderInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<float>* scale_parameter() { return scale.get(); }

private:
    std::unique_ptr<ParameterTyped<float>> scale;
    std::unique_ptr<DirectionFinderInternal> kernel;
    int current_output = 0;
};
