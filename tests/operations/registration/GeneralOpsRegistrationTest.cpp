// The program's registration: the rows of the kinds that exist now, in the
// order of the general table, and a registration that happens once per
// process however often it is asked for.
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/registration/GeneralOpsRegistration.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>
#include <vector>

namespace {

struct Row {
    int type_id;
    const char* class_name;
    const char* name;
    const char* category;
    int n_inputs;
    bool listed;
};

// The general table's rows of the kinds built so far, in table order.
const Row rows[] = {
    {11, "MetaPasteClipboardOp", "Paste Clipboard", "file", 0, false},
    {5, "MetaRotationOp", "Rotation", "transformation", 1, true},
    {10, "MetaLoadImageOp", "Load image", "file", 0, false},
    {3, "MetaSolidColourOp", "Solid Color", "transformation", 1, true},
    {60, "MetaScaleOp", "Scale", "transformation", 2, true},
    {7, "MetaFlipAndRotateOp", "Flip And Rotate", "transformation", 1, true},
    {1, "MetaDummyOp", "Dummy", "hidden", 1, false},
};

class GeneralOpsRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { register_all_ops(); }
};

TEST_F(GeneralOpsRegistrationTest, EveryRowIsFiledWithItsNameClassCategoryAndInputs)
{
    OpRegistry& registry = OpRegistry::instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type_id);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(row.type_id));
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(int(meta->inq_type_id()), row.type_id);
        EXPECT_EQ(QString::fromLatin1(meta->metaObject()->className()), QString::fromLatin1(row.class_name));
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_TRUE(meta->inq_categories().contains(QString::fromLatin1(row.category)));
        EXPECT_EQ(meta->inq_n_inputs(), row.n_inputs);
        EXPECT_EQ(meta->is_listed(), row.listed);
        EXPECT_EQ(registry.find_by_class_name(QString::fromLatin1(row.class_name)), meta);
    }
}

TEST_F(GeneralOpsRegistrationTest, KindListsKeepTheTableOrder)
{
    OpRegistry& registry = OpRegistry::instance();
    auto ids = [](const QList<MetaPixelMapOperation*>& list) {
        std::vector<int> out;
        for (const MetaPixelMapOperation* meta : list)
            out.push_back(int(meta->inq_type_id()));
        return out;
    };
    EXPECT_EQ(ids(registry.inq_listed()), (std::vector<int>{5, 3, 60, 7}));
    EXPECT_EQ(ids(registry.inq_listed_with_inputs()), (std::vector<int>{5, 3, 60, 7}));
    EXPECT_EQ(ids(registry.inq_with_inputs()), (std::vector<int>{5, 3, 60, 7, 1}));
}

TEST_F(GeneralOpsRegistrationTest, UnknownTypeGivesNull)
{
    EXPECT_EQ(OpRegistry::instance().find(OpTypeId(999)), nullptr);
}

TEST_F(GeneralOpsRegistrationTest, LaterStartsRegisterNothingAgain)
{
    OpRegistry& registry = OpRegistry::instance();
    std::vector<MetaPixelMapOperation*> before;
    for (const Row& row : rows)
        before.push_back(registry.find(OpTypeId(row.type_id)));
    const int listed = registry.inq_listed().size();

    // Restarts of the editor loop, also from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { register_all_ops(); });
    for (std::thread& t : threads)
        t.join();
    register_all_ops();

    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(registry.find(OpTypeId(rows[i].type_id)), before[i]) << rows[i].type_id;
    EXPECT_EQ(registry.inq_listed().size(), listed);
}

} // namespace
