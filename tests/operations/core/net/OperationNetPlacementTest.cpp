#include "operations/core/net/OperationNet.h"

#include "operations/core/operation/OpRegistry.h"

#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class OperationNetPlacementTest : public ::testing::Test {
protected:
    void SetUp() override { register_net_test_kinds(); }

    PixelMapOperation* add(OpTypeId id = NetTestIds::adjust, OperationNet* into = nullptr)
    {
        PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
        op->set_net(into ? into : &net, -1);
        return op;
    }
    PixelMapOperation* add_at(int x, int y, OpTypeId id = NetTestIds::adjust)
    {
        PixelMapOperation* op = add(id);
        net.place_operation(op, y, x, false);
        return op;
    }

    // Every operation sits in the cell its placement names, and no other
    // cell is taken.
    static void expect_grid_matches(const OperationNet& n)
    {
        int n_taken = 0;
        const PlacementGrid& grid = n.inq_placement_grid();
        for (int y = 0; y < grid.size(); ++y)
            for (int x = 0; x < grid[y].size(); ++x)
                if (PixelMapOperation* op = grid[y][x]) {
                    ++n_taken;
                    EXPECT_EQ(op->inq_placement(), ZIntPoint(x, y));
                }
        EXPECT_EQ(n_taken, n.inq_n_operations());
        for (PixelMapOperation* op : n.inq_operations()) {
            const ZIntPoint p = op->inq_placement();
            ASSERT_TRUE(p.y >= 0 && p.y < grid.size() && p.x >= 0 && p.x < grid[p.y].size());
            EXPECT_EQ(grid[p.y][p.x], op);
        }
    }

    OperationNet net{"placement", 1};
};

TEST_F(OperationNetPlacementTest, NewOperationsTakeTheFirstFreeCellOfRowZero)
{
    PixelMapOperation* a = add();
    PixelMapOperation* b = add();
    PixelMapOperation* c = add();
    EXPECT_EQ(a->inq_placement(), ZIntPoint(0, 0));
    EXPECT_EQ(b->inq_placement(), ZIntPoint(1, 0));
    EXPECT_EQ(c->inq_placement(), ZIntPoint(2, 0));

    // Negative coordinates are clamped, then the search starts there.
    net.place_operation(c, -3, -1, true);
    EXPECT_EQ(c->inq_placement(), ZIntPoint(2, 0));
    delete a;
    EXPECT_EQ(net.inq_placement_grid()[0][0], nullptr);
    net.place_operation(c, -3, -1, true);
    EXPECT_EQ(c->inq_placement(), ZIntPoint(0, 0));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, PlacementChangesAreAnnouncedOnceAtTheEnd)
{
    PixelMapOperation* a = add();
    int n_signals = 0;
    QObject::connect(&net, &OperationNet::net_placement_changed, [&] { ++n_signals; });
    net.place_operation(a, 2, 3, false);
    EXPECT_EQ(n_signals, 1);
}

TEST_F(OperationNetPlacementTest, ConnectingTheOnlyInputPutsTheConsumerUnderItsSource)
{
    struct Case {
        const char* what;
        std::vector<ZIntPoint> others; // already placed before the connection
        int n_consumers_before;         // consumers of S connected before C
        ZIntPoint expected;
        std::vector<ZIntPoint> others_after;
    };
    const Case cases[] = {
        {"free cell", {}, 0, {2, 2}, {}},
        {"occupants are pushed right in turn", {{2, 2}, {3, 2}}, 0, {2, 2}, {{3, 2}, {4, 2}}},
        {"second consumer goes beside the first", {}, 1, {3, 2}, {}},
    };
    for (const Case& c : cases) {
        OperationNet fresh("connect", 1);
        auto make = [&](OpTypeId id) {
            PixelMapOperation* op = OpRegistry::instance().find(id)->create_operation();
            op->set_net(&fresh, -1);
            return op;
        };
        PixelMapOperation* s = make(NetTestIds::source);
        fresh.place_operation(s, 1, 2, false);
        std::vector<PixelMapOperation*> others;
        for (const ZIntPoint& p : c.others) {
            others.push_back(make(NetTestIds::adjust));
            fresh.place_operation(others.back(), p.y, p.x, false);
        }
        for (int i = 0; i < c.n_consumers_before; ++i)
            make(NetTestIds::adjust)->set_input(s, 0, 0);
        PixelMapOperation* consumer = make(NetTestIds::adjust);
        consumer->set_input(s, 0, 0);

        EXPECT_EQ(consumer->inq_placement(), c.expected) << c.what;
        for (size_t i = 0; i < others.size(); ++i)
            EXPECT_EQ(others[i]->inq_placement(), c.others_after[i]) << c.what;
        expect_grid_matches(fresh);
    }
}

TEST_F(OperationNetPlacementTest, ConsumerColumnFollowsItsRankAmongTheReaders)
{
    // The column is shifted by the reader's rank in the source's reader list.
    PixelMapOperation* s = add_at(0, 0, NetTestIds::source);
    PixelMapOperation* c1 = add();
    PixelMapOperation* c2 = add();
    c1->set_input(s, 0, 0);
    c2->set_input(s, 0, 0);
    EXPECT_EQ(c1->inq_placement(), ZIntPoint(0, 1));
    EXPECT_EQ(c2->inq_placement(), ZIntPoint(1, 1));
    // Reconnecting c1 to the same output puts it after c2 in the list.
    c1->set_input(s, 0, 0);
    EXPECT_EQ(c1->inq_placement(), ZIntPoint(1, 1));
    EXPECT_EQ(c2->inq_placement(), ZIntPoint(2, 1));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, SecondInputOrDisconnectionLeavesThePlacement)
{
    PixelMapOperation* a = add_at(0, 0, NetTestIds::source);
    PixelMapOperation* b = add_at(4, 0, NetTestIds::source);
    PixelMapOperation* merge = add(NetTestIds::merge);
    merge->set_input(a, 0, 0);
    ASSERT_EQ(merge->inq_placement(), ZIntPoint(0, 1));
    merge->set_input(b, 1, 0);
    EXPECT_EQ(merge->inq_placement(), ZIntPoint(0, 1));
    merge->set_input(nullptr, 1, 0);
    merge->set_input(nullptr, 0, 0);
    EXPECT_EQ(merge->inq_placement(), ZIntPoint(0, 1));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, MovingASourceDownPushesItsConsumersBelowIt)
{
    PixelMapOperation* s = add_at(1, 3, NetTestIds::source);
    PixelMapOperation* c = add();
    c->set_input(s, 0, 0); // (1, 4)
    PixelMapOperation* d = add();
    d->set_input(c, 0, 0); // (1, 5)
    PixelMapOperation* far = add();
    far->set_input(d, 0, 0);
    net.place_operation(far, 9, 1, false); // already well below
    ASSERT_EQ(c->inq_placement(), ZIntPoint(1, 4));
    ASSERT_EQ(d->inq_placement(), ZIntPoint(1, 5));

    net.place_operation(s, 5, 1, false);

    EXPECT_EQ(s->inq_placement(), ZIntPoint(1, 5));
    EXPECT_EQ(c->inq_placement(), ZIntPoint(1, 6));
    EXPECT_EQ(d->inq_placement(), ZIntPoint(1, 7));
    EXPECT_EQ(far->inq_placement(), ZIntPoint(1, 9));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, FirstConsumerFollowsASidewaysMove)
{
    struct Case {
        int consumer_x;
        int expected_x;
    };
    // The source moves from column 1 to 3; a consumer already in column 3
    // stays.
    const Case cases[] = {{1, 3}, {2, 4}, {3, 3}};
    for (const Case& c : cases) {
        OperationNet fresh("sideways", 1);
        PixelMapOperation* s = OpRegistry::instance().find(NetTestIds::source)->create_operation();
        s->set_net(&fresh, -1);
        fresh.place_operation(s, 0, 1, false);
        PixelMapOperation* consumer = OpRegistry::instance().find(NetTestIds::adjust)->create_operation();
        consumer->set_net(&fresh, -1);
        consumer->set_input(s, 0, 0);
        PixelMapOperation* second = OpRegistry::instance().find(NetTestIds::adjust)->create_operation();
        second->set_net(&fresh, -1);
        second->set_input(s, 0, 0);
        fresh.place_operation(second, 1, 7, false);
        fresh.place_operation(consumer, 1, c.consumer_x, false);

        fresh.place_operation(s, 0, 3, false);

        EXPECT_EQ(consumer->inq_placement(), ZIntPoint(c.expected_x, 1)) << c.consumer_x;
        EXPECT_EQ(second->inq_placement(), ZIntPoint(7, 1)) << c.consumer_x;
        expect_grid_matches(fresh);
    }
}

TEST_F(OperationNetPlacementTest, OperationMovedByItsPushedSourceMovesItsConsumerOnce)
{
    PixelMapOperation* s = add(NetTestIds::source); // (0, 0)
    PixelMapOperation* o = add();
    o->set_input(s, 0, 0); // (0, 1)
    PixelMapOperation* f = add();
    f->set_input(o, 0, 0);
    net.place_operation(f, 2, 3, false);
    ASSERT_EQ(o->inq_placement(), ZIntPoint(0, 1));
    ASSERT_EQ(f->inq_placement(), ZIntPoint(3, 2));

    // O onto its own source's cell: S is pushed right, drags O (its first
    // consumer) one column along, and O drags F one column along. O's own
    // placement then ends where that put it, without a second shift of F.
    net.place_operation(o, 0, 0, false);

    EXPECT_EQ(s->inq_placement(), ZIntPoint(1, 0));
    EXPECT_EQ(o->inq_placement(), ZIntPoint(1, 1));
    EXPECT_EQ(f->inq_placement(), ZIntPoint(4, 2));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, ConsumerInAnotherNetIsNeverMoved)
{
    OperationNet other("other", 1000);
    PixelMapOperation* s = add_at(2, 0, NetTestIds::source);
    PixelMapOperation* reader = add(NetTestIds::adjust, &other);
    reader->set_input(s, 0, 0);
    const ZIntPoint before = reader->inq_placement();

    net.place_operation(s, 4, 6, false);

    EXPECT_EQ(reader->inq_placement(), before);
    expect_grid_matches(net);
    expect_grid_matches(other);
    delete reader; // before the source's net goes
}

TEST_F(OperationNetPlacementTest, HugeCoordinatesAreClampedToTheGrid)
{
    const int last = OperationNet::max_grid_extent - 1;
    PixelMapOperation* a = add();
    PixelMapOperation* b = add();
    PixelMapOperation* c = add();
    net.place_operation(a, 1 << 30, 1 << 30, true);
    EXPECT_EQ(a->inq_placement(), ZIntPoint(last, last));

    // Pushed at the last column, the occupant makes room downwards.
    net.place_operation(b, 5, last, false);
    net.place_operation(c, 5, last, false);
    EXPECT_EQ(c->inq_placement(), ZIntPoint(last, 5));
    EXPECT_EQ(b->inq_placement(), ZIntPoint(last, 6));

    // In the last cell of all, the occupant moves to the first free cell.
    net.place_operation(b, last, last, false);
    EXPECT_EQ(b->inq_placement(), ZIntPoint(last, last));
    EXPECT_EQ(a->inq_placement(), ZIntPoint(0, 0));

    EXPECT_LE(net.inq_placement_grid().size(), OperationNet::max_grid_extent);
    for (const auto& row : net.inq_placement_grid())
        EXPECT_LE(row.size(), OperationNet::max_grid_extent);
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, StalePlacementDoesNotFreeAnotherOperationsCell)
{
    PixelMapOperation* x = add(); // (0, 0)
    PixelMapOperation* y = add(); // (1, 0)
    // A placement written from elsewhere that names x's cell.
    y->set_placement(ZIntPoint(0, 0));
    net.place_operation(y, 2, 0, true);

    EXPECT_EQ(net.inq_placement_grid()[0][0], x);
    EXPECT_EQ(net.inq_placement_grid()[0][1], nullptr);
    EXPECT_EQ(y->inq_placement(), ZIntPoint(0, 2));
    expect_grid_matches(net);
}

TEST_F(OperationNetPlacementTest, LeavingWithAStalePlacementEmptiesTheRealCell)
{
    PixelMapOperation* x = add(); // (0, 0)
    PixelMapOperation* y = add(); // (1, 0)
    y->set_placement(ZIntPoint(0, 0)); // names x's cell
    delete y;

    const PlacementGrid& grid = net.inq_placement_grid();
    EXPECT_EQ(grid[0][0], x);
    ASSERT_EQ(grid[0][1], nullptr); // no dangling pointer to the deleted operation
    // The freed cell is taken like any other, with nobody to push away.
    PixelMapOperation* z = add_at(1, 0);
    EXPECT_EQ(z->inq_placement(), ZIntPoint(1, 0));
    expect_grid_matches(net);
}

} // namespace

// Connecting a long chain from its far end pushes everything below each new
// link. Past the nesting bound the push stops: the layout is less tidy down
// there, but every operation still holds one cell of its own and the first
// links keep the rule.
TEST_F(OperationNetPlacementTest, PushesAlongALongChainStopNestingButKeepEveryCellSingle)
{
    constexpr int n = 3 * OperationNet::max_placement_depth;
    std::vector<PixelMapOperation*> ops;
    for (int i = 0; i < n; ++i)
        ops.push_back(add());
    // Each operation reads the next: the leaf links first, so every later
    // link moves a longer chain below it.
    for (int i = 0; i + 1 < n; ++i)
        ops[static_cast<size_t>(i)]->set_input(ops[static_cast<size_t>(i + 1)], 0, 0);
    expect_grid_matches(net);
    for (int i = n - 10; i + 1 < n; ++i)
        EXPECT_GT(ops[static_cast<size_t>(i)]->inq_placement().y, ops[static_cast<size_t>(i + 1)]->inq_placement().y)
            << "operation " << i;
}
