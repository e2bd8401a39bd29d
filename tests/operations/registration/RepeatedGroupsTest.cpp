// Kinds whose parameter list grows with a count (samples, colours, borders,
// objects): every value of every group, also past the groups a new
// operation starts with, survives a net file, a copy and removal undone.
// The kinds are found through the registry, so a kind added later is
// covered without being named here.
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/registration/GeneralOpsRegistration.h"

#include "tests/operations/registration/EveryKind.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace {

// The index of the kind's count parameter in a new operation, or -1.
int count_index(MetaPixelMapOperation* meta, PixelMapOperation* op)
{
    for (int i = 0; i < op->inq_n_parameters(); ++i)
        if (Parameter* p = op->inq_parameter(i); p && meta->is_count_parameter(p->inq_meta_parameter()))
            return i;
    return -1;
}

// A fraction of a range for index i, between 0.1 and 0.9 and never one half
// (the default of many).
double fraction_for(int i)
{
    const double f = 0.1 + 0.8 * ((i * 37 + 11) % 101) / 101.0;
    return std::fabs(f - 0.5) < 0.02 ? 0.3 : f;
}

// Gives the parameter a value of its own, away from its default; false for
// a kind of value this test leaves alone (selection ids, texts, points).
bool set_own_value(Parameter* p, int i)
{
    if (auto* f = dynamic_cast<ParameterTyped<float>*>(p)) {
        const auto* m = f->inq_meta();
        float v = static_cast<float>(m->inq_minimum() + (m->inq_maximum() - m->inq_minimum()) * fraction_for(i));
        if (std::fabs(v - m->inq_default()) < 0.05f * (m->inq_maximum() - m->inq_minimum()))
            v = static_cast<float>(m->inq_minimum() + (m->inq_maximum() - m->inq_minimum()) * 0.93);
        return m->inq_maximum() > m->inq_minimum() && (f->set_value(v), true);
    }
    if (auto* n = dynamic_cast<ParameterTyped<int>*>(p)) {
        const auto* m = n->inq_meta();
        if (m->inq_maximum() <= m->inq_minimum())
            return false;
        const int span = m->inq_maximum() - m->inq_minimum() + 1;
        int v = m->inq_minimum() + (i * 7 + 1) % span;
        if (v == m->inq_default())
            v = v == m->inq_maximum() ? m->inq_minimum() : v + 1;
        n->set_value(v);
        return true;
    }
    if (auto* b = dynamic_cast<ParameterTyped<bool>*>(p)) {
        b->set_value(!b->inq_meta()->inq_default());
        return true;
    }
    if (auto* c = dynamic_cast<ParameterTyped<ZF_Pixel>*>(p)) {
        const auto* m = c->inq_meta();
        const ZF_Pixel lo = m->inq_minimum();
        const ZF_Pixel hi = m->inq_maximum();
        c->set_value(ZF_Pixel(lo.red + (hi.red - lo.red) * fraction_for(i),
                              lo.green + (hi.green - lo.green) * fraction_for(i + 1),
                              lo.blue + (hi.blue - lo.blue) * fraction_for(i + 2), 1.0));
        return true;
    }
    if (auto* e = dynamic_cast<ParameterEnum*>(p)) {
        const int n_items = e->inq_meta()->inq_n_items();
        if (n_items < 2)
            return false;
        e->set_value((e->inq_value() + 1 + i % (n_items - 1)) % n_items);
        return true;
    }
    return false;
}

// Equal values, floats and colours within a millionth of their range (the
// file keeps fractions of the range).
::testing::AssertionResult same_value(const Parameter* a, const Parameter* b)
{
    if (!a || !b)
        return ::testing::AssertionFailure() << "parameter missing";
    auto near = [](double x, double y, double range) { return std::fabs(x - y) <= 1e-6 * std::fabs(range) + 1e-12; };
    if (auto* fa = dynamic_cast<const ParameterTyped<float>*>(a)) {
        auto* fb = dynamic_cast<const ParameterTyped<float>*>(b);
        const double range = fa->inq_meta()->inq_maximum() - fa->inq_meta()->inq_minimum();
        if (fb && near(fa->inq_value(), fb->inq_value(), range))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << fa->inq_value() << " became " << (fb ? fb->inq_value() : -1.0f);
    }
    if (auto* na = dynamic_cast<const ParameterTyped<int>*>(a)) {
        auto* nb = dynamic_cast<const ParameterTyped<int>*>(b);
        if (nb && na->inq_value() == nb->inq_value())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << na->inq_value() << " became " << (nb ? nb->inq_value() : -1);
    }
    if (auto* ba = dynamic_cast<const ParameterTyped<bool>*>(a)) {
        auto* bb = dynamic_cast<const ParameterTyped<bool>*>(b);
        if (bb && ba->inq_value() == bb->inq_value())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "switch lost";
    }
    if (auto* ca = dynamic_cast<const ParameterTyped<ZF_Pixel>*>(a)) {
        auto* cb = dynamic_cast<const ParameterTyped<ZF_Pixel>*>(b);
        const ZF_Pixel lo = ca->inq_meta()->inq_minimum();
        const ZF_Pixel hi = ca->inq_meta()->inq_maximum();
        const ZF_Pixel x = ca->inq_value();
        if (cb) {
            const ZF_Pixel y = cb->inq_value();
            if (near(x.red, y.red, hi.red - lo.red) && near(x.green, y.green, hi.green - lo.green) &&
                near(x.blue, y.blue, hi.blue - lo.blue))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "colour " << x.red << "," << x.green << "," << x.blue
                                                 << " became " << y.red << "," << y.green << "," << y.blue;
        }
        return ::testing::AssertionFailure() << "colour lost";
    }
    if (auto* ea = dynamic_cast<const ParameterEnum*>(a)) {
        auto* eb = dynamic_cast<const ParameterEnum*>(b);
        if (eb && ea->inq_value() == eb->inq_value())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "choice " << ea->inq_value() << " became "
                                             << (eb ? eb->inq_value() : -1);
    }
    return ::testing::AssertionFailure() << "a kind of value the test does not set";
}

PixelMapOperation* first_of_kind(OperationNet& net, OpTypeId id)
{
    for (PixelMapOperation* op : net.inq_operations())
        if (op->inq_type_id() == id)
            return op;
    return nullptr;
}

class RepeatedGroupsTest : public ::testing::Test {
protected:
    void SetUp() override { register_operation_kinds(); }
};

TEST_F(RepeatedGroupsTest, EveryGroupSurvivesTheFileACopyAndRemovalUndone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each path keeps its own net alive until its operation is compared.
    struct Path {
        const char* name;
        std::function<PixelMapOperation*(OperationNet&, PixelMapOperation*, OperationNetSet&)> run;
    };
    const Path paths[] = {
        {"net file",
         [&](OperationNet& net, PixelMapOperation* op, OperationNetSet& loaded) -> PixelMapOperation* {
             const ZFilePath path(dir.filePath("groups.onet"));
             save_operation_net(net, path);
             loaded = load_operation_net(path);
             return loaded.main ? first_of_kind(*loaded.main, op->inq_type_id()) : nullptr;
         }},
        {"copy", [](OperationNet& net, PixelMapOperation* op,
                    OperationNetSet&) -> PixelMapOperation* { return net.copy_operation(op); }},
        {"removal undone",
         [](OperationNet& net, PixelMapOperation* op, OperationNetSet&) -> PixelMapOperation* {
             const int index = net.inq_operation_index(op);
             const OpTypeId kind = op->inq_type_id();
             net.remove_operation(op);
             if (first_of_kind(net, kind))
                 return nullptr;
             net.undo();
             return net.inq_operation(index);
         }},
    };

    std::set<int> counted;
    for (MetaPixelMapOperation* meta : every_kind()) {
        std::unique_ptr<PixelMapOperation> probe(meta->create_operation());
        if (!probe || count_index(meta, probe.get()) < 0)
            continue;
        counted.insert(int(meta->inq_type_id()));
        for (const Path& path : paths) {
            SCOPED_TRACE(OpRegistry::describe_kind(meta).toStdString() + ", " + path.name);
            OperationNet net("Groups", 1);
            PixelMapOperation* op = net.add_operation(meta, 0, 0, nullptr);
            ASSERT_NE(op, nullptr);
            const int first_count = op->inq_n_parameters();
            const int k = count_index(meta, op);
            auto* count = dynamic_cast<ParameterTyped<int>*>(op->inq_parameter(k));
            ASSERT_NE(count, nullptr);
            // Every group there is, each value its own.
            count->set_value(count->inq_meta()->inq_maximum());
            ASSERT_GT(op->inq_n_parameters(), first_count);
            std::vector<int> set_indices;
            for (int i = 0; i < op->inq_n_parameters(); ++i)
                if (Parameter* p = op->inq_parameter(i); p && i != k && set_own_value(p, i))
                    set_indices.push_back(i);
            ASSERT_FALSE(set_indices.empty());
            ASSERT_GE(set_indices.back(), first_count) << "values past the first groups";

            // The same values set on an operation of its own: what the result
            // is held to (the original is gone after its removal).
            std::unique_ptr<PixelMapOperation> expected(meta->create_operation());
            dynamic_cast<ParameterTyped<int>*>(expected->inq_parameter(k))->set_value(count->inq_value());
            for (int i : set_indices)
                set_own_value(expected->inq_parameter(i), i);

            OperationNetSet loaded;
            PixelMapOperation* result = path.run(net, op, loaded);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(result->inq_n_parameters(), expected->inq_n_parameters());
            EXPECT_TRUE(same_value(result->inq_parameter(k), expected->inq_parameter(k)));
            int n_wrong = 0;
            for (int i : set_indices) {
                const ::testing::AssertionResult same = same_value(result->inq_parameter(i), expected->inq_parameter(i));
                // One line per index would bury the report for a kind that
                // lost hundreds: the first few say enough.
                if (!same && ++n_wrong <= 5)
                    ADD_FAILURE() << "index " << i << ": " << same.message();
            }
            EXPECT_EQ(n_wrong, 0) << "of " << set_indices.size() << " values set";
        }
    }
    // The kinds the loss was seen in are among those found.
    for (int id : {43, 50, 401})
        EXPECT_EQ(counted.count(id), 1u) << id;
}

} // namespace
