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

const int void_class = SceneSegmentationTrainer::void_class;
// Pixels closer than this to a region border are not scored.
const int border_band = 3;
const int label_disc_radius = 4;
const int max_scribble_radius = 6;
const int grabcut_iterations = 5;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The largest 8-connected area of a mask (CV_8U, non-zero inside); empty
// when the mask has none.
cv::Mat largest_area(const cv::Mat& mask)
{
    cv::Mat ids, stats, centres;
    const int n = cv::connectedComponentsWithStats(mask, ids, stats, centres, 8, CV_32S);
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (best == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
            best = i;
    if (best == 0)
        return cv::Mat();
    return ids == best;
}

// The point of an area farthest from its border, and that distance.
cv::Point pole_of(const cv::Mat& area, double& distance)
{
    cv::Mat padded, dist;
    // A border of zeros: the image edge bounds the area too.
    cv::copyMakeBorder(area, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Point at;
    cv::minMaxLoc(dist, nullptr, &distance, nullptr, &at);
    return at - cv::Point(1, 1);
}

// A segment through the area's centroid along its main axis, as far as the
// area reaches on each side.
void main_axis(const cv::Mat& area, cv::Point& from, cv::Point& to)
{
    const cv::Moments m = cv::moments(area, true);
    const cv::Point2d centre(m.m10 / m.m00, m.m01 / m.m00);
    const double angle = 0.5 * std::atan2(2.0 * m.mu11, m.mu20 - m.mu02);
    const cv::Point2d step(std::cos(angle), std::sin(angle));
    auto inside = [&area](const cv::Point2d& p) {
        const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
        return x >= 0 && y >= 0 && x < area.cols && y < area.rows && area.at<unsigned char>(y, x) != 0;
    };
    cv::Point2d a = centre, b = centre;
    while (inside(a + step))
        a += step;
    while (inside(b - step))
        b -= step;
    from = cv::Point(int(std::lround(a.x)), int(std::lround(a.y)));
    to = cv::Point(int(std::lround(b.x)), int(std::lround(b.y)));
}

// The label type shown at every pixel of the engine's current labelling.
cv::Mat engine_labelling(InteractiveSPSegmentation& engine, const std::vector<int>& type_of_id, int rows, int cols)
{
    VArrayInt labels;
    std::set<int> touched;
    VRect box;
    engine.compute_sp_labels(labels, touched, box, 0);
    const VArrayInt& map = engine.inq_segmentation().inq_segment_map();
    cv::Mat shown(rows, cols, CV_8U, cv::Scalar(0));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int sp = map.inq(r, c);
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
            const int type = classes[size_t(r) * size_t(cols) + size_t(c)];
            const int semantic = type == void_class ? void_class : MultiClassSPSegmentation::inq_semantic_class(type);
            // Only classes a user labels with a point are measured.
            const bool measured = semantic > LT_UNLABELLED && semantic < MultiClassSPSegmentation::semantic_classes &&
                                  semantic != LT_TREE_SKY && semantic != LT_PERSON;
            truth.at<unsigned char>(r, c) = (unsigned char)(measured ? semantic : void_class);
        }
    // Scored: labelled pixels whose (2 band + 1) square holds one class.
    const cv::Mat kernel = cv::Mat::ones(2 * border_band + 1, 2 * border_band + 1, CV_8U);
    cv::Mat low, high;
    cv::erode(truth, low, kernel);
    cv::dilate(truth, high, kernel);
    scored = (low == high) & (truth != void_class);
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
    const double total = cv::countNonZero(scored);
    if (total == 0)
        return s;
    s.accuracy = cv::countNonZero((predicted == truth) & scored) / total;
    for (int c : present) {
        const cv::Mat own = (predicted == c) & scored, real = (truth == c) & scored;
        const double joined = cv::countNonZero(own | real);
        const double iou = joined > 0 ? cv::countNonZero(own & real) / joined : 0.0;
        s.class_iou += iou / double(present.size());
        if (c == LT_SKY)
            s.sky_iou = iou;
    }
    return s;
}

bool SceneSegmentationMeasure::next_input(const cv::Mat& predicted, const std::vector<int>& labelled,
                                          Input& input) const
{
    const cv::Mat area = largest_area((predicted != truth) & scored);
    if (area.empty())
        return false;
    std::map<int, int> counts;
    for (int r = 0; r < area.rows; ++r)
        for (int c = 0; c < area.cols; ++c)
            if (area.at<unsigned char>(r, c))
                ++counts[truth.at<unsigned char>(r, c)];
    input.type = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                 })->first;
    double distance = 0.0;
    input.point = pole_of(area, distance);
    input.stroke = cv::Mat();
    if (std::find(labelled.begin(), labelled.end(), input.type) == labelled.end())
        return true;
    const int radius = std::max(0, std::min(max_scribble_radius, int(distance) - 1));
    cv::Point from, to;
    main_axis(area, from, to);
    input.stroke = cv::Mat(area.size(), CV_8U, cv::Scalar(0));
    cv::line(input.stroke, from, to, cv::Scalar(255), 2 * radius + 1);
    return true;
}

SceneSegmentationMeasure::Figures SceneSegmentationMeasure::measure_segmentation(const VString& data_directory)
{
    Figures figures;
    recorded.clear();
    InteractiveSPSegmentation engine(data_directory);
    engine.set_image(working_image, 1.0, false);
    engine.pre_process_image();
    std::vector<int> type_of_id{LT_UNLABELLED};
    std::vector<int> labelled;
    auto add_label = [&](const Input& input) {
        SegmentationLabel label;
        label.type = input.type;
        label.x = input.point.x;
        label.y = input.point.y;
        label.id = uint8_t(type_of_id.size());
        label.enabled = true;
        label.pending = true;
        engine.update_sp_classification(label);
        type_of_id.push_back(input.type);
        labelled.push_back(input.type);
        recorded.push_back(input);
    };
    for (int c : present) {
        double distance = 0.0;
        Input input;
        input.type = c;
        input.point = pole_of(largest_area(truth == c), distance);
        add_label(input);
    }
    cv::Mat shown = engine_labelling(engine, type_of_id, image.rows, image.cols);
    figures.rounds.push_back(score(shown));
    int timed = 0;
    for (int k = 0; k < no_scribbles; ++k) {
        Input input;
        if (!next_input(shown, labelled, input))
            break;
        const auto start = std::chrono::steady_clock::now();
        if (input.stroke.empty()) {
            add_label(input);
        } else {
            ZGeneralPixelMap mask(image.cols, image.rows, grey8);
            for (int r = 0; r < image.rows; ++r)
                std::memcpy(mask.inq_row(r), input.stroke.ptr(r), size_t(image.cols));
            VRect box;
            box.set_from_top_left(VPoint2D(0.0, 0.0), image.cols, image.rows);
            VScribbledSegmentationChanges changes;
            const int id = int(std::find(type_of_id.begin(), type_of_id.end(), input.type) - type_of_id.begin());
            engine.add_scribble(mask, id, box, changes);
            recorded.push_back(input);
        }
        shown = engine_labelling(engine, type_of_id, image.rows, image.cols);
        if (!input.stroke.empty()) {
            figures.update_seconds += seconds_since(start);
            ++timed;
        }
        figures.rounds.push_back(score(shown));
    }
    if (timed > 0)
        figures.update_seconds /= timed;
    return figures;
}

cv::Mat SceneSegmentationMeasure::grabcut_labelling(const std::vector<Input>& inputs, double* last_seconds) const
{
    std::vector<int> types;
    for (const Input& input : inputs)
        if (std::find(types.begin(), types.end(), input.type) == types.end())
            types.push_back(input.type);
    std::vector<cv::Mat> seeds;
    for (int t : types) {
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
        cv::Mat mask(image.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
        for (size_t j = 0; j < types.size(); ++j)
            mask.setTo(cv::GC_BGD, seeds[j]);
        mask.setTo(cv::GC_FGD, seeds[i]);
        cv::Mat background_model, foreground_model;
        const auto start = std::chrono::steady_clock::now();
        cv::grabCut(image, mask, cv::Rect(), background_model, foreground_model, grabcut_iterations,
                    cv::GC_INIT_WITH_MASK);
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
            for (size_t i = 0; i < types.size(); ++i) {
                const bool own = foreground[i].at<unsigned char>(r, c) != 0;
                if (own && !claimed)
                    best = -1, claimed = true;
                if (own != claimed)
                    continue;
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
    const size_t labels = std::min(present.size(), recorded.size());
    std::vector<Input> inputs(recorded.begin(), recorded.begin() + ptrdiff_t(labels));
    if (inputs.empty())
        return figures;
    figures.rounds.push_back(score(grabcut_labelling(inputs, nullptr)));
    int timed = 0;
    for (size_t k = labels; k < recorded.size(); ++k) {
        inputs.push_back(recorded[k]);
        double seconds = 0.0;
        figures.rounds.push_back(score(grabcut_labelling(inputs, &seconds)));
        if (!recorded[k].stroke.empty()) {
            figures.update_seconds += seconds;
            ++timed;
        }
    }
    if (timed > 0)
        figures.update_seconds /= timed;
    return figures;
}

// ---- Through the segmentation operation's engine ---------------------------------------------

namespace {

// The full-size pixel a working pixel stands for: the middle of its block.
int to_full(int v, int level, int size)
{
    return std::min((v << level) + ((1 << level) >> 1), size - 1);
}

// The semantic class class c of the engine shows; the companions count as
// the class the refiner folds them into, off classes as unlabelled.
int shown_class(const SimpleSegmentation& engine, int c)
{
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
    cv::Mat shown(height, width, CV_8U, cv::Scalar(LT_UNLABELLED)), best(height, width, CV_8U, cv::Scalar(0));
    ZGeneralPixelMap mask(width, height, grey8);
    for (int c = 1; c < engine.inq_n_classes(); ++c) {
        const int type = engine.inq_class_type(c);
        if (!engine.is_class_enabled(c) || type == LT_SILHOUETTE_SKY || type == LT_TREE_SKY)
            continue;
        const unsigned char semantic = (unsigned char)MultiClassSPSegmentation::inq_semantic_class(type);
        mask.fill_grey_all(0);
        engine.render_class_mask(c, 0, mask, ZIntRect(0, 0, width, height));
        for (int r = 0; r < height; ++r) {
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

// The points a hand drags along a scribble's stroke: its main axis, every
// few pixels, where it runs through the middle of the stroke (not the
// rounded ends).
std::vector<cv::Point> stroke_path(const cv::Mat& stroke)
{
    const cv::Mat inside = stroke != 0;
    cv::Mat padded, dist;
    cv::copyMakeBorder(inside, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
    cv::distanceTransform(padded, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double middle = 0.0;
    cv::minMaxLoc(dist, nullptr, &middle);
    std::vector<cv::Point> path;
    if (middle <= 0.0)
        return path;
    cv::Point from, to;
    main_axis(inside, from, to);
    const double length = std::hypot(double(to.x - from.x), double(to.y - from.y));
    const int steps = std::max(1, int(length / SceneSegmentationMeasure::drag_step_pixels));
    for (int i = 0; i <= steps; ++i) {
        const cv::Point p(int(std::lround(from.x + (to.x - from.x) * double(i) / steps)),
                          int(std::lround(from.y + (to.y - from.y) * double(i) / steps)));
        if (dist.at<float>(p.y + 1, p.x + 1) >= middle - 1.0 && (path.empty() || path.back() != p))
            path.push_back(p);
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
    const int k = engine.add_label(to_full(input.point.x, level, map.inq_width() << level),
                                   to_full(input.point.y, level, map.inq_height() << level), input.type);
    if (k < 0)
        return;
    VScribbledSegmentationChanges changes(0);
    engine.apply_label_seed(k, changes);
    ZIntRect changed;
    std::set<int> classes;
    engine.update(changed, classes);
    if (label_of_type[size_t(input.type)] < 0)
        label_of_type[size_t(input.type)] = k;
}

double SceneSegmentationMeasure::drag_operation_scribble(SimpleSegmentation& engine, const Input& input, int label,
                                                         int64_t& clock) const
{
    const std::vector<cv::Point> path = stroke_path(input.stroke);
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
        clock += drag_step_milliseconds;
        engine.continue_scribble(to_full(path[i].x, level, width), to_full(path[i].y, level, height));
        engine.update(changed, classes);
    }
    VScribbledSegmentationChanges changes(0);
    engine.commit_scribble(changes);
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
    engine.set_brush_clock([&clock] { return clock; });
    engine.init(data_directory.to_q_string());
    engine.set_image(picture);
    engine.pre_process();
    ZIntRect changed;
    std::set<int> changed_classes;
    engine.update(changed, changed_classes);
    const ZGeneralPixelMap* map = engine.inq_class_map();
    if (!map || map->inq_width() != image.cols || map->inq_height() != image.rows ||
        full_classes.size() != size_t(picture.inq_width()) * size_t(picture.inq_height())) {
        VError("SceneSegmentationMeasure::measure_operation -- the picture's working copy or class map is not "
               "the measure's size\n");
        return figures;
    }
    cv::Mat full_truth, full_scored;
    std::vector<int> full_present;
    measured_truth(full_classes, picture.inq_height(), picture.inq_width(), full_truth, full_scored, full_present);

    std::vector<int> label_of_type(256, -1);
    std::vector<int> labelled;
    cv::Mat shown;
    auto score_round = [&] {
        shown = working_labelling(engine);
        figures.working.rounds.push_back(score(shown));
        figures.full.push_back(score(full_labelling(engine, picture.inq_width(), picture.inq_height()), full_truth,
                                     full_scored, full_present));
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
    for (int k = 0; k < no_scribbles; ++k) {
        Input input;
        if (!next_input(shown, labelled, input))
            break;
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
    return figures;
}

}  // namespace TavikVisionLib
