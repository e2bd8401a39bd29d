// The net object: undo limit from the settings, contents checks, clearing,
// destruction without change signals, list primitives and the queries.
#include "operations/core/net/Effect.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNet.h"
#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <map>
#include <memory>
#include <string>

namespace {

// Counts every change signal of a net by name.
struct SignalCounter {
    // The lambdas keep this counter's address and the connections have no context object, so the
    // counter must stay where it was built for as long as the net can still emit.
    explicit SignalCounter(OperationNet* net)
    {
        QObject::connect(net, &OperationNet::effect_list_changed, [this] { ++counts["effect_list"]; });
        QObject::connect(net, &OperationNet::location_changed, [this] { ++counts["location"]; });
        QObject::connect(net, &OperationNet::net_placement_changed, [this] { ++counts["placement"]; });
        QObject::connect(net, &OperationNet::net_topology_changed, [this] { ++counts["topology"]; });
        QObject::connect(net, &OperationNet::parameters_changed, [this] { ++counts["parameters"]; });
        QObject::connect(net, &OperationNet::component_names_changed, [this] { ++counts["components"]; });
        QObject::connect(net, &OperationNet::contents_changed, [this](bool can_save) {
            ++counts["contents"];
            last_can_save = can_save;
        });
    }
    // The contents entry is left out of the sum because that signal reports whether the net can be
    // saved, not a change. With location 2 and contents 3 the result is 2.
    int total_changes() const
    {
        int sum = 0;
        for (const auto& entry : counts)
            if (entry.first != "contents")
                sum += entry.second;
        return sum;
    }
    // Reading a name through operator[] adds it with 0, so a test can ask for a signal that was
    // not emitted, and the sum stays the same.
    std::map<std::string, int> counts;
    bool last_can_save = false;
};

class OperationNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a test, so a limit left by an earlier one is removed before a net reads
        // it. The kinds are registered here because add_source dereferences the result of find()
        // without a check.
        QSettings().remove(QStringLiteral("maximum_undos"));
        register_net_test_kinds();
    }

    PixelMapOperation* add_source(OperationNet& net)
    {
        auto* op = OpRegistry::instance().find(NetTestIds::source)->create_operation();
        // Position -1 puts the operation at the end of the net's list, so successive calls give
        // the list the order in which they are made.
        op->set_net(&net, -1);
        return op;
    }
};

TEST_F(OperationNetTest, UndoLimitComesFromSettingsAndIsWrittenBack)
{
    {
        // No limit is stored at this point, so the constructor falls back to 100 and also writes
        // that number to the settings, where the second check reads it.
        OperationNet net("main", 1);
        EXPECT_EQ(net.inq_undo_stack()->undoLimit(), 100);
        EXPECT_EQ(QSettings().value(QStringLiteral("maximum_undos")).toInt(), 100);
    }
    // The default of 100 is for an absent key alone. The text "many" does not convert to a number
    // and gives 0, and a stored 0 is kept as 0, which QUndoStack takes as no limit.
    const struct {
        QVariant stored;
        int limit;
    } cases[] = {{20, 20}, {QStringLiteral("many"), 0}, {0, 0}};
    for (const auto& c : cases) {
        QSettings().setValue(QStringLiteral("maximum_undos"), c.stored);
        OperationNet net("main", 1);
        EXPECT_EQ(net.inq_undo_stack()->undoLimit(), c.limit) << c.stored.toString().toStdString();
        // The limit in use is what ends up in the settings, so the unreadable text "many" has been
        // replaced by 0 here.
        EXPECT_EQ(QSettings().value(QStringLiteral("maximum_undos")).toInt(), c.limit);
    }
}

TEST_F(OperationNetTest, CheckContentsTellsWhetherTheLastEffectHasAPicture)
{
    OperationNet net("main", 1);
    SignalCounter counter(&net);

    net.check_contents();
    EXPECT_FALSE(counter.last_can_save);

    PixelMapOperation* source = add_source(net);
    auto* dummy = OpRegistry::instance().find(OpTypeIds::dummy)->create_operation();
    dummy->set_net(&net, -1);
    // The dummy reads the source, so the effect that names it as output ends in an operation with
    // a picture.
    dummy->set_input(source, 0, 0);
    net.append_effect(new Effect(QStringLiteral("Look"), source, dummy, 1));
    net.check_contents();
    EXPECT_TRUE(counter.last_can_save);

    // A topology change runs the check by itself.
    const int before = counter.counts["contents"];
    // Deleting the operation directly detaches it from the net and sets the effect's output to
    // null, but the effect itself stays in the list. That is why effect 0 can still be asked for
    // below.
    delete dummy;
    EXPECT_GT(counter.counts["contents"], before);
    EXPECT_FALSE(counter.last_can_save);
    EXPECT_EQ(net.inq_effect(0)->inq_output(), nullptr);
}

TEST_F(OperationNetTest, ClearKeepsComponentTable)
{
    OperationNet net("main", 1);
    PixelMapOperation* a = add_source(net);
    add_source(net);
    net.append_effect(new Effect(QStringLiteral("Look"), a, nullptr, 1));
    net.add_component(QStringLiteral("Sky"), 0, true);
    // Attaching operations and appending an effect are primitives that leave the history alone.
    // The single command counted here comes from add_component.
    ASSERT_EQ(net.inq_undo_stack()->count(), 1);
    const int next_id = net.inq_next_component_id();

    // Clearing drops the history too, so the command that added Sky is gone while its table entry,
    // id 1, remains. The id counter must not restart, or a new component could get an id that is
    // already taken.
    net.clear();

    EXPECT_EQ(net.inq_n_operations(), 0);
    EXPECT_EQ(net.inq_n_effects(), 0);
    EXPECT_TRUE(net.inq_placement_grid().isEmpty());
    EXPECT_EQ(net.inq_undo_stack()->count(), 0);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Sky")), 1);
    EXPECT_EQ(net.inq_next_component_id(), next_id);
}

TEST_F(OperationNetTest, DeletingANetEmitsNoChangeSignal)
{
    // The net is held by pointer so that it can be destroyed in the middle of the test, while the
    // counter is still there to receive signals.
    auto net = std::make_unique<OperationNet>("main", 1);
    PixelMapOperation* a = add_source(*net);
    auto* dummy = OpRegistry::instance().find(OpTypeIds::dummy)->create_operation();
    dummy->set_net(net.get(), -1);
    dummy->set_input(a, 0, 0);
    net->append_effect(new Effect(QStringLiteral("Look"), a, dummy, 1));
    // The counter is connected after the graph is built, so its counts start at zero and show what
    // the destructor emits.
    SignalCounter counter(net.get());
    net.reset();
    EXPECT_EQ(counter.total_changes(), 0);
}

TEST_F(OperationNetTest, AttachAndMoveSetTheListOrder)
{
    OperationNet net("main", 1);
    PixelMapOperation* a = add_source(net);
    PixelMapOperation* b = add_source(net);
    EXPECT_EQ(net.inq_operation_index(a), 0);
    EXPECT_EQ(net.inq_operation_index(b), 1);
    EXPECT_EQ(net.inq_last_operation(), b);

    auto* c = OpRegistry::instance().find(NetTestIds::source)->create_operation();
    // Position 0 inserts in front and shifts the others back: the order is now c, a, b.
    c->set_net(&net, 0);
    EXPECT_EQ(net.inq_first_operation(), c);
    EXPECT_EQ(net.inq_operation_index(a), 1);

    SignalCounter counter(&net);
    // Here b goes from the last place to the first, giving b, c, a. The move is a bare list
    // primitive and raises none of the counted change signals.
    net.move_operation(b, 0);
    EXPECT_EQ(net.inq_first_operation(), b);
    EXPECT_EQ(counter.total_changes(), 0);
    // No operation to move: the list keeps its entries, and no null joins them.
    net.move_operation(nullptr, 0);
    EXPECT_EQ(net.inq_n_operations(), 3);
    EXPECT_EQ(net.inq_first_operation(), b);

    delete c;
    // c points to freed memory by now, so this call relies on the lookup comparing addresses
    // without reading through the pointer.
    EXPECT_EQ(net.inq_operation_index(c), -1);
    EXPECT_EQ(net.inq_n_operations(), 2);
    // An index past the end gives null, so callers can probe a position without checking the count
    // first.
    EXPECT_EQ(net.inq_operation(5), nullptr);
}

TEST_F(OperationNetTest, FindFollowingOpTakesOnlyTheNextOperationOfTheClass)
{
    OperationNet net("main", 1);
    PixelMapOperation* a = add_source(net);
    auto* adjust = OpRegistry::instance().find(NetTestIds::adjust)->create_operation();
    adjust->set_net(&net, -1);
    PixelMapOperation* c = add_source(net);

    // The list is a, adjust, c. The search looks at the one entry after the given operation and
    // returns it if the cast to the class succeeds.
    EXPECT_EQ(net.find_following_op<NetTestAdjustOp>(a), adjust);
    // The next one is of another class, even though a later one would fit.
    EXPECT_EQ(net.find_following_op<NetTestAdjustOp>(adjust), nullptr);
    EXPECT_EQ(net.find_following_op<NetTestSourceOp>(adjust), c);
    EXPECT_EQ(net.find_following_op<NetTestSourceOp>(c), nullptr);
    EXPECT_EQ(net.find_following_op<NetTestSourceOp>(nullptr), nullptr);
    OperationNet other("other", 1);
    PixelMapOperation* stranger = add_source(other);
    // An operation of another net has no index in this list, so it has no follower here, just like
    // the null pointer above.
    EXPECT_EQ(net.find_following_op<NetTestSourceOp>(stranger), nullptr);
}

TEST_F(OperationNetTest, CurrentCommandIsTheBaseCommandWithoutHistory)
{
    OperationNet net("main", 1);
    // With an empty history the net still returns a command, so callers can remember a state as a
    // pointer without handling null.
    const QUndoCommand* base = net.inq_current_command();
    ASSERT_NE(base, nullptr);
    net.add_component(QStringLiteral("Sky"), 0, true);
    const QUndoCommand* after = net.inq_current_command();
    EXPECT_NE(after, base);
    net.undo();
    // Undo leads back to the same base pointer and redo to the same command object, so comparing
    // pointers is enough to tell whether the net is at a remembered state.
    EXPECT_EQ(net.inq_current_command(), base);
    net.redo();
    EXPECT_EQ(net.inq_current_command(), after);
}

TEST_F(OperationNetTest, EffectPrimitivesFollowTheRaiseRule)
{
    OperationNet net("main", 1);
    SignalCounter counter(&net);
    // The effect starts with type 3. Assigning 3 again is therefore silent, and the step to 4
    // emits type_changed once.
    auto* effect = new Effect(QStringLiteral("Look"), nullptr, nullptr, 3);
    net.append_effect(effect);
    EXPECT_EQ(counter.counts["effect_list"], 1);

    int type_changes = 0;
    QObject::connect(effect, &Effect::type_changed, [&] { ++type_changes; });
    net.assign_effect_type(0, 3);
    EXPECT_EQ(type_changes, 0);
    net.assign_effect_type(0, 4);
    EXPECT_EQ(type_changes, 1);

    // The first argument selects the side: true sets the input sentinel, false the other one.
    net.assign_effect_sentinel(true, 0, 5, 6);
    EXPECT_EQ(effect->inq_input_sentinel(), ZIntPoint(5, 6));
    EXPECT_EQ(counter.counts["location"], 1);

    // Inside a change the signal waits for its end.
    net.begin_change();
    net.assign_effect_sentinel(false, 0, 7, 8);
    EXPECT_EQ(counter.counts["location"], 1);
    // The second assignment was held back since begin_change, so the location count goes from 1 to
    // 2 here. Each begin_change needs its end_change, or the signal stays pending.
    net.end_change();
    EXPECT_EQ(counter.counts["location"], 2);

    // take_effect removes the effect from the net and hands it to the caller, who must delete it,
    // hence the unique_ptr. Together with the append this makes two list signals.
    std::unique_ptr<Effect> taken(net.take_effect(0));
    EXPECT_EQ(taken.get(), effect);
    EXPECT_EQ(net.inq_n_effects(), 0);
    EXPECT_EQ(counter.counts["effect_list"], 2);
}

TEST_F(OperationNetTest, FinalOperationFollowsSelectionMakersBehindTheLastEffect)
{
    OperationNet net("main", 1);
    EXPECT_EQ(net.inq_final_operation(), nullptr);
    PixelMapOperation* source = add_source(net);
    // Without an effect the answer comes from the operation list, whose sole entry is the source.
    EXPECT_EQ(net.inq_final_operation(), source);

    auto* dummy = OpRegistry::instance().find(OpTypeIds::dummy)->create_operation();
    dummy->set_net(&net, -1);
    dummy->set_input(source, 0, 0);
    net.append_effect(new Effect(QStringLiteral("Look"), source, dummy, 1));
    EXPECT_EQ(net.inq_final_operation(), dummy);

    auto* first = OpRegistry::instance().find(OpTypeIds::make_selection)->create_operation();
    first->set_net(&net, -1);
    first->set_input(dummy, 0, 0);
    auto* second = OpRegistry::instance().find(OpTypeIds::make_selection)->create_operation();
    second->set_net(&net, -1);
    second->set_input(first, 0, 0);
    // The search starts at the last effect's output and steps through the selection makers that
    // read it: dummy, then first, then second.
    EXPECT_EQ(net.inq_final_operation(), second);

    delete dummy;
    // The effect is still in the list but has lost its output, so the result is null. The search
    // does not fall back to the source as it did before there was an effect.
    EXPECT_EQ(net.inq_final_operation(), nullptr);
}

} // namespace
