/*
 * Checks how OperationNet keeps its component tables, which map ids to names and flags and names
 * back to ids, and how it finds the operations that make selections. Tests enter, rename and erase
 * components and then compare the lookups in both directions, the counter for the next id and the
 * number of change signals. The later tests add small operation graphs, because a selection
 * maker's id and name parameters tie it to a component.
 */
#include "operations/core/net/OperationNet.h"

#include "operations/core/operation/OpRegistry.h"

#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <map>
#include <vector>

namespace {

class OperationNetComponentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_net_test_kinds();
        // Connected before any test body runs, so every name signal of the shared net is counted.
        QObject::connect(&net, &OperationNet::component_names_changed, [this] { ++n_name_signals; });
    }

    // Creates the operation directly from the registry and enters it at the end of the net's list.
    // The cast is unchecked, so Op has to be the class that the id creates.
    template <typename Op>
    Op* add(OpTypeId id)
    {
        auto* op = static_cast<Op*>(OpRegistry::instance().find(id)->create_operation());
        op->set_net(&net, -1);
        return op;
    }

    // The three maps agree: every id's name maps back to the id, and no name
    // points at an id that is gone or named otherwise.
    void expect_consistent_tables()
    {
        // Both directions are needed: the first loop finds ids whose name leads elsewhere, the
        // second finds leftover names. Two ids sharing a name would fail the first loop, so call
        // this when names are unique.
        for (auto it = net.inq_component_names().cbegin(); it != net.inq_component_names().cend(); ++it)
            EXPECT_EQ(net.inq_component_id(it.value()), it.key()) << it.value().toStdString();
        for (auto it = net.inq_component_ids().cbegin(); it != net.inq_component_ids().cend(); ++it)
            EXPECT_EQ(net.inq_component_name(it.value()), it.key()) << it.key().toStdString();
    }

    OperationNet net{"components", 1};
    int n_name_signals = 0;
};

TEST_F(OperationNetComponentsTest, InsertAndEraseKeepTheCounterAndTables)
{
    net.insert_component(QStringLiteral("Sky"), 1, true);
    net.insert_component(QStringLiteral("Water"), 2, false);
    // The counter is one past the highest id entered so far.
    EXPECT_EQ(net.inq_next_component_id(), 3);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Water")), 2);
    EXPECT_EQ(net.inq_component_name(1), QStringLiteral("Sky"));
    EXPECT_TRUE(net.inq_component_flag(1));
    EXPECT_FALSE(net.inq_component_flag(2));
    EXPECT_EQ(n_name_signals, 2);

    // An id below the counter leaves it; one above moves it past the id.
    net.insert_component(QStringLiteral("Rock"), 9, true);
    EXPECT_EQ(net.inq_next_component_id(), 10);
    net.insert_component(QStringLiteral("Sand"), 4, true);
    EXPECT_EQ(net.inq_next_component_id(), 10);

    // Removing 1 and entering it again (the undo of a removal) keeps the counter.
    net.erase_component(QStringLiteral("Sky"), 1);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Sky")), 0);
    EXPECT_EQ(net.inq_component_name(1), QString());
    EXPECT_FALSE(net.inq_component_flag(1));
    net.insert_component(QStringLiteral("Sky"), 1, true);
    EXPECT_EQ(net.inq_next_component_id(), 10);

    // The undo of an addition puts the counter back.
    net.erase_component(QStringLiteral("Rock"), 9, 5);
    EXPECT_EQ(net.inq_next_component_id(), 5);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Rock")), 0);
    expect_consistent_tables();

    // Erasing what is not there removes nothing else but still reports.
    const int before = n_name_signals;
    net.erase_component(QStringLiteral("Nothing"), 77);
    EXPECT_EQ(n_name_signals, before + 1);
    // Sky, Water and Sand remain; Rock was erased above.
    EXPECT_EQ(net.inq_component_names().size(), 3);
}

TEST_F(OperationNetComponentsTest, QueriesOfUnknownEntriesAnswerEmpty)
{
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Sky")), 0);
    EXPECT_EQ(net.inq_component_name(3), QString());
    EXPECT_FALSE(net.inq_component_flag(3));
    // Queries never enter anything.
    EXPECT_TRUE(net.inq_component_names().isEmpty());
    EXPECT_TRUE(net.inq_component_flags().isEmpty());
}

TEST_F(OperationNetComponentsTest, RenamingKeepsNamesUnique)
{
    // A free name is taken as it is. For a taken one, a short number after a blank is cut off and
    // counting starts at 2 until a name is free: "Water 7" becomes "Water", and then "Water 2", or
    // "Water 3" if 2 is in use.
    struct Case {
        std::map<int, QString> table;
        int id;
        QString wanted;
        QString expected;
    };
    const Case cases[] = {
        {{{1, "Sky"}, {2, "Sky 2"}, {3, "Cloud"}}, 3, "Sky", "Sky 3"},
        {{{1, "Water 7"}, {2, "Lake"}}, 2, "Water 7", "Water 2"},
        {{{1, "Water 7"}, {2, "Water 2"}, {3, "Lake"}}, 3, "Water 7", "Water 3"},
        // Three digits and a number without the blank are part of the name.
        {{{1, "Sky 123"}, {2, "Lake"}}, 2, "Sky 123", "Sky 123 2"},
        {{{1, "Sky2"}, {2, "Lake"}}, 2, "Sky2", "Sky2 2"},
        // The component's own current name counts as taken.
        {{{1, "Sky"}, {2, "Sky 2"}}, 2, "Sky", "Sky 3"},
        // Case matters.
        {{{1, "Sky"}, {2, "Lake"}}, 2, "sky", "sky"},
        {{{1, "Sky"}, {2, "Lake"}}, 2, "Field", "Field"},
        // An id without a name is entered.
        {{{1, "Sky"}}, 5, "Sky", "Sky 2"},
        {{}, 5, "Sky", "Sky"},
    };
    for (const Case& c : cases) {
        OperationNet fresh("rename", 1);
        for (const auto& entry : c.table)
            fresh.insert_component(entry.second, entry.first, false);
        int n_signals = 0;
        // Connected after the table is filled, so that the inserts do not count and one rename
        // must give one signal.
        QObject::connect(&fresh, &OperationNet::component_names_changed, [&] { ++n_signals; });

        QString name = c.wanted;
        // The name is passed by reference and comes back as the one really used, so callers can
        // show the adjusted text.
        fresh.set_component_name(c.id, name);

        const std::string label = c.wanted.toStdString() + " -> " + c.expected.toStdString();
        EXPECT_EQ(name, c.expected) << label;
        EXPECT_EQ(fresh.inq_component_name(c.id), c.expected) << label;
        EXPECT_EQ(fresh.inq_component_id(c.expected), c.id) << label;
        EXPECT_EQ(n_signals, 1) << label;
        // The old name no longer leads to the id; other names are untouched.
        const auto old = c.table.find(c.id);
        if (old != c.table.end() && old->second != c.expected) {
            EXPECT_EQ(fresh.inq_component_id(old->second), 0) << label;
        }
        for (const auto& entry : c.table) {
            if (entry.first != c.id) {
                EXPECT_EQ(fresh.inq_component_name(entry.first), entry.second) << label;
            }
        }
        // Equal sizes mean that no stale name was left behind in the reverse table.
        EXPECT_EQ(fresh.inq_component_names().size(), fresh.inq_component_ids().size()) << label;
    }
}

TEST_F(OperationNetComponentsTest, RenamingToTheCurrentNameChangesNothing)
{
    net.insert_component(QStringLiteral("Sky"), 1, true);
    net.insert_component(QStringLiteral("Sky 2"), 2, true);
    const int before = n_name_signals;
    // Since a component's own name counts as taken, the unchanged case has to be caught before the
    // search for a free name; otherwise "Sky 2" would turn into "Sky 3".
    QString name = QStringLiteral("Sky 2");
    net.set_component_name(2, name);
    EXPECT_EQ(name, QStringLiteral("Sky 2"));
    EXPECT_EQ(n_name_signals, before);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Sky 2")), 2);
}

TEST_F(OperationNetComponentsTest, RenameKeepsANameThatAnotherIdStillUses)
{
    // Entering does not check names, so two ids may share one for a while;
    // renaming one of them must not lose the other's lookup.
    net.insert_component(QStringLiteral("Sky"), 1, true);
    net.insert_component(QStringLiteral("Sky"), 2, true);
    QString name = QStringLiteral("Field");
    net.set_component_name(1, name);
    // The name already led to id 2 when id 1 was renamed, so the rename may remove a lookup entry
    // only if it still points at the id being renamed.
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Sky")), 2);
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Field")), 1);
    expect_consistent_tables();
}

TEST_F(OperationNetComponentsTest, SignalsInsideAChangeComeOnceAtItsEnd)
{
    // The insert, the rename and the erase would each signal on their own. Inside the bracket they
    // are held back and merged into one signal at end_change().
    net.begin_change();
    net.insert_component(QStringLiteral("Sky"), 1, true);
    QString name = QStringLiteral("Water");
    net.set_component_name(1, name);
    net.erase_component(QStringLiteral("Water"), 1);
    EXPECT_EQ(n_name_signals, 0);
    net.end_change();
    EXPECT_EQ(n_name_signals, 1);
}

// Global because a Qt message handler is a plain function and cannot capture anything. Clear it
// before use.
QStringList captured_debug_lines;

void capture_debug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        captured_debug_lines.append(message);
}

TEST_F(OperationNetComponentsTest, InsertWritesADebugLine)
{
    captured_debug_lines.clear();
    // The handler applies to the whole process, so the previous one is put back before the
    // expectation runs.
    const QtMessageHandler previous = qInstallMessageHandler(capture_debug);
    net.insert_component(QStringLiteral("Sky"), 3, true);
    qInstallMessageHandler(previous);
    // Comparing the whole list demands exactly one debug message, including its two blanks and the
    // quotes.
    EXPECT_EQ(captured_debug_lines, QStringList{QStringLiteral("COMPONENT ID: 3  name: \"Sky\"")});
}

TEST_F(OperationNetComponentsTest, SelectionMakerIsFoundByIdInListOrder)
{
    auto* source = add<NetTestSourceOp>(NetTestIds::source);
    auto* adjust = add<NetTestAdjustOp>(NetTestIds::adjust);
    auto* first = add<NetTestSelectionOp>(NetTestIds::make_selection);
    auto* second = add<NetTestSelectionOp>(NetTestIds::make_selection);
    auto* other = add<NetTestSelectionOp>(NetTestIds::make_selection);
    adjust->set_input(source, 0, 0);
    adjust->area()->set_value(4); // the id in a non-maker does not count
    first->id()->set_value(4);
    second->id()->set_value(4);
    other->id()->set_value(5);

    // Two makers share id 4, and the one earlier in the list wins. Moving second to the front
    // therefore changes the answer below.
    EXPECT_EQ(net.inq_selection_maker(4), first);
    EXPECT_EQ(net.inq_selection_maker(5), other);
    EXPECT_EQ(net.inq_selection_maker(6), nullptr);
    net.move_operation(second, 0);
    EXPECT_EQ(net.inq_selection_maker(4), second);
}

TEST_F(OperationNetComponentsTest, NamedSelectionMakerIsSearchedUpstream)
{
    auto* source = add<NetTestSourceOp>(NetTestIds::source);
    auto* sky = add<NetTestSelectionOp>(NetTestIds::make_selection);
    auto* adjust = add<NetTestAdjustOp>(NetTestIds::adjust);
    auto* water = add<NetTestSelectionOp>(NetTestIds::make_selection);
    auto* merge = add<NetTestMergeOp>(NetTestIds::merge);
    // Sky reaches the merge through adjust on input 0, while water goes straight to input 1, so
    // the search has to follow both inputs.
    sky->set_input(source, 0, 0);
    adjust->set_input(sky, 0, 0);
    water->set_input(source, 0, 0);
    merge->set_input(adjust, 0, 0);
    merge->set_input(water, 1, 0);
    sky->name()->set_value(QStringLiteral("Sky"));
    water->name()->set_value(QStringLiteral("Water"));
    adjust->label()->set_value(QStringLiteral("Water")); // a text parameter of another kind

    struct Case {
        PixelMapOperation* from;
        const char* name;
        PixelMapOperation* expected;
    };
    // The start operation itself is included, as sky finds itself. From adjust, "Water" gives
    // null: its label does not count, and the water maker is not upstream of it. Case matters, and
    // a null start gives null.
    const Case cases[] = {
        {merge, "Water", water}, {merge, "Sky", sky},  {merge, "sky", nullptr},
        {adjust, "Water", nullptr}, {sky, "Sky", sky}, {nullptr, "Sky", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net.find_named_selection_maker(c.from, QString::fromLatin1(c.name)), c.expected) << c.name;
}

TEST_F(OperationNetComponentsTest, MakerRenamedByTheUserGetsAUniqueComponentName)
{
    auto* source = add<NetTestSourceOp>(NetTestIds::source);
    auto* maker = add<NetTestSelectionOp>(NetTestIds::make_selection);
    maker->set_input(source, 0, 0);
    net.insert_component(QStringLiteral("Selection"), 3, true);
    net.insert_component(QStringLiteral("Water"), 4, true);
    // The id has to be set before the name, because it tells the net which component the new name
    // is for.
    maker->id()->set_value(3);

    maker->name()->set_value(QStringLiteral("Water"));

    EXPECT_EQ(net.inq_component_name(3), QStringLiteral("Water 2"));
    // "Water" already belongs to component 4, so component 3 becomes "Water 2", and the net writes
    // that name back into the maker's parameter to keep the two equal.
    EXPECT_EQ(maker->name()->inq_value(), QStringLiteral("Water 2"));
    EXPECT_EQ(net.inq_component_name(4), QStringLiteral("Water"));
}

} // namespace
