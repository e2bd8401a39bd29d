// BuildingNormals: which way the facades of the buildings in a street photo
// face. The building area of a reduced working copy of the photo is cut into
// vertical strips of a lattice that follows the vertical vanishing
// direction; every strip gets the surface normal that the image gradients
// and the horizon give it; strokes drawn across strips give them the
// orientation of the strip where the stroke started; and the result is shown
// as an 8-bit colour overlay of the normals (blue, green, red = x, y, z as
// (c + 1) x 127) at a coarse mip level.
//
// It also keeps the horizon line and the vanishing points it found, from
// which the first horizon and the two vertical guides of the Lighting task
// are placed (refine_horizon_guess, inq_left_vertical_line,
// inq_right_vertical_line; inq_horizon_from_sky gives the first guess).
//
// Coordinates that cross this interface are full-resolution picture pixels,
// origin top-left, y down. Everything runs on the editor thread.
//
// Until an initialise has completed (and after one that threw, which leaves
// the estimator cleared and marked failed) every query answers "none": no
// point is on the building, no overlay is made, the horizon and guide
// queries change nothing and return false, strokes are ignored.
#pragma once

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/descriptors/lines/VVanishingPointDetection.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/projective/VProjLineSegment2D.h"
#include "vision/geometry/projective/VProjPoint2D.h"

#include <memory>
#include <vector>

class ZGeneralPixelMap;
struct ZIntRect;

namespace TavikVisionLib {
class NormalsFromGradients;
class VScribbledSegmentation;
}  // namespace TavikVisionLib

class BuildingNormals {
public:
    BuildingNormals();
    ~BuildingNormals();
    BuildingNormals(const BuildingNormals&) = delete;
    BuildingNormals& operator=(const BuildingNormals&) = delete;

    // Builds everything from the photo (bgra8 or bgra16) and the building
    // selection (grey8 or grey16), both at full resolution, for overlays at
    // mip level `level`. Progress goes to the thread's current
    // ZProgressTracker. An exception (out of memory, or one a progress
    // listener throws to stop) clears the estimator, marks it failed and
    // passes on.
    void initialise(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int level);
    // Back to the empty state (the stroke, the camera and the scale factors
    // stay).
    void clear();

    // True after a completed initialise.
    bool is_ready() const;
    // True when the last initialise threw.
    bool has_failed() const { return failed; }

    // The overlay of rect (full resolution, x1 and y1 exclusive) at the
    // overlay level: bgra8, 2^-level of the rectangle's size, transparent
    // black off the building and outside the picture. Applies a pending
    // stroke first. Null when not ready.
    std::unique_ptr<ZGeneralPixelMap> inq_normals_image(const ZIntRect& rect);
    // Whether the point lies on the building (mask 128 or more); false
    // outside the picture.
    bool is_on_building(double x, double y) const;

    // The stroke that gives the strips it crosses the orientation of the
    // strip where it starts. It is applied when the next overlay is made.
    void start_scribble(int x, int y);
    void continue_scribble(int x, int y);
    void end_scribble();

    // The horizon through (x, y) with slope dy/dx.
    void set_horizon(int x, int y, double slope);

    // The first horizon: slope from the building's horizon, x = 0 and y
    // raised to where that horizon meets the left edge. False (nothing
    // changed) when not ready.
    bool refine_horizon_guess(int& x, int& y, double& slope) const;
    // The vertical guides at 0.15 and 0.85 of the width, leaning towards a
    // vertical vanishing point above or below the picture. False (nothing
    // changed) when not ready.
    bool inq_left_vertical_line(int& top_x, int& top_y, int& bottom_x, int& bottom_y) const;
    bool inq_right_vertical_line(int& top_x, int& top_y, int& bottom_x, int& bottom_y) const;
    // 0 without a vertical vanishing point, else -a / b of the horizon.
    double inq_horizon_slope() const;

    // The rules of the queries above on explicit state, for any caller.
    // line: the horizon in working coordinates; scale: working to full.
    static void refine_horizon_guess(const TavikVisionLib::VProjPoint2D& line, double scale, int& x, int& y,
                                     double& slope);
    // vertical: the vertical vanishing point (null: none); w and h: the
    // working size; fraction: of the width.
    static void vertical_guide(const TavikVisionLib::VProjPoint2D* vertical, int w, int h, double scale,
                               double fraction, int& top_x, int& top_y, int& bottom_x, int& bottom_y);

    // The reduction n of the working copy: halvings until the longer side
    // (the height when the sides are equal) is at most 1000 pixels.
    static int inq_reduction(int width, int height);

    // State, for the owner's diagnostics and the tests.
    const TavikVisionLib::VProjPoint2D& inq_horizon_line() const { return horizon_line; }
    const std::vector<TavikVisionLib::VVanishingPointCluster>& inq_vanishing_points() const
    {
        return vanishing_points;
    }
    int inq_vertical_vp() const { return vertical_vp; }
    const TavikVisionLib::VIntrinsic& inq_camera() const { return camera; }
    double inq_level_to_working() const { return level_to_working; }
    double inq_working_to_level() const { return working_to_level; }
    double inq_working_to_full() const { return working_to_full; }
    double inq_full_to_working() const { return full_to_working; }
    int inq_working_width() const;
    int inq_working_height() const;
    // Colour table recomputations so far.
    int inq_colour_updates() const { return colour_updates; }
    // The label of each strip segment (-1 when not ready or out of range).
    int inq_strip_label_at(int x, int y) const;

private:
    void set_working_images(const ZGeneralPixelMap& image, const ZGeneralPixelMap& mask, int level);
    void mask_work_image();
    void estimate_vanishing_points();
    void create_lattice_segmentation();
    void segment_building();
    void update_colours();
    void apply_scribble(bool finished);
    int mask_at(int row, int col) const;
    bool guide_line(double fraction, int& top_x, int& top_y, int& bottom_x, int& bottom_y) const;

    TavikVisionLib::VProjPoint2D horizon_line;
    bool normals_dirty = true;
    std::unique_ptr<TavikVisionLib::VArray> work_image;
    std::unique_ptr<TavikVisionLib::VImage> work_mask;
    std::unique_ptr<TavikVisionLib::VScribbledSegmentation> strips;
    double level_to_working = 1.0;
    double working_to_level = 1.0;
    double working_to_full = 1.0;
    double full_to_working = 1.0;
    std::vector<TavikVisionLib::VProjLineSegment2D> projective_lines;
    std::vector<TavikVisionLib::VVanishingPointCluster> vanishing_points;
    int vertical_vp = -1;
    TavikVisionLib::VIntrinsic camera;
    std::unique_ptr<TavikVisionLib::NormalsFromGradients> normals_estimator;
    TavikVisionLib::VImage normal_colours;
    std::vector<TavikVisionLib::VPoint2D> scribble_points;
    int scribble_label = 0;
    bool scribble_ended = false;

    bool failed = false;
    int colour_updates = 0;
};

// The first horizon guess from a one-channel sky selection (grey8, or grey16
// read through its high byte; null for none): x = 0, slope 0 and y one past
// the last row of the central 99.9 % of the sky's mass, or height / 2
// without a mask. height: the picture's height at the mask's level.
void inq_horizon_from_sky(const ZGeneralPixelMap* sky, int& x, int& y, double& slope, int height);
