#pragma once
// VShapeBase: the family of statistical shape models, which learn the joint
// layout of a fixed number of points from example shapes and fit it to per
// point evidence (one confidence map per point) or fill in missing points.
//
// A training matrix holds one shape per column: 2P rows for P points, x of
// point j in row 2j and y in row 2j + 1. Shapes outside training are point
// vectors whose unset points are missing.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VConfidenceMapBase;

class VShapeBase : public VPipelineComponentBase {
public:
    VString inq_component_name() const override;

    // Members set the point count to half the matrix's rows.
    virtual bool train(const VArray& data) = 0;
    virtual VPoint2DVec predict_missing_points(const VPoint2DVec& shape) = 0;
    // The base ignores the number.
    virtual VPoint2DVec fit(int option, const std::vector<VConfidenceMapBase*>& maps);
    // One fit from a given start; the base ignores the start.
    virtual VPoint2DVec fit(const VPoint2DVec& initial, const std::vector<VConfidenceMapBase*>& maps);
    // One map per point, in point order.
    virtual VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) = 0;
    virtual void copy_config(const VShapeBase& other);

    // Training from 2 x P arrays or from P-point vectors (every point's
    // coordinates, set or not), through the training matrix.
    bool train(const std::vector<VArray>& shapes);
    bool train(const std::vector<VPoint2DVec>& shapes);
    // The fitted shape; costs (when given) receive, per point, the
    // confidence of its map at the fitted position.
    VPoint2DVec fit(int option, const std::vector<VConfidenceMapBase*>& maps, std::vector<double>* costs);
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps, std::vector<double>* costs);

    int inq_no_points() const { return no_points; }

    // The 2P x N training matrix of 2 x P arrays; false after the report
    // when the arrays differ in form.
    static bool shapes_to_matrix(const std::vector<VArray>& shapes, VArray& data);

    static std::unique_ptr<VShapeBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VShapeBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    int no_points = 0;

private:
    static void fill_costs(const VPoint2DVec& shape, const std::vector<VConfidenceMapBase*>& maps,
                           std::vector<double>* costs);
};

}  // namespace TavikVisionLib
