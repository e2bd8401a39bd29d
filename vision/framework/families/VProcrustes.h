#pragma once
// VProcrustes: learns a template shape from example point shapes by
// generalised Procrustes analysis and aligns any shape onto it by a
// similarity (rotation, uniform scale, translation), so that shapes can be
// modelled and compared without their position, size and orientation.
//
// Shapes of P points come as point vectors (unset points are missing), as
// 2 x P arrays (x in row 0, y in row 1), or as the columns of a 2P x N data
// matrix with the coordinates interleaved (x0, y0, x1, y1, ...). Shapes
// whose point count differs from the template's are refused (reported).

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VProcrustes : public VPipelineComponentBase {
public:
    VProcrustes() = default;
    // Train on construction; the arrays are replaced by their aligned forms.
    explicit VProcrustes(std::vector<VArray>& shapes);
    explicit VProcrustes(const VArray& data);
    explicit VProcrustes(std::vector<VPoint2DVec> shapes);

    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // 2 x P arrays (each replaced by its alignment), or a 2P x N matrix.
    bool train(std::vector<VArray>& shapes);
    bool train(const VArray& data);
    // Point vectors that may miss points.
    bool train(std::vector<VPoint2DVec> shapes);

    VPoint2DVec align(const VPoint2DVec& shape) const;
    std::vector<VPoint2DVec> align(const std::vector<VPoint2DVec>& shapes) const;
    // A 2 x P shape or a 2P x N matrix, aligned in the same form.
    VArray align(const VArray& shapes) const;
    std::vector<VArray> align(const std::vector<VArray>& shapes) const;

    VPoint2DVec inq_template() const { return shape_template; }
    VArray inq_template_array() const;
    int inq_no_iteration() const { return no_iteration; }
    void set_no_iteration(int n) { no_iteration = n; }

    // Centred on the origin, with unit sum of squared distances to it.
    static VPoint2DVec normalise_shape(const VPoint2DVec& shape);
    static VArray normalise_shape(const VArray& shape);

    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

private:
    VArray align_one(const VArray& shape, const VArray& template_array) const;
    bool has_template_size(int points, const char* method) const;

    int no_iteration = 10;
    VPoint2DVec shape_template;
};

}  // namespace TavikVisionLib
