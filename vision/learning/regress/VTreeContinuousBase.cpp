/*
 * Grows a binary regression tree from streamed examples, predicts from it and moves it to and from
 * files. Examples enter at the root, descend by evaluate_node to a leaf and are stored there;
 * apply_split_rule then either marks the leaf's Gaussian stale or calls split_node, which hands
 * over to the derived class's fit_node. Prediction takes the same descent and refits a stale leaf
 * on demand. A leaf's examples may be in memory or in its cache file, so code that walks over them
 * calls load_cache first, and the statistics call save_cache afterwards. Reading a stream rebuilds
 * nodes from the top down, then fills in the inner Gaussians from the bottom up.
 */
#include "vision/learning/regress/VTreeContinuousBase.h"

#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VDir.h"
#include "vision/core/files/VFile.h"

#include <cmath>
#include <cstdio>

namespace TavikVisionLib {

namespace {

// The smallest split count the rule can use: it retries every fifth.
constexpr int least_data_to_split = 5;
// Deeper streams are damaged: a balanced split cannot reach this depth.
constexpr int deepest_stream = 4096;

const char* const bad_column_report =
    "VTreeContinuousBase::add_data -- the data must be a column vector of the correct dimensionality\n";

}  // namespace

int VTreeContinuousBase::node_counter = 0;

// Ids come from one counter shared by every tree, because the id names the node's cache file and
// two nodes in the same folder must not share one.
VTreeContinuousBase::VTreeContinuousBase(double min_variance, int no_data_to_split)
    : no_data_to_split(no_data_to_split), min_variance(min_variance), node_id(node_counter++)
{
    if (no_data_to_split < least_data_to_split) {
        VError("VTreeContinuousBase -- no_data_to_split must be at least %d; using %d\n", least_data_to_split,
               least_data_to_split);
        this->no_data_to_split = least_data_to_split;
    }
}

// Each node owns its two children, so destroying a node destroys its subtree; parent is a plain
// back pointer and owns nothing.
VTreeContinuousBase::~VTreeContinuousBase() = default;

bool VTreeContinuousBase::set_no_data_to_split(int value)
{
    if (value < least_data_to_split) {
        VError("VTreeContinuousBase -- no_data_to_split must be at least %d\n", least_data_to_split);
        return false;
    }
    no_data_to_split = value;
    return true;
}

bool VTreeContinuousBase::read_config_from_xml(const VXmlNode& node)
{
    VString folder;
    node.inq_prop_val(VString("caching_directory"), folder);
    caching_directory = VConfineCacheFolder(folder, "VTreeContinuousBase::read_config_from_xml");
    node.inq_prop_val(VString("verbose_flag"), verbose_flag);
    node.inq_prop_val(VString("min_prop_data_one_way"), min_prop_data_one_way);
    // The count goes through the setter, so a value below 5 is reported and the present count
    // stays, while the remaining keys are still read.
    unsigned split_count = unsigned(no_data_to_split);
    if (node.inq_prop_val(VString("no_data_to_split"), split_count))
        set_no_data_to_split(int(split_count));
    node.inq_prop_val(VString("min_variance"), min_variance);
    node.inq_prop_val(VString("delete_data_after_split_flag"), delete_data_after_split_flag);
    return true;
}

void VTreeContinuousBase::write_config(VXmlNode& element) const
{
    element.add_property(VString("min_variance"), min_variance);
    element.add_property(VString("no_data_to_split"), no_data_to_split);
    element.add_property(VString("caching_directory"), caching_directory);
    element.add_property(VString("verbose_flag"), verbose_flag);
    element.add_property(VString("min_prop_data_one_way"), min_prop_data_one_way);
    element.add_property(VString("delete_data_after_split_flag"), delete_data_after_split_flag);
}

bool VTreeContinuousBase::set_caching_directory(const VString& directory)
{
    if (directory.inq_is_empty()) {
        caching_directory = VString();
        return true;
    }
    if (!dir_exists(directory)) {
        VError("VTreeContinuousBase::set_caching_directory -- the specified directory does not exist\n");
        return false;
    }
    // The trailing separator of the canonical path matters, because inq_cache_file_name joins
    // folder and name without adding one. Only this node changes: children copy the folder when
    // they are attached, so existing ones keep theirs.
    caching_directory =
        VConfineCacheFolder(canonical_dir_path(directory), "VTreeContinuousBase::set_caching_directory");
    return true;
}

void VTreeContinuousBase::attach_to_parent(VTreeContinuousBase* node)
{
    parent = node;
    caching_directory = node->caching_directory;
    delete_data_after_split_flag = node->delete_data_after_split_flag;
}

// Only a root adds the constant. Examples handed down already carry it, so a second one here would
// shift every element by one place. With the flag set, (3, 7) is stored at the root as (1, 3, 7)
// and reaches the children in that form.
VArray VTreeContinuousBase::inq_stored_form(const VArray& x) const
{
    if (!append_bias_flag || parent != nullptr)
        return x;
    VArray stored(x.inq_count() + 1, 1);
    stored.set(0, 1.0);
    std::copy(x.inq_data_ptr(), x.inq_data_ptr() + x.inq_count(), stored.inq_data_ptr() + 1);
    return stored;
}

// Nothing is reset first, so a second call goes on growing the same tree.
bool VTreeContinuousBase::train(const VArray& matrix, const VArray& values) { return add_data(matrix, values); }

bool VTreeContinuousBase::add_data(const VArray& matrix, const VArray& values)
{
    no_dimensions = matrix.inq_no_rows();
    const int n = std::min(matrix.inq_no_cols(), values.inq_count());
    for (int i = 0; i < n; ++i) {
        const VArray x = matrix.inq_col(i);
        const double y = values.inq(i);
        ++no_data_added;
        if (!is_leaf()) {
            // The stored form is passed on because a child never adds the constant itself.
            const VArray routed = inq_stored_form(x);
            (evaluate_node(routed) ? right : left)->add_data(routed, y, true);
        } else if (!x.inq_is_col_vector() || !fits_held_examples(x)) {
            VError(bad_column_report);
        } else {
            data.push_back(inq_stored_form(x));
            targets.push_back(y);
            apply_split_rule();
        }
    }
    return true;
}

bool VTreeContinuousBase::add_data(const VArray& x, double y, bool split_check)
{
    ++no_data_added;
    // Below a root that appends the constant, x arrives one element longer than the input, so a
    // stored length of 4 means 3 dimensions.
    if (no_dimensions == 0)
        no_dimensions = x.inq_no_rows() - (append_bias_flag && parent != nullptr ? 1 : 0);
    if (!is_leaf()) {
        const VArray routed = inq_stored_form(x);
        (evaluate_node(routed) ? right : left)->add_data(routed, y, true);
        return true;
    }
    if (!x.inq_is_col_vector() || !fits_held_examples(x)) {
        VError(bad_column_report);
        return false;
    }
    data.push_back(inq_stored_form(x));
    targets.push_back(y);
    if (split_check)
        apply_split_rule();
    return true;
}

bool VTreeContinuousBase::fits_held_examples(const VArray& x) const
{
    // At the root x has not yet received its constant, so one is added before comparing with the
    // stored length. With no example in memory, any length passes.
    const int stored = x.inq_count() + (append_bias_flag && parent == nullptr ? 1 : 0);
    return data.empty() || data.front().inq_count() == stored;
}

void VTreeContinuousBase::apply_split_rule()
{
    const unsigned count = unsigned(inq_no_node_data());
    // A threshold of 50 gives a step of 10, so a split is tried at 50, 60, 70 and so on. The lower
    // limit of 5 on the threshold keeps the step from being 0, which the remainder below could not
    // take. Between attempts the Gaussian is only marked stale, which spares a refit for each
    // example.
    const unsigned step = unsigned(no_data_to_split) / 5u;
    if (count >= unsigned(no_data_to_split) && count % step == 0)
        split_node();
    else
        model_fitted = false;
}

void VTreeContinuousBase::fit_model_to_targets()
{
    // Keeping the old Gaussian matters for a leaf read from a stream without examples: its stored
    // mean and variance are all it has.
    if (targets.empty())
        return;
    model.fit_ml(VArray(targets));
}

void VTreeContinuousBase::fit_model()
{
    // The cached examples are part of the leaf's targets, so a fit without them would describe
    // only the newest ones. They stay in memory afterwards.
    load_cache();
    fit_model_to_targets();
    model_fitted = true;
}

void VTreeContinuousBase::print_split_statistics()
{
    std::printf("Mean square error = %f, Mean log like = %f\n", inq_tree_square_error() / no_data_added,
                inq_tree_log_like() / no_data_added);
    const VArray percentiles = inq_tree_error_percentiles();
    // Steps of one percent from 0 to 100 give 101 values, so the index equals the percentile. Any
    // other count prints zeros instead of reading past the end.
    const bool known = percentiles.inq_count() == 101;
    std::printf("Median error = %f, 95th percentile = %f\n", known ? percentiles.inq(50) : 0.0,
                known ? percentiles.inq(95) : 0.0);
}

// Returns false and stays a leaf at any of three tests: variance below the floor, no sufficient
// gain from fit_node, or too uneven a division. The Gaussian is fitted before the tests, so it is
// current even when the split is refused, and after a split it remains as this node's answer for
// children with few examples.
bool VTreeContinuousBase::split_node()
{
    static const char* const rule = "======================================================================\n";
    load_cache();
    VPrint("Splitting node %d\n", node_id);
    load_cache();
    fit_model_to_targets();
    model_fitted = true;

    if (verbose_flag) {
        std::printf("%s", rule);
        print_split_statistics();
        std::printf("Number of data at this node: %d\n", inq_no_node_data());
        // The statistics leave the examples in the cache; the split works on
        // them in memory.
        load_cache();
    }
    if (min_variance > model.inq_var()) {
        std::printf("Variance less than minimum -- not splitting \n");
        return false;
    }
    if (!fit_node()) {
        std::printf("Optimization did not improve log probability enough -- not splitting\n");
        return false;
    }
    const int n = inq_no_node_data();
    // The sides are recorded before any child exists, so a refused division leaves the node
    // untouched, and the same answers later distribute the examples.
    std::vector<bool> sides(size_t(n), false);
    int n_left = 0;
    for (int i = 0; i < n; ++i) {
        sides[size_t(i)] = evaluate_node(data[size_t(i)]);
        n_left += sides[size_t(i)] ? 0 : 1;
    }
    // With a threshold of 100 and a proportion of 0.05, c is 5; for 100 examples n_left must then
    // lie from 6 to 95, which leaves at least 5 on the right.
    const double c = double(no_data_to_split) * min_prop_data_one_way;
    if (double(n_left) <= c || double(n_left) > double(n) - c) {
        std::printf("Optimization splitting node very unevenly -- not splitting\n");
        return false;
    }
    std::printf("%d left, %d right\n", n_left, n - n_left);

    left = create_node();
    right = create_node();
    left->attach_to_parent(this);
    right->attach_to_parent(this);
    // When the examples are dropped, both children start empty and learn only from later ones.
    // Until a child has seen more than a tenth of the threshold, find_model answers with this
    // node's Gaussian.
    if (delete_data_after_split_flag) {
        discount_data(int(data.size()));
    } else {
        // The split check is on, so a child that receives enough examples may itself split during
        // this loop.
        for (int i = 0; i < n; ++i)
            (sides[size_t(i)] ? right : left)->add_data(data[size_t(i)], targets[size_t(i)], true);
        left->save_cache();
        right->save_cache();
    }
    // An inner node holds no examples. Shrinking also gives back the vectors' memory, which clear
    // alone would keep.
    data.clear();
    data.shrink_to_fit();
    targets.clear();
    targets.shrink_to_fit();

    // After a discount the new leaves hold no targets and the count that the means divide by may
    // be 0, so the second report is printed only when the examples were kept.
    if (verbose_flag && !delete_data_after_split_flag) {
        print_split_statistics();
        std::printf("%s", rule);
    }
    return true;
}

void VTreeContinuousBase::discount_data(int count)
{
    // The dropped examples were counted at every node on their way down, so the count is lowered
    // along the whole path to the root. The tree means divide by it and sum only over targets
    // still held.
    for (VTreeContinuousBase* node = this; node != nullptr; node = node->parent)
        node->no_data_added -= count;
}

void VTreeContinuousBase::save_child_caches()
{
    if (is_leaf()) {
        save_cache();
        return;
    }
    left->save_cache();
    right->save_cache();
}

VString VTreeContinuousBase::inq_cache_file_name() const
{
    // Node 7 gives "cache_cont_0007.bin"; ids above 9999 simply use more digits.
    return caching_directory + VString("cache_cont_%4.4d.bin", node_id);
}

void VTreeContinuousBase::save_cache()
{
    if (caching_directory.inq_is_empty() || data.empty())
        return;
    // Examples already in the file go with the new ones: the file is
    // rewritten whole.
    load_cache();
    VFile file(inq_cache_file_name(), 1);
    if (!file.inq_is_open())
        return;
    bool ok = true;
    for (size_t i = 0; i < data.size() && ok; ++i)
        ok = file.write(data[i]) && file.write(targets[i]);
    // Memory is cleared only after the file has been written and closed. On failure the examples
    // stay in memory and no_cached stays 0, so they are not counted twice.
    if (!ok || !file.close()) {
        file.discard();
        return;
    }
    no_cached = int(data.size());
    data.clear();
    targets.clear();
}

void VTreeContinuousBase::load_cache()
{
    if (caching_directory.inq_is_empty() || no_cached == 0)
        return;
    VFile file(inq_cache_file_name(), 0);
    const int expected = no_cached;
    // Zeroed before reading, because the examples are counted through data from here on; leaving
    // it set would make inq_no_node_data count them twice. If the file cannot be opened or ends
    // early, the count covers just the examples that were recovered.
    no_cached = 0;
    if (!file.inq_is_open())
        return;
    for (int i = 0; i < expected; ++i) {
        VArray x;
        double y = 0.0;
        // Appending an example of another length would break the rule that a leaf's examples all
        // have the length of the first.
        if (!file.read(x) || !file.read(y) || (!data.empty() && x.inq_count() != data.front().inq_count())) {
            VError(VString("VTreeContinuousBase::load_cache -- the cache does not hold the examples recorded: ") +
                   inq_cache_file_name() + VString("\n"));
            return;
        }
        data.push_back(x);
        targets.push_back(y);
    }
}

// The reference points into a node of the tree, so a later refit changes what it shows, and it
// must not outlive that node.
const VProbModelGauss& VTreeContinuousBase::find_model(const VArray& x)
{
    VTreeContinuousBase* node = this;
    while (!node->is_leaf())
        node = node->evaluate_node(x) ? node->right.get() : node->left.get();
    // Integer division: with a threshold of 50, a leaf with 5 or fewer examples uses its parent's
    // Gaussian, and the sixth switches it to its own.
    if (node->parent != nullptr && node->no_data_added <= node->no_data_to_split / 10)
        return node->parent->model;
    if (!node->model_fitted)
        node->fit_model();
    return node->model;
}

double VTreeContinuousBase::predict_one(const VArray& x, double* confidence_out)
{
    const VProbModelGauss& found = find_model(x);
    // This is a variance, so a larger value means a less certain prediction.
    if (confidence_out != nullptr)
        *confidence_out = found.inq_var();
    return found.inq_mean();
}

void VTreeContinuousBase::prepare_leaf_statistics()
{
    if (!model_fitted)
        fit_model();
    // Needed when the Gaussian was already current and nothing has loaded the cache; after
    // fit_model it finds nothing left to load.
    load_cache();
}

// Each leaf is saved before the next is visited, so with a caching folder the examples of the
// whole tree need not be in memory together. Targets are measured against their own leaf's
// Gaussian, even where find_model would answer with the parent's.
template <typename Term>
double VTreeContinuousBase::sum_over_leaf_targets(Term term)
{
    if (!is_leaf())
        return right->sum_over_leaf_targets(term) + left->sum_over_leaf_targets(term);
    prepare_leaf_statistics();
    double sum = 0.0;
    for (double y : targets)
        sum += term(*this, y);
    save_cache();
    return sum;
}

double VTreeContinuousBase::inq_tree_log_like()
{
    return sum_over_leaf_targets([](const VTreeContinuousBase& leaf, double y) { return leaf.model.inq_log_prob(y); });
}

double VTreeContinuousBase::inq_tree_square_error()
{
    return sum_over_leaf_targets([](const VTreeContinuousBase& leaf, double y) {
        const double error = y - leaf.model.inq_mean();
        return error * error;
    });
}

VArray VTreeContinuousBase::inq_tree_abs_errors()
{
    if (!is_leaf()) {
        VArray errors = right->inq_tree_abs_errors();
        const VArray more = left->inq_tree_abs_errors();
        std::vector<double> all(errors.inq_data_ptr(), errors.inq_data_ptr() + errors.inq_count());
        all.insert(all.end(), more.inq_data_ptr(), more.inq_data_ptr() + more.inq_count());
        return VArray(all);
    }
    prepare_leaf_statistics();
    std::vector<double> errors;
    errors.reserve(targets.size());
    for (double y : targets)
        errors.push_back(std::fabs(y - model.inq_mean()));
    save_cache();
    return VArray(errors);
}

VArray VTreeContinuousBase::inq_tree_error_percentiles() { return inq_tree_abs_errors().inq_percentiles(1.0); }

double VTreeContinuousBase::inq_tree_mean_log_like() { return inq_tree_log_like() / no_data_added; }

double VTreeContinuousBase::inq_tree_mean_square_error() { return inq_tree_square_error() / no_data_added; }

bool VTreeContinuousBase::write_to_stream(VFile& file)
{
    // Loading, fitting and saving first brings the Gaussian up to date and makes no_cached match
    // the cache file. The stream carries the leaf's Gaussian and that count but not the examples,
    // so those held only in memory are not part of it.
    if (is_leaf()) {
        load_cache();
        fit_model_to_targets();
        model_fitted = true;
        save_cache();
    }
    bool ok = file.write(is_leaf()) && file.write(no_dimensions) && file.write(no_data_to_split) &&
              file.write(min_variance) && file.write(node_id) && file.write(append_bias_flag) &&
              file.write(caching_directory) && file.write(no_cached) && file.write(no_data_added);
    if (!ok)
        return false;
    if (is_leaf())
        return file.write(model.inq_mean()) && file.write(model.inq_var());
    return left->write_to_stream(file) && right->write_to_stream(file);
}

bool VTreeContinuousBase::read_from_stream(VFile& file)
{
    int depth = 0;
    // The depth is counted through the parent links because the recursion passes through this
    // virtual method, which has no depth argument.
    for (const VTreeContinuousBase* node = parent; node != nullptr; node = node->parent)
        ++depth;
    if (!read_node(file, depth))
        return false;
    // Only the root finishes the inner Gaussians, once the whole tree is read. Pooling must come
    // first, since it decides which nodes are empty and have to inherit.
    if (parent == nullptr) {
        pool_child_models();
        inherit_empty_models(VProbModelGauss());
    }
    return true;
}

bool VTreeContinuousBase::read_node(VFile& file, int depth)
{
    data.clear();
    targets.clear();
    model_fitted = false;
    left.reset();
    right.reset();
    bool leaf = true, bias = false;
    int dimensions = 0, split_count = 0, id = 0, cached = 0, added = 0;
    double variance_floor = 0.0;
    VString folder;
    if (!(file.read(leaf) && file.read(dimensions) && file.read(split_count) && file.read(variance_floor) &&
          file.read(id) && file.read(bias) && file.read(folder) && file.read(cached) && file.read(added))) {
        VError("VTreeContinuousBase::read_from_stream -- the stream ends inside a node\n");
        return false;
    }
    // Checked before any setting is replaced. A split count under 5 would give apply_split_rule a
    // step of 0, and the depth limit bounds the recursion on a damaged stream.
    if (split_count < least_data_to_split || cached < 0 || dimensions < 0 || depth > deepest_stream) {
        VError("VTreeContinuousBase::read_from_stream -- the stream holds an impossible node\n");
        return false;
    }
    no_dimensions = dimensions;
    no_data_to_split = split_count;
    min_variance = variance_floor;
    node_id = id;
    append_bias_flag = bias;
    caching_directory = VConfineCacheFolder(folder, "VTreeContinuousBase::read_from_stream");
    no_cached = cached;
    no_data_added = added;
    // Raises the counter past every id read, so that a node created later does not take over a
    // loaded node's cache file: reading id 12 leaves the counter at 13 or more.
    if (node_counter < node_id + 1)
        node_counter = node_id + 1;
    if (leaf) {
        double mean = 0.0, variance = 1.0;
        if (!file.read(mean) || !file.read(variance)) {
            VError("VTreeContinuousBase::read_from_stream -- the stream ends inside a leaf\n");
            return false;
        }
        model.set(mean, variance);
        // Marked as fitted so that predictions use the stored Gaussian without opening the cache;
        // the next example added makes it stale or brings a split attempt.
        model_fitted = true;
        return true;
    }
    model = VProbModelGauss();
    left = create_node();
    right = create_node();
    // The link must be set before the child reads. Without it the child would count its depth as 0
    // and run the root's pooling on its own part. The folder is not copied, as the stream gives
    // each node its own.
    left->set_parent(this);
    right->set_parent(this);
    return left->read_from_stream(file) && right->read_from_stream(file);
}

void VTreeContinuousBase::adopt_tree(VTreeContinuousBase& source)
{
    no_dimensions = source.no_dimensions;
    no_data_to_split = source.no_data_to_split;
    min_variance = source.min_variance;
    node_id = source.node_id;
    append_bias_flag = source.append_bias_flag;
    caching_directory = source.caching_directory;
    no_cached = source.no_cached;
    no_data_added = source.no_data_added;
    model = source.model;
    model_fitted = source.model_fitted;
    model_pooled_empty = source.model_pooled_empty;
    data = std::move(source.data);
    targets = std::move(source.targets);
    left = std::move(source.left);
    right = std::move(source.right);
    // The children still point at source, and split_node, discount_data and find_model follow that
    // pointer, so it has to be moved to this node.
    if (left != nullptr) {
        left->parent = this;
        right->parent = this;
    }
}

bool VTreeContinuousBase::pool_child_models()
{
    if (is_leaf())
        return no_data_added > 0;
    // Children come first, because an inner child's Gaussian is itself pooled and must be ready
    // before it is used here.
    left->pool_child_models();
    right->pool_child_models();
    double n = 0.0, weighted_mean = 0.0;
    for (const VTreeContinuousBase* child : {left.get(), right.get()}) {
        if (child->no_data_added <= 0 || child->model_pooled_empty)
            continue;
        n += child->no_data_added;
        weighted_mean += child->no_data_added * child->model.inq_mean();
    }
    model_pooled_empty = !(n > 0.0);
    if (model_pooled_empty)
        return false;
    const double mean = weighted_mean / n;
    double spread = 0.0;
    for (const VTreeContinuousBase* child : {left.get(), right.get()}) {
        if (child->no_data_added <= 0 || child->model_pooled_empty)
            continue;
        // The pooled variance is the variance within the children plus the spread of their means.
        // With 30 examples of mean 1 and 10 of mean 5, both of variance 0.5, the mean is 2 and the
        // variance (30 x 1.5 + 10 x 9.5) / 40 = 3.5.
        const double offset = child->model.inq_mean() - mean;
        spread += child->no_data_added * (child->model.inq_var() + offset * offset);
    }
    model.set(mean, spread / n);
    return true;
}

void VTreeContinuousBase::inherit_empty_models(const VProbModelGauss& ancestor)
{
    if (is_leaf())
        return;
    // Runs from the top down, so the model passed on below is already pooled or inherited. Leaves
    // are left alone, since find_model sends a leaf without examples to its parent's Gaussian.
    if (model_pooled_empty)
        model = ancestor;
    left->inherit_empty_models(model);
    right->inherit_empty_models(model);
}

}  // namespace TavikVisionLib
