#pragma once
// VTreeContinuousBase: a regression tree that grows while training examples
// stream in. Every node keeps a Gaussian of the targets that reached it; a
// leaf stores its examples (in memory, or in its cache file
// "cache_cont_%4.4d.bin" named by its node id) and, once it holds
// no_data_to_split of them and then at every further fifth of that count,
// asks the derived class to fit a split. A split that improves the fit, on
// targets whose variance is at least min_variance, and that sends more than
// C = no_data_to_split x min_prop_data_one_way examples left and at least C
// right gives the leaf two children. Prediction descends by the split models
// to a leaf and answers its Gaussian; a leaf that has seen at most a tenth of
// no_data_to_split answers its parent's (a root leaf its own).
//
// Cache folders lie under the program's cache root (VCacheRoot.h): one named
// by a configuration or a stream elsewhere is replaced by the root.
//
// Stream form of a subtree (after the derived class's own node data): leaf
// flag, dimensions, no_data_to_split, min_variance, node id, bias flag,
// caching folder, cached count, examples added; a leaf then its Gaussian's
// mean and variance, an inner node its left and then its right subtree.
// Inner nodes' Gaussians are not stored: reading pools them bottom-up from
// their children (weighted by the children's example counts); an inner node
// over children without examples takes its nearest ancestor's.
//
// Lines around a split go to the standard output; "Splitting node" to the
// library log.

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/probability/VProbModelGauss.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VFile;

class VTreeContinuousBase : public VRegressSinglePredBase {
public:
    // no_data_to_split below 5 is reported and taken as 5.
    VTreeContinuousBase(double min_variance, int no_data_to_split);
    ~VTreeContinuousBase() override;

    // caching_directory (confined to the cache root), verbose_flag,
    // min_prop_data_one_way, no_data_to_split (values below 5 are refused),
    // min_variance, delete_data_after_split_flag.
    bool read_config_from_xml(const VXmlNode& node) override;
    // Appends the six keys to a configuration element.
    void write_config(VXmlNode& element) const;

    bool train(const VArray& data, const VArray& targets) override;
    bool is_trained() const override { return no_data_added > 2; }
    // The mean of find_model (x); its variance as the confidence.
    double predict_one(const VArray& x, double* confidence_out) override;

    // The side of a data vector (D values) or a stored example (with its
    // leading constant) at an inner node; true is right.
    virtual bool evaluate_node(const VArray& x) const = 0;
    // Fits the split to the examples in memory; true when it improved
    // enough.
    virtual bool fit_node() = 0;
    // A new empty node of the same class.
    virtual std::unique_ptr<VTreeContinuousBase> create_node() const = 0;
    virtual bool write_to_stream(VFile& file);
    virtual bool read_from_stream(VFile& file);

    // Matrix form, on the root: every column in order (a column refused as by
    // the node form is reported and skipped).
    bool add_data(const VArray& data, const VArray& targets);
    // One example at this node; false (reported) at a leaf for a non-column
    // or a column whose length differs from the examples held.
    bool add_data(const VArray& x, double y, bool split_check);
    bool split_node();
    const VProbModelGauss& find_model(const VArray& x);

    // An existing folder (canonical, with a trailing separator, confined to
    // the cache root), or empty to stop caching; false (reported) for a
    // missing folder.
    bool set_caching_directory(const VString& directory);
    void attach_to_parent(VTreeContinuousBase* node);
    void set_parent(VTreeContinuousBase* node) { parent = node; }
    bool is_leaf() const { return left == nullptr; }
    bool is_root() const { return parent == nullptr; }
    const VProbModelGauss& inq_model() const { return model; }
    int inq_no_node_data() const { return int(data.size()) + no_cached; }
    void fit_model();
    void save_child_caches();
    void discount_data(int count);
    double inq_tree_log_like();
    double inq_tree_square_error();
    VArray inq_tree_abs_errors();
    VArray inq_tree_error_percentiles();
    double inq_tree_mean_log_like();
    double inq_tree_mean_square_error();
    void save_cache();
    void load_cache();
    VString inq_cache_file_name() const;

    VTreeContinuousBase* inq_left() const { return left.get(); }
    VTreeContinuousBase* inq_right() const { return right.get(); }
    VTreeContinuousBase* inq_parent() const { return parent; }
    int inq_node_id() const { return node_id; }
    int inq_no_dimensions() const { return no_dimensions; }
    int inq_no_data_added() const { return no_data_added; }
    int inq_no_cached() const { return no_cached; }
    int inq_no_data_to_split() const { return no_data_to_split; }
    // Values below 5 are refused (reported).
    bool set_no_data_to_split(int value);
    double inq_min_variance() const { return min_variance; }
    void set_min_variance(double value) { min_variance = value; }
    const VString& inq_caching_directory() const { return caching_directory; }
    bool inq_append_bias_flag() const { return append_bias_flag; }
    bool inq_verbose_flag() const { return verbose_flag; }
    void set_verbose_flag(bool flag) { verbose_flag = flag; }
    bool inq_delete_data_after_split_flag() const { return delete_data_after_split_flag; }
    void set_delete_data_after_split_flag(bool flag) { delete_data_after_split_flag = flag; }
    double inq_min_prop_data_one_way() const { return min_prop_data_one_way; }
    void set_min_prop_data_one_way(double value) { min_prop_data_one_way = value; }
    const std::vector<VArray>& inq_node_data() const { return data; }
    const std::vector<double>& inq_node_targets() const { return targets; }

    static int inq_node_counter() { return node_counter; }

protected:
    // Takes over the tree that source read from a stream (its stream fields,
    // its Gaussian and its children); this node's own settings stay.
    void adopt_tree(VTreeContinuousBase& source);

    // Nodes of every tree take their ids from here.
    static int node_counter;

    int no_dimensions = 0;
    int no_data_to_split;
    double min_variance;
    VProbModelGauss model;
    std::vector<VArray> data;
    std::vector<double> targets;
    std::unique_ptr<VTreeContinuousBase> left;
    std::unique_ptr<VTreeContinuousBase> right;
    VTreeContinuousBase* parent = nullptr;
    int node_id;
    bool append_bias_flag = false;
    bool model_fitted = false;
    VString caching_directory;
    int no_cached = 0;
    int no_data_added = 0;
    bool verbose_flag = true;
    bool delete_data_after_split_flag = true;
    double min_prop_data_one_way = 0.05;

private:
    // x as this node stores and routes it: with the constant stacked above
    // at a root that appends it.
    VArray inq_stored_form(const VArray& x) const;
    // Whether x, stored, has the length of the examples the leaf holds
    // (split models index every example by the first one's length).
    bool fits_held_examples(const VArray& x) const;
    void apply_split_rule();
    // The Gaussian of the targets in memory; unchanged when there are none.
    void fit_model_to_targets();
    void print_split_statistics();
    // At a leaf: fit when stale and load the cache; the statistics then run
    // and end with save_cache.
    void prepare_leaf_statistics();
    // The sum of term (leaf, target) over every target of the subtree's
    // leaves, right subtree first.
    template <typename Term>
    double sum_over_leaf_targets(Term term);
    bool read_node(VFile& file, int depth);
    // After reading: inner Gaussians pooled from the children, bottom-up;
    // false when nothing lies below the node.
    bool pool_child_models();
    // Inner nodes without examples below take the nearest ancestor's.
    void inherit_empty_models(const VProbModelGauss& ancestor);

    bool model_pooled_empty = false;
};

}  // namespace TavikVisionLib
