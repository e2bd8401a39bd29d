#pragma once
// VDimRedKMeans: k-means clustering as a dimensionality reduction. It learns
// no_clusters centres from the columns of a d x n data array and reduces
// each column to the index of its nearest centre (a 1 x n array of indices
// held as doubles, -1 where no centre is found).
//
// Training starts from distinct random columns and alternates the
// assignment (exhaustive search) and the update of the centres until the
// assignment repeats or max_iterations rounds have run; an emptied cluster is
// re-seeded with a random column. The masked forms take an array of the
// data's size whose non-zero entries mark missing values: distances skip
// them, and means are taken over the values present. Projection screens
// every centre in single precision and measures exactly only those the
// screen's error bound cannot rule out (columns out of the screen's range
// take a search pruned by the triangle inequality), with the same answers as
// the exhaustive search; ties go to the lower index.
//
// Random draws come from the library's generator (VRandom.h), never seeded
// here. Assignments and updates run as parallel loops over the workers.

#include "vision/framework/features/VDimRedBase.h"

#include <vector>

namespace TavikVisionLib {

class VDimRedKMeans : public VDimRedBase {
public:
    // 10 clusters, 100 iterations, untrained.
    VDimRedKMeans();
    // Stores the settings, then trains on the data (the fit value is dropped).
    VDimRedKMeans(const VArray& data, int no_clusters, int max_iterations);
    VDimRedKMeans(const VArray& data, const VArray& mask, int no_clusters, int max_iterations);

    VString inq_component_sub_type() const override { return VString("VDimRedKMeans"); }
    // "VDimRedKMeans" with no_clusters and max_iterations.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // "VDimRedKMeansParams" naming the centres' side file under data_filename:
    // the parameter file's name with "_kmeans" and the extension "bin".
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Masked training: labels is the missing-value mask. 1.0, or 1e30 when
    // the initialisation is refused.
    double train(const VArray& data, const VArray& mask) override;
    double train(const VArray& data) override;
    // The best (least summed squared distance) of no_attempts trainings;
    // one attempt is train(data); none leaves no centres.
    double train(const VArray& data, int no_attempts);
    VArray project(const VArray& data) const override { return inq_cluster_indices_accelerated(data); }
    // Column i the centre named by index i.
    VArray reconstruct(const VArray& indices) const override;

    // no_clusters distinct random columns as centres (missing values taken
    // from the columns' mean); refused unless 0 < no_clusters < n.
    bool initialise(const VArray& data);
    bool initialise(const VArray& data, const VArray& mask);
    VArray inq_cluster_indices(const VArray& data) const;
    VArray inq_cluster_indices(const VArray& data, const VArray& mask) const;
    VArray inq_cluster_indices_accelerated(const VArray& data) const;
    void update_cluster_centers(const VArray& indices, const VArray& data);
    void update_cluster_centers(const VArray& indices, const VArray& data, const VArray& mask);
    // Summed squared distance of every column to the centre its index names.
    double inq_cost(const VArray& data, const VArray& indices) const;

    VArray inq_cluster_centers() const { return centres; }
    VArray inq_cluster_center(unsigned index) const;
    // Also sets no_clusters to their number and max_iterations to 0.
    void set_cluster_centers(const VArray& centres);

    int inq_no_clusters() const { return no_clusters; }
    int inq_max_iterations() const { return max_iterations; }
    void set_no_clusters(int n) { no_clusters = n; }
    void set_max_iterations(int n) { max_iterations = n; }

private:
    // The loop of one training from the current centres; the last
    // assignment it made (empty when it made none).
    VArray run_iterations(const VArray& data);
    VArray run_iterations(const VArray& data, const VArray& mask);
    bool check_sizes(const VArray& data, const char* method) const;
    void set_centres(VArray c);

    int32_t no_clusters = 10;
    int32_t max_iterations = 100;
    VArray centres;  // d x k, column j the centre j
    // For the pruned search: the centres as rows (k x d) and a quarter of
    // their squared distances (k x k), kept with the centres.
    VArray centre_rows;
    VArray quarter_distances;
    // For the single-precision screen that picks the centres the search
    // measures exactly: the centres (d rows, padded to whole blocks) and the
    // largest centre norm, which bounds the screen's error.
    std::vector<float> screen_centres;
    double largest_centre_norm = 0.0;
};

}  // namespace TavikVisionLib
