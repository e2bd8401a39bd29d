/*
 * Segments an image by growing a forest of pixels over colour differences. Each channel is
 * smoothed, neighbouring pixels become weighted edges, and the edges, sorted once, are walked
 * twice: first to join similar components, then to absorb small ones. The second walk relies on
 * the order the first leaves behind. The pixel map holds root indices, which the class method
 * turns into a VSegmentation and compacts.
 */
#include "vision/segmentation/superpixels/VSegmentFH.h"

#include "vision/framework/xml/VXmlNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace TavikVisionLib {

namespace {

// A float image, row-major.
struct FhImage {
    int width = 0, height = 0;
    std::vector<float> data;
    FhImage(int w, int h) : width(w), height(h), data(size_t(w) * size_t(h), 0.0f) {}
    float* row(int r) { return data.data() + size_t(r) * width; }
    const float* row(int r) const { return data.data() + size_t(r) * width; }
};

struct FhEdge {
    float weight;
    int32_t a, b;
};

// Only a root's rank and size are current; a root is an element that is its own parent.
struct FhElement {
    int32_t rank, parent, size;
};

struct FhForest {
    std::vector<FhElement> elements;
    int32_t count;
    explicit FhForest(int32_t n) : elements(size_t(n)), count(n)
    {
        for (int32_t i = 0; i < n; ++i)
            elements[size_t(i)] = {0, i, 1};
    }
};

// Follows parents to the root, then points x straight at it, so the next search from x takes one
// step. Elements passed on the way keep their parents.
int32_t fh_find(FhForest& forest, int32_t x)
{
    int32_t root = x;
    while (forest.elements[size_t(root)].parent != root)
        root = forest.elements[size_t(root)].parent;
    forest.elements[size_t(x)].parent = root;
    return root;
}

// Both arguments must be different roots, as fh_find returns them; otherwise sizes and count go
// wrong. The lower rank hangs below the higher, which keeps trees shallow. On a tie b becomes the
// root: joining fresh elements 4 and 5 leaves 5 as root with size 2 and rank 1.
void fh_join(FhForest& forest, int32_t a, int32_t b)
{
    FhElement& ea = forest.elements[size_t(a)];
    FhElement& eb = forest.elements[size_t(b)];
    if (eb.rank < ea.rank) {
        eb.parent = a;
        ea.size += eb.size;
    } else {
        ea.parent = b;
        eb.size += ea.size;
        if (ea.rank == eb.rank)
            ++eb.rank;
    }
    --forest.count;
}

// The mask is one half of a symmetric filter, so every entry but the centre counts twice. {1, 0.5}
// sums to 2 and becomes {0.5, 0.25}, whose full form 0.25, 0.5, 0.25 adds up to 1 and keeps flat
// areas unchanged.
void fh_normalise_mask(std::vector<float>& mask)
{
    float sum = 0.0f;
    for (size_t i = 1; i < mask.size(); ++i)
        sum += std::fabs(mask[i]);
    sum = 2.0f * sum + std::fabs(mask[0]);
    for (float& m : mask)
        m /= sum;
}

// Smooths along the rows of source and writes the result transposed.
void fh_convolve_transpose(const FhImage& source, FhImage& destination, const std::vector<float>& mask)
{
    const int w = source.width, len = int(mask.size());
    for (int r = 0; r < source.height; ++r) {
        const float* s = source.row(r);
        for (int c = 0; c < w; ++c) {
            float sum = s[c] * mask[0];
            // Positions beyond either end of the row repeat its end pixel.
            for (int i = 1; i < len; ++i)
                sum += mask[size_t(i)] * (s[std::min(c + i, w - 1)] + s[std::max(c - i, 0)]);
            destination.row(c)[r] = sum;
        }
    }
}

// Two passes of the same row filter smooth both directions: the first leaves the image transposed,
// so the second runs along the former columns and turns it back.
FhImage fh_smooth(const FhImage& channel, float sigma)
{
    std::vector<float> mask = fh_gaussian_mask(sigma);
    fh_normalise_mask(mask);
    FhImage turned(channel.height, channel.width), result(channel.width, channel.height);
    fh_convolve_transpose(channel, turned, mask);
    fh_convolve_transpose(turned, result, mask);
    return result;
}

// Ascending weight, equal weights in their present order (so the numbering
// repeats between runs): a radix sort on the bits of the weights, which
// order as the values do since no weight is negative.
void fh_sort_edges(std::vector<FhEdge>& edges)
{
    const auto key = [](const FhEdge& e) {
        uint32_t bits;
        std::memcpy(&bits, &e.weight, sizeof bits);
        return bits;
    };
    std::vector<FhEdge> buffer(edges.size());
    // Three passes of 11 bits, at shifts 0, 11 and 22, cover all 32 bits from the lowest up. Each
    // pass must keep the order of equal digits, or it would undo the earlier ones.
    for (int shift = 0; shift < 32; shift += 11) {
        std::vector<size_t> start(2049, 0);
        for (const FhEdge& e : edges)
            ++start[((key(e) >> shift) & 2047u) + 1];
        if (std::find(start.begin(), start.end(), edges.size()) != start.end())
            continue;  // one digit throughout: the order stands
        // Counts were stored one place up, so after this sum start[d] is the first slot for digit
        // d.
        for (size_t d = 1; d < start.size(); ++d)
            start[d] += start[d - 1];
        for (const FhEdge& e : edges)
            buffer[start[(key(e) >> shift) & 2047u]++] = e;
        edges.swap(buffer);
    }
}

FhForest fh_segment_graph(int32_t n, std::vector<FhEdge>& edges, float k, std::vector<float>& threshold)
{
    fh_sort_edges(edges);
    FhForest forest(n);
    // A single pixel has no internal difference and size 1, so its threshold is k.
    threshold.assign(size_t(n), k / 1.0f);
    for (const FhEdge& e : edges) {
        const int32_t a = fh_find(forest, e.a), b = fh_find(forest, e.b);
        if (a != b && e.weight <= threshold[size_t(a)] && e.weight <= threshold[size_t(b)]) {
            fh_join(forest, a, b);
            const int32_t r = fh_find(forest, a);
            // Edges arrive in ascending weight, so the joining edge is the heaviest inside the new
            // component. With k = 100, two pixels joined at weight 5 get 5 + 100 / 2 = 55. Only
            // the root's entry is read later.
            threshold[size_t(r)] = e.weight + k / float(forest.elements[size_t(r)].size);
        }
    }
    return forest;
}

}  // namespace

std::vector<float> fh_gaussian_mask(float sigma)
{
    // The floor avoids a division by zero. Sigma 0 gives two taps, the second of which is 0, so
    // the image stays as it is; sigma 0.8 gives ceil(3.2) + 1 = 5 taps.
    const float s = std::max(sigma, 0.01f);
    const int length = int(std::ceil(4.0f * s)) + 1;
    std::vector<float> mask(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float t = float(i) / s;
        mask[size_t(i)] = float(std::exp(-0.5 * double(t * t)));
    }
    return mask;
}

VArrayInt fh_segment_image(const VArray& image, float sigma, float k, int min_size, int* no_components)
{
    const int w = image.inq_no_cols(), h = image.inq_no_rows();
    const int32_t n = int32_t(w) * int32_t(h);
    // Missing colour layers repeat layer 0.
    FhImage smooth[3] = {FhImage(0, 0), FhImage(0, 0), FhImage(0, 0)};
    for (int l = 0; l < 3; ++l) {
        const int source = l < image.inq_no_layers() ? l : 0;
        FhImage channel(w, h);
        // Layers lie one after another, n values each.
        const double* values = image.inq_data_ptr() + size_t(source) * size_t(n);
        for (int32_t p = 0; p < n; ++p)
            channel.data[size_t(p)] = float(values[p]);
        smooth[l] = fh_smooth(channel, sigma);
    }
    std::vector<FhEdge> edges;
    edges.reserve(size_t(n) * 4);
    const auto weight = [&](int32_t p, int32_t q) {
        float sum = 0.0f;
        for (const FhImage& c : smooth) {
            const float d = c.data[size_t(p)] - c.data[size_t(q)];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    // Each pixel links only right, down, lower right and upper right; the other four neighbours
    // link back to it, so no pair appears twice. A 2 x 2 image gives 6 edges.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int32_t p = y * w + x;
            if (x < w - 1)
                edges.push_back({weight(p, p + 1), p, p + 1});
            if (y < h - 1)
                edges.push_back({weight(p, p + w), p, p + w});
            if (x < w - 1 && y < h - 1)
                edges.push_back({weight(p, p + w + 1), p, p + w + 1});
            if (x < w - 1 && y > 0)
                edges.push_back({weight(p, p - w + 1), p, p - w + 1});
        }
    // The weights are stored in the edges by now; swapping with an empty vector releases the
    // channel memory before the forest is built.
    for (FhImage& c : smooth)
        std::vector<float>().swap(c.data);
    std::vector<float> threshold;
    FhForest forest = fh_segment_graph(n, edges, k, threshold);
    // The edges are now sorted, so a small component merges across its lightest remaining edge
    // first. One small side is enough, and a component of exactly min_size is not small.
    for (const FhEdge& e : edges) {
        const int32_t a = fh_find(forest, e.a), b = fh_find(forest, e.b);
        if (a != b && (forest.elements[size_t(a)].size < min_size || forest.elements[size_t(b)].size < min_size))
            fh_join(forest, a, b);
    }
    if (no_components != nullptr)
        *no_components = forest.count;
    VArrayInt map(h, w);
    int* out = map.inq_data_ptr();
    for (int32_t p = 0; p < n; ++p)
        out[p] = fh_find(forest, p);
    return map;
}

VSegmentation VSegmentFH::segment_image(const VArray& image)
{
    VSegmentation result(fh_segment_image(image, float(sigma), float(k), min_size, nullptr));
    result.remove_empty_segments();
    return result;
}

VXmlNode VSegmentFH::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VSegmentFH"));
    node.add_property("sigma", sigma);
    node.add_property("k", k);
    node.add_property("min_size", min_size);
    return node;
}

bool VSegmentFH::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("sigma", sigma);
    node.inq_prop_val("k", k);
    node.inq_prop_val("min_size", min_size);
    return true;
}

}  // namespace TavikVisionLib
