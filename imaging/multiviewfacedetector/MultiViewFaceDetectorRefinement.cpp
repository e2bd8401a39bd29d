// Candidate refinement: turns the candidates of one level into faces by
// dropping candidates far from the typical size, letting each candidate be
// absorbed by an overlapping one with more support, dropping small and weakly
// supported faces, and describing each face by the mean and median of what
// it absorbed.
#include "imaging/multiviewfacedetector/MultiViewFaceDetector.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// The list is taken by value, so sorting it leaves the caller's order alone. An even count gives
// the mean of the two middle values: 10, 20, 30 and 50 give 25.
double median_of(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MultiViewFaceDetector::median_width(const std::vector<FaceDetection>& detections)
{
    if (detections.empty())
        return 0;
    std::vector<int> widths;
    widths.reserve(detections.size());
    for (const FaceDetection& d : detections)
        widths.push_back(d.rect.width);
    std::sort(widths.begin(), widths.end());
    const size_t n = widths.size();
    if (n % 2)
        return widths[n / 2];
    // The sum is widened so that two large widths cannot overflow an int, and halved as a double:
    // 40 and 45 give 42.5.
    return static_cast<double>(static_cast<long long>(widths[n / 2 - 1]) + widths[n / 2]) / 2;
}

// Not symmetric: more than ratio of first's own area must be covered by second, and first may not
// be the larger. A 10 by 10 box half covered by a 20 by 20 one gives 0.5, which passes at ratio
// 0.4 but not at 0.5. Boxes of equal area can pass both ways round.
bool MultiViewFaceDetector::lies_within(const FaceDetection& first, const FaceDetection& second, double ratio)
{
    const cv::Rect& a = first.rect;
    const cv::Rect& b = second.rect;
    const long long left = std::max(a.x, b.x);
    const long long top = std::max(a.y, b.y);
    const long long right = std::min<long long>(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
    const long long bottom = std::min<long long>(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
    // Boxes that do not meet have a negative extent; unclamped, two negative extents would
    // multiply to a positive overlap.
    const long long overlap = std::max(right - left, 0LL) * std::max(bottom - top, 0LL);
    const long long areaA = static_cast<long long>(a.width) * a.height;
    const long long areaB = static_cast<long long>(b.width) * b.height;
    if (areaA <= 0)
        return false;
    return static_cast<double>(overlap) / static_cast<double>(areaA) > ratio && areaA <= areaB;
}

// Appends each face and then, depth first, what it absorbed. The four lists stay parallel and are
// not cleared here, so the caller passes empty ones.
void MultiViewFaceDetector::collect_member_values(const std::vector<FaceDetection>& detections,
                                                  std::vector<double>& yaws, std::vector<double>& rolls,
                                                  std::vector<double>& widths, std::vector<cv::Rect>& rects)
{
    for (const FaceDetection& d : detections) {
        yaws.push_back(d.yaw);
        rolls.push_back(d.roll);
        widths.push_back(d.rect.width);
        rects.push_back(d.rect);
        collect_member_values(d.members, yaws, rolls, widths, rects);
    }
}

std::vector<FaceDetection> MultiViewFaceDetector::refine_detections(std::vector<FaceDetection> detections,
                                                                    double pruneRatio, double outlierCutoff,
                                                                    double minOverlapRatio, int minOverlapsToKeep)
{
    if (detections.empty())
        return detections;
    const double median = median_width(detections);
    for (FaceDetection& d : detections)
        d.sizeDeviation = std::abs(median - d.rect.width);
    // Stable, so that candidates of equal deviation keep their order and a
    // refinement of the same list always gives the same faces.
    std::stable_sort(detections.begin(), detections.end(), [](const FaceDetection& a, const FaceDetection& b) {
        return a.sizeDeviation < b.sizeDeviation;
    });

    // Short lists have no reliable typical size; only long ones lose outliers.
    if (detections.size() > 10) {
        // With a median of 40 and a cutoff of 0.5 the limit is 20, so widths up to 20 and from 60
        // go. A cutoff of 0 drops every candidate, hence the second check for an empty list.
        const double limit = median * outlierCutoff;
        detections.erase(std::remove_if(detections.begin(), detections.end(),
                                        [limit](const FaceDetection& d) { return d.sizeDeviation >= limit; }),
                         detections.end());
    }
    if (detections.empty())
        return detections;

    int widest = 0;
    for (const FaceDetection& d : detections)
        widest = std::max(widest, d.rect.width);
    // Taken after the outliers are gone, so an oversized candidate dropped above does not raise
    // the bar. A widest face of 100 and a ratio of 0.25 drop widths below 25.
    const double smallFace = widest * pruneRatio;

    for (FaceDetection& outer : detections) {
        for (FaceDetection& inner : detections) {
            // An absorbed candidate is skipped in both roles, so its support is counted once and
            // the copy kept in members stays final.
            if (inner.candidateIndex == outer.candidateIndex || outer.absorbed || inner.absorbed
                || !lies_within(outer, inner, minOverlapRatio))
                continue;
            // Here outer lies within inner. The better supported of the two survives, and a tie
            // goes to inner, the one at least as large. Supports of 2 and 3 join to 3 + 2 + 1 = 6,
            // the 1 being the absorbed candidate itself.
            if (inner.numMerged >= outer.numMerged) {
                outer.absorbed = true;
                inner.numMerged += outer.numMerged + 1;
                inner.members.push_back(outer);
                break;
            }
            inner.absorbed = true;
            outer.numMerged += inner.numMerged + 1;
            outer.members.push_back(inner);
        }
        // Tested after the inner loop, so a narrow candidate can first pass its support to one
        // that covers it. If it survives to this point it is dropped along with whatever it
        // absorbed.
        if (outer.rect.width < smallFace)
            outer.absorbed = true;
    }

    detections.erase(std::remove_if(detections.begin(), detections.end(),
                                    [minOverlapsToKeep](const FaceDetection& d) {
                                        return d.absorbed || d.numMerged < minOverlapsToKeep;
                                    }),
                     detections.end());

    for (FaceDetection& face : detections) {
        std::vector<double> yaws, rolls, widths;
        std::vector<cv::Rect> rects;
        // The face goes in as a list of one, so its own values count beside those it absorbed and
        // n is at least 1 in the divisions below.
        collect_member_values({face}, yaws, rolls, widths, rects);
        const double n = static_cast<double>(rects.size());
        const auto mean = [n](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / n; };
        face.pose2 = cv::Vec3d(median_of(widths), median_of(rolls), median_of(yaws));
        face.pose3 = cv::Vec3d(mean(widths), mean(rolls), mean(yaws));
        double x = 0, y = 0, width = 0, height = 0;
        for (const cv::Rect& r : rects) {
            x += r.x;
            y += r.y;
            width += r.width;
            height += r.height;
        }
        // Means are truncated toward zero, not rounded.
        face.rect = cv::Rect(static_cast<int>(x / n), static_cast<int>(y / n), static_cast<int>(width / n),
                             static_cast<int>(height / n));
        // The mean width is replaced by the truncated one, so that pose3 agrees with the
        // rectangle.
        face.pose3[0] = face.rect.width;
        face.roll = face.pose3[1];
        face.yaw = face.pose3[2];
    }
    return detections;
}
