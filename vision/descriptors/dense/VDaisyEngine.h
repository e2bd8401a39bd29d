#pragma once
// VDaisyEngine: dense DAISY descriptors. The image's gradient is split into
// orientation layers (the positive part of the derivative along each of
// no_grad_hist directions); each layer is smoothed by Gaussians of growing
// sigma, one level for the centre and one per ring. A pixel's descriptor is
// the centre histogram (the layers at the pixel, least smoothed level) and,
// ring by ring and angle by angle, the histograms sampled bilinearly at
// points on rings of growing radius, from the ring's level. Descriptors are
// upright: no orientation or scale is detected.
//
// Usage: set_image, set_verbosity, set_parameters,
// initialize_single_descriptor_mode, compute_descriptors,
// normalize_descriptors, then inq_dense_descriptors.

#include <cstdint>
#include <vector>

namespace TavikVisionLib {

class VDaisyEngine {
public:
    // Grey values row by row (0-255); kept as floats divided by 255.
    void set_image(const double* grey, int rows, int cols);
    // Kept for callers that set it; the engine prints nothing.
    void set_verbosity(int level) { verbosity = level; }
    // radius: outermost ring radius in pixels; rings, angles: histograms per
    // ring; bins: orientation bins per histogram.
    void set_parameters(double radius, int rings, int angles, int bins);
    // The orientation layers and their smoothed levels.
    void initialize_single_descriptor_mode();
    // The descriptor of every pixel, upright.
    void compute_descriptors();
    // Every histogram of every descriptor to unit length (zero stays zero).
    void normalize_descriptors();

    int inq_descriptor_size() const { return (angles * rings + 1) * bins; }
    int inq_rows() const { return rows; }
    int inq_cols() const { return cols; }
    int inq_verbosity() const { return verbosity; }
    // descriptor size floats per pixel; pixel (x, y) at (y cols + x) x size.
    const float* inq_dense_descriptors() const { return descriptors.data(); }

    // Gaussian sigma of smoothing level j: 0 for the centre, ring r at r.
    double inq_level_sigma(int level) const;

private:
    std::vector<float> image;
    int rows = 0;
    int cols = 0;
    int verbosity = 0;
    double radius = 15.0;
    int rings = 3;
    int angles = 8;
    int bins = 8;
    // levels x rows x cols x bins: the bins of a pixel together.
    std::vector<float> smoothed;
    std::vector<float> descriptors;
};

}  // namespace TavikVisionLib
