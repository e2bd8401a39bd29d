// VTransform2DBase: type names and creation, and the base bodies every
// transform inherits: list and array mapping, the mesh warps of images, the
// automatic boxes and the fitting front-ends.
#include "vision/geometry/transform/VTransform2DBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandPerm.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/quad/VQuad.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DMLSAff.h"
#include "vision/geometry/transform/VTransform2DMLSEuc.h"
#include "vision/geometry/transform/VTransform2DMLSSim.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/geometry/warp/VWarpImage.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The grid of the generic image warp.
constexpr int generic_grid = 20;

// The index is the type code. In the MLS group affine (5) precedes similarity (6), the reverse of
// the plain group, so reordering this list would mislabel transforms.
const char* const type_names[] = {"Euclidean",     "Similarity", "Affine",         "Projective",
                                  "MLS_Euclidean", "MLS_Affine", "MLS_Similarity"};

// Bounding box (angle 0) of the image rectangle's corners after the mapping.
VRect mapped_bounding_box(const std::vector<VPoint2D>& mapped)
{
    // The list must not be empty, as the first point seeds all four limits. Points (2, 5), (-1, 3)
    // and (0, 4) give a top left of (-1, 3), width 3 and height 2.
    double x0 = mapped[0].x, x1 = mapped[0].x, y0 = mapped[0].y, y1 = mapped[0].y;
    for (const VPoint2D& p : mapped) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    VRect box;
    box.set_from_top_left(VPoint2D(x0, y0), x1 - x0, y1 - y0, 0.0);
    return box;
}

std::vector<VPoint2D> image_corners(const VArray& image)
{
    // The corners run down the left side and then down the right, not around the outline. That
    // suits the callers, which take just the extremes; it would not serve as a polygon.
    const VRect r(image);
    return {r.inq_top_left(), r.inq_bottom_left(), r.inq_top_right(), r.inq_bottom_right()};
}

}  // namespace

VTransform2DBase::~VTransform2DBase() = default;

// The base holds no parameters to inspect, so it answers false; a class that can tell overrides
// this.
bool VTransform2DBase::is_identity() const { return false; }

// Zero stands for "no minimum known"; compute_robust then insists on an explicit sample size.
int VTransform2DBase::inq_min_no_points() const { return 0; }

// Columns are points, row 0 holding x and row 1 holding y. Each goes through the virtual
// single-point apply, so a derived class gets this form by defining that one.
VArray VTransform2DBase::apply(const VArray& points) const
{
    if (points.inq_no_rows() != 2 || points.inq_no_dims() > 2) {
        VError("VTransform2DBase::apply -- data must be 2xN");
        return VArray();
    }
    const int n = points.inq_no_cols();
    VArray result(2, n);
    for (int i = 0; i < n; ++i) {
        const VPoint2D q = apply(VPoint2D(points.inq(0, i), points.inq(1, i)));
        result.set(0, i, q.x);
        result.set(1, i, q.y);
    }
    return result;
}

std::vector<VPoint2D> VTransform2DBase::apply(const std::vector<VPoint2D>& points) const
{
    std::vector<VPoint2D> result;
    result.reserve(points.size());
    // An unset point is replaced by a default-constructed one instead of being dropped, so
    // result[i] still belongs to points[i]. Callers that pair the two lists by index rely on this.
    for (const VPoint2D& p : points)
        result.push_back(p.set_flag ? apply(p) : VPoint2D());
    return result;
}

VPoint2DVec VTransform2DBase::apply(const VPoint2DVec& points) const
{
    // The cast selects the std::vector overload; without it the call would pick this same method
    // again and recurse without end.
    return VPoint2DVec(apply(static_cast<const std::vector<VPoint2D>&>(points)));
}

VArray VTransform2DBase::apply_to_image_with_grid(const VArray& image, const VRect& box, int nx, int ny,
                                                  const std::vector<VPoint2D>& extra_points) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VArray();
    }
    std::vector<VPoint2D> grid = VPoint2D::grid_vector(VRect(image), nx, ny);
    // The extra points join the grid before it is mapped, so the source and target lists keep
    // equal length and order. They let a caller refine the warp where the regular grid is too
    // coarse.
    grid.insert(grid.end(), extra_points.begin(), extra_points.end());
    return VWarpImage::non_linear_warp(image, grid, apply(grid), box);
}

VImage VTransform2DBase::apply_to_image(const VImage& image, const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VImage();
    }
    // The generic warp evaluates the transform only at the grid points and leaves the area between
    // them to the mesh warp. Classes with a direct method, such as VTransform2DAff, override this.
    const std::vector<VPoint2D> grid = VPoint2D::grid_vector(VRect(image), generic_grid, generic_grid);
    return VWarpImage::non_linear_warp(image, grid, apply(grid), box);
}

VImage VTransform2DBase::apply_to_image_with_mesh(const VImage& image, const VMesh& mesh,
                                                  const std::vector<VPoint2D>& points_after, const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VImage();
    }
    // Vertices and targets are paired by index, so the counts must agree. The targets come
    // entirely from the caller: this method does not evaluate the transform.
    if (points_after.size() != mesh.inq_points().size()) {
        VError("VTransform2DBase::apply to image -- number of points in mesh and in vector points_after doesn't "
               "match\n");
        return VImage();
    }
    return VWarpImage::non_linear_warp(image, mesh, VPoint2DVec(points_after), box);
}

VImage VTransform2DBase::apply_to_image_between_meshes(const VImage& image, const VMesh& before,
                                                       const VMesh& after, const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VImage();
    }
    // The points are requested from a local copy, as the argument is const. Both meshes supply
    // positions here, and the transform itself plays no part.
    VMesh target(after);
    return VWarpImage::non_linear_warp(image, before, VPoint2DVec(target.inq_points(true)), box);
}

VImage VTransform2DBase::apply_to_image_through_mesh(const VImage& image, const VMesh& mesh,
                                                     const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VImage();
    }
    // The refreshed vertex list is the one the warp reads.
    VMesh refreshed(mesh);
    // The update must come before the points are read, so that the mesh handed to the warp and the
    // mapped targets describe the same vertices.
    refreshed.update();
    return VWarpImage::non_linear_warp(image, refreshed, apply(VPoint2DVec(refreshed.inq_points())), box);
}

VImage VTransform2DBase::apply_to_image_with_valid_points(const VImage& image, const std::vector<VPoint2D>& points,
                                                          const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VImage();
    }
    // The finite test matters as well as the flag: a mapping may return a set point whose
    // coordinates are infinite or NaN.
    const auto valid = [](const VPoint2D& p) { return p.set_flag && std::isfinite(p.x) && std::isfinite(p.y); };
    const VRect r(image);
    // The four corners come first and in order around the frame, so the mesh covers the whole
    // image even when no given point is usable.
    std::vector<VPoint2D> before = {r.inq_top_left(), r.inq_top_right(), r.inq_bottom_right(), r.inq_bottom_left()};
    std::vector<VPoint2D> after;
    after.reserve(points.size() + 4);
    // The frame stays whole; an invalid corner image is one the warp cannot
    // draw, so the triangles that use it are dropped there.
    for (const VPoint2D& corner : before) {
        // This loop grows only the target list; before is extended in the next loop, since adding
        // to it during its own iteration would invalidate the iterators. The NaN pair holds the
        // corner's place so that the indices stay matched.
        const VPoint2D mapped = apply(corner);
        after.push_back(valid(mapped) ? mapped : VPoint2D(std::nan(""), std::nan("")));
    }
    for (const VPoint2D& p : points) {
        if (!valid(p))
            continue;
        // A point is added to both lists or to neither. With three points, one of them unset and
        // the others mapping to finite positions, each list ends with 4 + 2 = 6 entries.
        const VPoint2D mapped = apply(p);
        if (!valid(mapped))
            continue;
        before.push_back(p);
        after.push_back(mapped);
    }
    return VWarpImage::non_linear_warp(image, before, after, box);
}

VArray VTransform2DBase::apply_to_image(const VArray& image, const VRect& box) const
{
    if (image.inq_is_empty()) {
        VError("VTransform2DBase::apply to image -- image is empty\n");
        return VArray();
    }
    const std::vector<VPoint2D> grid = VPoint2D::grid_vector(VRect(image), generic_grid, generic_grid);
    return VWarpImage::non_linear_warp(image, grid, apply(grid), box);
}

// The output box is the upright box around the four mapped corners. Points between the corners are
// not consulted, so a transform that bends the edges can carry some of the image beyond it.
VArray VTransform2DBase::apply_to_image_auto_box(const VArray& image) const
{
    std::vector<VPoint2D> mapped;
    for (const VPoint2D& corner : image_corners(image))
        mapped.push_back(apply(corner));
    return apply_to_image(image, mapped_bounding_box(mapped));
}

VArray VTransform2DBase::apply_to_image_clipped(const VArray& image, int mode) const
{
    // Mode 1 fits the box to the mapped corners; any mode other than 1 and 2 keeps the image's own
    // rectangle, so whatever the transform moves outside that is cut off.
    VRect box(image);
    if (mode == 1) {
        box = mapped_bounding_box(apply(image_corners(image)));
    } else if (mode == 2) {
        // Mode 2 is refused by design: the transforms offer no internal clip,
        // and the refusal keeps the family's long-standing text word for word.
        VError("VTrannsform2DAff::apply to image - internal clipping not yet implemented");
        return VArray();
    }
    return apply_to_image(image, box);
}

bool VTransform2DBase::compute(const VRect& from, const VRect& to)
{
    // The corners are paired by position, so a turned rectangle brings its angle into the fit
    // through its corner coordinates.
    return compute(from.inq_corners(), to.inq_corners());
}

bool VTransform2DBase::compute(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    if (from.size() != to.size()) {
        VError("VTransform2DBase::compute -- the two points vectors must be the same size\n");
        return false;
    }
    // The list and rectangle forms end in the virtual array form, so a derived class that
    // overrides that one gets them too. On unequal lengths the parameters stay as they were.
    return compute(VArray(from), VArray(to));
}

// The base has nothing to fit; false tells the caller that no parameters were set.
bool VTransform2DBase::compute(const VArray&, const VArray&) { return false; }

bool VTransform2DBase::compute(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& q1, const VPoint2D& q2)
{
    // Row-major 2 x 2 layout with the x values first: p1 = (1, 2) and p2 = (3, 4) become {1, 3, 2,
    // 4}. Two pairs fall short of the three that VTransform2DAff asks for.
    const double from[] = {p1.x, p2.x, p1.y, p2.y};
    const double to[] = {q1.x, q2.x, q1.y, q2.y};
    return compute(VArray(2, 2, from), VArray(2, 2, to));
}

// Unlike the list form of apply, this ignores set_flag and maps the stored coordinates of each
// point.
std::vector<VPoint2D> VTransform2DBase::apply_to_points(const std::vector<VPoint2D>& points) const
{
    std::vector<VPoint2D> result;
    result.reserve(points.size());
    for (const VPoint2D& p : points)
        result.push_back(apply(p));
    return result;
}

void VTransform2DBase::apply_to_points_in_place(std::vector<VPoint2D>& points) const
{
    for (VPoint2D& p : points)
        p = apply(p);
}

VArray VTransform2DBase::operator*(const VArray& points) const
{
    // Starting from a copy keeps rows beyond the second, so a 3 x N array retains its third row.
    // Input with fewer than two rows comes back unchanged and without an error, where apply
    // reports and returns an empty array.
    VArray result(points);
    if (points.inq_no_rows() < 2)
        return result;
    for (int i = 0; i < points.inq_no_cols(); ++i) {
        const VPoint2D q = apply(VPoint2D(points.inq(0, i), points.inq(1, i)));
        result.set(0, i, q.x);
        result.set(1, i, q.y);
    }
    return result;
}

VMesh VTransform2DBase::operator*(const VMesh& mesh) const
{
    VMesh result(mesh);
    // Only the points are replaced, in their old order, so whatever else the copied mesh refers to
    // by vertex index still fits.
    result.set_points(apply(VPoint2DVec(mesh.inq_points())));
    return result;
}

// ---- Type codes and creation ----------------------------------------------

VString VTransform2DBase::inq_type_name(int code)
{
    // The limits guard the table access below and must move with the length of type_names.
    if (code < 0 || code > 6)
        return VString("Unknown");
    return VString(type_names[code]);
}

int VTransform2DBase::inq_type_from_name(const VString& name)
{
    // Lowering the case lets the names from inq_type_name convert back to their codes:
    // "MLS_Affine" gives 5. An unknown name gives 0, the same as "euclidean", so the result alone
    // cannot reveal a misspelling.
    const VString lower = name.inq_lower_case();
    static const struct {
        const char* name;
        int code;
    } names[] = {{"euclidean", 0},     {"similarity", 1},     {"affine", 2},    {"projective", 3},
                 {"mls_euclidean", 4}, {"mls_similarity", 6}, {"mls_affine", 5}};
    for (const auto& entry : names)
        if (lower == VString(entry.name))
            return entry.code;
    return 0;
}

// The caller owns the returned object and must delete it; an unknown code gives a null pointer.
VTransform2DBase* VTransform2DBase::new_instance(int code)
{
    switch (code) {
    case VTransform2DEuclidean: return new VTransform2DEuc();
    case VTransform2DSimilarity: return new VTransform2DSim();
    case VTransform2DAffine: return new VTransform2DAff();
    case VTransform2DProjective: return new VTransform2DProj();
    case VTransform2DMLSEuclidean: return new VTransform2DMLSEuc();
    case VTransform2DMLSAffine: return new VTransform2DMLSAff();
    case VTransform2DMLSSimilarity: return new VTransform2DMLSSim();
    default: return nullptr;
    }
}

VTransform2DBase* VTransform2DBase::new_instance_from_name(const VString& name)
{
    return new_instance(inq_type_from_name(name));
}

std::vector<VTransform2DBase*> VTransform2DBase::new_instances(int code, int count)
{
    // Each entry is a separate object owned by the caller. An unknown code yields count null
    // pointers, and a count of 0 or less an empty list.
    std::vector<VTransform2DBase*> result;
    for (int i = 0; i < count; ++i)
        result.push_back(new_instance(code));
    return result;
}

// ---- Robust fit ------------------------------------------------------------

double VTransform2DBase::compute_robust(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                        const VArray& tolerance, int iterations, int sample_size)
{
    // A non-null tolerance pointer selects the per-coordinate test, and the distance of 0.0 is
    // then not read. The distance overloads pass nullptr to select the other test.
    return compute_robust(VArray(from), VArray(to), &tolerance, 0.0, iterations, sample_size);
}

double VTransform2DBase::compute_robust(const VArray& from, const VArray& to, const VArray& tolerance,
                                        int iterations, int sample_size)
{
    return compute_robust(from, to, &tolerance, 0.0, iterations, sample_size);
}

double VTransform2DBase::compute_robust(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                        double distance, int iterations, int sample_size)
{
    return compute_robust(VArray(from), VArray(to), nullptr, distance, iterations, sample_size);
}

double VTransform2DBase::compute_robust(const VArray& from, const VArray& to, double distance, int iterations,
                                        int sample_size)
{
    return compute_robust(from, to, nullptr, distance, iterations, sample_size);
}

// A RANSAC fit: each round fits a small random sample, counts the points that agree with it and
// remembers the best set, and a final fit uses that whole set. The object itself is the workspace,
// so its parameters change in every round. The result is the share of agreeing points; refused
// input gives 0.0 and leaves the parameters alone.
double VTransform2DBase::compute_robust(const VArray& from, const VArray& to, const VArray* tolerance,
                                        double distance, int iterations, int sample_size)
{
    if (from.inq_no_dims() > 2 || from.inq_no_rows() != 2 || !from.inq_same_size(to)) {
        VError("VTransform2DBase:: compute robust -- needs two 2 x I arrays of same size");
        return 0.0;
    }
    // A sample size of 0 asks for the transform's own minimum, for example 3 for the affine one.
    // Small samples are more likely to be free of outliers.
    const int k = sample_size != 0 ? sample_size : inq_min_no_points();
    if (k == 0) {
        VError("VTransform2DBase:: this type of transformation cannot be used with RANSAC without specifying min "
               "number of points \n");
        return 0.0;
    }
    const int n = from.inq_no_cols();
    const double squared_distance = distance * distance;
    int best = 0;
    VArray best_mask = VArray::zeros_array(1, n, 1);
    for (int it = 0; it < iterations; ++it) {
        // Taking the first k entries of a permutation keeps a point from being drawn twice: with
        // the order 3, 0, 4, 1, 2 and k = 3 the sample is 3, 0, 4. This needs k to be no larger
        // than n.
        const VRandPerm order(static_cast<unsigned int>(n));
        std::vector<VPoint2D> sample_from, sample_to;
        sample_from.reserve(size_t(k));
        sample_to.reserve(size_t(k));
        for (int j = 0; j < k; ++j) {
            const int c = order.inq(static_cast<unsigned int>(j));
            sample_from.push_back(VPoint2D(from.inq(0, c), from.inq(1, c)));
            sample_to.push_back(VPoint2D(to.inq(0, c), to.inq(1, c)));
        }
        // The round is judged by its count of agreeing points, not by the value compute returns.
        compute(sample_from, sample_to);
        const VArray residual = to - apply(from);
        VArray mask;
        // Here x and y are tested separately and the limit itself counts as within, so tolerances
        // of 3 and 4 accept a residual of (3, 4).
        if (tolerance != nullptr) {
            VArray magnitude = residual;
            for (int i = 0; i < magnitude.inq_count(); ++i)
                magnitude.set(i, std::abs(magnitude.inq(i)));
            const VArray within = magnitude <= *tolerance;
            // A comparison result of another size leaves the mask empty; the count is then 0 and
            // the round cannot win.
            if (within.inq_count() == 2 * n) {
                mask = VArray(1, n);
                // Each comparison gives 1 or 0, so a sum of 2 means that both coordinates passed.
                for (int c = 0; c < n; ++c)
                    mask.set(c, within.inq(0, c) + within.inq(1, c) == 2.0 ? 1.0 : 0.0);
            }
        } else if (residual.inq_count() == 2 * n) {
            mask = VArray(1, n);
            for (int c = 0; c < n; ++c) {
                const double dx = residual.inq(0, c), dy = residual.inq(1, c);
                // Squared lengths avoid a square root. The limit is excluded: at distance 5 a
                // residual of (3, 4) gives 25 < 25 and fails, while (3, 3) gives 18 and passes.
                mask.set(c, dx * dx + dy * dy < squared_distance ? 1.0 : 0.0);
            }
        }
        int count = 0;
        for (int c = 0; c < mask.inq_count(); ++c)
            count += mask.inq(c) != 0.0 ? 1 : 0;
        // The strict test keeps the earliest of equally good rounds. The count and its mask must
        // be stored together, as the final fit uses one and the return value the other.
        if (count > best) {
            best = count;
            best_mask = mask;
        }
        // No count can exceed n, so further rounds could not replace this one. The distance form
        // runs through all its iterations.
        if (tolerance != nullptr && best == n)
            break;
    }
    // The parameters still belong to the last round tried, not the best one, so this fit is
    // required. It also uses all agreeing points of the best round instead of just its sample.
    compute(from.inq_cols(best_mask), to.inq_cols(best_mask));
    // The share is that of the best round and is not recounted after the final fit: 8 of 10 points
    // give 0.8. The test on n avoids dividing by zero for empty input.
    return n > 0 ? double(best) / double(n) : 0.0;
}

}  // namespace TavikVisionLib
