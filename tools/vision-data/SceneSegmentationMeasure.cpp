#include "tools/vision-data/SceneSegmentationMeasure.h"

#include "tools/vision-data/SceneSegmentationTrainer.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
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
    truth = cv::Mat(rows, cols, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            cv::Vec3b& p = image.at<cv::Vec3b>(r, c);
            for (int l = 0; l < 3; ++l)
                p[l] = cv::saturate_cast<unsigned char>(working.inq(r, c, l));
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
    for (int c = 1; c < MultiClassSPSegmentation::semantic_classes; ++c)
        if (cv::countNonZero((truth == c) & scored) > 0)
            present.push_back(c);
}

SceneSegmentationMeasure::Scores SceneSegmentationMeasure::score(const cv::Mat& predicted) const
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

}  // namespace TavikVisionLib
