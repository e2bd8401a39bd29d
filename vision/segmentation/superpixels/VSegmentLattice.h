#pragma once
// VSegmentLattice: a regular grid of superpixels whose borders follow image
// edges. Overlapping vertical and horizontal strips are laid over the image;
// each strip gets one path of low edge cost that keeps clear of its parallel
// neighbours and crosses every path of the other orientation once, and the
// cells between the paths are numbered row by row from the top-left.

#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/geometry/projective/VProjPoint2D.h"

#include <vector>

namespace TavikVisionLib {

// One lattice path: the column of a vertical path in every image row, or
// the row of a horizontal path in every image column.
struct VLatticePath {
    VLatticePath() = default;
    explicit VLatticePath(const VArrayInt& positions);

    VArrayInt positions;
    int min_position = 0;
    int max_position = 0;
};

// A band of cost-map columns searched for one path.
struct VLatticeStrip {
    VLatticeStrip(int start, int end, double mean_cost, bool vertical)
        : start(start), end(end), vertical(vertical), mean_cost(mean_cost)
    {
    }

    int start;
    int end;
    bool vertical;
    double mean_cost;
};

class VSegmentLattice : public VSegmentBase {
public:
    VSegmentLattice() = default;

    VString inq_component_sub_type() const override { return VString("VSegmentLattice"); }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Takes the keys present as they stand; always true.
    bool read_config_from_xml(const VXmlNode& node) override;

    // Edge map, then the lattice; an image too small for the lattice gives
    // an empty segmentation.
    VSegmentation segment_image(const VArray& image) override;
    // The vertical paths follow the lines through a vanishing point above
    // or below the image: they are found in the cost map warped so that
    // those lines stand upright, then carried back row by row; the
    // horizontal paths are found in the image after them. A point at
    // infinity or level with the image gives the plain lattice.
    VSegmentation segment_image(const VArray& image, const VProjPoint2D& vanishing_point);

    // Both resolutions; values below 1 are reported and become 1.
    void set_resolution(int resolution);
    void set_resolution(int horizontal, int vertical);
    // Reported and clipped into [0, 1] when outside.
    void set_overlap(double value);
    void set_tortuosity(double value);

    // Normalised gradient magnitude (edge_method 0) or Canny edges (1).
    VArray inq_edge_map(const VArray& image) const;
    VSegmentation segment_from_edge_map(const VArray& edges);
    // Half the missing edge strength, never below 0.
    static VArray inq_cost_map(const VArray& edges);
    // Fills both path vectors from the cost map and its transpose.
    void find_paths_from_edge_cost(const VArray& cost, const VArray& cost_transposed);
    // Appends to own_paths the cheapest path through columns start .. end
    // of the cost map, one column per row.
    void find_path_in_strip(const VArray& cost, int start, int end, std::vector<VLatticePath>& own_paths,
                            const std::vector<VLatticePath>& orthogonal_paths) const;
    // The cells between the current paths, ids row-major from the top-left.
    VSegmentation label_map_from_paths(int rows, int cols);

    double tortuosity = 0.7;
    int resolution_horizontal = 10;
    int resolution_vertical = 10;
    double overlap = 0.17;
    int edge_method = 0;
    std::vector<VLatticePath> horizontal_paths;
    std::vector<VLatticePath> vertical_paths;
};

}  // namespace TavikVisionLib
