#pragma once
// VLineDetection: straight line segments of a photograph. Edge pixels are
// sorted into bins by gradient direction; in one pass per bin the free edge
// pixels of that bin and its two neighbours form 8-connected regions, and a
// region whose pixel scatter is long and thin (a large ratio of the two
// eigenvalues) becomes one segment, through the mean along the leading
// eigenvector, as long as the diagonal of the region's bounding box. The
// result is a label map numbering the accepted segments from 1 in the order
// they were accepted, and on request the segments themselves.

#include "vision/core/array/VArrayInt.h"
#include "vision/descriptors/kernels/VGaussianSmoothing.h"
#include "vision/geometry/projective/VProjLineSegment2D.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include <vector>

namespace TavikVisionLib {

class VArray;

class VLineDetection {
public:
    VLineDetection();

    // Both vectors, when given, are emptied (with a report when they held
    // anything) and receive one segment per accepted region. The first call
    // fixes min_line_pixels from the image's diagonal when it is -1.
    VArrayInt detect_lines(const VArray& image, std::vector<VLineSegment2D>* lines = nullptr,
                           std::vector<VProjLineSegment2D>* projective_lines = nullptr);

    int no_orientation_bins = 8;
    int min_line_pixels = -1;
    double min_eigen_ratio = 400.0;
    VGaussianSmoothing smoothing;
    int canny_low_threshold = 30;
    int canny_ratio = 3;
    // Not 0: edges are the pixels whose gradient magnitude exceeds it, in
    // place of the Canny detector.
    double magnitude_threshold = 0.0;
};

// Joins nearly collinear segments whose nearest ends lie closer than
// max_gap: the first segment of the remaining list grows to cover every
// later one that lines up with it within max_angle (radians).
std::vector<VLineSegment2D> merge_line_segments(const std::vector<VLineSegment2D>& segments, double max_gap,
                                                double max_angle);

}  // namespace TavikVisionLib
