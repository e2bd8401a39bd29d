#pragma once
// VKProcrustes: clusters example shapes that look alike once position,
// rotation and scale are factored out, keeping one normalised template per
// cluster. Training aligns all shapes globally, starts the clusters with
// k-means, then alternates aligning every shape to its nearest template with
// re-estimating the templates, and removes clusters with too few members
// (re-fitting after each removal). inq_cluster_index places a new, possibly
// partial, point set.
//
// Shapes are 2 x N arrays (x in row 0, y in row 1), or flattened to columns
// x1, y1, x2, y2, ... (a data matrix holds one per column).

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include <vector>

namespace TavikVisionLib {

class VKProcrustes : public VPipelineComponentBase {
public:
    VKProcrustes() = default;
    explicit VKProcrustes(std::vector<VArray>& shapes);
    explicit VKProcrustes(const VArray& data);
    explicit VKProcrustes(const std::vector<VPoint2DVec>& shapes);

    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // Leaves the shapes globally aligned. Fewer than twice
    // min_examples_per_cluster examples are refused (templates unchanged);
    // a desired cluster count of 0 or not below the example count is
    // refused after the alignment and leaves no templates.
    void train(std::vector<VArray>& shapes);
    void train(const VArray& data);

    // Every column aligned to its nearest template; assignment receives the
    // 1 x M cluster indices. Empty (reported) when the row count is not the
    // templates' 2N.
    VArray align(const VArray& data, VArray& assignment) const;
    std::vector<VArray> align(const std::vector<VArray>& shapes, std::vector<int>& clusters) const;
    std::vector<VPoint2DVec> align(const std::vector<VPoint2DVec>& shapes, std::vector<int>& clusters) const;
    VPoint2DVec align(const VPoint2DVec& shape, int& cluster) const;
    // The shape moved onto its nearest template (ties to the lower index)
    // and that template's index; empty and 0 without templates.
    VArray align_to_best_template(const VArray& shape, int& cluster) const;

    // The nearest template by the set points alone (at least 3); 0 after a
    // report otherwise.
    int inq_cluster_index(const VPoint2DVec& points) const;
    VPoint2DVec inq_template(unsigned int index) const;
    VArray inq_template_array(unsigned int index) const;
    int inq_no_templates() const { return int(templates.size()); }

    unsigned int inq_no_iterations() const { return no_iterations; }
    unsigned int inq_no_desired_clusters() const { return no_desired_clusters; }
    int inq_min_examples_per_cluster() const { return min_examples_per_cluster; }
    void set_no_iterations(unsigned int n) { no_iterations = n; }
    void set_no_desired_clusters(unsigned int n) { no_desired_clusters = n; }
    void set_min_examples_per_cluster(int n) { min_examples_per_cluster = n; }

    // Centred on the centroid, Frobenius norm 1.
    static VArray normalise_template(const VArray& shape);
    static VArray flatten(const VArray& shape);
    static VArray unflatten(const VArray& column);

private:
    // Assign-and-re-estimate passes; a template without members keeps its
    // previous shape.
    void refine(VArray& data, VArray& assignment, VArray& previous);

    unsigned int no_iterations = 10;
    unsigned int no_desired_clusters = 3;
    int min_examples_per_cluster = 100;
    std::vector<VArray> templates;
};

}  // namespace TavikVisionLib
