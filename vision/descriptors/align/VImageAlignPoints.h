#pragma once
// VImageAlignPoints: what the rigid and non-rigid alignments share: the
// robust-search settings, the kind of transform to fit, the point pairs the
// current transform was fitted to, the robust fit itself, and the
// configuration keys and optimisable parameters both offer.
//
// Robust fit: samples of matched pairs are fitted and scored by how many
// pairs the fitted transform brings strictly within ransac_inlier_distance
// of their targets; the best sample's inliers are fitted again. A
// pre-transform, when given, is applied to the sources for the search (and
// the inlier test that follows it) only, and the transform is then refitted
// to the inliers with their untransformed sources, so that it maps the
// sources directly. Moving-least-squares kinds are scored through their own warp of
// the points (their generic point mapping is the identity).

#include "vision/framework/families/VImageAlignBase.h"

#include <cstdint>
#include <vector>

namespace TavikVisionLib {

class VImageAlignPoints : public VImageAlignBase {
public:
    // The fraction of pairs that are inliers of the best sample; 0 when the
    // search is refused (reported by the transform). The stored pairs become
    // the inliers: those the new transform brings strictly within
    // ransac_inlier_distance.
    double compute_ransac(VPoint2DVec source_points, VPoint2DVec target_points,
                          VTransform2DBase* pre_transform = nullptr) override;
    VPoint2DVec inq_source_points() const override { return stored_source; }
    VPoint2DVec inq_target_points() const override { return stored_target; }

    uint32_t no_ransac_iterations = 300;
    double ransac_inlier_distance = 1.0;
    int transform_type = 0;  // a VTransform2DType

protected:
    explicit VImageAlignPoints(int type) : transform_type(type) {}

    // Pairs per sample of the robust search; 0 takes the transform's own
    // minimum.
    virtual int inq_ransac_sample_size() const = 0;
    // The points as the transform maps them (moving least squares through
    // its warp of the points).
    static std::vector<VPoint2D> map_points(VTransform2DBase& t, const std::vector<VPoint2D>& points);
    // A new transform of transform_type fitted to the pairs, installed with
    // the pairs stored; nothing changes when the type has no class.
    void fit(const VPoint2DVec& source, const VPoint2DVec& target);

    // no_ransac_iterations, ransac_inlier_distance and the transform's name.
    void write_common_config(VXmlNode& node) const;
    // The same keys; a missing number stays, a missing or unknown name
    // gives Euclidean.
    void read_common_config(const VXmlNode& node);
    // "no_ransac_iterations", "ransac_inlier_distance" and "transform_type"
    // with the given type names.
    void define_common_opt_parameters(const std::vector<VString>& type_names);
    // Copies the first three parameters; false while they are not defined.
    bool set_common_opt_parameters();

    VPoint2DVec stored_source, stored_target;

private:
    // The robust search for moving-least-squares kinds, as the transforms'
    // own search does it but scored through the warp of the points.
    double search_warp(VTransform2DBase& t, const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                       int sample_size) const;
};

}  // namespace TavikVisionLib
