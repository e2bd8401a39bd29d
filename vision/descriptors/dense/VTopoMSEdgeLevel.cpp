// VTopoMSEdgeLevel: edge field, edge strength, gradients and line profiles
// of one level, and the bytes of a pixel.
#include "vision/descriptors/dense/VTopoMSEdgeLevel.h"

#include "vision/descriptors/dense/VTopoColourPrep.h"

#include "foundation/system/ZProcessor.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TavikVisionLib {

namespace {

// Unit steps of the four line directions: rows, columns, down-right and
// up-right diagonals.
constexpr int step_x[4] = {1, 0, 1, 1};
constexpr int step_y[4] = {0, 1, 1, -1};

// Distances from 255 upwards share one value, which analyse_line also uses for no edge on that
// side.
uint8_t distance_byte(int d) { return uint8_t(std::min(d, 255)); }

uint8_t nearest_byte(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// A candidate edge on a line. A strength of -1 marks it as removed; the two end markers have
// strength 0 and so survive.
struct LineEntry {
    int position;
    double strength;
};

}  // namespace

// Strength and gradient must come first, since the profiles read the strength. The four profiles
// can then run in parallel because each writes its own image and only reads the shared ones.
VTopoMSEdgeLevel::VTopoMSEdgeLevel(const cv::Mat& image, const VTopoMSEdgeWeights& weights, double sigma,
                                   double threshold, double decay, bool normalise_gradients)
    : normalise(normalise_gradients), colour(image)
{
    build_strength(weights, sigma);
    build_gradient(weights);
    const bool split = VTopoColourPrep::is_parallel_worth(int64_t(colour.rows) * colour.cols, parallel_sobel_pixels);
#pragma omp parallel sections if (split) num_threads(std::min(inq_worker_count(), 4))
    {
#pragma omp section
        build_profile(0, threshold, decay);
#pragma omp section
        build_profile(1, threshold, decay);
#pragma omp section
        build_profile(2, threshold, decay);
#pragma omp section
        build_profile(3, threshold, decay);
    }
}

// Measures edge strength from the colour differences at pixel corners. Each channel's gradient is
// stored with its angle doubled, so opposite gradients count as the same edge direction and add up
// instead of cancelling; the blurred field is then summed over the four corners of a pixel.
void VTopoMSEdgeLevel::build_strength(const VTopoMSEdgeWeights& weights, double sigma)
{
    const int rows = colour.rows, cols = colour.cols;
    // The middle channel gets the remainder, so the weights sum to 1: 0.2 and 0.5 leave 0.3.
    const double w[3] = {weights.w0, 1.0 - weights.w0 - weights.w2, weights.w2};
    // Pixel (x, y) has its corners at columns x and x + 1 and rows y and y + 1, hence one more
    // each way. The zero fill is what remains for an image one pixel wide or high, which has no
    // inner corner.
    cv::Mat field(rows + 1, cols + 1, CV_32FC2, cv::Scalar(0.0f, 0.0f));
    const bool split = VTopoColourPrep::is_parallel_worth(int64_t(rows) * cols, parallel_sobel_pixels);
    // Inner corners: corner (cy, cx) joins pixels (cx - 1 .. cx, cy - 1 .. cy).
#pragma omp parallel for schedule(static) if (split) num_threads(inq_worker_count())
    for (int cy = 1; cy < rows; ++cy) {
        const uint8_t* top = colour.ptr<uint8_t>(cy - 1);
        const uint8_t* bottom = colour.ptr<uint8_t>(cy);
        float* out = field.ptr<float>(cy);
        for (int cx = 1; cx < cols; ++cx) {
            double a = 0.0, b = 0.0;
            for (int k = 0; k < 3; ++k) {
                const int tl = top[3 * (cx - 1) + k], tr = top[3 * cx + k];
                const int bl = bottom[3 * (cx - 1) + k], br = bottom[3 * cx + k];
                const double u = (tr + br) - (tl + bl);
                const double v = (bl + br) - (tl + tr);
                const double norm2 = u * u + v * v;
                // A flat channel is skipped, which avoids dividing by zero. For u = 3, v = 4 the
                // pair before weighting is (-1.4, 4.8), still of length 5, and u = -3, v = -4
                // gives the same pair.
                if (norm2 > 0.0) {
                    const double norm = std::sqrt(norm2);
                    a += w[k] * (u * u - v * v) / norm;
                    b += w[k] * 2.0 * u * v / norm;
                }
            }
            out[2 * cx] = float(a);
            out[2 * cx + 1] = float(b);
        }
    }
    // The outer ring repeats the nearest inner corner.
    if (rows >= 2 && cols >= 2) {
        // Columns are filled before the outer rows are copied, so the corners of the ring are
        // right as well.
        for (int cy = 1; cy < rows; ++cy) {
            float* row = field.ptr<float>(cy);
            row[0] = row[2];
            row[1] = row[3];
            row[2 * cols] = row[2 * cols - 2];
            row[2 * cols + 1] = row[2 * cols - 1];
        }
        field.row(1).copyTo(field.row(0));
        field.row(rows - 1).copyTo(field.row(rows));
    }
    if (sigma != 0.0)
        cv::GaussianBlur(field, field, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    strength.create(rows, cols, CV_32FC1);
#pragma omp parallel for schedule(static) if (split) num_threads(inq_worker_count())
    // The four corners are summed, not averaged, so the strengths and the threshold compared with
    // them are on that fourfold scale.
    for (int y = 0; y < rows; ++y) {
        const float* upper = field.ptr<float>(y);
        const float* lower = field.ptr<float>(y + 1);
        float* out = strength.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            const float a = upper[2 * x] + upper[2 * x + 2] + lower[2 * x] + lower[2 * x + 2];
            const float b = upper[2 * x + 1] + upper[2 * x + 3] + lower[2 * x + 1] + lower[2 * x + 3];
            out[x] = std::sqrt(a * a + b * b);
        }
    }
}

// Takes 3 x 3 Sobel differences of the weighted grey image, repeating border pixels by clamping
// the neighbour indices. The normalise flag fixes the storage: three floats (gx, gy, magnitude) or
// two finished bytes, and readers must use the matching layout.
void VTopoMSEdgeLevel::build_gradient(const VTopoMSEdgeWeights& weights)
{
    const int rows = colour.rows, cols = colour.cols;
    cv::Mat grey(rows, cols, CV_8UC1);
    VTopoColourPrep::weighted_grey(colour, weights.w0, weights.w2, grey);
    gradient.create(rows, cols, normalise ? CV_32FC3 : CV_8UC2);
    const bool split = VTopoColourPrep::is_parallel_worth(int64_t(rows) * cols, parallel_sobel_pixels);
#pragma omp parallel for schedule(static) if (split) num_threads(inq_worker_count())
    for (int y = 0; y < rows; ++y) {
        const uint8_t* up = grey.ptr<uint8_t>(std::max(y - 1, 0));
        const uint8_t* mid = grey.ptr<uint8_t>(y);
        const uint8_t* down = grey.ptr<uint8_t>(std::min(y + 1, rows - 1));
        for (int x = 0; x < cols; ++x) {
            const int l = std::max(x - 1, 0), r = std::min(x + 1, cols - 1);
            const int gx = 2 * (mid[r] - mid[l]) + (up[r] + down[r]) - (up[l] + down[l]);
            const int gy = 2 * (down[x] - up[x]) + (down[l] + down[r]) - (up[l] + up[r]);
            if (normalise) {
                float* out = gradient.ptr<float>(y) + 3 * x;
                out[0] = float(gx);
                out[1] = float(gy);
                out[2] = std::sqrt(float(gx * gx + gy * gy));
            } else {
                uint8_t* out = gradient.ptr<uint8_t>(y) + 2 * x;
                // Zero maps to 128 and four grey steps to one byte step; values from 512 up
                // saturate at 255, those from -512 down at 0.
                out[0] = uint8_t(std::clamp((gx + 512) / 4, 0, 255));
                out[1] = uint8_t(std::clamp((gy + 512) / 4, 0, 255));
            }
        }
    }
}

// Cuts the image into parallel lines, analyses each and writes the result back along the same
// walk. A profile pixel holds a grey value, the distance back and the distance ahead.
void VTopoMSEdgeLevel::build_profile(int direction, double threshold, double decay)
{
    const int rows = colour.rows, cols = colour.cols;
    const int dx = step_x[direction], dy = step_y[direction];
    cv::Mat& profile = profiles[direction];
    profile.create(rows, cols, CV_8UC3);
    // Line starts: the first column (every direction but columns) and the
    // first or last row (every direction but rows), each line once.
    std::vector<cv::Point> starts;
    if (dx != 0)
        for (int y = 0; y < rows; ++y)
            starts.emplace_back(0, y);
    // Diagonals begin at column 1 because the corner at column 0 is already a start above; an
    // image of 3 rows and 4 columns thus has 6 diagonal lines.
    if (dy != 0)
        for (int x = dx != 0 ? 1 : 0; x < cols; ++x)
            starts.emplace_back(x, dy > 0 ? 0 : rows - 1);
    std::vector<uint8_t> values;
    std::vector<float> strengths;
    std::vector<uint8_t> result;
    for (const cv::Point& start : starts) {
        values.clear();
        strengths.clear();
        for (int x = start.x, y = start.y; x < cols && y >= 0 && y < rows; x += dx, y += dy) {
            values.push_back(colour.ptr<uint8_t>(y)[3 * x + 1]);
            strengths.push_back(strength.ptr<float>(y)[x]);
        }
        const int n = int(values.size());
        // The buffer is reused without clearing, as analyse_line fills all three bytes of each of
        // the n pixels.
        result.resize(size_t(3 * n));
        analyse_line(values.data(), strengths.data(), n, threshold, decay, result.data());
        int i = 0;
        for (int x = start.x, y = start.y; i < n; x += dx, y += dy, ++i) {
            uint8_t* out = profile.ptr<uint8_t>(y) + 3 * x;
            out[0] = result[size_t(3 * i)];
            out[1] = result[size_t(3 * i + 1)];
            out[2] = result[size_t(3 * i + 2)];
        }
    }
}

// Finds the edges of one line, thins them out and describes the pixels between them. With n = 10
// and edges at 3 and 7, pixel 5 gets distances 2 and 2, and pixel 1 gets 255 back and 2 ahead.
void VTopoMSEdgeLevel::analyse_line(const uint8_t* values, const float* strengths, int n, double threshold,
                                    double decay, uint8_t* out)
{
    std::vector<LineEntry> entries;
    entries.push_back({-1, 0.0});
    // An edge must be a strict local maximum above the threshold, so a plateau of equal strengths
    // gives none and neither do the two end pixels.
    for (int i = 1; i + 1 < n; ++i)
        if (strengths[i] > threshold && strengths[i] > strengths[i - 1] && strengths[i] > strengths[i + 1])
            entries.push_back({i, double(strengths[i])});
    entries.push_back({n, 0.0});
    const int last = int(entries.size()) - 1;
    // A strong edge removes weaker neighbours whose strength lies below its
    // own, decayed with the distance.
    for (int j = 1; j < last; ++j) {
        // Removed entries must not remove others, hence the skip below.
        const LineEntry e = entries[size_t(j)];
        if (e.strength < 0.0)
            continue;
        for (int k = j - 1; k >= 1; --k) {
            LineEntry& other = entries[size_t(k)];
            // With decay 0.38 an edge of strength 40 suppresses one 5 pixels away if that is below
            // about 5.98. Entries already at -1 pass the test and are stepped over; the first
            // survivor ends the scan.
            if (std::exp(-decay * (e.position - other.position)) * e.strength > other.strength)
                other.strength = -1.0;
            else
                break;
        }
        for (int k = j + 1; k < last; ++k) {
            LineEntry& other = entries[size_t(k)];
            if (std::exp(-decay * (other.position - e.position)) * e.strength > other.strength)
                other.strength = -1.0;
            else
                break;
        }
    }
    std::vector<int> kept;
    for (const LineEntry& e : entries)
        if (e.strength >= 0.0)
            kept.push_back(e.position);
    // Handles each gap between neighbouring kept positions, including the markers at -1 and n. An
    // edge pixel keeps its own value and gets its two distances from the two gaps it borders;
    // towards a line end it counts up to the marker, so edge 3 above has 4 back.
    for (size_t j = 0; j + 1 < kept.size(); ++j) {
        const int l = kept[j], c = kept[j + 1];
        if (l >= 0) {
            out[3 * l] = values[l];
            out[3 * l + 2] = distance_byte(c - l);
        }
        const int count = c - l - 1;
        if (count > 0) {
            int sum = 0;
            for (int i = l + 1; i < c; ++i)
                sum += values[i];
            // Adding half the count rounds to nearest: 10 and 11 give (21 + 1) / 2 = 11.
            const uint8_t mean = uint8_t((sum + count / 2) / count);
            for (int i = l + 1; i < c; ++i) {
                out[3 * i] = mean;
                out[3 * i + 1] = l < 0 ? 255 : distance_byte(i - l);
                out[3 * i + 2] = c >= n ? 255 : distance_byte(c - i);
            }
        }
        if (c < n) {
            out[3 * c] = values[c];
            out[3 * c + 1] = distance_byte(c - l);
        }
    }
}

// Valid only with normalise set, as the byte layout holds no magnitude.
float VTopoMSEdgeLevel::magnitude(int x, int y) const { return gradient.ptr<float>(y)[3 * x + 2]; }

// With normalise set the components are divided by w and centred at 127.5; otherwise the stored
// bytes are copied and w has no effect.
void VTopoMSEdgeLevel::gradient_bytes(int x, int y, double w, uint8_t* out) const
{
    if (normalise) {
        const float* g = gradient.ptr<float>(y) + 3 * x;
        out[0] = nearest_byte(g[0] / w + 127.5);
        out[1] = nearest_byte(g[1] / w + 127.5);
    } else {
        const uint8_t* g = gradient.ptr<uint8_t>(y) + 2 * x;
        out[0] = g[0];
        out[1] = g[1];
    }
}

// Writes 55 bytes: 12 for each direction (four distances, then four gradient pairs), the pixel's
// own gradient at 48, the mean magnitude at 50, the grey at 51 and the colour offsets from 52. The
// point must lie inside the image.
void VTopoMSEdgeLevel::inq_bytes(int x, int y, uint8_t* out) const
{
    const int rows = colour.rows, cols = colour.cols;
    auto clamp_point = [&](int px, int py) { return cv::Point(std::clamp(px, 0, cols - 1), std::clamp(py, 0, rows - 1)); };
    // Per direction: prev, next, prev2, next2.
    cv::Point around[4][4];
    for (int d = 0; d < 4; ++d) {
        const cv::Mat& profile = profiles[d];
        const int dx = step_x[d], dy = step_y[d];
        const uint8_t* own = profile.ptr<uint8_t>(y) + 3 * x;
        // The marker 255 is used as a step like a real distance, and clamp_point brings the target
        // back inside. It clamps x and y separately, so on a diagonal the point may leave the
        // line.
        const int b1 = own[1], b2 = own[2];
        const cv::Point prev = clamp_point(x - b1 * dx, y - b1 * dy);
        const cv::Point next = clamp_point(x + b2 * dx, y + b2 * dy);
        // Reading the back distance at the previous edge, and the ahead distance at the next one,
        // gives the widths of the segments beyond them.
        const int gp = profile.ptr<uint8_t>(prev.y)[3 * prev.x + 1];
        const int gn = profile.ptr<uint8_t>(next.y)[3 * next.x + 2];
        around[d][0] = prev;
        around[d][1] = next;
        around[d][2] = clamp_point(prev.x - gp * dx, prev.y - gp * dy);
        around[d][3] = clamp_point(next.x + gn * dx, next.y + gn * dy);
        out[12 * d] = uint8_t(b1);
        out[12 * d + 1] = uint8_t(b2);
        out[12 * d + 2] = uint8_t(gp);
        out[12 * d + 3] = uint8_t(gn);
    }
    double mean = 0.0, w = 1.0;
    if (normalise) {
        double sum = magnitude(x, y);
        for (const auto& points : around)
            for (const cv::Point& p : points)
                sum += magnitude(p.x, p.y);
        // The pixel itself plus four points in four directions make 17; points that coincide count
        // repeatedly.
        mean = sum / 17.0;
        // The floor of 1 keeps weak gradients from being amplified. A mean of 100 gives w = 4, so
        // gx = 200 becomes 50 + 127.5, stored as 178.
        w = std::max(mean / 25.0, 1.0);
    }
    for (int d = 0; d < 4; ++d)
        for (int k = 0; k < 4; ++k)
            gradient_bytes(around[d][k].x, around[d][k].y, w, out + 12 * d + 4 + 2 * k);
    gradient_bytes(x, y, w, out + 48);
    out[50] = normalise ? nearest_byte(mean) : 0;
    const uint8_t* k = colour.ptr<uint8_t>(y) + 3 * x;
    // Adding 1 before dividing by 3 rounds the plain channel mean to nearest: a sum of 5 gives 2,
    // a sum of 4 gives 1.
    const int grey = (k[0] + k[1] + k[2] + 1) / 3;
    out[51] = uint8_t(grey);
    // For channels 255, 0, 0 the grey is 85, so the bytes are 255 (297 clamped), 42 and 42.
    for (int c = 0; c < 3; ++c)
        out[52 + c] = uint8_t(std::clamp(k[c] - grey + 127, 0, 255));
}

}  // namespace TavikVisionLib
