/*
 * Gives each superpixel a label by weighing its own label costs against a penalty for touching
 * superpixels that differ. label_superpixels checks the shapes, lets compute_pairwise_term turn
 * mean colours into a table of weights, and passes that table on to label_by_costs, which builds a
 * graph and runs alpha expansion on it. A caller with weights of its own can enter at
 * label_by_costs directly. The three weights are the only state used here and the labelling
 * methods are const, so a configuration has to be set or read before the call it should affect.
 */
#include "vision/segmentation/VMrfSuperpixels.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/graphs/VAlphaExpansion.h"
#include "vision/segmentation/graphs/VUndirModelDiscrete.h"

#include <cmath>

namespace TavikVisionLib {

namespace {

bool same_size(const VArray& image, const VSegmentation& segmentation)
{
    return image.inq_no_rows() == segmentation.inq_no_rows() && image.inq_no_cols() == segmentation.inq_no_cols();
}

constexpr const char* size_message =
    "input image should have the same dimensions as the superpixel input map";

}  // namespace

VString VMrfSuperpixels::inq_component_name() const
{
    return VString("VMrfSuperpixels");
}

VString VMrfSuperpixels::inq_component_sub_type() const
{
    return VString("VMrfSuperpixels");
}

VXmlNode VMrfSuperpixels::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VMrfSuperpixels_config"));
    node.add_property("weight_potts", weight_potts);
    node.add_property("weight_contrast", weight_contrast);
    node.add_property("weight_beta", weight_beta);
    return node;
}

bool VMrfSuperpixels::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("weight_potts", weight_potts);
    node.inq_prop_val("weight_contrast", weight_contrast);
    node.inq_prop_val("weight_beta", weight_beta);
    return true;
}

VArray VMrfSuperpixels::compute_pairwise_term(const VArray& image, const VSegmentation& segmentation) const
{
    if (!same_size(image, segmentation)) {
        VError("VMrfSuperpixels::compute_pairwise_term -- %s", size_message);
        return VArray();
    }
    const VArray means = segmentation.inq_segment_mean(image);
    const int n = means.inq_no_cols(), channels = means.inq_no_rows();
    VArray result = VArray::zeros_array(n, n, 1);
    const std::vector<std::set<int>> neighbours = segmentation.inq_neighbours(1);
    // The second bound stops the loop at the end of the neighbour list should it hold fewer
    // entries than there are mean columns.
    for (int i = 0; i < n && size_t(i) < neighbours.size(); ++i) {
        for (int j : neighbours[size_t(i)]) {
            // A neighbour set holds the segment itself, and a touching pair turns up from both
            // sides. Taking only j above i drops the first and handles the pair once; the two
            // writes below restore the symmetry.
            if (j <= i || j >= n)
                continue;
            double d2 = 0.0;
            for (int c = 0; c < channels; ++c) {
                const double d = means.inq(c, i) - means.inq(c, j);
                d2 += d * d;
            }
            // With weight_potts 1, weight_contrast 2 and weight_beta 0.0025, means that differ by
            // 20 in one channel give d2 = 400 and w = 2 exp(-1) + 1, about 1.74. Equal means give
            // the largest weight, 3, and very different ones approach weight_potts alone.
            const double w = std::exp(-weight_beta * d2) * weight_contrast + weight_potts;
            result.set(i, j, w);
            result.set(j, i, w);
        }
    }
    return result;
}

VArray VMrfSuperpixels::label_superpixels(const VArray& probabilities, const VArray& image,
                                          const VSegmentation& segmentation) const
{
    const int n = probabilities.inq_no_cols();
    if (n != segmentation.inq_no_segments()) {
        VError("VMrfSuperpixels::label_superpixels -- superpixel_probabilities should have one column per superpixel");
        return VArray();
    }
    if (!same_size(image, segmentation)) {
        VError("VMrfSuperpixels::label_superpixels -- %s", size_message);
        return VArray();
    }
    // With a single candidate label there is nothing to decide, so the neighbour search and colour
    // means are skipped.
    if (probabilities.inq_no_rows() == 1)
        return VArray::zeros_array(1, n, 1);
    return label_by_costs(probabilities, compute_pairwise_term(image, segmentation));
}

VArray VMrfSuperpixels::label_by_costs(const VArray& unary, const VArray& pairwise) const
{
    const int n = unary.inq_no_cols(), k = unary.inq_no_rows();
    if (pairwise.inq_no_rows() != n || pairwise.inq_no_cols() != n || unary.inq_count() == 0) {
        VError("VMrfSuperpixels::label_superpixels -- input unary and pairwise term should have consistent "
               "dimensions\n");
        return VArray();
    }
    if (k == 1)
        return VArray::zeros_array(1, n, 1);
    // Variables 0 to n - 1 are the superpixels' labels and n to 2n - 1 their observed partners.
    // The edge from i to n + i carries column i of the unary costs, so the order in which the two
    // loops add variables fixes the indices used further down.
    VUndirModelDiscrete model(2);
    for (int i = 0; i < n; ++i)
        model.add_variable(k);
    for (int i = 0; i < n; ++i)
        model.add_observed_variable(k);
    for (int i = 0; i < n; ++i) {
        VArray column(k, 1);
        for (int s = 0; s < k; ++s)
            column.set(s, unary.inq(s, i));
        model.add_edge(i, n + i, column);
    }
    VArray potts(k, k);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // Only the part above the diagonal is read, so each pair gives at most one edge and
            // the table is taken to be symmetric.
            const double w = pairwise.inq(i, j);
            if (w == 0.0)
                continue;
            // Alpha expansion needs a pairwise cost that is a metric over labels, which a Potts
            // term is only for a weight that is not negative. One negative entry therefore
            // abandons the whole labelling.
            if (w < 0.0) {
                VError("VMrfSuperpixels::label_superpixels -- all elements in superpixel_pairwise should be "
                       "non-negative");
                return VArray();
            }
            // The table is reused from pair to pair; all k x k entries are written again, so
            // nothing of the previous weight stays in it.
            for (int a = 0; a < k; ++a)
                for (int b = 0; b < k; ++b)
                    potts.set(a, b, a == b ? 0.0 : w);
            model.add_edge(i, j, potts);
        }
    }
    VAlphaExpansion solver(0);
    if (!solver.set_graph(&model, 1))
        return VArray();
    solver.run();
    const VArray labels = solver.inq_labels();
    // The superpixels were added first, so their labels are the first n entries; whatever follows
    // belongs to the observed partners and is not copied.
    VArray result(1, n);
    for (int i = 0; i < n; ++i)
        result.set(i, labels.inq(i));
    return result;
}

}  // namespace TavikVisionLib
