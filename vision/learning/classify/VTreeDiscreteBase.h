#pragma once
// VTreeDiscreteBase: a multi-class classification tree that grows while
// examples stream in. Every node keeps the examples that reach it (in
// memory, or in a cache file of its own) with their class labels, the world
// values 0 .. K - 1. A leaf answers the categorical distribution fitted to
// its examples: class k gets (n_k + 1) / (N + K). A leaf that has collected
// no_data_to_split examples, and again at every further fifth of that count,
// tries to split: unless its largest class probability exceeds
// max_prob_threshold, it fits the subclass's binary split function to its
// examples and, when that sends examples both ways, hands them down to two
// new children and becomes internal.
//
// When the root has append_bias set, it stacks a constant 1 above every
// example it receives, so the split functions get a bias term; the nodes
// below store and receive the extended vectors.
//
// Node caches: caching_directory + "cache_%4.4d.bin" with the node id, one
// record per example (the example as an array record, then its world value
// as int32); the count lives in the node. Caches go only below the program's
// cache root (VCacheRoot.h). A cache that cannot be written keeps its
// examples in memory.
//
// Node stream (pre-order; the subclass writes its own fields first): int32
// leaf flag, no_dimensions, no_data_to_split, float64 max_prob_threshold,
// int32 node_id, append_bias, the caching folder (int32 length and bytes),
// int32 no_cached, no_data_added, and for a leaf its class probabilities as
// an array record. A stream is outside input: counts, flags, nesting depth
// and the leaves' distributions are checked, and its caching folder is
// confined to the cache root.
//
// Node ids come from one process-wide counter; a tree read from a stream
// moves the counter above every id it read.

#include "vision/framework/families/VClassifyMultiClassBase.h"
#include "vision/framework/probability/VProbModelCat.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VFile;

class VTreeDiscreteBase : public VClassifyMultiClassBase {
public:
    // Streams nest no deeper than this.
    static constexpr int max_stream_depth = 1000;

    VTreeDiscreteBase(const VTreeDiscreteBase&) = delete;
    VTreeDiscreteBase& operator=(const VTreeDiscreteBase&) = delete;
    ~VTreeDiscreteBase() override;

    // K := no_classes, D := the rows of data; every column is added with its
    // label (truncated). Rejected examples are skipped.
    bool train_classifier(const VArray& data, const VArray& labels, int no_classes) override;
    // The K x 1 class probabilities of the leaf a raw sample of D values
    // reaches; an empty array (reported) for a sample of another shape.
    VArray classify_one(const VArray& sample) override;

    // Adds one example (a column); false (reported) for a vector of another
    // shape or a world value not below K.
    bool add_data(const VArray& x, unsigned world_value);
    // The model of the leaf x reaches, fitted first when it is not.
    const VProbModelCat& find_leaf_model(const VArray& x);
    void fit_leaf_model();
    void split_node();

    // An existing folder (confined to the cache root); an empty one turns
    // caching off. False (reported) for a folder that does not exist.
    bool set_caching_directory(const VString& dir);
    // Moves the examples held in memory to the node's cache file.
    bool write_cache();
    // Brings the cached examples back into memory (the file stays).
    bool read_cache();
    // Every leaf below writes its cache.
    void flush_caches();

    bool is_leaf() const { return left == nullptr; }
    bool is_root() const { return parent == nullptr; }
    unsigned inq_no_data() const { return unsigned(data.size()) + no_cached; }
    bool has_over_two_data() const { return no_data_added > 2; }
    void set_parent(VTreeDiscreteBase* node) { parent = node; }

    // The node stream of this node and the subtree below.
    virtual bool write_to_stream(VFile& file);
    virtual bool read_from_stream(VFile& file);

    // True sends x right. x is either an extended stored example or a raw
    // sample of D values.
    virtual bool evaluate_node(const VArray& x) const = 0;
    // Fits the split function to the stored examples.
    virtual bool fit_node() = 0;
    // A new, empty node of the subclass, configured from this one.
    virtual std::unique_ptr<VTreeDiscreteBase> create_node() const = 0;

    // no_data_to_split below 5 is refused (reported) and changes nothing.
    bool set_no_data_to_split(unsigned n);

    unsigned inq_no_world_values() const { return no_world_values; }
    unsigned inq_no_dimensions() const { return no_dimensions; }
    unsigned inq_no_data_to_split() const { return no_data_to_split; }
    double inq_max_prob_threshold() const { return max_prob_threshold; }
    int inq_node_id() const { return node_id; }
    bool inq_append_bias() const { return append_bias; }
    bool is_model_fitted() const { return model_fitted; }
    const VString& inq_caching_directory() const { return caching_directory; }
    unsigned inq_no_cached() const { return no_cached; }
    int inq_no_data_added() const { return no_data_added; }
    const VProbModelCat& inq_node_model() const { return node_model; }
    VTreeDiscreteBase* inq_left() const { return left.get(); }
    VTreeDiscreteBase* inq_right() const { return right.get(); }
    VTreeDiscreteBase* inq_parent() const { return parent; }
    const std::vector<VArray>& inq_stored_data() const { return data; }
    const std::vector<unsigned>& inq_stored_world_values() const { return world_values; }
    VString inq_cache_file_name() const;

    static int inq_next_node_id();
    static void set_next_node_id(int id);

protected:
    VTreeDiscreteBase(unsigned no_world_values, unsigned no_data_to_split);

    // Takes over what a stream read into other (the node's fields, model,
    // examples and children); the configuration of this node stays.
    virtual void take_stream_state(VTreeDiscreteBase& other);
    // The length of the vectors this node receives.
    unsigned inq_received_length() const;

    unsigned no_world_values = 0;
    unsigned no_dimensions = 0;
    unsigned no_data_to_split = 10000;
    VProbModelCat node_model;
    std::vector<VArray> data;
    std::vector<unsigned> world_values;
    std::unique_ptr<VTreeDiscreteBase> left;
    std::unique_ptr<VTreeDiscreteBase> right;
    VTreeDiscreteBase* parent = nullptr;
    int node_id = 0;
    bool append_bias = false;
    bool model_fitted = false;
    double max_prob_threshold = 0.95;
    VString caching_directory;
    unsigned no_cached = 0;
    int no_data_added = 0;

private:
    void fit_model_to_stored();
    void free_stored();
    int stream_depth = 0;
};

}  // namespace TavikVisionLib
