#pragma once
// VImageAlignBase: the family of the components that align one image to
// another by a 2-D transform fitted to matched point pairs (rigid and
// non-rigid alignment). The base owns the fitted transform, applies it to
// images, stores it as the trained parameters, and scores how well a source
// image matches a target under it: normalised cross-correlation or mean
// squared difference over the positions the source maps into the target.
//
// Scores of unusable inputs are 1e30, of too small an overlap (fewer sample
// pairs than a third of the target's elements) 1e300.

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/families/VFamilyMembers.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRect;

class VImageAlignBase : public VPipelineComponentBase {
public:
    VImageAlignBase() = default;
    VImageAlignBase(const VImageAlignBase&) = delete;
    VImageAlignBase& operator=(const VImageAlignBase&) = delete;

    // Every member states its own hyper-parameters.
    int inq_no_opt_parameters() const override = 0;
    bool SetOptParameters() override = 0;
    bool define_opt_parameters() override = 0;
    VString inq_component_name() const override;
    // The transform's own parameter element, or "Transform:empty".
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // What the transform's reader gives; false (reported) without one.
    bool read_params_from_xml(const VXmlNode& node) override;

    // Fits the transform to matched point lists.
    virtual void compute(VPoint2DVec source_points, VPoint2DVec target_points) = 0;
    // Robust fit; gives its fit measure.
    virtual double compute_ransac(VPoint2DVec source_points, VPoint2DVec target_points,
                                  VTransform2DBase* pre_transform = nullptr) = 0;
    virtual VPoint2DVec inq_source_points() const = 0;
    virtual VPoint2DVec inq_target_points() const = 0;
    // The transform's clipped warp with that mode; without a transform a
    // copy of the image (reported).
    virtual VArray apply(const VArray& image, int mode);

    // Warped into the rectangle; without a transform a copy (reported).
    VArray apply(const VArray& image, const VRect& box) const;
    // Warped into the image's own rectangle.
    VArray apply(const VArray& image) const;

    // Under the transform; the weight map (when given) has the target's
    // rows and columns.
    double compute_cross_corr(const VArray& source, const VArray& target) const;
    double compute_cross_corr(const VArray& source, const VArray& target, const VArray& weights) const;
    double compute_mean_sq_diff(const VArray& source, const VArray& target) const;
    double compute_mean_sq_diff(const VArray& source, const VArray& target, const VArray& weights) const;
    // Of a source already aligned to the target: over the element positions
    // where both hold a value greater than 0.
    double compute_mean_sq_diff_aligned(const VArray& aligned_source, const VArray& target) const;
    double compute_mean_sq_diff_aligned(const VArray& aligned_source, const VArray& target,
                                        const VArray& weights) const;

    // The transform back to the identity (nothing without one).
    void reset_transform();
    const VTransform2DBase* inq_transform() const { return transform.get(); }

    static std::unique_ptr<VImageAlignBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();
    static VFamilyMembers<VImageAlignBase>& members();
    static std::unique_ptr<VPipelineComponentBase> create_component(const VString& type);

protected:
    std::unique_ptr<VTransform2DBase> transform;  // null until fitted

private:
    // The linear positions (row * columns + column) in the target at which
    // the source's pixels land under the transform, one per source pixel
    // that lands inside both the warped source and the target.
    std::vector<int> inq_sample_positions(const VArray& source, const VArray& warped, const VArray& target) const;
    double compare(const VArray& source, const VArray& target, const VArray* weights, bool correlation) const;
};

}  // namespace TavikVisionLib
