#pragma once
// VCompactTree: a regression tree over byte-quantised inputs kept as a flat,
// breadth-first list of small nodes. Node 0 is the root; the two children of
// an internal node are adjacent, the first taking the inputs whose value in
// the tested dimension is at most the node's byte and the second those above
// it, so prediction is one comparison per level in a plain loop.
//
// The tree is grown by OpenCV's decision tree and copied out of it; the
// library's tree lives only while training.
//
// Node file (no header): one 3-byte record per node in list order, a 16-bit
// little-endian code (0 for a leaf, feature + 1 for an internal node) and
// the byte value. The child links are not stored: they follow from the
// breadth-first order.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace cv {
namespace ml {
class DTrees;
}
}  // namespace cv

namespace TavikVisionLib {

class VString;

struct VCompactTreeNode {
    int32_t first_child = 0;  // 0 for a leaf
    uint16_t feature = 0;     // the input dimension an internal node tests
    uint8_t value = 0;        // internal node: threshold; leaf: output
};

class VCompactTree {
public:
    // Grows a regression tree on the examples (one per column) and their
    // responses, every variable ordered, and copies it. False after a report
    // when the library refuses the data or the settings; the list is then
    // empty.
    bool train(const cv::Mat& data, const cv::Mat& responses, unsigned maximum_depth, double regression_accuracy,
               unsigned minimum_sample_count, unsigned folds, bool use_1se_rule);
    // Replaces the list by the library tree's nodes (empty when it has no
    // root). A node with a left child is internal; thresholds are rounded
    // down and leaf values to the nearest integer, both clamped to 0 .. 255.
    void build_from_cv_tree(const cv::ml::DTrees& library_tree);

    // The leaf byte reached by the quantised input; q must hold every
    // dimension the nodes test and the list must not be empty.
    uint8_t predict(const double* q) const;

    // False, writing no file, when the list is empty.
    bool save(const VString& file_name) const;
    // Reads a node file. A file that is missing or unreadable, is not a whole
    // number of records, does not form one complete tree, or tests a feature
    // at or above feature_limit leaves the list empty and gives false.
    bool load(const VString& file_name, unsigned feature_limit);

    bool is_empty() const { return nodes.empty(); }
    const std::vector<VCompactTreeNode>& inq_nodes() const { return nodes; }
    void clear() { nodes.clear(); }

private:
    std::vector<VCompactTreeNode> nodes;
};

}  // namespace TavikVisionLib
