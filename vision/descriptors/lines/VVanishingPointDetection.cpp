// VVanishingPointDetection: J-linkage clustering of line segments and
// least-squares vanishing points on the viewing sphere.
#include "vision/descriptors/lines/VVanishingPointDetection.h"

#include "vision/descriptors/lines/VLineDetection.h"

#include "vision/core/array/VArray.h"
#include "vision/core/numerics/VMersenneTwister.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Groups segments that aim at a common vanishing point, fits a point to each group, and derives
// the vertical point and the horizon from the result. An image goes through detect_lines,
// cluster_segments and estimate_vanishing_points in that order. Clusters hold indices into the
// segment list, so the same list in the same order must go to both of the last two steps. The free
// functions at the end work on the finished clusters, and the choice of the vertical one depends
// on their order.
constexpr double same_direction = 0.999;
// About 20 degrees, in radians.
constexpr double vertical_angle = 0.349;

int popcount(uint64_t v) { return __builtin_popcountll(v); }

// Jaccard distance of the two preference sets; 1 when either cluster is
// empty or neither prefers anything.
double preference_distance(const VPreferenceCluster& a, const VPreferenceCluster& b)
{
    // A cluster that was merged away has its preference words cleared as well, so this return also
    // keeps the loop from indexing an empty vector.
    if (a.members.empty() || b.members.empty())
        return 1.0;
    // Sets {1,2,3} and {2,3,4} have a union of 4 and an intersection of 2, so their distance is
    // 0.5. Sets with nothing in common give 1.
    int u = 0, i = 0;
    for (size_t w = 0; w < a.preference.size(); ++w) {
        u += popcount(a.preference[w] | b.preference[w]);
        i += popcount(a.preference[w] & b.preference[w]);
    }
    if (u == 0)
        return 1.0;
    return double(u - i) / double(u);
}

double dot(const VProjPoint2D& a, const VProjPoint2D& b) { return a.x * b.x + a.y * b.y + a.w * b.w; }

VProjPoint2D unit(const VProjPoint2D& p)
{
    // A zero vector is returned unchanged rather than divided by its length.
    const double n = std::sqrt(dot(p, p));
    return n > 0.0 ? VProjPoint2D(p.x / n, p.y / n, p.w / n) : p;
}

}  // namespace

std::vector<VVanishingPointCluster> VVanishingPointDetection::detect_vanishing_points(
    const std::vector<VProjLineSegment2D>& segments, VIntrinsic k) const
{
    if (segments.size() < 2)
        return {};
    return estimate_vanishing_points(segments, cluster_segments(segments), k);
}

std::vector<VVanishingPointCluster> VVanishingPointDetection::detect_vanishing_points_in_image(
    const VArray& image) const
{
    VLineDetection detector;
    std::vector<VProjLineSegment2D> segments;
    detector.detect_lines(image, nullptr, &segments);
    return detect_vanishing_points(segments, VIntrinsic(image.inq_no_cols(), image.inq_no_rows()));
}

// Each segment starts as its own cluster, with one bit per hypothesis it agrees with. The closest
// two clusters are merged repeatedly until no two share a hypothesis.
std::vector<VPreferenceCluster> VVanishingPointDetection::cluster_segments(
    const std::vector<VProjLineSegment2D>& segments) const
{
    const int n = int(segments.size());
    const int hypotheses = std::max(0, no_hypotheses);
    // Rounds up to whole 64-bit words: 500 hypotheses need 8.
    const size_t words = (size_t(hypotheses) + 63) / 64;
    std::vector<VPreferenceCluster> clusters(static_cast<size_t>(n));
    for (int s = 0; s < n; ++s) {
        clusters[size_t(s)].members.insert(s);
        clusters[size_t(s)].preference.assign(words, 0);
    }
    if (n < 2)
        return {};

    // The fixed seed makes the same segments give the same clusters on each call.
    VMersenneTwister random(VMersenneTwister::default_seed);
    for (int h = 0; h < hypotheses; ++h) {
        const VArray pair = random.inq_random_subset(n, 2);
        const VProjPoint2D v(segments[size_t(pair.inq(0))].line, segments[size_t(pair.inq(1))].line);
        // Each hypothesis is the meeting point of two random segments' lines. Number 70, for
        // example, is recorded in word 1, bit 6.
        for (int s = 0; s < n; ++s)
            if (segments[size_t(s)].inq_consistency_distance(v) <= consistency_threshold)
                clusters[size_t(s)].preference[size_t(h) / 64] |= uint64_t(1) << (h % 64);
    }

    const size_t nn = size_t(n);
    // A full symmetric matrix, so memory grows with the square of the segment count: 1000 segments
    // take 8 MB. The diagonal stays at 1, which keeps a cluster from choosing itself. mind and
    // nearest cache the minimum of each row.
    std::vector<double> d(nn * nn, 1.0);
    std::vector<double> mind(nn, 1.0);
    std::vector<int> nearest(nn, -1);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double v = preference_distance(clusters[size_t(i)], clusters[size_t(j)]);
            d[size_t(i) * nn + size_t(j)] = d[size_t(j) * nn + size_t(i)] = v;
            if (mind[size_t(i)] > v) {
                mind[size_t(i)] = v;
                nearest[size_t(i)] = j;
            }
            if (mind[size_t(j)] > v) {
                mind[size_t(j)] = v;
                nearest[size_t(j)] = i;
            }
        }
    }

    for (;;) {
        int b = -1;
        double smallest = 1.0;
        for (int i = 0; i < n; ++i) {
            if (mind[size_t(i)] < smallest) {
                smallest = mind[size_t(i)];
                b = i;
            }
        }
        // Nothing below 1 is left, so no two remaining clusters have a preference in common. Each
        // merge empties one cluster, which bounds the loop to n - 1 merges.
        if (b < 0)
            break;
        const int t = nearest[size_t(b)];
        VPreferenceCluster& cb = clusters[size_t(b)];
        VPreferenceCluster& ct = clusters[size_t(t)];
        cb.members.insert(ct.members.begin(), ct.members.end());
        // The merged cluster keeps only the hypotheses on which all its members agree.
        for (size_t w = 0; w < words; ++w)
            cb.preference[w] &= ct.preference[w];
        ct.members.clear();
        ct.preference.clear();
        // Retires t for good, as its minimum is not lowered again. The minimum of b is recomputed
        // in the rescan below, because its nearest is still t.
        mind[size_t(b)] = mind[size_t(t)] = 1.0;

        double* row_b = &d[size_t(b) * nn];
        double* row_t = &d[size_t(t) * nn];
        for (int j = 0; j < n; ++j) {
            if (j == t) {
                row_b[t] = row_t[b] = 1.0;
                continue;
            }
            if (clusters[size_t(j)].members.empty())
                continue;
            const double v = (j == b) ? 1.0 : preference_distance(cb, clusters[size_t(j)]);
            d[size_t(j) * nn + size_t(b)] = row_b[j] = v;
            d[size_t(j) * nn + size_t(t)] = row_t[j] = 1.0;
            // A merge can bring b closer to another cluster: if b shrinks from {1,2} to {1}, its
            // distance to {1} falls from 0.5 to 0.
            if (v < mind[size_t(j)]) {
                mind[size_t(j)] = v;
                nearest[size_t(j)] = b;
            }
        }
        for (int k = 0; k < n; ++k) {
            if (k == t || clusters[size_t(k)].members.empty())
                continue;
            // Only columns b and t have changed, and a smaller distance to b was recorded above.
            // Rows whose cached partner is neither of them still have a valid minimum.
            if (nearest[size_t(k)] != b && nearest[size_t(k)] != t)
                continue;
            const double* row_k = &d[size_t(k) * nn];
            double best = 1.0;
            int partner = -1;
            for (int l = 0; l < n; ++l) {
                if (row_k[l] < best) {
                    best = row_k[l];
                    partner = l;
                }
            }
            mind[size_t(k)] = best;
            nearest[size_t(k)] = partner;
        }
    }

    std::vector<VPreferenceCluster> kept;
    // Any two distinct lines meet somewhere, so a pair alone is no evidence of a vanishing point.
    for (VPreferenceCluster& c : clusters)
        if (c.members.size() >= 3)
            kept.push_back(std::move(c));
    std::stable_sort(kept.begin(), kept.end(), [](const VPreferenceCluster& a, const VPreferenceCluster& b) {
        return a.members.size() > b.members.size();
    });
    return kept;
}

// The vanishing direction lies in each segment's interpretation plane, hence at right angles to
// all the normals. The fit is the eigenvector of the summed outer products with the smallest
// eigenvalue, which minimises the squared dot products with the normals.
VProjPoint2D VVanishingPointDetection::least_squares_vanishing_point(std::vector<VProjLineSegment2D> segments,
                                                                     const VIntrinsic& k, bool as_direction)
{
    double m[9] = {0.0};
    for (const VProjLineSegment2D& s : segments) {
        // Unit normals give each segment the same weight, whatever its length.
        const VProjPoint2D n = unit(s.inq_interpretation_plane(k));
        const double v[3] = {n.x, n.y, n.w};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r * 3 + c] += v[r] * v[c];
    }
    segments.clear();
    const VArray vectors = VArray(3, 3, m).eigenvectors(0);
    // Row 2 is the last eigenvector; the fit relies on eigenvalues being sorted from largest to
    // smallest.
    const VProjPoint2D d(vectors.inq(2, 0), vectors.inq(2, 1), vectors.inq(2, 2));
    return as_direction ? d : k.inq_projected(d);
}

std::vector<VVanishingPointCluster> VVanishingPointDetection::estimate_vanishing_points(
    const std::vector<VProjLineSegment2D>& segments, const std::vector<VPreferenceCluster>& clusters,
    const VIntrinsic& k) const
{
    std::vector<VProjPoint2D> points;
    for (const VPreferenceCluster& c : clusters) {
        std::vector<VProjLineSegment2D> members;
        for (int s : c.members)
            members.push_back(segments[size_t(s)]);
        points.push_back(least_squares_vanishing_point(members, k, false));
    }

    // A round begins with projected points, turns them into directions while refitting, and
    // projects them again after duplicates are removed. Code added here must respect which form is
    // current.
    for (int round = 0; round < no_refinements; ++round) {
        bool changed = false;
        for (VProjPoint2D& v : points) {
            std::vector<VProjLineSegment2D> consistent;
            for (const VProjLineSegment2D& s : segments)
                if (s.inq_consistency_distance(v) < consistency_threshold)
                    consistent.push_back(s);
            const VProjPoint2D previous = k.inq_back_projected(v);
            // Without a consistent segment there is nothing to fit: the
            // point keeps its direction.
            if (consistent.empty()) {
                v = previous;
                continue;
            }
            const VProjPoint2D d = least_squares_vanishing_point(consistent, k, true);
            // A cosine of 0.999 is about 2.6 degrees; a larger turn calls for another round.
            if (dot(previous, d) < same_direction)
                changed = true;
            v = d;
        }
        for (size_t i = 0; i < points.size(); ++i) {
            // Counting down keeps the indices still to be visited valid after an erase. Point i is
            // projected only after its comparisons, so both sides are directions here.
            for (size_t j = points.size() - 1; j > i; --j) {
                if (dot(points[i], points[j]) > same_direction) {
                    points.erase(points.begin() + long(j));
                    changed = true;
                }
            }
            points[i] = k.inq_projected(points[i]);
        }
        if (!changed)
            break;
    }

    std::vector<VVanishingPointCluster> result(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        result[i].vanishing_point = points[i];
    // Membership is decided afresh, not taken from the clusters: a segment joins its closest point
    // within the threshold, or none. A point may therefore be returned with no segments.
    for (const VProjLineSegment2D& s : segments) {
        int best = -1;
        double best_distance = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double dist = s.inq_consistency_distance(points[i]);
            if (dist <= consistency_threshold && (best < 0 || dist < best_distance)) {
                best = int(i);
                best_distance = dist;
            }
        }
        if (best >= 0)
            result[size_t(best)].segments.push_back(s);
    }
    std::stable_sort(result.begin(), result.end(), [](const VVanishingPointCluster& a, const VVanishingPointCluster& b) {
        return a.segments.size() > b.segments.size();
    });
    return result;
}

int vertical_vanishing_point_index(const std::vector<VVanishingPointCluster>& clusters, double cx, double cy)
{
    if (clusters.empty())
        return -1;
    const VProjPoint2D centre(cx, cy, 1.0);
    int best = 0;
    double best_score = 0.0;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const VProjPoint2D& v = clusters[i].vanishing_point;
        const VProjPoint2D l(v, centre);
        const double angle = l.inq_line_angle(1.0, 0.0, 0.0);
        // The first match wins, so with clusters sorted by size, as estimate_vanishing_points
        // returns them, it is the best supported one.
        if (angle < vertical_angle)
            return int(i);
        // Points at a height between 0 and 2 * cy are penalised by 1: an angle of 0.5 there scores
        // 1.5 and loses to 1.2 elsewhere. The test of w avoids dividing by zero for a point at
        // infinity.
        const bool inside = v.w != 0.0 && 0.0 < v.y / v.w && v.y / v.w < 2.0 * cy;
        const double score = angle + (inside ? 1.0 : 0.0);
        if (i == 0 || score < best_score) {
            best = int(i);
            best_score = score;
        }
    }
    return best;
}

VVanishingPointCluster vertical_vanishing_point_cluster(const std::vector<VVanishingPointCluster>& clusters,
                                                        double cx, double cy)
{
    const int i = vertical_vanishing_point_index(clusters, cx, cy);
    return i < 0 ? VVanishingPointCluster() : clusters[size_t(i)];
}

VProjPoint2D horizon_from_vanishing_points(const std::vector<VVanishingPointCluster>& clusters, const VIntrinsic& k)
{
    // The level line y = cy, in the form a x + b y + c = 0.
    const VProjPoint2D fallback(0.0, 1.0, -k.cy);
    const int vertical = vertical_vanishing_point_index(clusters, k.cx, k.cy);
    if (vertical < 0)
        return fallback;
    const VProjPoint2D l(VProjPoint2D(k.cx, k.cy, 1.0), clusters[size_t(vertical)].vanishing_point);
    // A horizontal line from the centre to the vertical point would need an infinite slope below.
    if (l.x == 0.0)
        return fallback;
    // The slope at right angles to the line from the centre to the vertical point. If that point
    // is straight below the centre, l.y is 0 and the horizon is level.
    const double s = l.y / l.x;
    double e = 0.0, x = 0.0, y = 0.0;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const VProjPoint2D& v = clusters[i].vanishing_point;
        // A point at infinity has no position to average.
        if (int(i) == vertical || v.w == 0.0)
            continue;
        const double n = double(clusters[i].segments.size());
        e += n;
        y += n * v.y / v.w;
        x += n * v.x / v.w * s;
    }
    if (e == 0.0)
        return fallback;
    // The line passes through the mean of the other points, weighted by segment count. With s = 0,
    // a point at y = 100 with 30 segments and one at 120 with 10 put it at y = 105.
    return VProjPoint2D(s, -1.0, y / e - x / e);
}

}  // namespace TavikVisionLib
