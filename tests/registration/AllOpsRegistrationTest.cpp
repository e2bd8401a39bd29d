// The program's registration: the operation layers' kinds with the factory
// of the kind whose operations live in the selection layer, filed once
// however often, and from however many threads, it is asked for.
#include "registration/AllOpsRegistration.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "selection/MakeSelectionOp.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(AllOpsRegistrationTest, EveryLayersKindsAreFiledWithTheirOperations)
{
    register_all_ops();
    OpRegistry& registry = OpRegistry::instance();
    // An advanced kind, a general one, the last general row, the kind
    // whose operation the selection layer makes and the scene layer's.
    for (int id : {6, 200, 1, 500, 520}) {
        SCOPED_TRACE(id);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(id));
        ASSERT_NE(meta, nullptr);
        std::unique_ptr<PixelMapOperation> op(meta->create_operation());
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(int(op->inq_type_id()), id);
    }
    std::unique_ptr<PixelMapOperation> selection(registry.find(OpTypeId(500))->create_operation());
    EXPECT_NE(dynamic_cast<MakeSelectionOp*>(selection.get()), nullptr);
}

TEST(AllOpsRegistrationTest, LaterStartsRegisterNothingAgain)
{
    register_all_ops();
    OpRegistry& registry = OpRegistry::instance();
    const QList<MetaPixelMapOperation*> before = registry.inq_listed();
    MetaPixelMapOperation* const selection_kind = registry.find(OpTypeId(500));

    // Restarts of the editor loop, also from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { register_all_ops(); });
    for (std::thread& t : threads)
        t.join();
    register_all_ops();

    EXPECT_EQ(registry.inq_listed(), before);
    EXPECT_EQ(registry.find(OpTypeId(500)), selection_kind);
}

}  // namespace
