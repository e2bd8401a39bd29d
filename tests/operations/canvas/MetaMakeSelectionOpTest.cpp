/*
 * Checks how the make-selection kind describes itself, first as the registry hands it out and then
 * as a free-standing object. The first test registers the canvas kinds and looks this one up by id
 * and by class name, expecting the same object both times. The second builds its own instance and
 * reads its parameters by index.
 */
#include "operations/canvas/MetaMakeSelectionOp.h"

#include "operations/canvas/CanvasOpsRegistration.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"

#include <gtest/gtest.h>

namespace {

TEST(MetaMakeSelectionOpTest, DescribesTheHiddenMakeSelectionKind)
{
    register_canvas_ops();
    auto* meta = dynamic_cast<MetaMakeSelectionOp*>(OpRegistry::instance().find(500));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(OpTypeIds::make_selection, 500);
    EXPECT_EQ(meta->inq_secondary_id(), -1);
    EXPECT_EQ(meta->inq_name(), "Make selection");
    EXPECT_EQ(meta->inq_categories(), QStringList({"hidden"}));
    EXPECT_EQ(QString(meta->metaObject()->className()), "MetaMakeSelectionOp");
    EXPECT_EQ(OpRegistry::instance().find_by_class_name("MetaMakeSelectionOp"), meta);
    EXPECT_EQ(meta->inq_n_inputs(), 1);
    EXPECT_EQ(meta->inq_n_outputs(), 1);
    // With one input, index 0 is the real one and index 1 lies past the end, yet that call must
    // still answer, here with 1.
    EXPECT_EQ(meta->inq_accepted_input_types(0), 4);
    EXPECT_EQ(meta->inq_accepted_input_types(1), 1);
    EXPECT_FALSE(meta->is_reproducible());
    EXPECT_TRUE(meta->holds_user_content());
    EXPECT_TRUE(meta->uses_strokes());
    EXPECT_TRUE(meta->makes_selection());
    EXPECT_FALSE(meta->is_listed());
    // The lookups by id and class name succeed although the list leaves the kind out: unlisted
    // does not mean unregistered.
    EXPECT_FALSE(OpRegistry::instance().inq_listed().contains(meta));
    // The operation itself comes with the selection tools.
    EXPECT_EQ(meta->create_operation(), nullptr);
}

TEST(MetaMakeSelectionOpTest, TheIdIsNeitherCopiedNorShown)
{
    MetaMakeSelectionOp meta;
    ASSERT_EQ(meta.inq_n_parameters(), 2);
    const MetaParameter* name = meta.inq_parameter(0);
    const MetaParameter* id = meta.inq_parameter(1);
    ASSERT_TRUE(name && id);
    // Two parameters make 0 and 1 the valid indices; the first index past either end gives null.
    EXPECT_EQ(meta.inq_parameter(2), nullptr);
    EXPECT_EQ(meta.inq_parameter(-1), nullptr);
    EXPECT_EQ(name->inq_name(), "Name");
    EXPECT_EQ(name->inq_help(), "The name of the selection");
    EXPECT_TRUE(meta.name_meta.default_text.isEmpty());
    EXPECT_EQ(id->inq_name(), "id");
    EXPECT_EQ(id->inq_help(), "The id of the selection");
    EXPECT_TRUE(meta.id_meta.inputs.isEmpty());
    EXPECT_TRUE(name->is_copied_between_nets());
    EXPECT_TRUE(name->is_shown_in_controls());
    EXPECT_FALSE(id->is_copied_between_nets());
    EXPECT_FALSE(id->is_shown_in_controls());
}

} // namespace
