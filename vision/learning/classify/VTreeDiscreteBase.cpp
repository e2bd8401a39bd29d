// The growing classification tree: routing, split schedule, node caches and
// the node stream.
#include "vision/learning/classify/VTreeDiscreteBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VCacheRoot.h"
#include "vision/core/files/VDir.h"
#include "vision/core/files/VFile.h"

#include <algorithm>
#include <atomic>

namespace TavikVisionLib {

namespace {

// One counter serves all trees of the process, because node ids name the cache files. It is atomic
// so that nodes built on different threads still get different ids.
std::atomic<int> next_node_id{0};

// Counts in a stream are int32 and never negative.
bool read_count(VFile& file, unsigned& value)
{
    int n = 0;
    if (!file.read(n) || n < 0)
        return false;
    value = unsigned(n);
    return true;
}

// Anything but 0 or 1 counts as a damaged stream; value is then left as it was.
bool read_flag(VFile& file, bool& value)
{
    int n = 0;
    if (!file.read(n) || (n != 0 && n != 1))
        return false;
    value = n == 1;
    return true;
}

}  // namespace

int VTreeDiscreteBase::inq_next_node_id() { return next_node_id.load(); }
// Setting the counter back below ids still in use would let a new node share a cache file name
// with an existing one.
void VTreeDiscreteBase::set_next_node_id(int id) { next_node_id.store(id); }

VTreeDiscreteBase::VTreeDiscreteBase(unsigned no_world_values, unsigned no_data_to_split)
    : no_world_values(no_world_values), node_id(next_node_id.fetch_add(1))
{
    no_labels = int(no_world_values);
    // A count below 5 is reported by the setter and replaced by 5. The parameter hides the member
    // of the same name, hence this-> in the next line.
    if (!set_no_data_to_split(no_data_to_split))
        this->no_data_to_split = 5;
}

VTreeDiscreteBase::~VTreeDiscreteBase() = default;

bool VTreeDiscreteBase::set_no_data_to_split(unsigned n)
{
    // The split schedule steps by a fifth of the count.
    if (n < 5) {
        VError("VTreeDiscreteBase::set_no_data_to_split -- the count must be at least 5, not %u\n", n);
        return false;
    }
    no_data_to_split = n;
    return true;
}

// Node 7 gives cache_0007.bin. Folder and name are joined with nothing between them, so the stored
// folder has to end in a separator.
VString VTreeDiscreteBase::inq_cache_file_name() const
{
    return caching_directory + VString("cache_%4.4d.bin", node_id);
}

// The root receives bare samples and puts the 1 on itself, so only nodes below it receive the
// longer vector. With 3 dimensions and the bias on, the root expects 3 values and a child 4.
unsigned VTreeDiscreteBase::inq_received_length() const
{
    return no_dimensions + ((append_bias && !is_root()) ? 1u : 0u);
}

// Feeds the samples one by one through add_data, so the tree grows during the loop. Nodes and
// examples already present are not cleared first. If samples and labels differ in number, the
// surplus is ignored.
bool VTreeDiscreteBase::train_classifier(const VArray& data_in, const VArray& labels, int no_classes)
{
    no_world_values = unsigned(no_classes);
    no_labels = no_classes;
    no_dimensions = unsigned(data_in.inq_no_rows());
    const int n = std::min(data_in.inq_no_cols(), labels.inq_count());
    for (int i = 0; i < n; ++i) {
        const double label = labels.inq_data_ptr()[i];
        // A negative label must not be cast to unsigned, so it becomes no_world_values, the first
        // invalid class, which a leaf reports and rejects. The loop then goes on with the next
        // sample. Fractions are cut off: 2.7 becomes class 2.
        add_data(data_in.inq_col(i), label >= 0.0 ? unsigned(label) : no_world_values);
    }
    return true;
}

// Passes the example down to a leaf, stores it there and, when the count is due, tries to split
// that leaf. The length is checked at each node on the way, the class only at the leaf.
bool VTreeDiscreteBase::add_data(const VArray& x, unsigned world_value)
{
    // Counted before the checks, so rejected examples are included, as are those that only pass
    // through on their way to a child.
    ++no_data_added;
    // The first example fixes the dimensions. Below the root the leading 1 is taken off again, so
    // no_dimensions means the same at every level: a child receiving 4 values with the bias on
    // records 3.
    if (no_dimensions == 0)
        no_dimensions = unsigned(x.inq_no_rows()) - ((append_bias && !is_root() && x.inq_no_rows() > 0) ? 1u : 0u);
    if (!x.inq_is_col_vector() || x.inq_count() != int(inq_received_length())) {
        VError("VTreeDiscreteBase::add_data -- the data must be a column vector of the correct dimensionality\n");
        return false;
    }
    const bool extend = append_bias && is_root();
    if (!is_leaf()) {
        const VArray extended = extend ? x.inq_concat_above(1.0) : x;
        VTreeDiscreteBase* child = evaluate_node(extended) ? right.get() : left.get();
        return child->add_data(extended, world_value);
    }
    if (world_value >= no_world_values) {
        VError("VTreeDiscreteBase::add_data -- the world value is invalid\n");
        return false;
    }
    data.push_back(extend ? x.inq_concat_above(1.0) : x);
    world_values.push_back(world_value);
    const unsigned n = inq_no_data();
    // With no_data_to_split 100 the step is 20, so a split is tried at 100, 120, 140 and so on. In
    // between, the model is only marked stale and is fitted when next needed, which saves a fit
    // per example.
    if (n < no_data_to_split || n % (no_data_to_split / 5) != 0)
        model_fitted = false;
    else
        split_node();
    return true;
}

// Uses just the examples in memory. Cached ones must be brought back by read_cache beforehand, or
// the distribution would ignore them.
void VTreeDiscreteBase::fit_model_to_stored()
{
    node_model.fit_bayes(world_values, int(no_world_values));
    model_fitted = true;
}

void VTreeDiscreteBase::fit_leaf_model()
{
    read_cache();
    fit_model_to_stored();
}

// Either turns the leaf into an inner node with two filled children or leaves it a leaf with a
// freshly fitted model. In the second case add_data tries again at the next due count.
void VTreeDiscreteBase::split_node()
{
    read_cache();
    VPrint("Splitting node %d\n", node_id);
    fit_model_to_stored();
    // One class already dominates here, so a split would gain little.
    if (node_model.inq_max_prob() > max_prob_threshold)
        return;
    fit_node();
    // The sides are recorded before any child exists, so that a split which separates nothing can
    // be dropped without having created nodes.
    std::vector<char> sides(data.size());
    size_t n_left = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        sides[i] = evaluate_node(data[i]) ? 1 : 0;
        n_left += sides[i] == 0;
    }
    if (n_left == 0 || n_left == data.size())
        return;
    left = create_node();
    right = create_node();
    // The parent must be set before the first add_data: the child uses is_root to decide whether
    // its vectors already carry the leading 1.
    for (VTreeDiscreteBase* child : {left.get(), right.get()}) {
        child->set_parent(this);
        child->set_caching_directory(caching_directory);
    }
    // The stored vectors already have the 1 in front if the bias is on, so they go down unchanged.
    // A child that receives enough examples may itself split during this loop.
    for (size_t i = 0; i < data.size(); ++i)
        (sides[i] != 0 ? right : left)->add_data(data[i], world_values[i]);
    left->write_cache();
    right->write_cache();
    // The children now hold the examples; keeping them here too would store them twice.
    free_stored();
}

// Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
void VTreeDiscreteBase::free_stored()
{
    std::vector<VArray>().swap(data);
    std::vector<unsigned>().swap(world_values);
}

const VProbModelCat& VTreeDiscreteBase::find_leaf_model(const VArray& x)
{
    VTreeDiscreteBase* node = this;
    while (!node->is_leaf())
        node = node->evaluate_node(x) ? node->right.get() : node->left.get();
    // Fitting is put off until a leaf is asked, so classifying can change the node and read its
    // cache file.
    if (!node->model_fitted)
        node->fit_leaf_model();
    return node->node_model;
}

// Before any dimension is known, a column of any length is accepted. A rejected sample gives an
// empty array.
VArray VTreeDiscreteBase::classify_one(const VArray& sample)
{
    if (!sample.inq_is_col_vector() || (no_dimensions != 0 && sample.inq_count() != int(no_dimensions))) {
        VError("VTreeDiscreteBase::classify_one -- the sample must be a column of %u values\n", no_dimensions);
        return VArray();
    }
    return find_leaf_model(sample).inq_probs().inq_reshape_to_column();
}

// An empty name turns caching off: write_cache and read_cache then succeed without touching a
// file. A folder that does not exist leaves the previous setting in place.
bool VTreeDiscreteBase::set_caching_directory(const VString& dir)
{
    if (dir.inq_is_empty()) {
        caching_directory = VString();
        return true;
    }
    if (!dir_exists(dir)) {
        VError("VTreeDiscreteBase::set_caching_directory -- the specified directory does not exist\n");
        return false;
    }
    caching_directory = VConfineCacheFolder(dir, "VTreeDiscreteBase::set_caching_directory");
    return true;
}

bool VTreeDiscreteBase::write_cache()
{
    if (caching_directory.inq_is_empty() || data.empty())
        return true;
    // A cache that already holds records is rewritten with them.
    if (no_cached > 0 && !read_cache())
        return false;
    const VString name = inq_cache_file_name();
    VFile file(name, 1);
    bool ok = file.inq_is_open();
    for (size_t i = 0; ok && i < data.size(); ++i)
        ok = file.write(data[i]) && file.write(int(world_values[i]));
    if (!ok || !file.close()) {
        file.discard();
        VError("VTreeDiscreteBase::write_cache -- cannot write %s; the examples stay in memory\n",
               name.to_std_string().c_str());
        return false;
    }
    // From here on the file is the only holder of these examples, so memory is freed only after a
    // successful close.
    no_cached = unsigned(data.size());
    free_stored();
    return true;
}

bool VTreeDiscreteBase::read_cache()
{
    if (caching_directory.inq_is_empty() || no_cached == 0)
        return true;
    const VString name = inq_cache_file_name();
    VFile file(name, 0);
    bool ok = file.inq_is_open();
    // Records have the stored length, not the received one: a root with the bias on receives 3
    // values but stores 4.
    const int length = int(inq_received_length() + ((append_bias && is_root()) ? 1u : 0u));
    for (unsigned i = 0; ok && i < no_cached; ++i) {
        VArray x;
        int value = -1;
        ok = file.read(x) && file.read(value) && x.inq_is_col_vector() && x.inq_count() == length && value >= 0 &&
             unsigned(value) < no_world_values;
        if (ok) {
            data.push_back(x);
            world_values.push_back(unsigned(value));
        }
    }
    // The records read are in memory now, so the count is reset; otherwise a second call would add
    // them again. Examples read before a damaged record are kept.
    no_cached = 0;
    if (!ok && file.inq_is_open())
        VError("VTreeDiscreteBase::read_cache -- the cache %s is damaged; its remaining examples are lost\n",
               name.to_std_string().c_str());
    return ok;
}

// Only leaves need a visit, because split_node empties the node it splits.
void VTreeDiscreteBase::flush_caches()
{
    if (is_leaf()) {
        write_cache();
        return;
    }
    left->flush_caches();
    right->flush_caches();
}

// Writes the node, then its left and right subtrees, the order in which read_from_stream expects
// them. Examples are not part of the stream; it carries the folder, the id and the number of
// cached records, from which the cache file can be found again.
bool VTreeDiscreteBase::write_to_stream(VFile& file)
{
    if (is_leaf()) {
        read_cache();
        read_cache();
        // A leaf read from a stream has its distribution but not its
        // examples: refitting it to what it holds would lose it.
        if (!model_fitted)
            fit_model_to_stored();
        // This must come before the header is written, because it sets the no_cached that goes
        // into the stream.
        write_cache();
    }
    const QByteArray folder = caching_directory.to_q_string().toUtf8();
    bool ok = file.write(is_leaf() ? 1 : 0) && file.write(int(no_dimensions)) && file.write(int(no_data_to_split)) &&
              file.write(max_prob_threshold) && file.write(node_id) && file.write(append_bias ? 1 : 0) &&
              file.write(int(folder.size())) &&
              (folder.isEmpty() || file.write(folder.constData(), 1, unsigned(folder.size()))) &&
              file.write(int(no_cached)) && file.write(no_data_added);
    if (!ok)
        return false;
    if (is_leaf())
        return file.write(node_model);
    return left->write_to_stream(file) && right->write_to_stream(file);
}

bool VTreeDiscreteBase::read_from_stream(VFile& file)
{
    free_stored();
    model_fitted = false;
    left.reset();
    right.reset();
    // Reading recurses once per level, so the limit keeps a damaged stream from exhausting the
    // call stack.
    if (stream_depth > max_stream_depth) {
        VError("VTreeDiscreteBase::read_from_stream -- the tree nests deeper than %d nodes\n", max_stream_depth);
        return false;
    }
    bool leaf = false, bias = false;
    unsigned split_count = 0, folder_length = 0;
    int id = -1;
    QByteArray folder;
    // The folder length is compared with the bytes left before the buffer is resized, so a damaged
    // length cannot ask for a huge allocation.
    bool ok = read_flag(file, leaf) && read_count(file, no_dimensions) && read_count(file, split_count) &&
              split_count >= 5 && file.read(max_prob_threshold) && file.read(id) && id >= 0 &&
              read_flag(file, bias) && read_count(file, folder_length) && folder_length <= file.inq_bytes_left();
    if (ok) {
        folder.resize(int(folder_length));
        ok = (folder_length == 0 || file.read(folder.data(), 1, folder_length)) && read_count(file, no_cached) && file.read(no_data_added);
    }
    if (!ok) {
        VError("VTreeDiscreteBase::read_from_stream -- the tree stream is damaged\n");
        return false;
    }
    no_data_to_split = split_count;
    node_id = id;
    append_bias = bias;
    caching_directory = VConfineCacheFolder(VString(QString::fromUtf8(folder)), "VTreeDiscreteBase::read_from_stream");
    // Raises the counter past the id just read, so that new nodes do not reuse it. With id 7 a
    // counter at 3 goes to 8, while one at 12 stays. A failed exchange reloads expected, and the
    // loop tests again.
    int expected = next_node_id.load();
    while (expected < node_id + 1 && !next_node_id.compare_exchange_weak(expected, node_id + 1)) {
    }
    if (leaf) {
        if (!file.read(node_model) || node_model.inq_no_categories() < 1) {
            VError("VTreeDiscreteBase::read_from_stream -- a leaf of the tree stream has no distribution\n");
            return false;
        }
        // The stream has no class count of its own; a leaf takes it from its distribution and an
        // inner node from its children.
        no_world_values = unsigned(node_model.inq_no_categories());
        model_fitted = true;
        return true;
    }
    // The constructors draw fresh ids, which reading each child then replaces with the stored
    // ones.
    left = create_node();
    right = create_node();
    for (VTreeDiscreteBase* child : {left.get(), right.get()}) {
        child->set_parent(this);
        child->stream_depth = stream_depth + 1;
    }
    if (!left->read_from_stream(file) || !right->read_from_stream(file))
        return false;
    if (left->no_world_values != right->no_world_values) {
        VError("VTreeDiscreteBase::read_from_stream -- the leaves of the tree stream disagree on the classes\n");
        return false;
    }
    no_world_values = left->no_world_values;
    return true;
}

// Takes over the state and subtrees of other, which is left without children and holds the
// examples this node had before.
void VTreeDiscreteBase::take_stream_state(VTreeDiscreteBase& other)
{
    no_world_values = other.no_world_values;
    no_labels = int(no_world_values);
    no_dimensions = other.no_dimensions;
    no_data_to_split = other.no_data_to_split;
    max_prob_threshold = other.max_prob_threshold;
    node_id = other.node_id;
    append_bias = other.append_bias;
    caching_directory = other.caching_directory;
    no_cached = other.no_cached;
    no_data_added = other.no_data_added;
    node_model = other.node_model;
    model_fitted = other.model_fitted;
    data.swap(other.data);
    world_values.swap(other.world_values);
    left = std::move(other.left);
    right = std::move(other.right);
    // The children still name other as their parent and must be pointed here. They are created in
    // pairs, so testing the left one is enough.
    if (left != nullptr) {
        left->set_parent(this);
        right->set_parent(this);
    }
}

}  // namespace TavikVisionLib
