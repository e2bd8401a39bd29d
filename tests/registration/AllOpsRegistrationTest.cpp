// The program's registration: the operation layers' kinds with the factory
// of the kind whose operations live in the selection layer, filed once
// however often, and from however many threads, it is asked for.
#include "registration/AllOpsRegistration.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/recolour/SwatchOp.h"
#include "selection/MakeSelectionOp.h"

#include <QStringList>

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
    // whose operation the selection layer makes, a recolouring kind and the
    // scene layer's segmentation and Make 3D.
    for (int id : {6, 200, 1, 500, 901, 1100, 520}) {
        SCOPED_TRACE(id);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(id));
        ASSERT_NE(meta, nullptr);
        std::unique_ptr<PixelMapOperation> op(meta->create_operation());
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(int(op->inq_type_id()), id);
    }
    std::unique_ptr<PixelMapOperation> selection(registry.find(OpTypeId(500))->create_operation());
    EXPECT_NE(dynamic_cast<MakeSelectionOp*>(selection.get()), nullptr);
    const OpKindInfo* segmentation = find_op_kind_info(OpTypeId(1100));
    ASSERT_NE(segmentation, nullptr);
    MetaPixelMapOperation* kind = registry.find(OpTypeId(1100));
    EXPECT_STREQ(kind->metaObject()->className(), segmentation->meta_class);
    EXPECT_EQ(kind->inq_name(), QString::fromLatin1(segmentation->name));
    EXPECT_EQ(kind->is_listed(), segmentation->listed);
    EXPECT_EQ(kind->inq_accepted_input_types(0), segmentation->accepted_first);
}

TEST(AllOpsRegistrationTest, RecolourAgreesWithItsRowOfTheKindTable)
{
    register_all_ops();
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::swatch);
    ASSERT_NE(meta, nullptr);
    const OpKindInfo* row = find_op_kind_info(OpTypeIds::swatch);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), row->meta_class);
    EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row->name));
    EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(row->category)});
    EXPECT_EQ(meta->inq_n_parameters(), row->n_parameters);
    EXPECT_EQ(meta->inq_n_inputs(), row->n_inputs);
    EXPECT_EQ(meta->inq_n_outputs(), row->n_outputs);
    EXPECT_EQ(meta->inq_accepted_input_types(0), row->accepted_first);
    EXPECT_EQ(meta->is_listed(), row->listed);
    EXPECT_EQ(meta->inq_secondary_id(), row->secondary_id);
    std::unique_ptr<PixelMapOperation> op(meta->create_operation());
    EXPECT_NE(dynamic_cast<SwatchOp*>(op.get()), nullptr);
}

// Kinds of the layers above the general ones, each against its row of the
// core's kind table.
TEST(AllOpsRegistrationTest, LaterKindsMatchTheirKindTableRows)
{
    register_all_ops();
    OpRegistry& registry = OpRegistry::instance();
    for (OpTypeId id : {OpTypeIds::sky}) {
        SCOPED_TRACE(id);
        const OpKindInfo* row = find_op_kind_info(id);
        ASSERT_NE(row, nullptr);
        MetaPixelMapOperation* meta = registry.find(id);
        ASSERT_NE(meta, nullptr);
        EXPECT_STREQ(meta->metaObject()->className(), row->meta_class);
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row->name));
        EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(row->category)});
        EXPECT_EQ(meta->inq_n_parameters(), row->n_parameters);
        EXPECT_EQ(meta->inq_n_inputs(), row->n_inputs);
        EXPECT_EQ(meta->inq_n_outputs(), row->n_outputs);
        EXPECT_EQ(meta->inq_accepted_input_types(0), row->accepted_first);
        EXPECT_EQ(meta->is_listed(), row->listed);
        EXPECT_EQ(meta->inq_secondary_id(), row->secondary_id);
        for (int i = 0; i < row->n_parameters; ++i)
            EXPECT_NE(meta->inq_parameter(i), nullptr) << i;
        std::unique_ptr<PixelMapOperation> op(meta->create_operation());
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->inq_type_id(), id);
        EXPECT_EQ(op->inq_max_n_parameters(), row->n_parameters);
    }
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
