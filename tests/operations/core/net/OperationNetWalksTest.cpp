// Walks over a net's graph, the structural queries and the housekeeping
// loops. Most graphs here are wired with the operations' own primitives so
// that each test looks at the walk alone; the walks that add operations
// (copying upstream) go through the net's editing entries as they must.
#include "tests/operations/core/support/NetTestKinds.h"

#include "imagefiles/colour/ColourDisplaySettings.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What the housekeeping loops asked of the operations, in call order.
struct CallLog {
    std::vector<std::pair<const PixelMapOperation*, std::string>> calls;
    // Filtering keeps the call order, so comparing the result with a vector checks the order of
    // the operations as well as which ones were asked.
    std::vector<const PixelMapOperation*> of(const std::string& what) const
    {
        std::vector<const PixelMapOperation*> ops;
        for (const auto& call : calls)
            if (call.second == what)
                ops.push_back(call.first);
        return ops;
    }
};

// An image loader for the loops that look for one: a generated image under
// the loader's type id, recording what the net asks of it.
class MetaWalkLoaderOp : public MetaNetTestSourceOp {
public:
    // The type id is what makes a generated image pass for a loader. The kind is not entered in
    // the registry; tests hand it to add() directly and declare it before the net, so that it
    // outlives the operations made from it.
    OpTypeId inq_type_id() const override { return OpTypeIds::load_image; }
    QString inq_name() const override { return QStringLiteral("Walk loader"); }
    // Defined further down, because WalkLoaderOp is not yet a complete type here.
    PixelMapOperation* create_operation() override;
};

// It is both an operation that can sit in the net's list and an ImageLoaderLink, so the calls that
// the net makes to a loader end up in the log.
class WalkLoaderOp : public NetTestSourceOp, public ImageLoaderLink {
public:
    explicit WalkLoaderOp(MetaWalkLoaderOp* meta) : NetTestSourceOp(meta) {}

    ParameterString* inq_file_name_parameter() override { return nullptr; }
    void reload_if_pending() override
    {
        // The log is null until a test sets it, so loaders that are added without one run
        // silently.
        if (log)
            log->calls.emplace_back(this, "reload");
    }
    void refresh_image() override
    {
        if (log)
            log->calls.emplace_back(this, "refresh");
        // The question is put to the net in the middle of the refresh, so the answer reflects the
        // images present at that moment. It asks for depth 1 and for output, which takes the
        // display setting out of play.
        depth_on_refresh = inq_net()->inq_load_depth(this, 1, true);
    }

    CallLog* log = nullptr;
    // -1 is none of the depth codes, so it shows that no refresh has happened yet.
    int depth_on_refresh = -1;
};

PixelMapOperation* MetaWalkLoaderOp::create_operation()
{
    return new WalkLoaderOp(this);
}

// An adjusting kind that records when its kernel is rebuilt.
class MetaKernelLogOp : public MetaNetTestAdjustOp {
public:
    PixelMapOperation* create_operation() override;
    // Must be set before an operation is created: the constructor of KernelLogOp copies the
    // pointer, and a later change here does not reach existing operations.
    CallLog* log = nullptr;
};

class KernelLogOp : public NetTestAdjustOp {
public:
    explicit KernelLogOp(MetaKernelLogOp* meta) : NetTestAdjustOp(meta), log(meta->log) {}
    // The base version still runs after logging, so the operation has a real kernel and behaves
    // like any other adjusting one.
    void create_kernel() override
    {
        if (log)
            log->calls.emplace_back(this, "kernel");
        NetTestAdjustOp::create_kernel();
    }
    CallLog* log;
};

PixelMapOperation* MetaKernelLogOp::create_operation()
{
    return new KernelLogOp(this);
}

// A kind with a type id near the top of the int range, so that sums over
// it leave 32 bits.
class MetaWideIdOp : public MetaNetTestAdjustOp {
public:
    // Everything else comes from the adjusting kind, including its nine parameters, on which the
    // fingerprint test counts.
    OpTypeId inq_type_id() const override { return 0x7fff0000; }
};

class OperationNetWalksTest : public ::testing::Test {
protected:
    void SetUp() override { register_net_test_kinds(); }

    // This overload finds the kind by id, so the kind has to be registered; SetUp does that for
    // the shared test kinds.
    template <class Op = PixelMapOperation>
    static Op* add(OperationNet& net, OpTypeId id)
    {
        return add<Op>(net, OpRegistry::instance().find(id));
    }
    // This overload takes the kind itself and so also serves kinds that a test declares locally.
    template <class Op = PixelMapOperation>
    static Op* add(OperationNet& net, MetaPixelMapOperation* kind)
    {
        PixelMapOperation* op = kind->create_operation();
        op->set_net(&net, -1);
        // The operation is attached before the cast. If Op does not match the kind, the caller
        // gets null although the operation is in the net.
        return dynamic_cast<Op*>(op);
    }
    static NetTestAdjustOp* adjust(OperationNet& net, PixelMapOperation* input)
    {
        auto* op = add<NetTestAdjustOp>(net, NetTestIds::adjust);
        // A null input leaves input 0 unconnected, which tests use for an operation with nothing
        // upstream.
        if (input)
            op->set_input(input, 0, 0);
        return op;
    }
    // Both inputs read output 0 of their source, and a and b may be the same operation, as in the
    // pairing test.
    static NetTestMergeOp* merge(OperationNet& net, PixelMapOperation* a, PixelMapOperation* b)
    {
        auto* op = add<NetTestMergeOp>(net, NetTestIds::merge);
        op->set_input(a, 0, 0);
        op->set_input(b, 1, 0);
        return op;
    }
    // The ASSERT macros return from the enclosing function, so it must return void, and a failure
    // ends this helper but not the test that called it. The second check makes sure there are
    // pixels to free later.
    static void compute_whole(PixelMapOperation* op)
    {
        ASSERT_TRUE(op->compute_area(0, 0, OutputAreaMap(op->inq_output(0)->inq_rect())));
        ASSERT_FALSE(net_test_output_bytes(op, 0).isEmpty());
    }
};

using Ops = std::vector<PixelMapOperation*>;

// Converting to a std::vector lets the results be compared with brace-written lists of expected
// operations.
Ops as_ops(const QVector<PixelMapOperation*>& v)
{
    return Ops(v.begin(), v.end());
}

} // namespace

// ---- Pairing two nets ---------------------------------------------------------------------------

TEST_F(OperationNetWalksTest, MatchingPairsEqualChainsAndStopsAtADifferentKind)
{
    OperationNet first("First", 1);
    PixelMapOperation* a = add(first, NetTestIds::source);
    PixelMapOperation* b = adjust(first, a);
    PixelMapOperation* c = adjust(first, b);

    OperationNet same("Same", 1);
    PixelMapOperation* a2 = add(same, NetTestIds::source);
    PixelMapOperation* b2 = adjust(same, a2);
    PixelMapOperation* c2 = adjust(same, b2);

    OperationMap map;
    // The walk starts at the two ends and goes up the inputs in step, adding a pair as long as
    // both sides are of the same kind. Keys come from the first chain and values from the second.
    first.map_matching_operations(c, c2, map);
    EXPECT_EQ(map, (OperationMap{{c, c2}, {b, b2}, {a, a2}}));

    // The middle operation of the other chain is a merge: the walk pairs
    // the ends and goes no further.
    OperationNet other("Other", 1);
    PixelMapOperation* a3 = add(other, NetTestIds::source);
    PixelMapOperation* b3 = merge(other, a3, a3);
    PixelMapOperation* c3 = adjust(other, b3);
    map.clear();
    // c pairs with c3. One step up an adjusting operation meets a merge, so the walk ends there,
    // and a and a3 stay unpaired although they are both sources.
    first.map_matching_operations(c, c3, map);
    EXPECT_EQ(map, (OperationMap{{c, c3}}));

    // An operation is never paired with itself.
    map.clear();
    // The same end is given for both sides. The map must stay empty, without even the pair c and
    // c.
    first.map_matching_operations(c, c, map);
    EXPECT_TRUE(map.isEmpty());
}

// ---- Copying parameter values between nets --------------------------------------------------------

TEST_F(OperationNetWalksTest, ParameterValuesFollowTheInputsOfBothGraphs)
{
    OperationNet from("From", 1);
    auto* from_source = add<NetTestSourceOp>(from, NetTestIds::source);
    auto* from_adjust = adjust(from, from_source);
    from_source->seed()->set_value(42);
    from_adjust->offset()->set_value(-17);
    from_adjust->label()->set_value(QStringLiteral("kept here"));

    OperationNet to("To", 1);
    auto* to_source = add<NetTestSourceOp>(to, NetTestIds::source);
    auto* to_adjust = adjust(to, to_source);

    // Labels are marked as not travelling between nets.
    auto* label_meta = const_cast<MetaParameter*>(to_adjust->label()->inq_meta_parameter());
    label_meta->set_copied_between_nets(false);
    OperationSet visited;
    // The call is made on the destination net, with the operation to read from first and the one
    // to write to second. Both graphs are then followed up their inputs together.
    to.copy_parameter_values(from_adjust, to_adjust, visited);
    label_meta->set_copied_between_nets(true);

    EXPECT_EQ(to_adjust->offset()->inq_value(), -17);
    EXPECT_EQ(to_source->seed()->inq_value(), 42);
    // This is the label's starting value: the text "kept here" stayed behind because of the flag.
    EXPECT_EQ(to_adjust->label()->inq_value(), QStringLiteral("label"));
    // The visited set records operations of the source side. The ones written to do not appear in
    // it.
    EXPECT_EQ(visited, (OperationSet{from_adjust, from_source}));
}

TEST_F(OperationNetWalksTest, ParameterValuesAreNotTakenFromTheOwnNetOrAcrossUnequalShapes)
{
    OperationNet net("Net", 1);
    auto* one = adjust(net, nullptr);
    auto* two = adjust(net, nullptr);
    one->offset()->set_value(5);
    OperationSet visited;
    // Both operations belong to the net that does the copying, so nothing is taken and the offset
    // stays 0 instead of becoming 5.
    net.copy_parameter_values(one, two, visited);
    EXPECT_EQ(two->offset()->inq_value(), 0);

    // The source side has an input the destination lacks, and pairs a merge
    // with a source further up: the walk copies what pairs and stops.
    OperationNet from("From", 1);
    auto* from_source = add<NetTestSourceOp>(from, NetTestIds::source);
    auto* from_merge = merge(from, from_source, from_source);
    auto* from_adjust = adjust(from, from_merge);
    from_adjust->offset()->set_value(9);
    from_merge->opacity()->set_value(0.25f);

    OperationNet to("To", 1);
    auto* to_source = add<NetTestSourceOp>(to, NetTestIds::source);
    auto* to_adjust = adjust(to, to_source);
    visited.clear();
    // The two adjusting operations pair, so 9 arrives. Above them a merge meets a source, the walk
    // ends, and the source keeps its seed of 1.
    to.copy_parameter_values(from_adjust, to_adjust, visited);
    EXPECT_EQ(to_adjust->offset()->inq_value(), 9);
    EXPECT_EQ(to_source->seed()->inq_value(), 1);

    OperationNet shorter("Shorter", 1);
    auto* lonely = adjust(shorter, nullptr);
    // The walk starts from from_adjust a second time, so the set is emptied first and the entries
    // of the previous copy do not carry over.
    visited.clear();
    // The destination has no input to follow. Its own value is still copied before the walk ends.
    shorter.copy_parameter_values(from_adjust, lonely, visited);
    EXPECT_EQ(lonely->offset()->inq_value(), 9);
}

// ---- Copying an upstream graph ----------------------------------------------------------------------

TEST_F(OperationNetWalksTest, CopyUpstreamStopsAtTheStopOperation)
{
    OperationNet from("From", 1);
    PixelMapOperation* source = add(from, NetTestIds::source);
    NetTestAdjustOp* feeding = adjust(from, source);
    NetTestAdjustOp* last = adjust(from, feeding);
    last->offset()->set_value(33);

    OperationNet into("Into", 1);
    OperationMap map;
    // The second operation marks where copying ends. It is not copied itself, but the copy of its
    // reader stays connected to it.
    into.copy_upstream(last, feeding, map);

    ASSERT_EQ(into.inq_n_operations(), 1);
    auto* copy = dynamic_cast<NetTestAdjustOp*>(into.inq_operation(0));
    ASSERT_NE(copy, nullptr);
    // The map leads from each original to its copy and has no entry for the stop operation.
    EXPECT_EQ(map, (OperationMap{{last, copy}}));
    EXPECT_EQ(copy->offset()->inq_value(), 33);
    // This link crosses nets: the copy in one reads directly from an operation in the other, so
    // feeding has to stay alive as long as the copy uses it.
    EXPECT_EQ(copy->inq_input_source(0), feeding);
    EXPECT_EQ(copy->inq_input_source_output(0), 0);
    // The copy was made through the net's editing entries, so it can be undone.
    into.undo();
    // A single undo takes back the whole copy, with its parameter value and its link.
    EXPECT_EQ(into.inq_n_operations(), 0);
}

TEST_F(OperationNetWalksTest, CopyUpstreamLeavesUserContentButSharesSelections)
{
    OperationNet from("From", 1);
    PixelMapOperation* source = add(from, NetTestIds::source); // hand-made content
    auto* maker = add<NetTestSelectionOp>(from, NetTestIds::make_selection);
    maker->set_input(source, 0, 0);
    maker->id()->set_value(4);
    NetTestAdjustOp* left = adjust(from, maker);
    NetTestAdjustOp* right = adjust(from, maker);
    NetTestMergeOp* joined = merge(from, left, right);
    // Checked before copying, because otherwise two absent selections would compare as equal
    // further down and prove nothing.
    ASSERT_TRUE(maker->inq_shared_selection());

    OperationNet into("Into", 1);
    OperationMap map;
    // With null as the stop operation, the walk is bounded by the graph itself and by user
    // content.
    into.copy_upstream(joined, nullptr, map);

    // The maker is copied once although two paths lead to it; the source,
    // being hand-made, is not copied and feeds the maker's copy directly.
    EXPECT_FALSE(map.contains(source));
    // The four entries are the maker, left, right and joined.
    ASSERT_EQ(map.size(), 4);
    EXPECT_EQ(into.inq_n_operations(), 4);
    auto* maker_copy = dynamic_cast<NetTestSelectionOp*>(map.value(maker));
    ASSERT_NE(maker_copy, nullptr);
    // The copy holds the same selection as the original instead of a duplicate, while its
    // parameters, such as the id 4, are copied by value.
    EXPECT_EQ(maker_copy->inq_shared_selection(), maker->inq_shared_selection());
    EXPECT_EQ(maker_copy->inq_input_source(0), source);
    EXPECT_EQ(maker_copy->id()->inq_value(), 4);
    // Links between copied operations are redirected to the copies. Both branches must find the
    // one maker copy through the map, or the diamond would split into two makers.
    EXPECT_EQ(map.value(left)->inq_input_source(0), maker_copy);
    EXPECT_EQ(map.value(right)->inq_input_source(0), maker_copy);
    EXPECT_EQ(map.value(joined)->inq_input_source(0), map.value(left));
    EXPECT_EQ(map.value(joined)->inq_input_source(1), map.value(right));
}

TEST_F(OperationNetWalksTest, RebuildReplacesTheNetsContents)
{
    OperationNet from("From", 1);
    PixelMapOperation* source = add(from, NetTestIds::source);
    NetTestAdjustOp* last = adjust(from, source);

    OperationNet into("Into", 1);
    // These two operations are the old contents. Had the rebuild merely added to them, the count
    // below would be 3 instead of 1.
    adjust(into, nullptr);
    adjust(into, nullptr);
    OperationMap map;
    into.rebuild_from(last, source, map);
    ASSERT_EQ(into.inq_n_operations(), 1);
    EXPECT_EQ(map.value(last), into.inq_operation(0));
    // As with a plain copy, the stop operation stays in its own net and feeds the new operation
    // from there.
    EXPECT_EQ(into.inq_operation(0)->inq_input_source(0), source);

    // A source inside the net being rebuilt goes with the old contents;
    // the rebuild then leaves the net empty instead of copying freed memory.
    OperationMap fresh;
    // The start is the net's own operation, which is deleted when the old contents are cleared.
    // The map stays empty too, so it holds no pointer to a deleted operation.
    into.rebuild_from(into.inq_operation(0), nullptr, fresh);
    EXPECT_EQ(into.inq_n_operations(), 0);
    EXPECT_TRUE(fresh.isEmpty());
}

// ---- Collecting producers and consumers --------------------------------------------------------------

TEST_F(OperationNetWalksTest, CollectUpstreamFollowsInputZeroUnlessAskedForAll)
{
    OperationNet net("Net", 1);
    PixelMapOperation* source = add(net, NetTestIds::source);
    NetTestAdjustOp* first = adjust(net, source);
    NetTestAdjustOp* second = adjust(net, source);
    NetTestMergeOp* joined = merge(net, first, second);

    struct Case {
        bool all_inputs;
        Ops expected;
    };
    // The graph is a diamond: source feeds first and second, and joined reads both. The walk goes
    // depth first, so source is listed right after first. It is not listed again below second,
    // because it has been visited by then.
    const Case cases[] = {
        {false, {joined, first, source}},
        {true, {joined, first, source, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.all_inputs);
        QVector<PixelMapOperation*> out;
        OperationSet visited;
        OperationNet::collect_upstream(out, visited, joined, c.all_inputs, nullptr);
        EXPECT_EQ(as_ops(out), c.expected);
        // This query starts at the net's last operation, which is joined because it was added
        // last, and so gives the same list.
        EXPECT_EQ(as_ops(net.inq_upstream_of_last(c.all_inputs)), c.expected);
    }

    // A seeded visited set keeps the walk out of that operation.
    QVector<PixelMapOperation*> out;
    // first is skipped along with the path through it, but source is still reached by way of
    // second. That puts source at the end of the list this time.
    OperationSet visited{first};
    OperationNet::collect_upstream(out, visited, joined, true, nullptr);
    EXPECT_EQ(as_ops(out), (Ops{joined, second, source}));
}

TEST_F(OperationNetWalksTest, CollectUpstreamStaysInsideTheLimitNet)
{
    OperationNet main_net("Main", 1);
    PixelMapOperation* source = add(main_net, NetTestIds::source);
    NetTestAdjustOp* below = adjust(main_net, source);

    SecondaryOperationNet secondary("Secondary", &main_net);
    NetTestAdjustOp* own = adjust(secondary, below);
    NetTestAdjustOp* last = adjust(secondary, own);

    // The query limits the walk to the net it is called on. It ends at below, which belongs to the
    // main net, although own reads from it.
    EXPECT_EQ(as_ops(secondary.inq_upstream_of_last(true)), (Ops{last, own}));

    QVector<PixelMapOperation*> out;
    OperationSet visited;
    // A null limit lets the walk follow links from the secondary net into the main one.
    OperationNet::collect_upstream(out, visited, last, true, nullptr);
    EXPECT_EQ(as_ops(out), (Ops{last, own, below, source}));

    out.clear();
    visited.clear();
    // The limit applies to the starting operation as well. last is not in the main net, so the
    // walk ends at once and does not go on to below and source.
    OperationNet::collect_upstream(out, visited, last, true, &main_net);
    EXPECT_TRUE(out.isEmpty());

    OperationNet empty("Empty", 1);
    EXPECT_TRUE(empty.inq_upstream_of_last(true).isEmpty());
}

TEST_F(OperationNetWalksTest, CollectWithConsumersReachesEveryReaderAcrossNets)
{
    OperationNet main_net("Main", 1);
    PixelMapOperation* source = add(main_net, NetTestIds::source);
    NetTestAdjustOp* a = adjust(main_net, source);
    NetTestAdjustOp* b = adjust(main_net, a);
    NetTestAdjustOp* c = adjust(main_net, source);
    NetTestMergeOp* both = merge(main_net, b, c);
    SecondaryOperationNet secondary("Secondary", &main_net);
    // This reader lives in another net than b. It has to be found as well, since it depends on b
    // just like the merge does.
    NetTestAdjustOp* outside = adjust(secondary, b);

    struct Case {
        PixelMapOperation* from;
        OperationSet expected;
    };
    // The starting operation is part of its own result, so the merge, which has no reader, gives a
    // set of one. From a, the branch through c is not included, because c reads the source and not
    // a.
    const Case cases[] = {
        {b, {b, both, outside}},
        {a, {a, b, both, outside}},
        {source, {source, a, b, c, both, outside}},
        {both, {both}},
    };
    for (const Case& k : cases) {
        OperationSet found;
        OperationNet::collect_with_consumers(k.from, found);
        EXPECT_EQ(found, k.expected);
    }

    // What the set already holds is not walked again.
    OperationSet found{b};
    // The sole reader of a is b, which is already in the set. The walk therefore does not go
    // through b, and both and outside are left out.
    OperationNet::collect_with_consumers(a, found);
    EXPECT_EQ(found, (OperationSet{a, b}));
}

// ---- Fingerprint --------------------------------------------------------------------------------------

TEST_F(OperationNetWalksTest, FingerprintOfKnownNets)
{
    OperationNet net("Net", 1);
    // An empty net has nothing to add up, so its fingerprint is 0.
    EXPECT_EQ(net.inq_fingerprint(), 0);

    // A source: its type id 9100, one parameter, seed 1 at index 0.
    PixelMapOperation* source = add(net, NetTestIds::source);
    // Worked out: 9100 for the type, 1 for the parameter count, and seed 1 times index 0, which
    // adds nothing.
    EXPECT_EQ(net.inq_fingerprint(), 9101);

    // An adjusting operation: type 9101, nine parameters, the choice at
    // index 5 on item 0; its link from the source adds 9100 * 1 * 1 * 9101.
    NetTestAdjustOp* adjusted = adjust(net, source);
    // The adjusting operation adds 9101 + 9 = 9110 and the link 9100 * 9101 = 82819100, so the
    // total is 82837311.
    EXPECT_EQ(net.inq_fingerprint(), 9101 + 9110 + 82819100);

    // Values the sum weighs by their index: int and choice parameters only.
    const int base = net.inq_fingerprint();
    adjusted->offset()->set_value(40); // index 0
    EXPECT_EQ(net.inq_fingerprint(), base);
    // Gain and label are neither int nor choice parameters, so changing them leaves the sum as it
    // is.
    adjusted->gain()->set_value(2.0f);
    adjusted->label()->set_value(QStringLiteral("other"));
    EXPECT_EQ(net.inq_fingerprint(), base);
    adjusted->mode()->set_value(1); // index 5
    // The choice went from item 0 to item 1 at index 5, which adds 1 * 5.
    EXPECT_EQ(net.inq_fingerprint(), base + 5);

    // A link from another net does not count.
    OperationNet other("Other", 1);
    PixelMapOperation* foreign = add(other, NetTestIds::source);
    // Setting input 0 replaces the link from the own source. Its product drops out and the foreign
    // one is not added, which leaves 18211 + 5 = 18216.
    adjusted->set_input(foreign, 0, 0);
    EXPECT_EQ(net.inq_fingerprint(), base + 5 - 82819100);
}

TEST_F(OperationNetWalksTest, FingerprintWrapsAt32Bits)
{
    // Declared before the net so that the kind is still there when the net and its operations are
    // destroyed.
    MetaWideIdOp wide;
    OperationNet net("Net", 1);
    PixelMapOperation* first = add(net, &wide);
    PixelMapOperation* second = add(net, &wide);
    second->set_input(first, 0, 0);

    const uint64_t t = 0x7fff0000u;
    // Each operation adds its type id and its nine parameters, and the link adds the product of
    // the two ids. The product is about 4.6e18, which fits in 64 unsigned bits, so the expected
    // value is exact before it is cut down.
    const uint64_t sum = 2 * (t + 9) + t * 1 * 1 * t;
    // Cutting keeps the low 32 bits. The link's product is a multiple of 2^32 and vanishes, and 2
    // * (t + 9) is 0xfffe0012, which reads as -131054 when signed. The net's own sum has to wrap
    // in the same way.
    EXPECT_EQ(net.inq_fingerprint(), static_cast<int32_t>(static_cast<uint32_t>(sum)));
}

// ---- User content ---------------------------------------------------------------------------------------

TEST_F(OperationNetWalksTest, UserContentCountsEverywhereButTheSourceImage)
{
    struct Case {
        const char* what;
        std::vector<OpTypeId> kinds;
        bool free;
    };
    // Kind and position decide. A source at index 0 counts as the source image and is forgiven,
    // while a source at any later index or a selection maker makes the net not free. Adjusting
    // operations do not matter.
    const Case cases[] = {
        {"empty", {}, true},
        {"source first", {NetTestIds::source, NetTestIds::adjust}, true},
        {"second source", {NetTestIds::source, NetTestIds::adjust, NetTestIds::source}, false},
        {"source not first", {NetTestIds::adjust, NetTestIds::source}, false},
        {"selection maker", {NetTestIds::source, NetTestIds::make_selection}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet net("Net", 1);
        // The operations are not linked to each other, so the answer depends on the list and not
        // on the graph.
        for (OpTypeId kind : c.kinds)
            add(net, kind);
        EXPECT_EQ(net.is_free_of_user_content(), c.free);
    }

    // A secondary net's source image is its parent's: every own operation counts.
    OperationNet main_net("Main", 1);
    PixelMapOperation* source = add(main_net, NetTestIds::source);
    SecondaryOperationNet secondary("Secondary", &main_net);
    adjust(secondary, source);
    EXPECT_TRUE(secondary.is_free_of_user_content());
    // In a main net, index 0 would excuse a source. A secondary net has no such exception for its
    // own operations.
    add(secondary, NetTestIds::source);
    EXPECT_FALSE(secondary.is_free_of_user_content());
}

// ---- Load depth ------------------------------------------------------------------------------------------

TEST_F(OperationNetWalksTest, LoadDepthFollowsTheFirstImageThenTheCallerThenTheDisplaySettings)
{
    MetaWalkLoaderOp loader_kind;
    struct Case {
        const char* what;
        bool loader_is_first;
        int first_depth; // -1: the first operation has no image
        // Wanted depth and resulting code share one scale: 0 is 8 bits, 1 is 16 bits and 2 is the
        // file's own depth.
        int wanted;
        bool for_output;
        bool show_as_8_bit;
        int code;
    };
    // A loader in first place gets the wanted depth, unless the load is for display and the
    // display is set to 8 bits, which gives 0. A loader further down takes the depth of the first
    // operation's image, whatever was wanted: after a 16-bit image, wanted 0 becomes 1. If the
    // first operation has no image, the last case gives the wanted depth.
    const Case cases[] = {
        {"first loader, 8-bit display", true, -1, 1, false, true, 0},
        {"first loader, for output", true, -1, 1, true, true, 1},
        {"first loader, for output, 8 bits wanted", true, -1, 0, true, true, 0},
        {"first loader, full-depth display", true, -1, 1, false, false, 1},
        {"first loader, full-depth display, 8 bits wanted", true, -1, 0, false, false, 0},
        {"first loader, the file's own depth", true, -1, 2, false, false, 2},
        {"first loader, the file's own depth for output", true, -1, 2, true, true, 2},
        {"first loader, the file's own depth, 8-bit display", true, -1, 2, false, true, 0},
        {"own 16-bit image does not count", true, 1, 1, false, true, 0},
        {"second loader after a 16-bit image", false, 1, 0, false, true, 1},
        {"second loader after an 8-bit image", false, 0, 2, true, false, 0},
        {"second loader, first without image", false, -1, 1, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourDisplaySettings settings;
        settings.show_as_8_bit = c.show_as_8_bit;
        // The net reads the display setting from the stored settings, so it has to be saved before
        // the depth is asked for. This local object is not passed on.
        settings.save();

        OperationNet net("Net", 1);
        // In the first group of cases one operation is both the first and the loader. Otherwise a
        // plain source takes first place and the loader follows it.
        PixelMapOperation* first =
            c.loader_is_first ? add(net, &loader_kind) : add(net, NetTestIds::source);
        PixelMapOperation* loader = c.loader_is_first ? first : add(net, &loader_kind);
        // The first operation's image is set explicitly in either branch, so the result does not
        // depend on what the kind sets up when it is created.
        if (c.first_depth < 0)
            first->clear_output(0);
        else
            first->set_output(0, new ZVirtualGeneralPixelMap(16, 8, 4, c.first_depth, 0));
        EXPECT_EQ(net.inq_load_depth(loader, c.wanted, c.for_output), c.code);
    }
    // The setting would outlast this test, so the key is removed and later readers get the default
    // again.
    QSettings().remove(ColourDisplaySettings::key_show_as_8_bit);
}

// ---- Housekeeping ------------------------------------------------------------------------------------------

TEST_F(OperationNetWalksTest, FreeingOutputsKeepsWhatEachLoopPromises)
{
    MetaWalkLoaderOp loader_kind;
    // The loops differ in what they spare: the given operation, the last in the list, or the given
    // operation together with the image loaders.
    enum Loop { except_one, except_last, keeping_images };
    struct Case {
        const char* what;
        Loop loop;
        // Whether the loader, the first source and the last source keep
        // their computed pixels.
        bool kept[3];
    };
    const Case cases[] = {
        {"except one", except_one, {false, true, false}},
        {"except the last", except_last, {false, false, true}},
        {"keeping images", keeping_images, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperationNet net("Net", 1);
        // The order matters: the loader comes first, the operation passed to the loops is in the
        // middle, and the last one is what free_outputs_except_last spares.
        PixelMapOperation* ops[3] = {add(net, &loader_kind), add(net, NetTestIds::source),
                                     add(net, NetTestIds::source)};
        // Each operation gets its pixels first, so an output found empty afterwards was emptied by
        // the loop under test.
        for (PixelMapOperation* op : ops)
            compute_whole(op);
        switch (c.loop) {
        case except_one:
            net.free_outputs_except(ops[1]);
            break;
        case except_last:
            net.free_outputs_except_last();
            break;
        case keeping_images:
            // Two outputs survive here: ops[1] because it is passed in, and the loader because its
            // image is kept without being named.
            net.free_outputs_keeping_images(ops[1]);
            break;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(!net_test_output_bytes(ops[i], 0).isEmpty(), c.kept[i]) << i;
    }

    OperationNet empty("Empty", 1);
    // There is no last operation to spare in an empty net, and the call must cope with that.
    empty.free_outputs_except_last();
    EXPECT_EQ(empty.inq_n_operations(), 0);
}

TEST_F(OperationNetWalksTest, KernelsAreRebuiltForAllButTheSourceImage)
{
    CallLog log;
    MetaKernelLogOp kind;
    // Set before the first add(), since each operation copies the pointer when it is created.
    kind.log = &log;

    OperationNet alone("Alone", 1);
    add(alone, &kind);
    // Emptied after the graph is set up, so that the log holds just the calls made by the loop
    // that follows.
    log.calls.clear();
    // The one operation stands in first place and counts as the source image, so nothing is
    // rebuilt.
    alone.recreate_kernels();
    EXPECT_TRUE(log.calls.empty());

    OperationNet net("Net", 1);
    PixelMapOperation* first = add(net, &kind);
    PixelMapOperation* second = add(net, &kind);
    PixelMapOperation* third = add(net, &kind);
    second->set_input(first, 0, 0);
    log.calls.clear();
    // third has no input and is rebuilt all the same: the loop goes by the list and not by the
    // links, skipping the first entry.
    net.recreate_kernels();
    EXPECT_EQ(log.of("kernel"), (std::vector<const PixelMapOperation*>{second, third}));

    // In a secondary net the source image is the parent's, so every own
    // operation is rebuilt.
    SecondaryOperationNet secondary("Secondary", &net);
    PixelMapOperation* own = add(secondary, &kind);
    own->set_input(third, 0, 0);
    log.calls.clear();
    // The parent's operations are left alone, even third, from which own reads.
    secondary.recreate_kernels();
    EXPECT_EQ(log.of("kernel"), (std::vector<const PixelMapOperation*>{own}));
}

TEST_F(OperationNetWalksTest, ImageLoadersAreReloadedAndRefreshedInListOrder)
{
    CallLog log;
    MetaWalkLoaderOp loader_kind;
    OperationNet net("Net", 1);
    auto* first = add<WalkLoaderOp>(net, &loader_kind);
    // An operation that is no loader sits between the loaders, so the loops have to pick out the
    // loaders and go on past it.
    adjust(net, first);
    auto* second = add<WalkLoaderOp>(net, &loader_kind);
    auto* third = add<WalkLoaderOp>(net, &loader_kind);
    // The logs are set after the operations have been added, so nothing that happens while they
    // are being attached is recorded.
    for (WalkLoaderOp* loader : {first, second, third})
        loader->log = &log;
    first->set_output(0, new ZVirtualGeneralPixelMap(16, 8, 4, 1, 0));
    second->clear_output(0); // refreshed only when it has an image

    // Reloading asks each loader, including second, whose output has just been cleared. Whether
    // anything is pending is left to the loader.
    net.reload_pending_images();
    EXPECT_EQ(log.of("reload"), (std::vector<const PixelMapOperation*>{first, second, third}));

    // The return value is the net's first operation if that is a loader, so the caller knows which
    // image was refreshed as the source image.
    EXPECT_EQ(net.refresh_images(), first);
    EXPECT_EQ(log.of("refresh"), (std::vector<const PixelMapOperation*>{first, third}));
    // The later loader is told to follow the first image's 16 bits.
    EXPECT_EQ(third->depth_on_refresh, 1);

    OperationNet no_loader_first("Other", 1);
    add(no_loader_first, NetTestIds::source);
    add(no_loader_first, &loader_kind);
    // The loader in second place does not count for the result: with a plain source in front, the
    // answer is null.
    EXPECT_EQ(no_loader_first.refresh_images(), nullptr);
}

TEST_F(OperationNetWalksTest, InitScriptsAreAllMarkedTaken)
{
    OperationNet net("Net", 1);
    PixelMapOperation* a = add(net, NetTestIds::source);
    PixelMapOperation* b = adjust(net, a);
    a->set_init_script(QStringLiteral("first"));
    b->set_init_script(QStringLiteral("second"));
    // Marking sets a flag on each operation and leaves the script text in place, so it can still
    // be read afterwards.
    net.mark_init_scripts_taken();
    EXPECT_TRUE(a->is_init_script_taken());
    EXPECT_TRUE(b->is_init_script_taken());
    EXPECT_EQ(a->inq_init_script(), QStringLiteral("first"));
}
