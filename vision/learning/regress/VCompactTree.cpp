/*
 * Grows a regression tree with OpenCV, flattens it into a breadth-first list of byte-sized nodes,
 * and predicts from, saves and loads that list. Training ends in build_from_cv_tree, which is also
 * the step that quantises thresholds and leaf values. Building and loading share one scheme: a
 * queue of pending nodes in which only a first child carries a link back to its parent, since the
 * second child always lands right after it. The file format stores no links, so saving depends on
 * the list being in exactly this order.
 */
#include "vision/learning/regress/VCompactTree.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace TavikVisionLib {

namespace {

// The conversion drops any fraction, so callers round first. Values such as 300 and -2 become 255
// and 0, and a NaN becomes 0 because the comparison inside std::max fails.
uint8_t clamped_byte(double v) { return uint8_t(std::min(255.0, std::max(0.0, v))); }

}  // namespace

bool VCompactTree::train(const cv::Mat& data, const cv::Mat& responses, unsigned maximum_depth,
                         double regression_accuracy, unsigned minimum_sample_count, unsigned folds, bool use_1se_rule)
{
    nodes.clear();
    cv::Mat samples, targets;
    data.convertTo(samples, CV_32F);
    // The library's training data takes samples and responses as 32-bit floats, so both are
    // converted whatever type came in.
    responses.convertTo(targets, CV_32F);
    // Every input and the response ordered: a regression tree.
    const cv::Mat variable_types(samples.rows + 1, 1, CV_8U, cv::Scalar(cv::ml::VAR_ORDERED));
    cv::Ptr<cv::ml::DTrees> library_tree = cv::ml::DTrees::create();
    // The cap keeps a large unsigned setting from turning negative as an int: 3000000000 becomes
    // 2147483647.
    library_tree->setMaxDepth(int(std::min(maximum_depth, 0x7fffffffu)));
    library_tree->setMinSampleCount(int(std::min(minimum_sample_count, 0x7fffffffu)));
    library_tree->setRegressionAccuracy(float(regression_accuracy));
    library_tree->setUseSurrogates(false);
    library_tree->setMaxCategories(2);
    // OpenCV 4's trees cannot prune by cross-validation: they are grown with
    // no folds whatever was asked.
    (void)folds;
    library_tree->setCVFolds(0);
    library_tree->setUse1SERule(use_1se_rule);
    library_tree->setTruncatePrunedTree(true);
    try {
        const cv::Ptr<cv::ml::TrainData> training =
            cv::ml::TrainData::create(samples, cv::ml::COL_SAMPLE, targets, cv::noArray(), cv::noArray(),
                                      cv::noArray(), variable_types);
        if (!library_tree->train(training)) {
            VError("VCompactTree::train -- the decision tree could not be trained\n");
            return false;
        }
    } catch (const cv::Exception& e) {
        VError("VCompactTree::train -- the decision tree refused the data: %s\n", e.what());
        return false;
    }
    build_from_cv_tree(*library_tree);
    return true;
}

void VCompactTree::build_from_cv_tree(const cv::ml::DTrees& library_tree)
{
    // The old list goes first, so a library tree without roots leaves it empty. Of several roots
    // just the first is copied.
    nodes.clear();
    const std::vector<int>& roots = library_tree.getRoots();
    if (roots.empty())
        return;
    const std::vector<cv::ml::DTrees::Node>& library_nodes = library_tree.getNodes();
    const std::vector<cv::ml::DTrees::Split>& splits = library_tree.getSplits();
    // (library node, parent link): the link is 0, or the index + 1 of the
    // node whose first child this is.
    std::deque<std::pair<int, int>> queue{{roots[0], 0}};
    while (!queue.empty()) {
        const auto [index, link] = queue.front();
        queue.pop_front();
        // Nodes are appended in the order they leave the queue, so the list size is the position
        // of this node, and the parent can be told now where its first child sits. A root at 0 has
        // its children at 1 and 2; if node 1 is internal, its children follow at 3 and 4.
        const int position = int(nodes.size());
        if (link != 0)
            nodes[size_t(link - 1)].first_child = position;
        const cv::ml::DTrees::Node& node = library_nodes[size_t(index)];
        VCompactTreeNode compact;
        if (node.left >= 0 && node.split >= 0) {
            const cv::ml::DTrees::Split& split = splits[size_t(node.split)];
            // The first child takes the inputs at or below the threshold,
            // whichever way the library oriented the split.
            if (split.inversed) {
                queue.emplace_back(node.right, position + 1);
                queue.emplace_back(node.left, 0);
            } else {
                queue.emplace_back(node.left, position + 1);
                queue.emplace_back(node.right, 0);
            }
            // A placeholder that marks the node as internal; the real index replaces it when the
            // first child leaves the queue.
            compact.first_child = 1;
            compact.feature = uint16_t(split.varIdx);
            // Rounding down changes no decision for whole-number inputs in the byte range: with a
            // threshold of 41.5, stored as 41, an input of 41 still goes to the first child and 42
            // to the second.
            compact.value = clamped_byte(std::floor(split.c));
        } else {
            compact.value = clamped_byte(std::nearbyint(node.value));
        }
        nodes.push_back(compact);
    }
}

uint8_t VCompactTree::predict(const double* q) const
{
    size_t i = 0;
    // The comparison adds 0 or 1 to the first child's index: with first_child 3 and threshold 41,
    // an input of 42 leads to node 4. Children always lie behind their parent in the list, so the
    // walk ends.
    while (nodes[i].first_child != 0)
        i = size_t(nodes[i].first_child) + (q[nodes[i].feature] > double(nodes[i].value) ? 1 : 0);
    return nodes[i].value;
}

bool VCompactTree::save(const VString& file_name) const
{
    if (nodes.empty())
        return false;
    std::vector<uint8_t> records(nodes.size() * 3);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Adding 1 keeps 0 free for leaves, so features up to 65534 fit the 16 bits. Feature 299
        // gives code 300, stored as the bytes 44 and 1.
        const unsigned code = nodes[i].first_child == 0 ? 0u : unsigned(nodes[i].feature) + 1u;
        records[3 * i] = uint8_t(code & 0xff);
        records[3 * i + 1] = uint8_t(code >> 8);
        records[3 * i + 2] = nodes[i].value;
    }
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    if (!file.write(records.data(), 1, unsigned(records.size()))) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VCompactTree::load(const VString& file_name, unsigned feature_limit)
{
    // The list is emptied before anything can fail and filled again only after all checks, so a
    // refused file leaves no partial tree.
    nodes.clear();
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    const int64_t length = file.inq_bytes_left();
    std::vector<uint8_t> records(size_t(std::min<int64_t>(std::max<int64_t>(length, 0), 0x7fffffff)));
    if (length == 0 || length % 3 != 0 || length > int64_t(0x7fffffff) || !file.read(records.data(), 1, unsigned(length))) {
        VError(VString("VCompactTree::load -- ") + file_name + VString(" is not a node file\n"));
        return false;
    }
    const size_t count = size_t(length / 3);
    std::vector<VCompactTreeNode> read_nodes;
    read_nodes.reserve(count);
    // Each entry stands for a record still expected: 0 for the root or a second child, otherwise
    // the parent's index + 1. Every turn uses up one record, so the loop cannot run longer than
    // the file.
    std::deque<size_t> links{0};
    bool complete = true;
    while (!links.empty()) {
        const size_t link = links.front();
        links.pop_front();
        const size_t n = read_nodes.size();
        if (n >= count) {
            complete = false;  // the records end before the tree does
            break;
        }
        if (link != 0)
            read_nodes[link - 1].first_child = int32_t(n);
        const unsigned code = unsigned(records[3 * n]) | (unsigned(records[3 * n + 1]) << 8);
        VCompactTreeNode node;
        node.value = records[3 * n + 2];
        if (code != 0) {
            if (code - 1 >= feature_limit) {
                complete = false;  // a test of a dimension the inputs do not have
                break;
            }
            node.first_child = 1;
            node.feature = uint16_t(code - 1);
            links.push_back(n + 1);
            links.push_back(0);
        }
        read_nodes.push_back(node);
    }
    // Records left over are refused as well. Codes 5, 0, 0 form a root testing feature 4 with two
    // leaves; 0, 0, 0 would end at the root with two records unused.
    if (!complete || read_nodes.size() != count) {
        VError(VString("VCompactTree::load -- the records of ") + file_name + VString(" do not form one tree\n"));
        return false;
    }
    nodes = std::move(read_nodes);
    return true;
}

}  // namespace TavikVisionLib
