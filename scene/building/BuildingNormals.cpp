/*
 * Turns a photo and a building mask into a colour overlay of facade directions, and answers
 * horizon and guide queries from the same analysis. Initialising runs a fixed chain: reduced
 * copies, blackening outside the mask, lines and vanishing points, then strips and their normals,
 * each step reading what the earlier ones stored. Later edits are lazy: strokes and horizon
 * changes only record state, and the next overlay request recomputes the colours or relabels
 * strips as needed. Public coordinates are scaled to the working copy by power-of-two factors set
 * once per initialise.
 */
#include "scene/building/BuildingNormals.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProgressTracker.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/descriptors/lines/VLineDetection.h"
#include "vision/segmentation/pipelines/NormalsFromGradients.h"
#include "vision/segmentation/scribbled/VScribbledSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include <algorithm>
#include <cmath>

using namespace TavikVisionLib;

namespace {

// Strips of the lattice in each direction.
constexpr int lattice_resolution = 15;
// The longest side of the working copy.
constexpr int working_side = 1000;
// Mask values that count as building: painted (and kept in the working
// copy) from 127, a stroke start from 128.
constexpr int painted_mask = 127;
constexpr int stroke_mask = 128;

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares the strip
// and estimator classes, and unique_ptr needs the complete types to destroy them.
BuildingNormals::BuildingNormals() = default;

BuildingNormals::~BuildingNormals()
{
    clear();
}

// The shift truncates, so a longer side of 4000 gives 4000, 2000, 1000 and n = 2, and 4003 also
// stops at n = 2.
int BuildingNormals::inq_reduction(int width, int height)
{
    const int side = width > height ? width : height;
    int n = 0;
    while ((side >> n) > working_side)
        ++n;
    return n;
}

bool BuildingNormals::is_ready() const
{
    // The estimator is the last of the four to be stored, so a chain that stopped earlier does not
    // count as ready.
    return work_image && work_mask && strips && normals_estimator;
}

int BuildingNormals::inq_working_width() const
{
    return work_image ? work_image->inq_no_cols() : 0;
}

int BuildingNormals::inq_working_height() const
{
    return work_image ? work_image->inq_no_rows() : 0;
}

void BuildingNormals::clear()
{
    work_image.reset();
    work_mask.reset();
    strips.reset();
    normals_estimator.reset();
    projective_lines.clear();
    vanishing_points.clear();
    horizon_line = VProjPoint2D(0.0, 0.0, 0.0);
    vertical_vp = -1;
    normal_colours.clear();
}

void BuildingNormals::initialise(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int level)
{
    failed = false;
    try {
        clear();
        ZProgressTracker progress(0.05);
        set_working_images(image, mask, level);
        // Must precede the line detection, the lattice and the gradient step, which all read the
        // blackened working image.
        mask_work_image();
        progress.set_progress(0.6);
        estimate_vanishing_points();
        progress.set_progress(1.0);
        segment_building();
        progress.finish();
    } catch (...) {
        clear();
        failed = true;
        throw;
    }
}

void BuildingNormals::set_working_images(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int level)
{
    const int n = inq_reduction(image.inq_width(), image.inq_height());
    // A sliver of a picture keeps at least one working pixel across.
    const int w = std::max(1, image.inq_width() >> n);
    // For a 5000 x 3 picture n is 3, and 3 >> 3 would be 0 rows.
    const int h = std::max(1, image.inq_height() >> n);
    {
        ZGeneralPixelMap reduced(w, h, image.inq_pixel_type());
        reduced.resample_from(&image);
        auto array = std::make_unique<VArray>();
        array->from_z_general_pixel_map(reduced, false);
        work_image = std::move(array);
    }
    {
        // The mask takes the size derived from the image, not from its own, so one row and column
        // address the same spot in both working copies.
        ZGeneralPixelMap reduced(w, h, mask.inq_pixel_type());
        reduced.resample_from(&mask);
        auto bytes = std::make_unique<VImage>();
        bytes->from_z_general_pixel_map(reduced, false);
        work_mask = std::move(bytes);
    }
    // With n = 2 and level = 3, working to full is 4, full to working 0.25, working to level 0.5
    // and level to working 2.
    working_to_full = std::ldexp(1.0, n);
    full_to_working = 1.0 / working_to_full;
    working_to_level = std::ldexp(1.0, n - level);
    level_to_working = std::ldexp(1.0, level - n);
}

// Outside the working copy the answer is 0, below both thresholds, so callers need no bounds check
// of their own. The working mask must exist.
int BuildingNormals::mask_at(int row, int col) const
{
    if (row < 0 || col < 0 || row >= work_mask->inq_no_rows() || col >= work_mask->inq_no_cols())
        return 0;
    return work_mask->inq(row, col);
}

void BuildingNormals::mask_work_image()
{
    const int rows = work_image->inq_no_rows();
    const int cols = work_image->inq_no_cols();
    const int layers = work_image->inq_no_layers();
    // The overlay tests the same threshold, so it paints no pixel that was blackened here.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (mask_at(r, c) < painted_mask)
                for (int l = 0; l < layers; ++l)
                    work_image->set(r, c, l, 0.0);
}

void BuildingNormals::estimate_vanishing_points()
{
    VLineDetection lines;
    lines.detect_lines(*work_image, nullptr, &projective_lines);
    const int cols = work_image->inq_no_cols();
    const int rows = work_image->inq_no_rows();
    // The camera comes from the working size alone: 1000 x 750 gives 1750, 1750, 500 and 375. It
    // must be set before the detection, the horizon and the choice of the vertical point, which
    // all read it.
    camera.set(cols + rows, cols + rows, cols >> 1, rows >> 1, 0.0);
    VVanishingPointDetection detector;
    vanishing_points = detector.detect_vanishing_points(projective_lines, camera);
    horizon_line = horizon_from_vanishing_points(vanishing_points, camera);
    // The horizon as (slope, -1, intercept), so that the clamp below reads
    // the intercept also when the line came as (0, 1, -cy).
    if (horizon_line.y != 0.0 && horizon_line.y != -1.0) {
        // Dividing by -y keeps the same line: (0.2, 2, -700) becomes (-0.1, -1, 350), that is y =
        // 350 - 0.1 x. A line with y = 0 cannot be brought to this form and stays as it is.
        const double b = -horizon_line.y;
        horizon_line = VProjPoint2D(horizon_line.x / b, -1.0, horizon_line.w / b);
    }
    // The intercept is the horizon's height at the left edge; the clamp moves that height and
    // keeps the slope.
    if (horizon_line.w > rows)
        horizon_line.w = rows - 1;
    else if (horizon_line.w < 0.0)
        horizon_line.w = 0.0;
    normals_dirty = true;
    // An index into the list found above, or -1 for none, so it has to be renewed whenever the
    // list is.
    vertical_vp = vertical_vanishing_point_index(vanishing_points, camera.cx, camera.cy);
}

void BuildingNormals::create_lattice_segmentation()
{
    VSegmentLattice lattice;
    lattice.set_resolution(lattice_resolution);
    VSegmentation cells = vertical_vp != -1 && !vanishing_points.empty()
                              ? lattice.segment_image(*work_image, vanishing_points[size_t(vertical_vp)].vanishing_point)
                              : lattice.segment_image(*work_image);
    strips = std::make_unique<VScribbledSegmentation>(std::move(cells));
}

void BuildingNormals::segment_building()
{
    create_lattice_segmentation();
    auto estimator = std::make_unique<NormalsFromGradients>();
    estimator->precompute(*work_image, *strips, *work_mask);
    normals_estimator = std::move(estimator);
    // Each strip starts with its own index as label and so picks its own column of the colour
    // table. Strokes change labels, not the table.
    strips->set_no_segments(lattice_resolution);
    for (int i = 0; i < strips->inq_no_segments(); ++i)
        strips->set_sp_label(i, i);
    strips->compute_bounding_boxes();
}

void BuildingNormals::update_colours()
{
    VArray t = normals_estimator->inq_all_normals(horizon_line, lattice_resolution, camera);
    // Maps components from -1..1 to bytes: -1 gives 0, 0 gives 127 and 1 gives 254.
    t += 1.0;
    t *= 127.0;
    normal_colours = VImage(t);
    normals_dirty = false;
    ++colour_updates;
}

// While a stroke is unfinished its pending changes and points stay, so every further overlay
// applies the whole longer stroke again. Only the finished pass clears the pending changes.
void BuildingNormals::apply_scribble(bool finished)
{
    strips->store_changes();
    strips->update_sp_classification_scribbles(scribble_label, scribble_points, *work_image, finished);
    if (finished)
        strips->clear_pending_changes();
}

std::unique_ptr<ZGeneralPixelMap> BuildingNormals::inq_normals_image(const ZIntRect& rect)
{
    if (!is_ready())
        return nullptr;
    // The normals depend on the horizon, so only a new horizon makes the table stale; a stroke
    // alone does not cost a recomputation.
    if (normals_dirty)
        update_colours();
    if (!scribble_points.empty()) {
        apply_scribble(scribble_ended);
        if (scribble_ended)
            scribble_points.clear();
    }
    // The reduction cancels out, leaving 2^-level: at level 3 a rectangle 800 pixels wide gives
    // 100 columns.
    const double s = working_to_level * full_to_working;
    const bool empty = rect.is_empty();
    const int width = empty ? 0 : std::max(0, int(std::trunc((rect.x1 - rect.x0) * s)));
    const int height = empty ? 0 : std::max(0, int(std::trunc((rect.y1 - rect.y0) * s)));
    // An empty rectangle still yields a map, of size 0 x 0, so null keeps its one meaning of not
    // ready.
    auto result = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
    result->clear();
    const VArrayInt& ids = strips->inq_segment_map();
    const std::vector<SpState>& states = strips->inq_sp_states();
    // A table without exactly three rows counts as having no columns, which leaves the overlay
    // transparent.
    const int colour_columns = normal_colours.inq_no_rows() == 3 ? normal_colours.inq_no_cols() : 0;
    const int id_rows = ids.inq_no_rows();
    const int id_cols = ids.inq_no_cols();
    for (int r = 0; r < height; ++r) {
        const double fy = rect.y0 * full_to_working + r * level_to_working;
        // Tested before truncation, which rounds towards zero and would otherwise put -0.5 on row
        // 0.
        if (fy < 0.0)
            continue;
        const int wy = int(std::trunc(fy));
        if (wy >= id_rows)
            continue;
        uint8_t* out = result->inq_row(r);
        for (int c = 0; c < width; ++c) {
            const double fx = rect.x0 * full_to_working + c * level_to_working;
            if (fx < 0.0)
                continue;
            const int wx = int(std::trunc(fx));
            if (wx >= id_cols || mask_at(wy, wx) < painted_mask)
                continue;
            const int segment = *ids.inq_data_ptr(wy, wx);
            if (segment < 0 || size_t(segment) >= states.size())
                continue;
            const int label = states[size_t(segment)].label;
            if (label < 0 || label >= colour_columns)
                continue;
            uint8_t* p = out + size_t(c) * 4;
            p[0] = normal_colours.inq(0, label);
            p[1] = normal_colours.inq(1, label);
            p[2] = normal_colours.inq(2, label);
            p[3] = 255;
        }
    }
    return result;
}

bool BuildingNormals::is_on_building(double x, double y) const
{
    if (!is_ready() || x < 0.0 || y < 0.0)
        return false;
    return mask_at(int(std::trunc(y * full_to_working)), int(std::trunc(x * full_to_working))) >= stroke_mask;
}

int BuildingNormals::inq_strip_label_at(int x, int y) const
{
    if (!is_ready() || x < 0 || y < 0)
        return -1;
    const int row = int(std::trunc(y * full_to_working));
    const int col = int(std::trunc(x * full_to_working));
    // The bounds test has to come before the segment map is read through a raw pointer.
    if (!strips->inq_is_inside(row, col))
        return -1;
    const int segment = *strips->inq_segment_map().inq_data_ptr(row, col);
    const std::vector<SpState>& states = strips->inq_sp_states();
    return segment >= 0 && size_t(segment) < states.size() ? states[size_t(segment)].label : -1;
}

void BuildingNormals::start_scribble(int x, int y)
{
    if (!is_ready())
        return;
    // An ended stroke that no overlay has picked up yet is applied now, before its points are
    // cleared and before the new label is read, so the new stroke sees its effect.
    if (!scribble_points.empty() && scribble_ended) {
        VError(" BuildingNormals::start_scribble -- previous scribble wasn't empty\n");
        apply_scribble(true);
    }
    scribble_points.clear();
    const VPoint2D p(x * full_to_working, y * full_to_working);
    const int segment = strips->inq_segment_at(p);
    const std::vector<SpState>& states = strips->inq_sp_states();
    // The label is fixed at the start, since previews relabel strips along the way. Starting in
    // strip 4 after an earlier stroke gave it label 9 spreads 9; a start off every segment falls
    // back to 0.
    scribble_label = segment >= 0 && size_t(segment) < states.size() ? states[size_t(segment)].label : 0;
    scribble_points.push_back(p);
    scribble_ended = false;
}

void BuildingNormals::continue_scribble(int x, int y)
{
    if (!is_ready())
        return;
    scribble_points.emplace_back(x * full_to_working, y * full_to_working);
    // A point added after the end reopens the stroke, still with the label of the last start.
    scribble_ended = false;
}

void BuildingNormals::end_scribble()
{
    if (!is_ready())
        return;
    scribble_ended = true;
}

void BuildingNormals::set_horizon(int x, int y, double slope)
{
    const double wx = x * full_to_working;
    const double wy = y * full_to_working;
    // Stored as slope x - y + intercept = 0. Through (400, 800) with slope 0.1 at a scale of 0.25,
    // the intercept is 200 - 100 * 0.1 = 190. The slope needs no scaling, as both axes shrink
    // alike.
    horizon_line = VProjPoint2D(slope, -1.0, wy - wx * slope);
    normals_dirty = true;
}

// ---------------------------------------------------------------------------
// Horizon and vertical guide queries

void BuildingNormals::refine_horizon_guess(const VProjPoint2D& line, double scale, int& x, int& y, double& slope)
{
    slope = line.inq_line_slope();
    // The cross product with the line x = 0 gives the left-edge crossing: (0.1, -1, 190) yields
    // (0, 190, 1), and at scale 4 a y of 760.
    VProjPoint2D p = line.inq_cross_product(1.0, 0.0, 0.0);
    p.normalise();
    x = 0;
    // The incoming y is a lower bound, so the guess can only move down the picture.
    y = std::max(y, int(std::trunc(scale * p.y)));
}

void BuildingNormals::vertical_guide(const VProjPoint2D* vertical, int w, int h, double scale, double fraction,
                                     int& top_x, int& top_y, int& bottom_x, int& bottom_y)
{
    if (vertical) {
        VProjPoint2D v = *vertical;
        v.normalise();
        // A vanishing point level with the picture would tilt the guide strongly, so only one
        // above or below it is followed; otherwise the plain vertical further down is used.
        if (v.y < 0.0 || v.y > h) {
            // The guide joins the vanishing point to a point at half height and is cut at 1/6 and
            // 5/6 of the height. With w = 1000, h = 600, fraction 0.15 and a vanishing point at
            // (500, -600), it passes (150, 300) and meets the cuts at x of about 228 and 72,
            // before scaling.
            const VProjPoint2D p(w * fraction, double(h / 2), 1.0);
            const VProjPoint2D l = v.inq_cross_product(p);
            VProjPoint2D t = VProjPoint2D(0.0, -1.0, h / 6.0).inq_cross_product(l);
            VProjPoint2D b = VProjPoint2D(0.0, -1.0, 5.0 * h / 6.0).inq_cross_product(l);
            t.normalise();
            b.normalise();
            top_x = int(std::trunc(scale * t.x));
            top_y = int(std::trunc(scale * t.y));
            bottom_x = int(std::trunc(scale * b.x));
            bottom_y = int(std::trunc(scale * b.y));
            return;
        }
    }
    top_x = int(std::trunc(w * fraction * scale));
    top_y = int(std::trunc(h * scale / 6.0));
    bottom_x = top_x;
    bottom_y = int(std::trunc(h * scale * 5.0 / 6.0));
}

bool BuildingNormals::refine_horizon_guess(int& x, int& y, double& slope) const
{
    if (!is_ready())
        return false;
    refine_horizon_guess(horizon_line, working_to_full, x, y, slope);
    return true;
}

bool BuildingNormals::guide_line(double fraction, int& top_x, int& top_y, int& bottom_x, int& bottom_y) const
{
    if (!is_ready())
        return false;
    const VProjPoint2D* v = vertical_vp >= 0 && size_t(vertical_vp) < vanishing_points.size()
                                ? &vanishing_points[size_t(vertical_vp)].vanishing_point
                                : nullptr;
    vertical_guide(v, inq_working_width(), inq_working_height(), working_to_full, fraction, top_x, top_y, bottom_x,
                   bottom_y);
    return true;
}

bool BuildingNormals::inq_left_vertical_line(int& top_x, int& top_y, int& bottom_x, int& bottom_y) const
{
    return guide_line(0.15, top_x, top_y, bottom_x, bottom_y);
}

bool BuildingNormals::inq_right_vertical_line(int& top_x, int& top_y, int& bottom_x, int& bottom_y) const
{
    return guide_line(0.85, top_x, top_y, bottom_x, bottom_y);
}

double BuildingNormals::inq_horizon_slope() const
{
    // Also covers the empty state, since clearing resets the index to -1. A slope set by hand is
    // likewise reported as 0 while there is no vertical point.
    if (vertical_vp == -1)
        return 0.0;
    return horizon_line.inq_line_slope();
}

void inq_horizon_from_sky(const ZGeneralPixelMap* sky, int& x, int& y, double& slope, int height)
{
    x = 0;
    slope = 0.0;
    if (!sky) {
        y = height / 2;
        return;
    }
    const ZIntRect r = sky->calc_mass_bounds(0.999f);
    // A mask without any mass gives 0, the top of the picture, unlike a missing mask, which gives
    // half the height.
    y = r.is_empty() ? 0 : r.y1;
}
