#pragma once
// VBinarySegmentRW: the random-walker segmenter. For every pixel of an image
// box it gives the probability that a random walk from there first reaches a
// label-1 seed, the 4-neighbour steps weighted max(exp(-D / beta), 0.01), D
// the summed squared difference of the two pixels over every layer. The
// Laplacian is assembled sparse and solved by sparse LU.
//
// Pixels that no seed can reach (no seed in the box) get 0 after one
// report. Refused input is reported through VError; nothing throws.

#include "vision/segmentation/paths/VSeedBox.h"

#include <vector>

namespace TavikVisionLib {

class VSparseMatrix;

class VBinarySegmentRW {
public:
    VBinarySegmentRW() = default;

    // Label 0 or 1; any other label is reported and the seed dropped.
    void set_seed(int row, int col, int label);
    int inq_n_seeds() const { return int(seeds.size()); }
    double inq_beta() const { return beta; }
    // The weight of the link between two pixels whose summed squared
    // difference is d.
    double inq_link_weight(double d) const;

    // Box height x width of probabilities of label 1; seeded pixels hold
    // their label (the later of two seeds on one pixel counts).
    VArray segment(const VArray& image, const VRect& box) const;

    // The system that segment solves, for callers that want to look at it:
    // labels holds -1 for unseeded box pixels, else the seed's label; the
    // unknowns are the unseeded pixels that a seed reaches, numbered in
    // linear order in unknown_of (-1 for the others).
    void build_system(const VArray& image, const VSeedBox& box, std::vector<int>& labels,
                      std::vector<int>& unknown_of, VSparseMatrix& matrix, VArray& rhs) const;

private:
    std::vector<VGeodesicSeed> seeds;
    double beta = 200.0;
};

}  // namespace TavikVisionLib
