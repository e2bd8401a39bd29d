#include "imaging/multiviewfacedetector/CascadeScan.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CASCADE_SCAN_X86 1
#endif

namespace {

// What OpenCV takes from a stage threshold in the file.
constexpr float threshold_eps = 1e-5f;

std::atomic<bool> wide_windows{true};
std::atomic<bool> sixteen_lanes{true};

bool have_avx2()
{
#ifdef CASCADE_SCAN_X86
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return available;
#else
    return false;
#endif
}

bool have_avx512()
{
#ifdef CASCADE_SCAN_X86
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
    return available;
#else
    return false;
#endif
}

// The corner offsets of rect in an integral image of row length step, as
// OpenCV lays them out: top left, top right, bottom left, bottom right.
void sum_offsets(const cv::Rect& r, int step, int base, int* o)
{
    o[0] = base + r.x + step * r.y;
    o[1] = base + r.x + r.width + step * r.y;
    o[2] = base + r.x + step * (r.y + r.height);
    o[3] = base + r.x + r.width + step * (r.y + r.height);
}

// The same for a rectangle turned by 45 degrees (OpenCV's tilted features).
void tilted_offsets(const cv::Rect& r, int step, int base, int* o)
{
    o[0] = base + r.x + step * r.y;
    o[1] = base + r.x - r.height + step * (r.y + r.height);
    o[2] = base + r.x + r.width + step * (r.y + r.width);
    o[3] = base + r.x + r.width - r.height + step * (r.y + r.width + r.height);
}

inline int box(const int* p, const int* o)
{
    return p[o[0]] - p[o[1]] - p[o[2]] + p[o[3]];
}

} // namespace

// ---------------------------------------------------------------- tables

bool cascadeTables::read(const std::string& text)
{
    static std::atomic<long long> readings{0};
    *this = cascadeTables();
    serial = ++readings;
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return false;
        const cv::FileNode root = storage.getFirstTopLevelNode();
        if (static_cast<std::string>(root["stageType"]) != "BOOST")
            return false;
        const std::string featureType = static_cast<std::string>(root["featureType"]);
        if (featureType == "LBP")
            lbp = true;
        else if (featureType != "HAAR")
            return false;
        windowSize = cv::Size(static_cast<int>(root["width"]), static_cast<int>(root["height"]));
        if (windowSize.width <= 0 || windowSize.height <= 0 || windowSize.width > 1000000
            || windowSize.height > 1000000)
            return false;
        const cv::FileNode params = root["featureParams"];
        if (params.empty())
            return false;
        categories = static_cast<int>(params["maxCatCount"]);
        if (categories < 0 || categories > 256 || (lbp && categories != 256) || (!lbp && categories != 0))
            return false;
        const int subsetSize = (categories + 31) / 32;
        const int nodeStep = 3 + (categories > 0 ? subsetSize : 1);

        const cv::FileNode stageNodes = root["stages"];
        if (stageNodes.empty())
            return false;
        for (cv::FileNodeIterator it = stageNodes.begin(); it != stageNodes.end(); ++it) {
            cv::FileNode fns = *it;
            stage s;
            s.threshold = static_cast<float>(fns["stageThreshold"]) - threshold_eps;
            fns = fns["weakClassifiers"];
            if (fns.empty())
                return false;
            s.trees = static_cast<int>(fns.size());
            s.first = static_cast<int>(treeNodes.size());
            stages.push_back(s);
            for (cv::FileNodeIterator w = fns.begin(); w != fns.end(); ++w) {
                const cv::FileNode internal = (*w)["internalNodes"];
                const cv::FileNode leafValues = (*w)["leafValues"];
                if (internal.empty() || leafValues.empty())
                    return false;
                const int count = static_cast<int>(internal.size()) / nodeStep;
                if (count < 1 || static_cast<int>(leafValues.size()) != count + 1)
                    return false;
                treeNodes.push_back(count);
                maxNodesPerTree = std::max(maxNodesPerTree, count);
                cv::FileNodeIterator i = internal.begin();
                for (int n = 0; n < count; ++n) {
                    node nd;
                    nd.left = static_cast<int>(*i);
                    ++i;
                    nd.right = static_cast<int>(*i);
                    ++i;
                    nd.feature = static_cast<int>(*i);
                    ++i;
                    if (subsetSize > 0) {
                        for (int j = 0; j < subsetSize; ++j, ++i)
                            subsets.push_back(static_cast<int>(*i));
                        nd.threshold = 0.f;
                    } else {
                        nd.threshold = static_cast<float>(*i);
                        ++i;
                    }
                    // A branch goes to a later node of the tree (above 0)
                    // or to one of its leaves (0 down to -count).
                    if (nd.left > count - 1 || nd.left < -count || nd.right > count - 1 || nd.right < -count
                        || (nd.left > 0 && nd.left <= n) || (nd.right > 0 && nd.right <= n))
                        return false;
                    nodes.push_back(nd);
                }
                for (cv::FileNodeIterator l = leafValues.begin(); l != leafValues.end(); ++l)
                    leaves.push_back(static_cast<float>(*l));
            }
        }

        const cv::FileNode features = root["features"];
        if (features.empty())
            return false;
        const int W = windowSize.width;
        const int H = windowSize.height;
        for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
            if (lbp) {
                cv::FileNodeIterator r = (*it)["rect"].begin();
                cv::Rect rect;
                r >> rect.x >> rect.y >> rect.width >> rect.height;
                // The 3 x 3 blocks lie within the window.
                if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || rect.x + 3 * rect.width > W
                    || rect.y + 3 * rect.height > H)
                    return false;
                lbpRects.push_back(rect);
            } else {
                haarFeature f;
                const cv::FileNode rects = (*it)["rects"];
                if (rects.size() > 3)
                    return false;
                int k = 0;
                for (cv::FileNodeIterator r = rects.begin(); r != rects.end(); ++r, ++k) {
                    cv::FileNodeIterator v = (*r).begin();
                    v >> f.rect[k].x >> f.rect[k].y >> f.rect[k].width >> f.rect[k].height >> f.weight[k];
                    const cv::Rect& q = f.rect[k];
                    // OpenCV's checks, and no negative sizes (which would
                    // reach outside the window; OpenCV's own cascades have
                    // none, and the search runs OpenCV on such a file).
                    if (q.x < 0 || q.y < 0 || q.x >= W || q.y >= H || q.x + q.width > W || q.y + q.height > H
                        || q.width < 0 || q.height < 0)
                        return false;
                }
                f.tilted = static_cast<int>((*it)["tilted"]) != 0;
                if (f.tilted) {
                    // A turned rectangle reaches from x - height to x +
                    // width and from y to y + width + height.
                    for (const cv::Rect& q : f.rect)
                        if (q.width < 0 || q.height < 0 || q.x - q.height < 0 || q.y + q.width + q.height > H)
                            return false;
                    tilted = true;
                }
                haar.push_back(f);
            }
        }
        const int featureCount = static_cast<int>(lbp ? lbpRects.size() : haar.size());
        if (featureCount == 0)
            return false;
        for (const node& nd : nodes)
            if (nd.feature < 0 || nd.feature >= featureCount)
                return false;
    } catch (const cv::Exception&) {
        *this = cascadeTables();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- scanning

namespace {

// A Haar feature laid out for one integral image row length.
struct haarOffsets {
    int o[3][4];
    float w[3];
};

// A stump with its feature's offsets in place.
struct haarStump {
    haarOffsets f;
    float threshold;
    float left;
    float right;
};

struct lbpOffsets {
    int o[16];
};

// A cascade prepared for integral images of one row length.
struct preparedCascade {
    const cascadeTables* tables = nullptr;
    long long serial = 0;
    int step = 0;
    int tiltedBase = 0;
    int normOffsets[4] = {0, 0, 0, 0};
    double area = 0;
    std::vector<haarOffsets> haar;
    std::vector<lbpOffsets> lbp;
    std::vector<haarStump> stumps; // Haar cascades of stumps only
    std::vector<int> treeNodeStart;
    std::vector<int> treeLeafStart;
};

// Whether p was prepared from t, as t stands, for this layout.
bool prepared_for(const preparedCascade& p, const cascadeTables& t, int step, int tiltedBase)
{
    return t.serial != 0 && p.tables == &t && p.serial == t.serial && p.step == step
           && p.tiltedBase == tiltedBase;
}

void prepare(preparedCascade& p, const cascadeTables& t, int step, int tiltedBase)
{
    p.tables = &t;
    p.serial = t.serial;
    p.step = step;
    p.tiltedBase = tiltedBase;
    const cv::Size win = t.window();
    const cv::Rect norm(1, 1, win.width - 2, win.height - 2);
    sum_offsets(norm, step, 0, p.normOffsets);
    p.area = norm.area();
    p.haar.clear();
    p.lbp.clear();
    p.stumps.clear();
    if (t.is_lbp()) {
        for (const cv::Rect& rect : t.lbpRects) {
            lbpOffsets o;
            cv::Rect r = rect;
            const int w0 = r.width;
            const int h0 = r.height;
            int q[4];
            sum_offsets(r, step, 0, q);
            o.o[0] = q[0], o.o[1] = q[1], o.o[4] = q[2], o.o[5] = q[3];
            r.x += 2 * w0;
            sum_offsets(r, step, 0, q);
            o.o[2] = q[0], o.o[3] = q[1], o.o[6] = q[2], o.o[7] = q[3];
            r.y += 2 * h0;
            sum_offsets(r, step, 0, q);
            o.o[10] = q[0], o.o[11] = q[1], o.o[14] = q[2], o.o[15] = q[3];
            r.x -= 2 * w0;
            sum_offsets(r, step, 0, q);
            o.o[8] = q[0], o.o[9] = q[1], o.o[12] = q[2], o.o[13] = q[3];
            p.lbp.push_back(o);
        }
    } else {
        for (const cascadeTables::haarFeature& f : t.haar) {
            haarOffsets o;
            for (int k = 0; k < 3; ++k) {
                o.w[k] = f.weight[k];
                if (f.tilted)
                    tilted_offsets(f.rect[k], step, tiltedBase, o.o[k]);
                else
                    sum_offsets(f.rect[k], step, 0, o.o[k]);
            }
            p.haar.push_back(o);
        }
        if (t.maxNodesPerTree == 1)
            for (size_t i = 0; i < t.nodes.size(); ++i) {
                const cascadeTables::node& n = t.nodes[i];
                p.stumps.push_back({p.haar[n.feature], n.threshold, t.leaves[2 * i], t.leaves[2 * i + 1]});
            }
    }
    p.treeNodeStart.assign(t.treeNodes.size() + 1, 0);
    p.treeLeafStart.assign(t.treeNodes.size() + 1, 0);
    for (size_t i = 0; i < t.treeNodes.size(); ++i) {
        p.treeNodeStart[i + 1] = p.treeNodeStart[i] + t.treeNodes[i];
        p.treeLeafStart[i + 1] = p.treeLeafStart[i] + t.treeNodes[i] + 1;
    }
}

// Below scale 2 the windows stand two columns apart, and eight of them read
// every other value of a row. There the integral images are also kept with
// each row's even columns first and its odd ones after (split_columns), so
// that eight such windows read eight neighbouring values, and the cascade
// gets the offsets of that layout (halve).
void split_columns(const int* from, int* to, int step, int rows)
{
    const int half = step / 2;
    for (int r = 0; r < rows; ++r, from += step, to += step)
        for (int j = 0; j < half; ++j) {
            to[j] = from[2 * j];
            to[half + j] = from[2 * j + 1];
        }
}

// Where an offset of the usual layout (from a window at an even column)
// lands in the split one, counted from the window's place in the even half.
int split_offset(int o, int step)
{
    const int dx = o % step;
    return o - dx + (dx % 2 == 0 ? dx / 2 : step / 2 + dx / 2);
}

void halve(preparedCascade& h, const preparedCascade& p)
{
    h = p;
    const int step = p.step;
    for (int& o : h.normOffsets)
        o = split_offset(o, step);
    for (haarOffsets& f : h.haar)
        for (auto& rect : f.o)
            for (int& o : rect)
                o = split_offset(o, step);
    for (haarStump& stump : h.stumps)
        for (auto& rect : stump.f.o)
            for (int& o : rect)
                o = split_offset(o, step);
    for (lbpOffsets& f : h.lbp)
        for (int& o : f.o)
            o = split_offset(o, step);
}

// OpenCV's Haar feature value before the window's normalisation.
inline float haar_value(const haarOffsets& f, const int* p)
{
    float ret = f.w[0] * box(p, f.o[0]) + f.w[1] * box(p, f.o[1]);
    if (f.w[2] != 0.0f)
        ret += f.w[2] * box(p, f.o[2]);
    return ret;
}

// The window's variance factor; false where OpenCV rejects the window.
inline bool haar_window(const preparedCascade& c, const int* p, const int* q, float& factor)
{
    const int* n = c.normOffsets;
    const int valsum = box(p, n);
    const unsigned valsqsum = static_cast<unsigned>(q[n[0]]) - static_cast<unsigned>(q[n[1]])
                              - static_cast<unsigned>(q[n[2]]) + static_cast<unsigned>(q[n[3]]);
    const double area = c.area;
    double nf = area * valsqsum - static_cast<double>(valsum) * valsum;
    if (nf > 0.) {
        nf = std::sqrt(nf);
        factor = static_cast<float>(1. / nf);
        return area * factor < 1e-1;
    }
    factor = 1.f;
    return false;
}

// An LBP feature's 4 x 4 grid of integral-image corners: the eight squares
// around the centre one (corners 5, 6, 9, 10), clockwise from the top left,
// each with the bit it sets when its sum is at least the centre's.
// The vector forms unroll their loop over it: left as a loop, the whole
// search ran about 9 % slower.
struct lbpSquare
{
    int a, b, c, d, bit;
};
constexpr lbpSquare lbp_squares[8] = {{0, 1, 4, 5, 128},   {1, 2, 5, 6, 64},    {2, 3, 6, 7, 32},
                                      {6, 7, 10, 11, 16},  {10, 11, 14, 15, 8}, {9, 10, 13, 14, 4},
                                      {8, 9, 12, 13, 2},   {4, 5, 8, 9, 1}};

inline int lbp_code(const lbpOffsets& f, const int* p)
{
    const int* o = f.o;
    auto s = [p](int a, int b, int c, int d) { return p[a] - p[b] - p[c] + p[d]; };
    const int cval = s(o[5], o[6], o[9], o[10]);
    int code = 0;
    for (const lbpSquare& q : lbp_squares)
        code |= s(o[q.a], o[q.b], o[q.c], o[q.d]) >= cval ? q.bit : 0;
    return code;
}

// The stages from first on, as OpenCV's predictors run them: 1 when the
// window passes them all, else minus the stage that rejects it.
int haar_stumps_from(const preparedCascade& c, const int* p, float factor, int first)
{
    const cascadeTables& t = *c.tables;
    const int nstages = static_cast<int>(t.stages.size());
    for (int si = first; si < nstages; ++si) {
        const cascadeTables::stage& stage = t.stages[si];
        const haarStump* s = c.stumps.data() + stage.first;
        double tmp = 0;
        for (int i = 0; i < stage.trees; ++i) {
            const double value = haar_value(s[i].f, p) * factor;
            tmp += value < s[i].threshold ? s[i].left : s[i].right;
        }
        if (tmp < stage.threshold)
            return -si;
    }
    return 1;
}

int haar_trees_from(const preparedCascade& c, const int* p, float factor, int first)
{
    const cascadeTables& t = *c.tables;
    const int nstages = static_cast<int>(t.stages.size());
    for (int si = first; si < nstages; ++si) {
        const cascadeTables::stage& stage = t.stages[si];
        double sum = 0;
        for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
            const int root = c.treeNodeStart[wi];
            int idx = 0;
            do {
                const cascadeTables::node& node = t.nodes[root + idx];
                const double val = haar_value(c.haar[node.feature], p) * factor;
                idx = val < node.threshold ? node.left : node.right;
            } while (idx > 0);
            sum += t.leaves[c.treeLeafStart[wi] - idx];
        }
        if (sum < stage.threshold)
            return -si;
    }
    return 1;
}

int lbp_from(const preparedCascade& c, const int* p, int first)
{
    const cascadeTables& t = *c.tables;
    const int nstages = static_cast<int>(t.stages.size());
    const int subsetSize = (t.categories + 31) / 32;
    for (int si = first; si < nstages; ++si) {
        const cascadeTables::stage& stage = t.stages[si];
        double sum = 0;
        for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
            const int root = c.treeNodeStart[wi];
            int idx = 0;
            do {
                const cascadeTables::node& node = t.nodes[root + idx];
                const int code = lbp_code(c.lbp[node.feature], p);
                const int* subset = &t.subsets[static_cast<size_t>(root + idx) * subsetSize];
                idx = (subset[code >> 5] & (1 << (code & 31))) ? node.left : node.right;
            } while (idx > 0);
            sum += t.leaves[c.treeLeafStart[wi] - idx];
        }
        if (sum < stage.threshold)
            return -si;
    }
    return 1;
}

// One window from the first stage, as OpenCV's runAt: -1 for a window the
// variance check refuses.
inline int run_at(const preparedCascade& c, const int* p, const int* q)
{
    const cascadeTables& t = *c.tables;
    if (t.is_lbp())
        return lbp_from(c, p, 0);
    float factor = 0;
    if (!haar_window(c, p, q, factor))
        return -1;
    return t.maxNodesPerTree == 1 ? haar_stumps_from(c, p, factor, 0) : haar_trees_from(c, p, factor, 0);
}

// The buffers of a row scan: results and factors per window position (the
// factors with room for a last four-window group that reaches past the
// row), and the positions still running.
struct rowState {
    std::vector<int> results;
    std::vector<float> factors;
    std::vector<int> running;
    std::vector<int> next;
};

// What one cascade does with the picture's scales.
struct cascadePlan {
    std::vector<int> scales; // indices, rising
    int stripes = 0;
};

} // namespace

struct cascadeScanner::buffers {
    std::vector<int> planes; // sum, squares, tilted
    std::vector<int> split;  // the same with each row's columns split
    cv::Mat resized;
    std::vector<preparedCascade> prepared;
    std::vector<preparedCascade> halved; // for the split planes
    rowState rows;
};

cascadeScanner::cascadeScanner()
    : own(std::make_unique<buffers>())
{
}

cascadeScanner::~cascadeScanner() = default;

void cascadeScanner::set_wide_windows(bool on)
{
    wide_windows = on;
}

bool cascadeScanner::inq_wide_windows()
{
    return wide_windows && have_avx2();
}

void cascadeScanner::set_sixteen_lanes(bool on)
{
    sixteen_lanes = on;
}

bool cascadeScanner::inq_sixteen_lanes()
{
    return sixteen_lanes && inq_wide_windows() && have_avx512();
}

namespace {

// The factors OpenCV tries, as it computes them: repeated products in
// double, each kept as a float.
float factor_of(int index, double scaleFactor)
{
    double factor = 1;
    for (int i = 0; i < index; ++i)
        factor *= scaleFactor;
    return static_cast<float>(factor);
}

cv::Size scaled_size(cv::Size size, float scale)
{
    return cv::Size(cvRound(size.width / scale), cvRound(size.height / scale));
}

} // namespace

std::vector<int> cascadeScanner::scale_indices(const cascadeTables& cascade, cv::Size size, double scaleFactor,
                                               cv::Size minSize)
{
    std::vector<int> result;
    const cv::Size win = cascade.window();
    if (cascade.empty() || !(scaleFactor > 1) || size.height < win.height || size.width < win.width)
        return result;
    std::vector<float> all;
    for (double factor = 1;; factor *= scaleFactor) {
        const cv::Size w(cvRound(win.width * factor), cvRound(win.height * factor));
        if (w.width > size.width || w.height > size.height)
            break;
        all.push_back(static_cast<float>(factor));
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const cv::Size w(cvRound(win.width * all[i]), cvRound(win.height * all[i]));
        if (w.width > size.width || w.height > size.height)
            break;
        if (w.width < minSize.width || w.height < minSize.height)
            continue;
        result.push_back(static_cast<int>(i));
    }
    if (result.empty() && !all.empty()) {
        // No scale fits the size limits: OpenCV takes the one nearest to
        // the smallest size.
        size_t best = 0;
        double bestDistance = 0;
        for (size_t v = 0; v < all.size(); ++v) {
            const cv::Size w(cvRound(win.width * all[v]), cvRound(win.height * all[v]));
            const double d = (minSize.width - w.width) * (minSize.width - w.width)
                             + (minSize.height - w.height) * (minSize.height - w.height);
            if (v == 0 || bestDistance > d) {
                bestDistance = d;
                best = v;
            }
        }
        result.push_back(static_cast<int>(best));
    }
    return result;
}

void cascadeScanner::group(std::vector<cv::Rect>& candidates, int minNeighbours)
{
    cv::groupRectangles(candidates, minNeighbours, 0.2);
}

void cascadeScanner::detect(const cv::Mat& image, const std::vector<const cascadeTables*>& cascades,
                            double scaleFactor, int minNeighbours, cv::Size minSize,
                            std::vector<std::vector<cv::Rect>>& found)
{
    found.assign(cascades.size(), {});
    scan(image, cascades, scaleFactor, minSize, 0, INT32_MAX, found);
    for (auto& list : found)
        group(list, minNeighbours);
}

namespace {

#ifdef CASCADE_SCAN_X86
// Eight windows side by side, Step pixels apart (OpenCV's window step, 1 or
// 2): their box sums, feature values and stages in the lanes of AVX2
// registers, computed with the same float and double operations in the same
// order as the one-window code above, so each lane gives exactly what that
// code gives for its window.

template <int Step>
__attribute__((target("avx2"))) inline __m256i load8(const int* b)
{
    if (Step == 1)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), even);
    const __m256i hi =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8)), even);
    return _mm256_permute2x128_si256(lo, hi, 0x20);
}

// Where eight windows' values come from: side by side in a row, Step
// apart.
template <int Step>
struct rowLoad {
    const int* p;
    __attribute__((target("avx2"))) __m256i operator()(int o) const { return load8<Step>(p + o); }
};

template <class Load>
__attribute__((target("avx2"))) inline __m256i box8(const Load& load, const int* o)
{
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load(o[0]), load(o[1])), load(o[2])), load(o[3]));
}

template <class Load>
__attribute__((target("avx2"))) inline __m256 haar_value8(const haarOffsets& f, const Load& load)
{
    __m256 ret = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.w[0]), _mm256_cvtepi32_ps(box8(load, f.o[0]))),
                               _mm256_mul_ps(_mm256_set1_ps(f.w[1]), _mm256_cvtepi32_ps(box8(load, f.o[1]))));
    if (f.w[2] != 0.0f)
        ret = _mm256_add_ps(ret, _mm256_mul_ps(_mm256_set1_ps(f.w[2]), _mm256_cvtepi32_ps(box8(load, f.o[2]))));
    return ret;
}

// Adds the eight float leaves to the two double sums (lanes 0-3, 4-7).
__attribute__((target("avx2"))) inline void add_leaves(__m256d& lo, __m256d& hi, __m256 leaf)
{
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
}

// Lanes whose sum falls below the stage's threshold, as bits.
__attribute__((target("avx2"))) inline int below_bits(__m256d lo, __m256d hi, float threshold)
{
    const __m256d limit = _mm256_set1_pd(threshold);
    return _mm256_movemask_pd(_mm256_cmp_pd(lo, limit, _CMP_LT_OQ))
           | (_mm256_movemask_pd(_mm256_cmp_pd(hi, limit, _CMP_LT_OQ)) << 4);
}

// The variance check of eight windows: bits of the windows that pass, and
// their factors.
template <class Load>
__attribute__((target("avx2"))) inline int haar_windows8(const preparedCascade& c, const Load& sums,
                                                         const Load& squares, __m256& vnf)
{
    const int* n = c.normOffsets;
    const __m256i valsum = box8(sums, n);
    // Unsigned 32-bit to double: flip the top bit, convert, add 2^31.
    const __m256i sqFlipped = _mm256_xor_si256(box8(squares, n), _mm256_set1_epi32(INT32_MIN));
    const __m256d two31 = _mm256_set1_pd(2147483648.0);
    const __m256d area = _mm256_set1_pd(c.area);
    const __m256d sqLo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sqFlipped)), two31);
    const __m256d sqHi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sqFlipped, 1)), two31);
    const __m256d sLo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(valsum));
    const __m256d sHi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(valsum, 1));
    const __m256d nfLo = _mm256_sub_pd(_mm256_mul_pd(area, sqLo), _mm256_mul_pd(sLo, sLo));
    const __m256d nfHi = _mm256_sub_pd(_mm256_mul_pd(area, sqHi), _mm256_mul_pd(sHi, sHi));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128 fLo = _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(nfLo)));
    const __m128 fHi = _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(nfHi)));
    const __m256d tenth = _mm256_set1_pd(1e-1);
    const __m256d okLo = _mm256_and_pd(_mm256_cmp_pd(nfLo, zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(_mm256_mul_pd(area, _mm256_cvtps_pd(fLo)), tenth, _CMP_LT_OQ));
    const __m256d okHi = _mm256_and_pd(_mm256_cmp_pd(nfHi, zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(_mm256_mul_pd(area, _mm256_cvtps_pd(fHi)), tenth, _CMP_LT_OQ));
    vnf = _mm256_set_m128(fHi, fLo);
    return _mm256_movemask_pd(okLo) | (_mm256_movemask_pd(okHi) << 4);
}

// One stage of a Haar cascade of stumps on eight windows.
template <class Load>
__attribute__((target("avx2"))) inline int haar_stump_stage8(const preparedCascade& c, int si, const Load& load,
                                                             __m256 vnf)
{
    const cascadeTables::stage& stage = c.tables->stages[si];
    const haarStump* s = c.stumps.data() + stage.first;
    __m256d lo = _mm256_setzero_pd();
    __m256d hi = _mm256_setzero_pd();
    for (int i = 0; i < stage.trees; ++i) {
        const __m256 value = _mm256_mul_ps(haar_value8(s[i].f, load), vnf);
        const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(s[i].threshold), _CMP_LT_OQ);
        add_leaves(lo, hi, _mm256_blendv_ps(_mm256_set1_ps(s[i].right), _mm256_set1_ps(s[i].left), below));
    }
    return below_bits(lo, hi, stage.threshold);
}

// One stage of a Haar cascade of small trees on eight windows: each lane
// walks its own path (branches only lead to later nodes, so one pass in
// node order does), and a node is worked out when some lane stands on it.
template <class Load>
__attribute__((target("avx2"))) inline int haar_tree_stage8(const preparedCascade& c, int si, const Load& load,
                                                            __m256 vnf)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m256d lo = _mm256_setzero_pd();
    __m256d hi = _mm256_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int root = c.treeNodeStart[wi];
        const int count = t.treeNodes[wi];
        __m256i idx = _mm256_setzero_si256();
        for (int n = 0; n < count; ++n) {
            const cascadeTables::node& node = t.nodes[root + n];
            const __m256i here = _mm256_cmpeq_epi32(idx, _mm256_set1_epi32(n));
            if (n > 0 && _mm256_testz_si256(here, here))
                continue;
            const __m256 value = _mm256_mul_ps(haar_value8(c.haar[node.feature], load), vnf);
            const __m256i below =
                _mm256_castps_si256(_mm256_cmp_ps(value, _mm256_set1_ps(node.threshold), _CMP_LT_OQ));
            const __m256i next = _mm256_blendv_epi8(_mm256_set1_epi32(node.right), _mm256_set1_epi32(node.left), below);
            idx = _mm256_blendv_epi8(idx, next, here);
        }
        // idx is now 0 or minus the leaf's place in the tree.
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        __m256 leaf = _mm256_set1_ps(leaves[0]);
        for (int l = 1; l <= count; ++l)
            leaf = _mm256_blendv_ps(leaf, _mm256_set1_ps(leaves[l]),
                                    _mm256_castsi256_ps(_mm256_cmpeq_epi32(idx, _mm256_set1_epi32(-l))));
        add_leaves(lo, hi, leaf);
    }
    return below_bits(lo, hi, stage.threshold);
}

template <class Load>
__attribute__((target("avx2"))) inline __m256i block8(const Load& load, const int* o, int a, int b, int cc, int d)
{
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load(o[a]), load(o[b])), load(o[cc])), load(o[d]));
}

// value where a >= cval, else 0.
__attribute__((target("avx2"))) inline __m256i lbp_bit(__m256i a, __m256i cval, int value)
{
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(cval, a), _mm256_set1_epi32(value));
}

// One stage of an LBP cascade of stumps on eight windows.
template <class Load>
__attribute__((target("avx2"))) inline int lbp_stump_stage8(const preparedCascade& c, int si, const Load& load)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m256d lo = _mm256_setzero_pd();
    __m256d hi = _mm256_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int nodeIndex = c.treeNodeStart[wi];
        const cascadeTables::node& node = t.nodes[nodeIndex];
        const int* o = c.lbp[node.feature].o;
        const __m256i cval = block8(load, o, 5, 6, 9, 10);
        __m256i code = _mm256_setzero_si256();
        #pragma GCC unroll 8
        for (const lbpSquare& q : lbp_squares)
            code = _mm256_or_si256(code, lbp_bit(block8(load, o, q.a, q.b, q.c, q.d), cval, q.bit));
        // The subset's word code >> 5, bit code & 31.
        const __m256i subset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.subsets[nodeIndex * 8]));
        const __m256i word = _mm256_permutevar8x32_epi32(subset, _mm256_srli_epi32(code, 5));
        const __m256i set = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(code, _mm256_set1_epi32(31))),
                                             _mm256_set1_epi32(1));
        const __m256 inSubset = _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, _mm256_set1_epi32(1)));
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        add_leaves(lo, hi, _mm256_blendv_ps(_mm256_set1_ps(leaves[-node.right]), _mm256_set1_ps(leaves[-node.left]),
                                            inSubset));
    }
    return below_bits(lo, hi, stage.threshold);
}

// How a cascade runs eight windows at once, if it can.
enum class wideKind { none, haarStumps, haarTrees, lbpStumps };

wideKind wide_kind(const cascadeTables& t)
{
    if (t.is_lbp())
        return t.maxNodesPerTree == 1 && t.categories == 256 ? wideKind::lbpStumps : wideKind::none;
    if (t.maxNodesPerTree == 1)
        return wideKind::haarStumps;
    return t.maxNodesPerTree <= 4 ? wideKind::haarTrees : wideKind::none;
}

template <class Load>
__attribute__((target("avx2"))) inline int stage8(const preparedCascade& c, wideKind kind, int si, const Load& load,
                                                  __m256 vnf)
{
    return kind == wideKind::haarStumps ? haar_stump_stage8(c, si, load, vnf)
           : kind == wideKind::haarTrees ? haar_tree_stage8(c, si, load, vnf)
                                         : lbp_stump_stage8(c, si, load);
}

// Four windows in 128-bit registers (their sums in one of 256 bits), for
// the last few survivors of a group. Lanes that have failed ride along: on
// this work a few windows outlive their neighbours by many stages, and
// contiguous loads into partly empty registers still cost less than one
// window at a time (or than gathering the survivors of many rows into full
// registers).
#define WIDE4 __attribute__((target("avx2")))

template <int Step>
WIDE4 inline __m128i load4(const int* b)
{
    if (Step == 1)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128 lo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128 hi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
}

template <int Step>
WIDE4 inline __m128i box4(const int* b, const int* o)
{
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load4<Step>(b + o[0]), load4<Step>(b + o[1])),
                                       load4<Step>(b + o[2])),
                         load4<Step>(b + o[3]));
}

template <int Step>
WIDE4 inline __m128 haar_value4(const haarOffsets& f, const int* p)
{
    __m128 ret = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(f.w[0]), _mm_cvtepi32_ps(box4<Step>(p, f.o[0]))),
                            _mm_mul_ps(_mm_set1_ps(f.w[1]), _mm_cvtepi32_ps(box4<Step>(p, f.o[1]))));
    if (f.w[2] != 0.0f)
        ret = _mm_add_ps(ret, _mm_mul_ps(_mm_set1_ps(f.w[2]), _mm_cvtepi32_ps(box4<Step>(p, f.o[2]))));
    return ret;
}

WIDE4 inline int below_bits4(__m256d sum, float threshold)
{
    return _mm256_movemask_pd(_mm256_cmp_pd(sum, _mm256_set1_pd(threshold), _CMP_LT_OQ));
}

template <int Step>
WIDE4 inline int haar_stump_stage4(const preparedCascade& c, int si, const int* p, __m128 vnf)
{
    const cascadeTables::stage& stage = c.tables->stages[si];
    const haarStump* s = c.stumps.data() + stage.first;
    __m256d sum = _mm256_setzero_pd();
    for (int i = 0; i < stage.trees; ++i) {
        const __m128 value = _mm_mul_ps(haar_value4<Step>(s[i].f, p), vnf);
        const __m128 below = _mm_cmp_ps(value, _mm_set1_ps(s[i].threshold), _CMP_LT_OQ);
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_blendv_ps(_mm_set1_ps(s[i].right), _mm_set1_ps(s[i].left), below)));
    }
    return below_bits4(sum, stage.threshold);
}

template <int Step>
WIDE4 inline int haar_tree_stage4(const preparedCascade& c, int si, const int* p, __m128 vnf)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m256d sum = _mm256_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int root = c.treeNodeStart[wi];
        const int count = t.treeNodes[wi];
        __m128i idx = _mm_setzero_si128();
        for (int n = 0; n < count; ++n) {
            const cascadeTables::node& node = t.nodes[root + n];
            const __m128i here = _mm_cmpeq_epi32(idx, _mm_set1_epi32(n));
            if (n > 0 && _mm_testz_si128(here, here))
                continue;
            const __m128 value = _mm_mul_ps(haar_value4<Step>(c.haar[node.feature], p), vnf);
            const __m128i below = _mm_castps_si128(_mm_cmp_ps(value, _mm_set1_ps(node.threshold), _CMP_LT_OQ));
            const __m128i next = _mm_blendv_epi8(_mm_set1_epi32(node.right), _mm_set1_epi32(node.left), below);
            idx = _mm_blendv_epi8(idx, next, here);
        }
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        __m128 leaf = _mm_set1_ps(leaves[0]);
        for (int l = 1; l <= count; ++l)
            leaf = _mm_blendv_ps(leaf, _mm_set1_ps(leaves[l]),
                                 _mm_castsi128_ps(_mm_cmpeq_epi32(idx, _mm_set1_epi32(-l))));
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(leaf));
    }
    return below_bits4(sum, stage.threshold);
}

template <int Step>
WIDE4 inline __m128i block4(const int* p, const int* o, int a, int b, int cc, int d)
{
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load4<Step>(p + o[a]), load4<Step>(p + o[b])),
                                       load4<Step>(p + o[cc])),
                         load4<Step>(p + o[d]));
}

WIDE4 inline __m128i lbp_bit4(__m128i a, __m128i cval, int value)
{
    return _mm_andnot_si128(_mm_cmpgt_epi32(cval, a), _mm_set1_epi32(value));
}

template <int Step>
WIDE4 inline int lbp_stump_stage4(const preparedCascade& c, int si, const int* p)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m256d sum = _mm256_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int nodeIndex = c.treeNodeStart[wi];
        const cascadeTables::node& node = t.nodes[nodeIndex];
        const int* o = c.lbp[node.feature].o;
        const __m128i cval = block4<Step>(p, o, 5, 6, 9, 10);
        __m128i code = _mm_setzero_si128();
        #pragma GCC unroll 8
        for (const lbpSquare& q : lbp_squares)
            code = _mm_or_si128(code, lbp_bit4(block4<Step>(p, o, q.a, q.b, q.c, q.d), cval, q.bit));
        const __m256i subset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.subsets[nodeIndex * 8]));
        const __m128i word = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(subset, _mm256_castsi128_si256(_mm_srli_epi32(code, 5))));
        const __m128i set = _mm_and_si128(_mm_srlv_epi32(word, _mm_and_si128(code, _mm_set1_epi32(31))),
                                          _mm_set1_epi32(1));
        const __m128 inSubset = _mm_castsi128_ps(_mm_cmpeq_epi32(set, _mm_set1_epi32(1)));
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_blendv_ps(_mm_set1_ps(leaves[-node.right]),
                                                               _mm_set1_ps(leaves[-node.left]), inSubset)));
    }
    return below_bits4(sum, stage.threshold);
}

// A window's result while it is still going through the stages, and that
// of one OpenCV's loop steps over.
constexpr int still_running = 1;
constexpr int stepped_over = 2;

// The variance check and the first stage of the eight windows at p:
// result[i] -1 (variance), 0 (first stage) or still_running, and the
// windows' factors.
template <int Step>
__attribute__((target("avx2"))) void first_stage8(const preparedCascade& c, wideKind kind, const int* p, const int* q,
                                                  int* result, float* factor)
{
    __m256 vnf = _mm256_set1_ps(1.f);
    int alive = 0xff;
    if (kind != wideKind::lbpStumps)
        alive = haar_windows8(c, rowLoad<Step>{p}, rowLoad<Step>{q}, vnf);
    _mm256_storeu_ps(factor, vnf);
    const int below = alive != 0 ? stage8(c, kind, 0, rowLoad<Step>{p}, vnf) : 0;
    for (int i = 0; i < 8; ++i)
        result[i] = ((alive >> i) & 1) == 0 ? -1 : ((below >> i) & 1) != 0 ? 0 : still_running;
}

// The positions of a row still going after the first stage, in order,
// into running (room for every position); the window after each one the
// first stage rejects is marked stepped over, as OpenCV's loop steps over
// it. Without branches on the results, which follow the picture.
inline int collect_running(int* results, int positions, int* running)
{
    int count = 0;
    int skip = 0;
    for (int i = 0; i < positions; ++i) {
        const int r = skip ? stepped_over : results[i];
        results[i] = r;
        running[count] = i;
        count += r == still_running;
        skip = r == 0;
    }
    return count;
}

// The windows running[first .. end) of a group whose first lane stands at
// position at, after stage si: those below it marked rejected, the others
// appended to next; the new length of next.
inline int keep_survivors(const int* running, int first, int end, int at, int below, int si, int* results,
                          int* next, int kept)
{
    for (int j = first; j < end; ++j) {
        const int i = running[j];
        const int rejected = (below >> (i - at)) & 1;
        // Every window still going holds still_running: -si when rejected.
        results[i] = still_running - rejected * (si + still_running);
        next[kept] = i;
        kept += rejected ^ 1;
    }
    return kept;
}

// One row of window positions (Step apart) as OpenCV's runAt leaves the
// windows its loop visits. The first stage runs on every position, eight at
// a time; then stage after stage runs on the windows still going that the
// loop visits (it steps over the window after each one the first stage
// rejects), eight (or, when they lie within four, four) neighbours from
// the first still going at once. Most windows fall in the first stages and
// the rest lie scattered: groups formed afresh at each stage keep the
// lanes fuller than groups fixed at the start.
template <int Step>
__attribute__((target("avx2"))) void scan_row8(const preparedCascade& c, wideKind kind, const int* row,
                                               const int* sqRow, int positions, rowState& state)
{
    int* results = state.results.data();
    float* factors = state.factors.data();
    for (int k = 0;; k += 8) {
        const int at = std::min(k, positions - 8);
        first_stage8<Step>(c, kind, row + Step * at, sqRow + Step * at, results + at, factors + at);
        if (at == positions - 8)
            break;
    }
    int* running = state.running.data();
    int* next = state.next.data();
    int count = collect_running(results, positions, running);
    const int nstages = static_cast<int>(c.tables->stages.size());
    for (int si = 1; si < nstages && count > 0; ++si) {
        int kept = 0;
        for (int first = 0; first < count;) {
            const int at = std::min(running[first], positions - 8);
            int alive = 0;
            int end = first;
            for (; end < count && running[end] < at + 8; ++end)
                alive |= 1 << (running[end] - at);
            const int lo = __builtin_ctz(static_cast<unsigned>(alive));
            const int hi = 31 - __builtin_clz(static_cast<unsigned>(alive));
            int below = 0;
            if (hi - lo < 4) {
                const int* p = row + Step * (at + lo);
                const __m128 vnf = _mm_loadu_ps(factors + at + lo);
                below = (kind == wideKind::haarStumps ? haar_stump_stage4<Step>(c, si, p, vnf)
                         : kind == wideKind::haarTrees ? haar_tree_stage4<Step>(c, si, p, vnf)
                                                       : lbp_stump_stage4<Step>(c, si, p))
                        << lo;
            } else {
                below = stage8(c, kind, si, rowLoad<Step>{row + Step * at}, _mm256_loadu_ps(factors + at));
            }
            kept = keep_survivors(running, first, end, at, below, si, results, next, kept);
            first = end;
        }
        std::swap(running, next);
        count = kept;
    }
}

// The same for sixteen windows in AVX-512 registers. (GCC 12's AVX-512
// header warns of its own placeholder values inside the conversions.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define WIDE16 __attribute__((target("avx512f")))

template <int Step>
WIDE16 inline __m512i load16(const int* b)
{
    if (Step == 1)
        return _mm512_loadu_si512(b);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(b), even, _mm512_loadu_si512(b + 16));
}

template <int Step>
WIDE16 inline __m512i box16(const int* b, const int* o)
{
    return _mm512_add_epi32(
        _mm512_sub_epi32(_mm512_sub_epi32(load16<Step>(b + o[0]), load16<Step>(b + o[1])), load16<Step>(b + o[2])),
        load16<Step>(b + o[3]));
}

template <int Step>
WIDE16 inline __m512 haar_value16(const haarOffsets& f, const int* p)
{
    __m512 ret = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(f.w[0]), _mm512_cvtepi32_ps(box16<Step>(p, f.o[0]))),
                               _mm512_mul_ps(_mm512_set1_ps(f.w[1]), _mm512_cvtepi32_ps(box16<Step>(p, f.o[1]))));
    if (f.w[2] != 0.0f)
        ret = _mm512_add_ps(ret, _mm512_mul_ps(_mm512_set1_ps(f.w[2]), _mm512_cvtepi32_ps(box16<Step>(p, f.o[2]))));
    return ret;
}

WIDE16 inline __m256 high_half(__m512 v)
{
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

WIDE16 inline void add_leaves16(__m512d& lo, __m512d& hi, __m512 leaf)
{
    lo = _mm512_add_pd(lo, _mm512_cvtps_pd(_mm512_castps512_ps256(leaf)));
    hi = _mm512_add_pd(hi, _mm512_cvtps_pd(high_half(leaf)));
}

// Adds left (as a double) where the mask is set, right elsewhere.
WIDE16 inline void add_leaf_pair16(__m512d& lo, __m512d& hi, __mmask16 mask, float left, float right)
{
    const __m512d l = _mm512_set1_pd(left);
    const __m512d r = _mm512_set1_pd(right);
    lo = _mm512_add_pd(lo, _mm512_mask_blend_pd(static_cast<__mmask8>(mask), r, l));
    hi = _mm512_add_pd(hi, _mm512_mask_blend_pd(static_cast<__mmask8>(mask >> 8), r, l));
}

WIDE16 inline int below_bits16(__m512d lo, __m512d hi, float threshold)
{
    const __m512d limit = _mm512_set1_pd(threshold);
    return static_cast<int>(_mm512_cmp_pd_mask(lo, limit, _CMP_LT_OQ))
           | (static_cast<int>(_mm512_cmp_pd_mask(hi, limit, _CMP_LT_OQ)) << 8);
}

template <int Step>
WIDE16 inline int haar_windows16(const preparedCascade& c, const int* p, const int* q, __m512& vnf)
{
    const int* n = c.normOffsets;
    const __m512i valsum = box16<Step>(p, n);
    const __m512i valsq = box16<Step>(q, n);
    const __m512d area = _mm512_set1_pd(c.area);
    const __m512d sqLo = _mm512_cvtepu32_pd(_mm512_castsi512_si256(valsq));
    const __m512d sqHi = _mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(valsq, 1));
    const __m512d sLo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(valsum));
    const __m512d sHi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(valsum, 1));
    const __m512d nfLo = _mm512_sub_pd(_mm512_mul_pd(area, sqLo), _mm512_mul_pd(sLo, sLo));
    const __m512d nfHi = _mm512_sub_pd(_mm512_mul_pd(area, sqHi), _mm512_mul_pd(sHi, sHi));
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m256 fLo = _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(nfLo)));
    const __m256 fHi = _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(nfHi)));
    const __m512d tenth = _mm512_set1_pd(1e-1);
    const int okLo = _mm512_cmp_pd_mask(nfLo, zero, _CMP_GT_OQ)
                     & _mm512_cmp_pd_mask(_mm512_mul_pd(area, _mm512_cvtps_pd(fLo)), tenth, _CMP_LT_OQ);
    const int okHi = _mm512_cmp_pd_mask(nfHi, zero, _CMP_GT_OQ)
                     & _mm512_cmp_pd_mask(_mm512_mul_pd(area, _mm512_cvtps_pd(fHi)), tenth, _CMP_LT_OQ);
    vnf = _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(fLo)), _mm256_castps_pd(fHi), 1));
    return okLo | (okHi << 8);
}

template <int Step>
WIDE16 inline int haar_stump_stage16(const preparedCascade& c, int si, const int* p, __m512 vnf)
{
    const cascadeTables::stage& stage = c.tables->stages[si];
    const haarStump* s = c.stumps.data() + stage.first;
    __m512d lo = _mm512_setzero_pd();
    __m512d hi = _mm512_setzero_pd();
    for (int i = 0; i < stage.trees; ++i) {
        const __m512 value = _mm512_mul_ps(haar_value16<Step>(s[i].f, p), vnf);
        const __mmask16 below = _mm512_cmp_ps_mask(value, _mm512_set1_ps(s[i].threshold), _CMP_LT_OQ);
        add_leaf_pair16(lo, hi, below, s[i].left, s[i].right);
    }
    return below_bits16(lo, hi, stage.threshold);
}

template <int Step>
WIDE16 inline int haar_tree_stage16(const preparedCascade& c, int si, const int* p, __m512 vnf)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m512d lo = _mm512_setzero_pd();
    __m512d hi = _mm512_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int root = c.treeNodeStart[wi];
        const int count = t.treeNodes[wi];
        __m512i idx = _mm512_setzero_si512();
        for (int n = 0; n < count; ++n) {
            const cascadeTables::node& node = t.nodes[root + n];
            const __mmask16 here = _mm512_cmpeq_epi32_mask(idx, _mm512_set1_epi32(n));
            if (n > 0 && here == 0)
                continue;
            const __m512 value = _mm512_mul_ps(haar_value16<Step>(c.haar[node.feature], p), vnf);
            const __mmask16 below = _mm512_cmp_ps_mask(value, _mm512_set1_ps(node.threshold), _CMP_LT_OQ);
            const __m512i next =
                _mm512_mask_blend_epi32(below, _mm512_set1_epi32(node.right), _mm512_set1_epi32(node.left));
            idx = _mm512_mask_mov_epi32(idx, here, next);
        }
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        __m512 leaf = _mm512_set1_ps(leaves[0]);
        for (int l = 1; l <= count; ++l)
            leaf = _mm512_mask_mov_ps(leaf, _mm512_cmpeq_epi32_mask(idx, _mm512_set1_epi32(-l)),
                                      _mm512_set1_ps(leaves[l]));
        add_leaves16(lo, hi, leaf);
    }
    return below_bits16(lo, hi, stage.threshold);
}

template <int Step>
WIDE16 inline __m512i block16(const int* p, const int* o, int a, int b, int cc, int d)
{
    return _mm512_add_epi32(
        _mm512_sub_epi32(_mm512_sub_epi32(load16<Step>(p + o[a]), load16<Step>(p + o[b])), load16<Step>(p + o[cc])),
        load16<Step>(p + o[d]));
}

WIDE16 inline __m512i lbp_bit16(__m512i a, __m512i cval, int value)
{
    return _mm512_maskz_mov_epi32(_mm512_cmpge_epi32_mask(a, cval), _mm512_set1_epi32(value));
}

template <int Step>
WIDE16 inline int lbp_stump_stage16(const preparedCascade& c, int si, const int* p)
{
    const cascadeTables& t = *c.tables;
    const cascadeTables::stage& stage = t.stages[si];
    __m512d lo = _mm512_setzero_pd();
    __m512d hi = _mm512_setzero_pd();
    for (int wi = stage.first; wi < stage.first + stage.trees; ++wi) {
        const int nodeIndex = c.treeNodeStart[wi];
        const cascadeTables::node& node = t.nodes[nodeIndex];
        const int* o = c.lbp[node.feature].o;
        const __m512i cval = block16<Step>(p, o, 5, 6, 9, 10);
        __m512i code = _mm512_setzero_si512();
        #pragma GCC unroll 8
        for (const lbpSquare& q : lbp_squares)
            code = _mm512_or_si512(code, lbp_bit16(block16<Step>(p, o, q.a, q.b, q.c, q.d), cval, q.bit));
        // The subset's 8 words in the low lanes; word code >> 5, bit code & 31.
        const __m512i subset = _mm512_castsi256_si512(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.subsets[nodeIndex * 8])));
        const __m512i word = _mm512_permutexvar_epi32(_mm512_srli_epi32(code, 5), subset);
        const __mmask16 inSubset = _mm512_test_epi32_mask(
            _mm512_srlv_epi32(word, _mm512_and_si512(code, _mm512_set1_epi32(31))), _mm512_set1_epi32(1));
        const float* leaves = t.leaves.data() + c.treeLeafStart[wi];
        add_leaf_pair16(lo, hi, inSubset, leaves[-node.left], leaves[-node.right]);
    }
    return below_bits16(lo, hi, stage.threshold);
}

template <int Step>
WIDE16 inline int stage16(const preparedCascade& c, wideKind kind, int si, const int* p, __m512 vnf)
{
    return kind == wideKind::haarStumps ? haar_stump_stage16<Step>(c, si, p, vnf)
           : kind == wideKind::haarTrees ? haar_tree_stage16<Step>(c, si, p, vnf)
                                         : lbp_stump_stage16<Step>(c, si, p);
}

// The variance check and the first stage of the sixteen windows at p, as
// first_stage8 gives them for eight.
template <int Step>
WIDE16 void first_stage16(const preparedCascade& c, wideKind kind, const int* p, const int* q, int* result,
                          float* factor)
{
    __m512 vnf = _mm512_set1_ps(1.f);
    int alive = 0xffff;
    if (kind != wideKind::lbpStumps)
        alive = haar_windows16<Step>(c, p, q, vnf);
    _mm512_storeu_ps(factor, vnf);
    const int below = alive != 0 ? stage16<Step>(c, kind, 0, p, vnf) : 0;
    for (int i = 0; i < 16; ++i)
        result[i] = ((alive >> i) & 1) == 0 ? -1 : ((below >> i) & 1) != 0 ? 0 : still_running;
}

// scan_row8 in sixteen lanes: the first stage on every position, sixteen
// at a time; then stage after stage on the windows still going that
// OpenCV's loop visits, in groups formed afresh at each stage from the
// first window still going: sixteen neighbours, or eight or four when the
// group's windows lie that close, so a few late survivors do not carry a
// full register of dead lanes.
template <int Step>
WIDE16 void scan_row16(const preparedCascade& c, wideKind kind, const int* row, const int* sqRow, int positions,
                       rowState& state)
{
    int* results = state.results.data();
    float* factors = state.factors.data();
    for (int k = 0;; k += 16) {
        const int at = std::min(k, positions - 16);
        first_stage16<Step>(c, kind, row + Step * at, sqRow + Step * at, results + at, factors + at);
        if (at == positions - 16)
            break;
    }
    int* running = state.running.data();
    int* next = state.next.data();
    int count = collect_running(results, positions, running);
    const int nstages = static_cast<int>(c.tables->stages.size());
    for (int si = 1; si < nstages && count > 0; ++si) {
        int kept = 0;
        for (int first = 0; first < count;) {
            const int lead = running[first];
            int end = first + 1;
            while (end < count && running[end] < lead + 16)
                ++end;
            const int span = running[end - 1] - lead;
            // The group's first lane: its leading window, or earlier where
            // the group would reach past the row.
            int at = 0;
            int below = 0;
            if (span < 4) {
                at = std::min(lead, positions - 4);
                const int* p = row + Step * at;
                const __m128 vnf = _mm_loadu_ps(factors + at);
                below = kind == wideKind::haarStumps ? haar_stump_stage4<Step>(c, si, p, vnf)
                        : kind == wideKind::haarTrees ? haar_tree_stage4<Step>(c, si, p, vnf)
                                                      : lbp_stump_stage4<Step>(c, si, p);
            } else if (span < 8) {
                at = std::min(lead, positions - 8);
                below = stage8(c, kind, si, rowLoad<Step>{row + Step * at}, _mm256_loadu_ps(factors + at));
            } else {
                at = std::min(lead, positions - 16);
                below = stage16<Step>(c, kind, si, row + Step * at, _mm512_loadu_ps(factors + at));
            }
            kept = keep_survivors(running, first, end, at, below, si, results, next, kept);
            first = end;
        }
        std::swap(running, next);
        count = kept;
    }
}
#endif

// One scale of the picture for one cascade: every window OpenCV visits, in
// its order (rows ystep apart up to y1, windows ystep apart, a window after
// one that fails the first stage skipped); candidates appended to out.
// split: the integral images with their columns split and halved, the
// cascade for them, where the windows stand two apart (else null).
void scan_scale(const preparedCascade& c, const int* sum, const int* squares, const preparedCascade* halved,
                const int* split, size_t plane, int step, cv::Size working, int ystep, int y1, float scale,
                cv::Size winSize, rowState& state, std::vector<cv::Rect>& out)
{
    const int width = working.width;
#ifdef CASCADE_SCAN_X86
    const wideKind kind = wide_kind(*c.tables);
    const int positions = (width + ystep - 1) / ystep;
    if (kind != wideKind::none && positions >= 8 && cascadeScanner::inq_wide_windows()) {
        // The window positions of each row through the stages, several at
        // a time, then the windows OpenCV visits, in its order.
        state.results.resize(static_cast<size_t>(positions));
        state.factors.resize(static_cast<size_t>(positions) + 4);
        state.running.resize(static_cast<size_t>(positions));
        state.next.resize(static_cast<size_t>(positions));
        std::vector<int>& results = state.results;
        const bool wide16 = cascadeScanner::inq_sixteen_lanes() && positions >= 16;
        for (int y = 0; y < y1; y += ystep) {
            const int* row = sum + static_cast<size_t>(y) * step;
            const int* sqRow = squares + static_cast<size_t>(y) * step;
            if (!wide16 && ystep == 1) {
                scan_row8<1>(c, kind, row, sqRow, positions, state);
            } else if (!wide16 && halved != nullptr) {
                const int* splitRow = split + static_cast<size_t>(y) * step;
                scan_row8<1>(*halved, kind, splitRow, splitRow + plane, positions, state);
            } else if (!wide16) {
                scan_row8<2>(c, kind, row, sqRow, positions, state);
            }
            if (wide16 && ystep == 1) {
                scan_row16<1>(c, kind, row, sqRow, positions, state);
            } else if (wide16 && halved != nullptr) {
                const int* splitRow = split + static_cast<size_t>(y) * step;
                scan_row16<1>(*halved, kind, splitRow, splitRow + plane, positions, state);
            } else if (wide16) {
                scan_row16<2>(c, kind, row, sqRow, positions, state);
            }
            // Window i stands at x = i * ystep.
            for (int i = 0; i < positions; ++i) {
                const int result = results[i];
                if (result > 0)
                    out.emplace_back(cvRound(i * ystep * scale), cvRound(y * scale), winSize.width, winSize.height);
                if (result == 0)
                    ++i;
            }
        }
        return;
    }
#endif
    (void)state;
    (void)halved;
    (void)split;
    (void)plane;
    for (int y = 0; y < y1; y += ystep) {
        const int* row = sum + static_cast<size_t>(y) * step;
        const int* sqRow = squares + static_cast<size_t>(y) * step;
        for (int x = 0; x < width; x += ystep) {
            const int result = run_at(c, row + x, sqRow + x);
            if (result > 0)
                out.emplace_back(cvRound(x * scale), cvRound(y * scale), winSize.width, winSize.height);
            if (result == 0)
                x += ystep;
        }
    }
}

} // namespace

void cascadeScanner::scan(const cv::Mat& image, const std::vector<const cascadeTables*>& cascades,
                          double scaleFactor, cv::Size minSize, int firstScale, int endScale,
                          std::vector<std::vector<cv::Rect>>& found)
{
    CV_Assert(image.type() == CV_8UC1 && found.size() == cascades.size());
    const cv::Size size = image.size();
    const int n = static_cast<int>(cascades.size());

    // Each cascade's scales and OpenCV's stripe count (from its first scale).
    std::vector<cascadePlan> plans(static_cast<size_t>(n));
    int lowest = INT32_MAX;
    int highest = -1;
    bool anyTilted = false;
    for (int k = 0; k < n; ++k) {
        cascadePlan& plan = plans[k];
        plan.scales = scale_indices(*cascades[k], size, scaleFactor, minSize);
        if (plan.scales.empty())
            continue;
        const float first = factor_of(plan.scales.front(), scaleFactor);
        const cv::Size s0 = scaled_size(size, first);
        const int workingWidth = std::max(s0.width + 1 - cascades[k]->window().width, 0);
        plan.stripes = static_cast<int>(std::ceil(workingWidth / 32.));
        if (plan.stripes <= 0) {
            // OpenCV divides by this count; no windows are scanned.
            plan.scales.clear();
            continue;
        }
        for (int s : plan.scales)
            if (s >= firstScale && s < endScale) {
                lowest = std::min(lowest, s);
                highest = std::max(highest, s);
            }
        anyTilted = anyTilted || cascades[k]->has_tilted();
    }
    if (highest < 0)
        return;

    // One layout (row length, plane size) for every scale of a picture of
    // this size, whichever scales a call scans, so that each cascade's
    // offsets are worked out once for the picture's size and kept for the
    // next calls on pictures of that size (the other bands, rotations and
    // sides of a level).
    const int step = (size.width + 1 + 7) / 8 * 8;
    const size_t plane = static_cast<size_t>(step) * (size.height + 1);
    buffers& b = *own;
    const size_t planes = anyTilted ? 3 : 2;
    // Eight windows two apart read one value past the last window.
    constexpr size_t slack = 64;
    if (b.planes.size() < planes * plane + slack)
        b.planes.resize(planes * plane + slack);
    int* sum = b.planes.data();
    int* squares = sum + plane;
    int* turned = anyTilted ? sum + 2 * plane : nullptr;
    const int tiltedBase = static_cast<int>(2 * plane);

    if (b.prepared.size() < static_cast<size_t>(n))
        b.prepared.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        if (!plans[k].scales.empty() && !prepared_for(b.prepared[k], *cascades[k], step, tiltedBase))
            prepare(b.prepared[k], *cascades[k], step, tiltedBase);
    // The split layout serves the wide forms below scale 2.
    const bool splitting = inq_wide_windows() && lowest < endScale
                           && factor_of(lowest, scaleFactor) < 2;
    if (splitting) {
        if (b.split.size() < planes * plane + slack)
            b.split.resize(planes * plane + slack);
        if (b.halved.size() < static_cast<size_t>(n))
            b.halved.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            if (!plans[k].scales.empty() && !prepared_for(b.halved[k], *cascades[k], step, tiltedBase))
                halve(b.halved[k], b.prepared[k]);
    }

    double factor = 1;
    for (int i = 0; i < lowest; ++i)
        factor *= scaleFactor;
    for (int si = lowest; si <= highest; ++si, factor *= scaleFactor) {
        // Which cascades scan this scale, and what they need.
        bool used = false;
        bool needSquares = false;
        bool needTilted = false;
        for (int k = 0; k < n; ++k)
            if (std::binary_search(plans[k].scales.begin(), plans[k].scales.end(), si)) {
                used = true;
                needSquares = needSquares || !cascades[k]->is_lbp();
                needTilted = needTilted || cascades[k]->has_tilted();
            }
        if (!used)
            continue;
        const float scale = static_cast<float>(factor);
        const cv::Size sz = scaled_size(size, scale);
        const cv::Size szi(sz.width + 1, sz.height + 1);
        const int ystep = scale >= 2 ? 1 : 2;

        b.resized.create(sz, CV_8UC1);
        cv::resize(image, b.resized, sz, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);
        cv::Mat sumMat(szi, CV_32S, sum, static_cast<size_t>(step) * sizeof(int));
        if (needSquares) {
            cv::Mat sqMat(szi, CV_32S, squares, static_cast<size_t>(step) * sizeof(int));
            if (needTilted) {
                cv::Mat tiltedMat(szi, CV_32S, turned, static_cast<size_t>(step) * sizeof(int));
                cv::integral(b.resized, sumMat, sqMat, tiltedMat, CV_32S, CV_32S);
            } else {
                cv::integral(b.resized, sumMat, sqMat, cv::noArray(), CV_32S, CV_32S);
            }
        } else {
            cv::integral(b.resized, sumMat, cv::noArray(), cv::noArray(), CV_32S);
        }
        const bool split = splitting && ystep == 2;
        if (split)
            for (size_t k = 0; k < (needTilted ? 3u : needSquares ? 2u : 1u); ++k)
                split_columns(sum + k * plane, b.split.data() + k * plane, step, szi.height);

        for (int k = 0; k < n; ++k) {
            const cascadePlan& plan = plans[k];
            if (!std::binary_search(plan.scales.begin(), plan.scales.end(), si))
                continue;
            const preparedCascade& c = b.prepared[k];
            const cv::Size win = cascades[k]->window();
            const cv::Size working(std::max(szi.width - win.width, 0), std::max(szi.height - win.height, 0));
            const int stripe = std::max((working.height / ystep + plan.stripes - 1) / plan.stripes, 1) * ystep;
            const int y1 = std::min(plan.stripes * stripe, working.height);
            const cv::Size winSize(cvRound(win.width * scale), cvRound(win.height * scale));
            scan_scale(c, sum, squares, split ? &b.halved[k] : nullptr, b.split.data(), plane, step, working, ystep,
                       y1, scale, winSize, b.rows, found[k]);
        }
    }
}
