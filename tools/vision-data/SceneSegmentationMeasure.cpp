/*
 * Measures how closely a labelling engine reproduces a given class map when it is fed simulated
 * user input. The constructor turns the class map into a truth map, a mask of scored pixels and a
 * list of present classes. The measuring methods place one point per present class, score the
 * result, then aim the next label or scribble at the largest remaining mistake and score again.
 * The same loop drives the superpixel engine directly, OpenCV's GrabCut, and the segmentation
 * operation through SimpleSegmentation. measure_segmentation also leaves its inputs in recorded,
 * which the shorter next_input compares against, so the state of that overload depends on the last
 * such run.
 */
#include "tools/vision-data/SceneSegmentationMeasure.h"

#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/segmentation/SimpleSegmentation.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"
#include "vision/segmentation/pipelines/LabelType.h"
#include "vision/segmentation/pipelines/MultiClassSPSegmentation.h"
#include "vision/segmentation/pipelines/SegmentationLabel.h"
#include "vision/segmentation/scribbled/VScribbledSegmentationChanges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

namespace TavikVisionLib {

namespace {

// Marks truth pixels that take no part in the measure. It is stored in CV_8U maps and compared
// with them, so it has to fit a byte and differ from the semantic classes.
const int void_class = SceneSegmentationTrainer::void_class;
// Pixels closer than this to a region border are not scored.
const int border_band = 3;
// A point label has no stroke, so GrabCut gets a filled disc of this radius as its seed instead.
const int label_disc_radius = 4;
// Strokes are drawn 2 * radius + 1 wide, so this cap of 6 gives at most 13 pixels.
const int max_scribble_radius = 6;
// Spent per class and per call: grabcut_labelling starts afresh for each round, so the cost grows
// with classes times rounds.
const int grabcut_iterations = 5;

// Uses the steady clock, so a change of the system time during a run cannot distort the figures.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 8-connected areas of a mask (CV_8U, non-zero inside): their ids and
// boxes, the ids largest first.
struct Areas {
    // CV_32S, 0 for the background; stats has one row per id, the background's included.
    cv::Mat ids;
    cv::Mat stats;
    // Holds the ids from 1 up, without the background, so it is empty exactly when the mask is.
    std::vector<int> order;

    // Builds a new full-size mask, 255 inside, at each call; loops over many areas pay for that
    // per area.
    cv::Mat area(int id) const { return ids == id; }
};

Areas areas_of(const cv::Mat& mask)
{
    Areas found;
    cv::Mat centres;
    // n counts the background as area 0, which is why the loop below starts at 1.
    const int n = cv::connectedComponentsWithStats(mask, found.ids, found.stats, centres, 8, CV_32S);
    for (int i = 1; i < n; ++i)
        found.order.push_back(i);
    // Stable, so areas of equal size stay in id order and the same labelling leads to the same
    // next input.
    std::stable_sort(found.order.begin(), found.order.end(), [&found](int a, int b) {
        return found.stats.at<int>(a, cv::CC_STAT_AREA) > found.stats.at<int>(b, cv::CC_STAT_AREA);
    });
    return found;
}

// The largest 8-connected area of a mask; empty when the mask has none.
cv::Mat largest_area(const cv::Mat& mask)
{
    const Areas areas = areas_of(mask);
    return areas.order.empty() ? cv::Mat() : areas.area(areas.order.front());
}

// The point of an area farthest from its border, and that distance.
cv::Point pole_of(const cv::Mat& area, double& distance)
{
    // The distance is measured to the nearest zero pixel, so it counts the pixel itself: a single
    // pixel has distance 1, and the middle of a 5 x 5 square has distance 3. The area must hold at
    // least one pixel for the point to mean anything.
    cv::Mat padded, dist;
    // A border of zeros: the image edge bounds the area too.
    cv::copyMakeBorder(area, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Point at;
    cv::minMaxLoc(dist, nullptr, &distance, nullptr, &at);
    // Takes the one-pixel padding off again, back to the area's own coordinates.
    return at - cv::Point(1, 1);
}

// Breadth-first steps (8-neighbours) inside an area from a point inside it,
// -1 where it does not reach; the farthest point reached.
cv::Mat steps_inside(const cv::Mat& area, cv::Point start, cv::Point& farthest)
{
    // The step count doubles as the visited mark: -1 means not reached yet.
    cv::Mat steps(area.size(), CV_32S, cv::Scalar(-1));
    std::vector<cv::Point> queue{start};
    steps.at<int>(start) = 0;
    farthest = start;
    // Nothing is taken out of the vector; head moves along it while new points are appended.
    // Points come out in order of rising step count, so the last one handled is a farthest one and
    // farthest can simply be overwritten on each pass.
    for (size_t head = 0; head < queue.size(); ++head) {
        // A copy, not a reference, because push_back below may move the queue's storage.
        const cv::Point p = queue[head];
        const int next = steps.at<int>(p) + 1;
        farthest = p;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const cv::Point q(p.x + dx, p.y + dy);
                if (q.x < 0 || q.y < 0 || q.x >= area.cols || q.y >= area.rows || area.at<unsigned char>(q) == 0 ||
                    steps.at<int>(q) >= 0)
                    continue;
                // Set when the point is queued rather than when it is handled, so that no point
                // enters the queue twice.
                steps.at<int>(q) = next;
                queue.push_back(q);
            }
    }
    return steps;
}

// The longest path inside an area through the part that holds seed: from
// the point farthest from seed to the point farthest from that one, a
// polyline within a pixel of the shortest inside path between them.
std::vector<cv::Point> longest_inside_path(const cv::Mat& area, cv::Point seed)
{
    cv::Point a, b;
    // Only the end point of this first sweep matters; its step counts are dropped, and the second
    // sweep counts from that end.
    steps_inside(area, seed, a);
    const cv::Mat steps = steps_inside(area, a, b);
    // Walks back from b to a by going to a neighbour whose count is one lower, so b at count 3
    // gives a walk of 4 points. The result runs from b to a.
    std::vector<cv::Point> walk{b};
    for (cv::Point p = b; steps.at<int>(p) > 0;) {
        const int wanted = steps.at<int>(p) - 1;
        cv::Point step = p;
        for (int dy = -1; dy <= 1 && step == p; ++dy)
            for (int dx = -1; dx <= 1 && step == p; ++dx) {
                const cv::Point q(p.x + dx, p.y + dy);
                // Such a neighbour exists for any count above 0, because the sweep gave the pixel
                // its count from one. The loop relies on this to end: without a match p would stay
                // where it is.
                if (q.x >= 0 && q.y >= 0 && q.x < area.cols && q.y < area.rows && steps.at<int>(q) == wanted)
                    step = q;
            }
        p = step;
        walk.push_back(p);
    }
    std::vector<cv::Point> path;
    // The walk is an open line, hence false; a tolerance of 1 pixel drops the staircase points and
    // is part of the margin that stroke_along leaves.
    cv::approxPolyDP(walk, path, 1.0, false);
    return path;
}

// Gives 0 for a path of one point, which stroke_along therefore rejects as too short while its
// radius is above 0.
double path_length(const std::vector<cv::Point>& path)
{
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i)
        length += cv::norm(path[i] - path[i - 1]);
    return length;
}

// A scribble along an area's longest inside path. The path runs inside the
// area shrunk by the radius and a pixel (the line's drawing and the path's
// simplification each stray up to a pixel), so that the stroke stays in
// the area; where
// that path would be shorter than a fifth of the area's extent (its box's
// diagonal) the radius is halved, down to a one-pixel line.
void stroke_along(const cv::Mat& area, int radius, std::vector<cv::Point>& path, int& used_radius)
{
    const cv::Rect box = cv::boundingRect(area);
    // The area's box grown by a pixel on all sides and clipped to the image: a box at (10, 20) of
    // 5 x 4 becomes (9, 19) of 7 x 6. Erosion and path search then run on this crop instead of the
    // whole image.
    const cv::Rect around = (box + cv::Size(2, 2) - cv::Point(1, 1)) & cv::Rect(0, 0, area.cols, area.rows);
    const cv::Mat own = area(around);
    const double extent = std::hypot(double(box.width), double(box.height));
    // The loop has no end condition of its own. Integer halving takes the radius down, as in 6, 3,
    // 1, 0, and radius 0 is accepted whatever the length of its path, so the search ends there at
    // the latest.
    for (int r = std::max(radius, 0);; r /= 2) {
        cv::Mat inner;
        // The kernel reaches r + 1 pixels from its centre, so radius 6 erodes with 15 x 15. The
        // crop's outside counts as zero, which keeps the stroke off the image edge too. At radius
        // 0 the area is used as it is.
        if (r == 0)
            inner = own;
        else
            cv::erode(own, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 3, 2 * r + 3)),
                      cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        // Nothing is left at this radius, so there is no pole to start from; continue still halves
        // r.
        if (r > 0 && cv::countNonZero(inner) == 0)
            continue;
        double distance = 0.0;
        path = longest_inside_path(inner, pole_of(inner, distance));
        // For a box of 30 x 40 the extent is 50, so a path of at least 10 pixels is wanted.
        if (r == 0 || path_length(path) >= 0.2 * extent) {
            // The path was found in the crop; this moves it back into image coordinates.
            for (cv::Point& p : path)
                p += around.tl();
            used_radius = r;
            return;
        }
    }
}

bool same_input(const SceneSegmentationMeasure::Input& a, const SceneSegmentationMeasure::Input& b)
{
    // A point label and a scribble are different inputs even where they touch the same place.
    if (a.type != b.type || a.path.empty() != b.path.empty())
        return false;
    // For scribbles the radius and path decide; the point is left out, as it did not shape the
    // stroke. Point labels compare by their point alone.
    return a.path.empty() ? a.point == b.point : a.radius == b.radius && a.path == b.path;
}

// The label type shown at every pixel of the engine's current labelling.
cv::Mat engine_labelling(InteractiveSPSegmentation& engine, const std::vector<int>& type_of_id, int rows, int cols)
{
    // Two lookups lead from a pixel to its type: the segment map gives the superpixel, labels
    // gives that superpixel's label id, and type_of_id turns the id into a type.
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    engine.compute_sp_labels(labels, touched, box, 0);
    const VArrayInt& map = engine.inq_segmentation().inq_segment_map();
    cv::Mat shown(rows, cols, CV_8U, cv::Scalar(0));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int sp = map.inq(r, c);
            // A superpixel number outside labels counts as id 0, and an id without an entry in
            // type_of_id is shown as 0 below.
            const int id = sp >= 0 && sp < labels.inq_no_elements() ? labels.inq(0, sp) : 0;
            shown.at<unsigned char>(r, c) =
                (unsigned char)(id > 0 && id < int(type_of_id.size()) ? type_of_id[size_t(id)] : 0);
        }
    return shown;
}

}  // namespace

SceneSegmentationMeasure::SceneSegmentationMeasure(const VArray& working, const std::vector<unsigned char>& classes)
    : working_image(working)
{
    const int rows = working.inq_no_rows(), cols = working.inq_no_cols();
    image = cv::Mat(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            cv::Vec3b& p = image.at<cv::Vec3b>(r, c);
            // The channel order stays that of the working image; values are rounded and clipped to
            // 0..255.
            for (int l = 0; l < 3; ++l)
                p[l] = cv::saturate_cast<unsigned char>(working.inq(r, c, l));
        }
    measured_truth(classes, rows, cols, truth, scored, present);
}

void SceneSegmentationMeasure::measured_truth(const std::vector<unsigned char>& classes, int rows, int cols,
                                              cv::Mat& truth, cv::Mat& scored, std::vector<int>& present)
{
    truth = cv::Mat(rows, cols, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // classes is read row by row and must hold rows * cols entries.
            const int type = classes[size_t(r) * size_t(cols) + size_t(c)];
            // Void is tested first, so that the class lookup is not asked about a value that is no
            // label type.
            const int semantic = type == void_class ? void_class : MultiClassSPSegmentation::inq_semantic_class(type);
            // Only classes a user labels with a point are measured.
            const bool measured = semantic > LT_UNLABELLED && semantic < MultiClassSPSegmentation::semantic_classes &&
                                  semantic != LT_TREE_SKY && semantic != LT_PERSON;
            truth.at<unsigned char>(r, c) = (unsigned char)(measured ? semantic : void_class);
        }
    // Scored: labelled pixels whose (2 band + 1) square holds one class.
    const cv::Mat kernel = cv::Mat::ones(2 * border_band + 1, 2 * border_band + 1, CV_8U);
    // Erosion gives the lowest and dilation the highest class in the 7 x 7 square, and the two are
    // equal only where the square holds one class. With a border between columns 9 and 10, columns
    // 7 to 12 are not scored. Void counts as a value here, so pixels beside void drop out as well;
    // the image edge does not count as a border.
    cv::Mat low, high;
    cv::erode(truth, low, kernel);
    cv::dilate(truth, high, kernel);
    scored = (low == high) & (truth != void_class);
    // Filled in rising class order, and only with classes that keep a scored pixel. A thin region
    // can lose all its pixels to the border band, and its class is then neither labelled nor
    // averaged.
    present.clear();
    for (int c = 1; c < MultiClassSPSegmentation::semantic_classes; ++c)
        if (cv::countNonZero((truth == c) & scored) > 0)
            present.push_back(c);
}

SceneSegmentationMeasure::Scores SceneSegmentationMeasure::score(const cv::Mat& predicted) const
{
    return score(predicted, truth, scored, present);
}

SceneSegmentationMeasure::Scores SceneSegmentationMeasure::score(const cv::Mat& predicted, const cv::Mat& truth,
                                                                 const cv::Mat& scored,
                                                                 const std::vector<int>& present)
{
    Scores s;
    // A double, so that the divisions below are not integer divisions.
    const double total = cv::countNonZero(scored);
    // With nothing to score, the default scores are returned.
    if (total == 0)
        return s;
    s.accuracy = cv::countNonZero((predicted == truth) & scored) / total;
    for (int c : present) {
        // Both sides are limited to scored pixels. With 100 true pixels and 100 predicted ones of
        // which 80 coincide, the union is 120 and the overlap 80, an IoU of 0.67.
        const cv::Mat own = (predicted == c) & scored, real = (truth == c) & scored;
        const double joined = cv::countNonZero(own | real);
        const double iou = joined > 0 ? cv::countNonZero(own & real) / joined : 0.0;
        // Builds the plain mean over the present classes, so a small class weighs as much as a
        // large one. A class predicted but not present gets no term of its own; its pixels only
        // lower the overlap of the classes they were taken from.
        s.class_iou += iou / double(present.size());
        if (c == LT_SKY)
            s.sky_iou = iou;
    }
    return s;
}

// Rows are the true class and columns the predicted one, counted over scored pixels. Predictions
// outside the semantic classes are left out, so a row can sum to less than its class's scored
// pixels.
cv::Mat SceneSegmentationMeasure::confusion(const cv::Mat& predicted) const
{
    const int n = MultiClassSPSegmentation::semantic_classes;
    cv::Mat table(n, n, CV_64F, cv::Scalar(0.0));
    for (int r = 0; r < truth.rows; ++r)
        for (int c = 0; c < truth.cols; ++c) {
            const int given = predicted.at<unsigned char>(r, c);
            if (scored.at<unsigned char>(r, c) && given < n)
                table.at<double>(truth.at<unsigned char>(r, c), given) += 1.0;
        }
    return table;
}

std::vector<SceneSegmentationMeasure::Input> SceneSegmentationMeasure::label_inputs() const
{
    std::vector<Input> labels;
    for (int c : present) {
        double distance = 0.0;
        Input input;
        input.type = c;
        // Uses the whole true region, not just its scored part. present guarantees at least one
        // pixel of the class, so the largest area is not empty.
        input.point = pole_of(largest_area(truth == c), distance);
        labels.push_back(input);
    }
    return labels;
}

// The strokes are joined before counting, so overlapping scribbles count once. Point labels have
// no stroke and add nothing.
double SceneSegmentationMeasure::stroke_share(const std::vector<Input>& inputs) const
{
    cv::Mat covered(truth.size(), CV_8U, cv::Scalar(0));
    for (const Input& input : inputs)
        if (!input.stroke.empty())
            covered |= input.stroke;
    const double total = cv::countNonZero(scored);
    return total > 0 ? cv::countNonZero(covered & scored) / total : 0.0;
}

bool SceneSegmentationMeasure::next_input(const cv::Mat& predicted, const std::vector<int>& labelled,
                                          Input& input) const
{
    // Compares against the inputs of the last measure_segmentation, its starting labels included,
    // and may answer with a fresh label for a large area.
    return next_input(predicted, labelled, recorded, Inputs::labels_for_large_areas, input);
}

bool SceneSegmentationMeasure::next_input(const cv::Mat& predicted, const std::vector<int>& labelled,
                                          const std::vector<Input>& given, Inputs kind, Input& input) const
{
    // A mistake is a scored pixel of the wrong class. Neighbouring mistakes join into one area
    // even where their true classes differ, so the majority class is worked out below.
    const Areas areas = areas_of((predicted != truth) & scored);
    // The threshold is a share of the whole image, not of the scored pixels.
    const double large_area = large_area_share * double(truth.rows) * double(truth.cols);
    for (int id : areas.order) {
        const cv::Mat area = areas.area(id);
        std::map<int, int> counts;
        const cv::Rect box(areas.stats.at<int>(id, cv::CC_STAT_LEFT), areas.stats.at<int>(id, cv::CC_STAT_TOP),
                           areas.stats.at<int>(id, cv::CC_STAT_WIDTH), areas.stats.at<int>(id, cv::CC_STAT_HEIGHT));
        // Only the area's box is scanned; the mask test inside leaves out the pixels of other
        // areas that reach into it.
        for (int r = box.y; r < box.y + box.height; ++r)
            for (int c = box.x; c < box.x + box.width; ++c)
                if (area.at<unsigned char>(r, c))
                    ++counts[truth.at<unsigned char>(r, c)];
        Input candidate;
        // The map is sorted by class and max_element keeps the first maximum, so on a tie the
        // lower class number wins.
        candidate.type = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;
        double distance = 0.0;
        candidate.point = pole_of(area, distance);
        // A scribble extends a label that exists already. A class without one gets a point label,
        // as does a large area when kind allows it; path and stroke then stay empty.
        const bool labelled_class = std::find(labelled.begin(), labelled.end(), candidate.type) != labelled.end();
        const bool large = kind == Inputs::labels_for_large_areas &&
                           areas.stats.at<int>(id, cv::CC_STAT_AREA) >= large_area;
        if (labelled_class && !large) {
            // One pixel less than the depth at the pole, kept within 0..6: a distance of 4.5 gives
            // 3, a distance of 9 gives 6 and a distance of 1 gives 0. stroke_along may lower it
            // further.
            const int radius = std::max(0, std::min(max_scribble_radius, int(distance) - 1));
            stroke_along(area, radius, candidate.path, candidate.radius);
        }
        // An input given before changed nothing where it lies now: the
        // next area is taken instead.
        if (std::any_of(given.begin(), given.end(), [&](const Input& g) { return same_input(g, candidate); }))
            continue;
        // Callers tell a scribble from a point label by whether stroke is empty, so the mask is
        // made only when there is a path. A path of a single point is drawn as a disc.
        if (!candidate.path.empty()) {
            candidate.stroke = cv::Mat(area.size(), CV_8U, cv::Scalar(0));
            const int width = 2 * candidate.radius + 1;
            if (candidate.path.size() == 1)
                cv::circle(candidate.stroke, candidate.path.front(), candidate.radius, cv::Scalar(255), cv::FILLED);
            else
                cv::polylines(candidate.stroke, candidate.path, false, cv::Scalar(255), width);
            // The stroke of a careful hand: never a dot outside the area.
            candidate.stroke &= area;
        }
        input = candidate;
        return true;
    }
    // Reached when there are no mistakes left, or when the input for each remaining area was given
    // before; the measuring loops stop on it.
    return false;
}

// Works on byte class maps and on CV_32S maps such as segment ids.
cv::Mat SceneSegmentationMeasure::class_borders(const cv::Mat& classes)
{
    const bool typed = classes.type() == CV_8U;
    auto value = [&](int r, int c) { return typed ? int(classes.at<unsigned char>(r, c)) : classes.at<int>(r, c); };
    // Void exists only in byte maps; in an int map the same number is an ordinary id. A border
    // against void is not marked, because nothing is known about its far side.
    auto ignored = [&](int v) { return typed && v == void_class; };
    cv::Mat borders(classes.size(), CV_8U, cv::Scalar(0));
    for (int r = 0; r < classes.rows; ++r)
        for (int c = 0; c < classes.cols; ++c) {
            const int v = value(r, c);
            if (ignored(v))
                continue;
            // Both sides of a border are marked: the right and lower
            // neighbours are enough to find every pair once.
            if (c + 1 < classes.cols && value(r, c + 1) != v && !ignored(value(r, c + 1)))
                borders.at<unsigned char>(r, c) = borders.at<unsigned char>(r, c + 1) = 255;
            if (r + 1 < classes.rows && value(r + 1, c) != v && !ignored(value(r + 1, c)))
                borders.at<unsigned char>(r, c) = borders.at<unsigned char>(r + 1, c) = 255;
        }
    return borders;
}

namespace {

// Pixels within tolerance of a non-zero pixel of mask.
cv::Mat near_to(const cv::Mat& mask, int tolerance)
{
    // A distance transform needs a zero pixel to measure from, and an empty mask would offer none;
    // nothing is near it.
    if (cv::countNonZero(mask) == 0)
        return cv::Mat(mask.size(), CV_8U, cv::Scalar(0));
    cv::Mat distance;
    // The mask is inverted because distances run to the nearest zero pixel, here the nearest pixel
    // of mask.
    cv::distanceTransform(mask == 0, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    // The small addition keeps pixels at exactly the tolerance in despite rounding.
    return distance <= double(tolerance) + 1e-6;
}

}  // namespace

double SceneSegmentationMeasure::boundary_recall(const cv::Mat& wanted, const cv::Mat& found, int tolerance)
{
    const int total = cv::countNonZero(wanted);
    // -1 lies outside the range 0..1 and means there was no border to find; leave it out of
    // averages.
    if (total == 0)
        return -1.0;
    return cv::countNonZero(wanted & near_to(found, tolerance)) / double(total);
}

double SceneSegmentationMeasure::boundary_f_score(const cv::Mat& predicted, const cv::Mat& truth, int tolerance)
{
    const cv::Mat wanted = class_borders(truth);
    if (cv::countNonZero(wanted) == 0)
        return -1.0;
    // A border the labelling draws where nothing was drawn around it can be
    // neither right nor wrong.
    cv::Mat drawn;
    // Keeps pixels whose square of side 2 * tolerance + 1 holds no void. The outside of the image
    // is taken as drawn, so the image edge alone removes nothing.
    cv::erode(truth != void_class, drawn,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * tolerance + 1, 2 * tolerance + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    const cv::Mat given = class_borders(predicted) & drawn;
    // Measured with the predicted borders that passed the drawn mask, the same set that precision
    // uses.
    const double recall = boundary_recall(wanted, given, tolerance);
    const int given_count = cv::countNonZero(given);
    const double precision = given_count > 0 ? cv::countNonZero(given & near_to(wanted, tolerance)) / double(given_count) : 0.0;
    // The harmonic mean: precision 0.5 with recall 1 gives 0.67. The test avoids 0 / 0 when both
    // are 0.
    return precision + recall > 0.0 ? 2.0 * precision * recall / (precision + recall) : 0.0;
}

SceneSegmentationMeasure::Figures SceneSegmentationMeasure::measure_segmentation(const VString& data_directory)
{
    Figures figures;
    // Starts the list afresh, so a second run is not compared with the inputs of the first.
    recorded.clear();
    InteractiveSPSegmentation engine(data_directory);
    engine.set_image(working_image, 1.0, false);
    engine.pre_process_image();
    // Indexed by the engine's label id. Slot 0 is the unlabelled type, so the first real label
    // gets id 1.
    std::vector<int> type_of_id{LT_UNLABELLED};
    std::vector<int> labelled;
    auto add_label = [&](const Input& input) {
        SegmentationLabel label;
        label.type = input.type;
        label.x = input.point.x;
        label.y = input.point.y;
        // The next free index of type_of_id, so it must be read before the push_back below. Ids
        // are bytes, which allows 255 labels at most.
        label.id = uint8_t(type_of_id.size());
        label.enabled = true;
        label.pending = true;
        engine.update_sp_classification(label);
        type_of_id.push_back(input.type);
        labelled.push_back(input.type);
        recorded.push_back(input);
    };
    const auto labelling_start = std::chrono::steady_clock::now();
    for (const Input& input : label_inputs())
        add_label(input);
    cv::Mat shown = engine_labelling(engine, type_of_id, image.rows, image.cols);
    // Covers adding the starting labels and reading the labelling back, but not the scoring.
    figures.label_seconds = seconds_since(labelling_start);
    figures.rounds.push_back(score(shown));
    figures.confusion = confusion(shown);
    int timed = 0;
    for (int k = 0; k < no_scribbles; ++k) {
        Input input;
        // figures.inputs holds only the corrections, not the starting labels, which are in
        // recorded alone.
        if (!next_input(shown, labelled, figures.inputs, Inputs::labels_for_large_areas, input))
            break;
        const auto start = std::chrono::steady_clock::now();
        if (input.stroke.empty()) {
            add_label(input);
        } else {
            ZGeneralPixelMap mask(image.cols, image.rows, grey8);
            // Copied row by row, so the two images need not share a row stride.
            for (int r = 0; r < image.rows; ++r)
                std::memcpy(mask.inq_row(r), input.stroke.ptr(r), size_t(image.cols));
            VRect box;
            box.set_from_top_left(VPoint2D(0.0, 0.0), image.cols, image.rows);
            VScribbledSegmentationChanges changes;
            // The first label of that type takes the scribble, even if a large area has since
            // given the type more labels. A stroke comes only for a labelled class, so the search
            // finds an id.
            const int id = int(std::find(type_of_id.begin(), type_of_id.end(), input.type) - type_of_id.begin());
            engine.add_scribble(mask, id, box, changes);
            recorded.push_back(input);
        }
        figures.inputs.push_back(input);
        shown = engine_labelling(engine, type_of_id, image.rows, image.cols);
        // Only scribbles are timed, including the read-back of the labelling; rounds that add a
        // label are left out of the mean.
        if (!input.stroke.empty()) {
            figures.update_seconds += seconds_since(start);
            ++timed;
        }
        figures.rounds.push_back(score(shown));
    }
    // Turns the sum into seconds per scribble; without scribbles it stays as it was.
    if (timed > 0)
        figures.update_seconds /= timed;
    figures.stroke_share = stroke_share(figures.inputs);
    figures.last = shown;
    return figures;
}

cv::Mat SceneSegmentationMeasure::grabcut_labelling(const std::vector<Input>& inputs, double* last_seconds) const
{
    // The distinct types in order of first appearance; seeds, foreground and distance below share
    // this index.
    std::vector<int> types;
    for (const Input& input : inputs)
        if (std::find(types.begin(), types.end(), input.type) == types.end())
            types.push_back(input.type);
    std::vector<cv::Mat> seeds;
    for (int t : types) {
        // All inputs of a type become one seed mask: discs for points, strokes for scribbles.
        cv::Mat own(image.size(), CV_8U, cv::Scalar(0));
        for (const Input& input : inputs)
            if (input.type == t) {
                if (input.stroke.empty())
                    cv::circle(own, input.point, label_disc_radius, cv::Scalar(255), cv::FILLED);
                else
                    own |= input.stroke;
            }
        seeds.push_back(own);
    }
    std::vector<cv::Mat> foreground, distance;
    for (size_t i = 0; i < types.size(); ++i) {
        // One class against the rest: pixels without a seed begin as probable background, which
        // grabCut may change, while seeded pixels are fixed.
        cv::Mat mask(image.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
        for (size_t j = 0; j < types.size(); ++j)
            mask.setTo(cv::GC_BGD, seeds[j]);
        // Must come after the loop above, which marks this class's own seed as background too.
        // Where seeds overlap, the class being cut keeps the pixel.
        mask.setTo(cv::GC_FGD, seeds[i]);
        cv::Mat background_model, foreground_model;
        const auto start = std::chrono::steady_clock::now();
        cv::grabCut(image, mask, cv::Rect(), background_model, foreground_model, grabcut_iterations,
                    cv::GC_INIT_WITH_MASK);
        // Reports only the run for the class of the last input, not the whole labelling. inputs is
        // not empty here, since types was filled from it.
        if (last_seconds && types[i] == inputs.back().type)
            *last_seconds = seconds_since(start);
        foreground.push_back((mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD));
        cv::Mat to_seed;
        cv::distanceTransform(seeds[i] == 0, to_seed, cv::DIST_L2, 3);
        distance.push_back(to_seed);
    }
    // A pixel that several classes (or none) claim goes to the nearest seed
    // among them (among all).
    cv::Mat shown(image.size(), CV_8U, cv::Scalar(0));
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) {
            int best = -1;
            bool claimed = false;
            // Until a class claims the pixel, all compete by distance; the first claim discards
            // that winner, and from then on only claimants count. With distances 2, 9, 5 and
            // claims no, yes, yes, the best goes from class 0 to 1 and ends at 2.
            for (size_t i = 0; i < types.size(); ++i) {
                const bool own = foreground[i].at<unsigned char>(r, c) != 0;
                if (own && !claimed)
                    best = -1, claimed = true;
                if (own != claimed)
                    continue;
                // Strictly less, so at equal distance the earlier type keeps the pixel.
                if (best < 0 || distance[i].at<float>(r, c) < distance[size_t(best)].at<float>(r, c))
                    best = int(i);
            }
            shown.at<unsigned char>(r, c) = (unsigned char)(best >= 0 ? types[size_t(best)] : 0);
        }
    return shown;
}

SceneSegmentationMeasure::Figures SceneSegmentationMeasure::measure_grabcut() const
{
    Figures figures;
    std::vector<Input> inputs = label_inputs();
    // No class is present, so there is nothing to label; the figures stay empty.
    if (inputs.empty())
        return figures;
    // label_inputs gives one point per present class, so these are the classes labelled so far.
    std::vector<int> labelled(present);
    const auto labelling_start = std::chrono::steady_clock::now();
    cv::Mat shown = grabcut_labelling(inputs, nullptr);
    figures.label_seconds = seconds_since(labelling_start);
    figures.rounds.push_back(score(shown));
    figures.confusion = confusion(shown);
    int timed = 0;
    for (int k = 0; k < no_scribbles; ++k) {
        Input input;
        // Large mistakes of a labelled class also get a stroke here, unlike in the two engine
        // measures.
        if (!next_input(shown, labelled, figures.inputs, Inputs::strokes, input))
            break;
        // inputs also holds the starting points, because GrabCut is rerun from all inputs;
        // figures.inputs keeps just the corrections.
        inputs.push_back(input);
        figures.inputs.push_back(input);
        if (input.stroke.empty())
            labelled.push_back(input.type);
        // Receives the grabCut time of the corrected class alone, without the other classes or the
        // merging.
        double seconds = 0.0;
        shown = grabcut_labelling(inputs, &seconds);
        figures.rounds.push_back(score(shown));
        if (!input.stroke.empty()) {
            figures.update_seconds += seconds;
            ++timed;
        }
    }
    if (timed > 0)
        figures.update_seconds /= timed;
    figures.stroke_share = stroke_share(figures.inputs);
    figures.last = shown;
    return figures;
}

// ---- Through the segmentation operation's engine ---------------------------------------------

namespace {

// The full-size pixel a working pixel stands for: the middle of its block.
int to_full(int v, int level, int size)
{
    // At level 2 a block is 4 pixels wide, so working pixel 5 becomes 20 + 2 = 22; at level 0 the
    // value is unchanged.
    return std::min((v << level) + ((1 << level) >> 1), size - 1);
}

// The semantic class class c of the engine shows; the companions count as
// the class the refiner folds them into, off classes as unlabelled.
int shown_class(const SimpleSegmentation& engine, int c)
{
    // Also answers for numbers beyond the class count, which lets working_labelling fill its table
    // for all 256 byte values.
    if (c <= 0 || c >= engine.inq_n_classes() || !engine.is_class_enabled(c))
        return LT_UNLABELLED;
    const int type = engine.inq_class_type(c);
    if (type == LT_SILHOUETTE_SKY)
        return LT_SKY;
    if (type == LT_TREE_SKY)
        return LT_TREE;
    return MultiClassSPSegmentation::inq_semantic_class(type);
}

// The working class map as semantic classes.
cv::Mat working_labelling(const SimpleSegmentation& engine)
{
    const ZGeneralPixelMap& map = *engine.inq_class_map();
    // Built once per call, so the class queries are not repeated per pixel.
    unsigned char of_class[256];
    for (int c = 0; c < 256; ++c)
        of_class[c] = (unsigned char)shown_class(engine, c);
    cv::Mat shown(map.inq_height(), map.inq_width(), CV_8U);
    for (int r = 0; r < shown.rows; ++r) {
        const uint8_t* row = map.inq_row(r);
        unsigned char* out = shown.ptr(r);
        for (int c = 0; c < shown.cols; ++c)
            out[c] = of_class[row[c]];
    }
    return shown;
}

// The full-size labelling of the masks the operation publishes (one per
// enabled class that is no companion) after a full-quality refine: every
// pixel takes the class of its highest mask, unlabelled where all are 0.
cv::Mat full_labelling(SimpleSegmentation& engine, int width, int height)
{
    // The horizon is off; the softening is the operation's least width.
    engine.refine(ZDoublePoint(0.0, 0.6), ZDoublePoint(1.0, 0.6), false, 0.5, 0.0);
    // best holds the highest mask value met so far at a pixel, and shown the class it came from.
    cv::Mat shown(height, width, CV_8U, cv::Scalar(LT_UNLABELLED)), best(height, width, CV_8U, cv::Scalar(0));
    ZGeneralPixelMap mask(width, height, grey8);
    for (int c = 1; c < engine.inq_n_classes(); ++c) {
        const int type = engine.inq_class_type(c);
        if (!engine.is_class_enabled(c) || type == LT_SILHOUETTE_SKY || type == LT_TREE_SKY)
            continue;
        const unsigned char semantic = (unsigned char)MultiClassSPSegmentation::inq_semantic_class(type);
        // The one mask is reused for all classes, so it is cleared first and nothing of the
        // previous class can remain in it.
        mask.fill_grey_all(0);
        engine.render_class_mask(c, 0, mask, ZIntRect(0, 0, width, height));
        for (int r = 0; r < height; ++r) {
            // Only a strictly higher value takes the pixel: 120 followed by 120 stays with the
            // lower class index, 120 followed by 130 moves on. A value of 0 never beats the start
            // value, which leaves the pixel unlabelled.
            const uint8_t* row = mask.inq_row(r);
            unsigned char* top = best.ptr(r);
            unsigned char* out = shown.ptr(r);
            for (int x = 0; x < width; ++x)
                if (row[x] > top[x])
                    top[x] = row[x], out[x] = semantic;
        }
    }
    return shown;
}

// The points a hand drags along a scribble: its path (the stroke's middle
// line) walked in steps of about drag_step_pixels.
std::vector<cv::Point> stroke_path(const std::vector<cv::Point>& line)
{
    std::vector<cv::Point> path;
    for (size_t i = 0; i < line.size(); ++i) {
        if (path.empty()) {
            path.push_back(line[i]);
            continue;
        }
        // Measured from the last point taken, not from the previous corner, so corners closer
        // together than a step are passed over until enough length has built up.
        const cv::Point from = path.back();
        const cv::Point to = line[i];
        const double length = std::hypot(double(to.x - from.x), double(to.y - from.y));
        // Rounded down, then spread evenly: a segment 2.5 steps long gets 2 points, at its middle
        // and its end, 1.25 steps apart. At 0 the loop does not run, so nothing is divided by it.
        const int steps = int(length / SceneSegmentationMeasure::drag_step_pixels);
        for (int k = 1; k <= steps; ++k)
            path.emplace_back(int(std::lround(from.x + (to.x - from.x) * double(k) / steps)),
                              int(std::lround(from.y + (to.y - from.y) * double(k) / steps)));
        // The path ends exactly at the line's last point, even if that leaves a final step shorter
        // than the rest.
        if (i + 1 == line.size() && path.back() != to)
            path.push_back(to);
    }
    return path;
}

}  // namespace

void SceneSegmentationMeasure::add_operation_label(SimpleSegmentation& engine, const Input& input,
                                                   std::vector<int>& label_of_type) const
{
    // As the editor's Add Label: the label, its seed, the update.
    const int level = engine.inq_working_level();
    const ZGeneralPixelMap& map = *engine.inq_class_map();
    // Input points are in working pixels while the engine takes full-size ones; the full size is
    // the working size shifted up by the level.
    const int k = engine.add_label(to_full(input.point.x, level, map.inq_width() << level),
                                   to_full(input.point.y, level, map.inq_height() << level), input.type);
    // No label was made, so the type keeps its entry; -1 there makes later scribbles of it do
    // nothing.
    if (k < 0)
        return;
    VScribbledSegmentationChanges changes(0);
    // The seed goes in before the update, which brings the class map up to date for the next
    // reading.
    engine.apply_label_seed(k, changes);
    ZIntRect changed;
    std::set<int> classes;
    engine.update(changed, classes);
    // The first label of a type stays the one its scribbles extend, as in measure_segmentation.
    if (label_of_type[size_t(input.type)] < 0)
        label_of_type[size_t(input.type)] = k;
}

double SceneSegmentationMeasure::drag_operation_scribble(SimpleSegmentation& engine, const Input& input, int label,
                                                         int64_t& clock) const
{
    const std::vector<cv::Point> path = stroke_path(input.path);
    // Without a path or a label there is nothing to drag, and no time is reported.
    if (path.empty() || label < 0)
        return 0.0;
    // As the editor's scribble: start, a drag step a frame, each followed
    // by the update that writes the brush's growth into the class map, then
    // the finished scribble committed to the superpixels.
    const int level = engine.inq_working_level();
    const int width = engine.inq_class_map()->inq_width() << level;
    const int height = engine.inq_class_map()->inq_height() << level;
    const auto start = std::chrono::steady_clock::now();
    ZIntRect changed;
    std::set<int> classes;
    engine.start_scribble(to_full(path[0].x, level, width), to_full(path[0].y, level, height), label);
    engine.update(changed, classes);
    for (size_t i = 1; i < path.size(); ++i) {
        // Moved on before the step, so that the brush sees time pass between two points. This is
        // the caller's variable, which the engine reads through its brush clock, and it runs on
        // from one scribble to the next.
        clock += drag_step_milliseconds;
        engine.continue_scribble(to_full(path[i].x, level, width), to_full(path[i].y, level, height));
        engine.update(changed, classes);
    }
    VScribbledSegmentationChanges changes(0);
    engine.commit_scribble(changes);
    // A last update after the commit, so that the class map shows the committed scribble when it
    // is scored.
    engine.update(changed, classes);
    return seconds_since(start);
}

SceneSegmentationMeasure::OperationFigures SceneSegmentationMeasure::measure_operation(
    const VString& data_directory, const ZGeneralPixelMap& picture, const std::vector<unsigned char>& full_classes) const
{
    OperationFigures figures;
    // The brush times its steps by a replayed clock: the same strokes grow
    // the same on any machine.
    int64_t clock = 0;
    SimpleSegmentation engine;
    // Holds clock by reference; clock is declared before engine and is therefore destroyed after
    // it.
    engine.set_brush_clock([&clock] { return clock; });
    engine.init(data_directory.to_q_string());
    engine.set_image(picture);
    engine.pre_process();
    ZIntRect changed;
    std::set<int> changed_classes;
    engine.update(changed, changed_classes);
    const ZGeneralPixelMap* map = engine.inq_class_map();
    // truth and the class map are compared pixel by pixel, so their sizes must match, and
    // full_classes needs one entry per picture pixel.
    if (!map || map->inq_width() != image.cols || map->inq_height() != image.rows ||
        full_classes.size() != size_t(picture.inq_width()) * size_t(picture.inq_height())) {
        VError("SceneSegmentationMeasure::measure_operation -- the picture's working copy or class map is not "
               "the measure's size\n");
        return figures;
    }
    cv::Mat full_truth, full_scored;
    std::vector<int> full_present;
    // The unscored band is again 3 pixels, now of the full-size picture, so it covers a smaller
    // share of it than in the working image.
    measured_truth(full_classes, picture.inq_height(), picture.inq_width(), full_truth, full_scored, full_present);

    // Indexed by label type; -1 means that no label of the type exists yet.
    std::vector<int> label_of_type(256, -1);
    std::vector<int> labelled;
    cv::Mat shown, full_shown;
    // Scores the same state twice, from the working class map and from the refined full-size
    // masks. shown and full_shown keep the last round for the next input and the closing figures.
    // The refine is not part of update_seconds.
    auto score_round = [&] {
        shown = working_labelling(engine);
        figures.working.rounds.push_back(score(shown));
        full_shown = full_labelling(engine, picture.inq_width(), picture.inq_height());
        figures.full.push_back(score(full_shown, full_truth, full_scored, full_present));
    };
    for (int c : present) {
        double distance = 0.0;
        Input input;
        input.type = c;
        input.point = pole_of(largest_area(truth == c), distance);
        add_operation_label(engine, input, label_of_type);
        labelled.push_back(c);
    }
    score_round();
    int timed = 0;
    // Aimed at the operation's own mistakes, never a stroke given before.
    std::vector<Input>& given = figures.working.inputs;
    for (int k = 0; k < no_scribbles; ++k) {
        Input input;
        // The mistakes come from the working labelling, not from the full-size one.
        if (!next_input(shown, labelled, given, Inputs::labels_for_large_areas, input))
            break;
        given.push_back(input);
        if (input.stroke.empty()) {
            add_operation_label(engine, input, label_of_type);
            labelled.push_back(input.type);
        } else {
            figures.working.update_seconds +=
                drag_operation_scribble(engine, input, label_of_type[size_t(input.type)], clock);
            ++timed;
        }
        score_round();
    }
    if (timed > 0)
        figures.working.update_seconds /= timed;
    figures.working.stroke_share = stroke_share(given);
    figures.working.last = shown;
    // Taken from the last round only, and -1 if the full-size truth has no borders.
    figures.full_boundary_f = boundary_f_score(full_shown, full_truth, boundary_tolerance);
    return figures;
}

}  // namespace TavikVisionLib
