#pragma once
// VTransform2DBase: the common interface of the planar transforms. A
// transform maps single points, point lists, 2 x N coordinate arrays,
// meshes and whole images; it can be fitted to matching point sets, stored
// as XML parameters, and created by its type code or name. The base bodies
// work through the one-point mapping: images are warped piecewise-affinely
// through a triangle mesh over a grid, which the parametric kinds replace by
// direct resampling.
//
// Point flags: one point always comes out present; in a point list a
// missing point comes out as a missing (0, 0) in its place; array columns
// are all present points.
//
// Refused inputs are reported through the library log and answered with a
// neutral value (an empty array or image, false); nothing throws.

#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VArray;
class VBezierCurve2D;
class VImage;
class VMesh;
class VQuad;
class VRect;
class VXmlDoc;
class VXmlNode;

enum VTransform2DType {
    VTransform2DEuclidean = 0,
    VTransform2DSimilarity = 1,
    VTransform2DAffine = 2,
    VTransform2DProjective = 3,
    VTransform2DMLSEuclidean = 4,
    VTransform2DMLSAffine = 5,
    VTransform2DMLSSimilarity = 6,
};

class VTransform2DBase {
public:
    VTransform2DBase() = default;
    VTransform2DBase(const VTransform2DBase&) = default;
    VTransform2DBase& operator=(const VTransform2DBase&) = default;
    virtual ~VTransform2DBase();

    virtual void set_identity() = 0;
    virtual bool is_identity() const;
    virtual int inq_type() const = 0;
    virtual VPoint2D apply(const VPoint2D& p) const = 0;
    // A 2 x N array, every column a present point.
    virtual VArray apply(const VArray& points) const;
    virtual std::vector<VPoint2D> apply(const std::vector<VPoint2D>& points) const;
    virtual VPoint2DVec apply(const VPoint2DVec& points) const;
    // The mesh warp over an nx x ny grid with the extra points appended.
    virtual VArray apply_to_image_with_grid(const VArray& image, const VRect& box, int nx, int ny,
                                            const std::vector<VPoint2D>& extra_points) const;
    // Into the box (the output plane's rectangle; its top-left corner is the
    // output's origin).
    virtual VImage apply_to_image(const VImage& image, const VRect& box) const;
    virtual VImage apply_to_image_with_mesh(const VImage& image, const VMesh& mesh,
                                            const std::vector<VPoint2D>& points_after, const VRect& box) const;
    virtual VImage apply_to_image_between_meshes(const VImage& image, const VMesh& before, const VMesh& after,
                                                 const VRect& box) const;
    virtual VImage apply_to_image_through_mesh(const VImage& image, const VMesh& mesh, const VRect& box) const;
    // The mesh warp over the image rectangle's corners and the given points,
    // each moved to its image under the transform, built from the valid
    // points only: a point that is missing, or whose image is missing or not
    // finite, is left out of the mesh instead of pulling its triangles
    // elsewhere. A corner without a valid image keeps its place in the mesh
    // and its triangles are not drawn.
    virtual VImage apply_to_image_with_valid_points(const VImage& image, const std::vector<VPoint2D>& points,
                                                    const VRect& box) const;
    virtual VArray apply_to_image(const VArray& image, const VRect& box) const;
    // Into the bounding box of the transformed image rectangle.
    virtual VArray apply_to_image_auto_box(const VArray& image) const;
    // Mode 1: the bounding box of the transformed image; 2: refused; any
    // other: the input image's own rectangle.
    virtual VArray apply_to_image_clipped(const VArray& image, int mode) const;
    // The arguments are those of the components' parameter writer; the
    // transforms write their parameters only.
    virtual VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const = 0;
    virtual bool read_params_from_xml(const VXmlNode& node) = 0;
    // Corner k of the first onto corner k of the second (top-left,
    // bottom-left, bottom-right, top-right).
    virtual bool compute(const VRect& from, const VRect& to);
    virtual bool compute(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    // Two matching 2 x N arrays, column i of the first onto column i of the
    // second. The base fits nothing.
    virtual bool compute(const VArray& from, const VArray& to);
    virtual int inq_min_no_points() const;

    // ---- Robust fit (random sample consensus) -----------------------------
    // Fits this kind to samples of sample_size pairs (0: the kind's
    // minimum) drawn from the library's generator, counts the pairs within
    // tolerance, refits to the inliers of the best sample and returns their
    // fraction. Distance form: a pair is an inlier when its squared
    // residual is strictly below distance^2; every iteration runs.
    // Tolerance form (a 2 x N array): both coordinates within their bounds
    // (inclusive); the loop stops once every pair is an inlier.
    double compute_robust(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                          const VArray& tolerance, int iterations, int sample_size);
    double compute_robust(const VArray& from, const VArray& to, const VArray& tolerance, int iterations,
                          int sample_size);
    double compute_robust(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to, double distance,
                          int iterations, int sample_size);
    double compute_robust(const VArray& from, const VArray& to, double distance, int iterations, int sample_size);

    // ---- Type codes and creation ------------------------------------------
    static VString inq_type_name(int code);
    // Lower-cased first; a name that matches none gives 0 (Euclidean).
    static int inq_type_from_name(const VString& name);
    // The identity of that kind, owned by the caller; null for a code
    // without a class in this build.
    static VTransform2DBase* new_instance(int code);
    static VTransform2DBase* new_instance_from_name(const VString& name);
    // count objects as new_instance makes them (all null for an unknown
    // code); the caller owns the vector's objects.
    static std::vector<VTransform2DBase*> new_instances(int code, int count);

    // ---- Conveniences through the virtual operations ----------------------
    VPoint2D apply_to_point(const VPoint2D& p) const { return apply(p); }
    // Every point through the one-point mapping (present or not).
    std::vector<VPoint2D> apply_to_points(const std::vector<VPoint2D>& points) const;
    void apply_to_points_in_place(std::vector<VPoint2D>& points) const;
    // A copy with every control point replaced by its image.
    VBezierCurve2D apply(const VBezierCurve2D& curve) const;
    // Every corner through the one-point mapping.
    VQuad apply(const VQuad& quad) const;
    // 2 x 2 arrays whose columns are p1, p2 and q1, q2.
    bool compute(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& q1, const VPoint2D& q2);

    VPoint2D operator*(const VPoint2D& p) const { return apply(p); }
    std::vector<VPoint2D> operator*(const std::vector<VPoint2D>& points) const { return apply(points); }
    VPoint2DVec operator*(const VPoint2DVec& points) const { return apply(points); }
    // Every column (x in row 0, y in row 1) replaced by its image; other
    // rows are kept.
    VArray operator*(const VArray& points) const;
    // A copy whose vertices are replaced by their images.
    VMesh operator*(const VMesh& mesh) const;

private:
    // The common loop; a null tolerance selects the distance form.
    double compute_robust(const VArray& from, const VArray& to, const VArray* tolerance, double distance,
                          int iterations, int sample_size);
};

}  // namespace TavikVisionLib
