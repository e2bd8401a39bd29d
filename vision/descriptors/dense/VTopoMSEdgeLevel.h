#pragma once
// VTopoMSEdgeLevel: one level of the multi-scale edge features. From a
// blurred colour image it builds the edge field (colour gradients in
// double-angle form, summed over channels and blurred), the edge strength,
// the Sobel gradient of the weighted grey image and, along rows, columns
// and both diagonals, the profile of every line: for each pixel a grey byte
// and its distances to the previous and next edge. A pixel's 55 bytes are
// then read from these images.

#include <opencv2/core.hpp>

#include <cstdint>

namespace TavikVisionLib {

struct VTopoMSEdgeWeights {
    double w0 = 0.31;  // channel 0
    double w2 = 0.72;  // channel 2; channel 1 gets 1 - w0 - w2
};

class VTopoMSEdgeLevel {
public:
    static constexpr int no_bytes = 55;
    static constexpr int64_t parallel_sobel_pixels = 262144;

    // colour: 8-bit, three channels; sigma blurs the edge field (0: none);
    // threshold is the least strength of an edge; decay the suppression
    // rate of weaker neighbouring edges.
    VTopoMSEdgeLevel(const cv::Mat& colour, const VTopoMSEdgeWeights& weights, double sigma, double threshold,
                     double decay, bool normalise_gradients);

    // The 55 bytes of pixel (x, y), which must lie inside the image.
    void inq_bytes(int x, int y, uint8_t* out) const;

    // Profile of one line of n samples: out receives (m, b1, b2) for each
    // sample, 3 n bytes.
    static void analyse_line(const uint8_t* values, const float* strengths, int n, double threshold, double decay,
                             uint8_t* out);

    const cv::Mat& inq_colour() const { return colour; }
    const cv::Mat& inq_gradient() const { return gradient; }
    const cv::Mat& inq_strength() const { return strength; }
    // 0 rows, 1 columns, 2 down-right diagonals, 3 up-right diagonals.
    const cv::Mat& inq_profile(int direction) const { return profiles[direction]; }

private:
    void build_strength(const VTopoMSEdgeWeights& weights, double sigma);
    void build_gradient(const VTopoMSEdgeWeights& weights);
    void build_profile(int direction, double threshold, double decay);
    // The two gradient bytes of (x, y) scaled by w (normalised gradients).
    void gradient_bytes(int x, int y, double w, uint8_t* out) const;
    float magnitude(int x, int y) const;

    bool normalise = true;
    cv::Mat colour;       // 8UC3
    cv::Mat gradient;     // 32FC3 (gx, gy, magnitude) or 8UC2
    cv::Mat strength;     // 32FC1
    cv::Mat profiles[4];  // 8UC3 (m, b1, b2)
};

}  // namespace TavikVisionLib
