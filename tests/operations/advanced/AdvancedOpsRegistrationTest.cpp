// The ten advanced kinds as the registry files them: identity, shape,
// flags and factories, row by row in registration order.
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/DirectionFinderOp.h"
#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/advanced/QuantiserOp.h"
#include "operations/advanced/denoise/DeNoiserOp.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct KindRow {
    int type_id;
    const char* class_name;
    int secondary_id;
    const char* name;
    const char* category;
    const char* description;
    int n_parameters;
    int n_inputs;
    int accepted_first;
    int accepted_rest;
    int n_outputs;
    bool reproducible;
    bool user_content;
    bool strokes;
    bool passes_mask;
    bool makes_selection;
    bool colour_source;
    bool listed;
};

// Registration order. Outdoor Render's one keyword is empty; the two
// descriptions with text end in one blank where they are fixed.
const KindRow kinds[] = {
    {33, "MetaHSVColourMatchOp", 38, "HSV Color Match", "histogram", "", 5, 2, 4, 4, 1, true, false, false, false,
     false, true, true},
    {35, "MetaMultiColourMatchOp", 82, "Multi Color Match", "histogram", "", 4, 2, 4, 4, 1, true, false, false, false,
     false, true, true},
    {550, "MetaQuantiserOp", 75, "Quantiser", "selection", "Splits an image into separate areas", 4, 1, 4, 4, 8, true,
     false, false, false, false, false, true},
    {800, "MetaDirectionFinderOp", 75, "Direction Finder", "convolution",
     "Creates two maps giving the direction in x and y of the texture at each point. ", 1, 1, 4, 4, 2, true, false,
     false, false, false, false, true},
    {602, "MetaRemoveObjectOp", -1, "Remove Object", "hidden", "", 0, 1, 4, 1, 1, false, true, true, false, false,
     false, false},
    {506, "MetaMakeCirclesSelectionOp", 92, "Select Circles", "selection", "", 195, 1, 4, 1, 1, true, false, false,
     true, true, false, true},
    {900, "MetaSelectiveToneOp", 99, "Selective Tone", "color", "", 0, 1, 4, 4, 1, true, false, false, false, false,
     false, false},
    {521, "MetaOutdoorRenderOp", -1, "Outdoor Render", "", "", 8, 3, 5, 5, 1, true, false, false, false, false, false,
     false},
    {210, "MetaDeNoiserOp", -1, "De Noiser", "convolution", "Removes Noise from the target image. ", 5, 1, 4, 4, 1,
     true, false, false, false, false, false, true},
    {6, "MetaStraightenOp", 80, "Straighten", "transformation", "", 7, 1, 5, 5, 1, true, false, false, true, false,
     false, true},
};

class AdvancedOpsRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { register_advanced_test_kinds(); }
};

} // namespace

TEST_F(AdvancedOpsRegistrationTest, EveryKindAnswersItsRow)
{
    OpRegistry& registry = OpRegistry::instance();
    for (const KindRow& row : kinds) {
        SCOPED_TRACE(row.class_name);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(row.type_id));
        ASSERT_NE(meta, nullptr);
        EXPECT_STREQ(meta->metaObject()->className(), row.class_name);
        EXPECT_EQ(registry.find_by_class_name(QString::fromLatin1(row.class_name)), meta);
        EXPECT_EQ(meta->inq_secondary_id(), row.secondary_id);
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(row.category)});
        EXPECT_EQ(meta->inq_description(), QString::fromLatin1(row.description));
        EXPECT_EQ(meta->inq_n_parameters(), row.n_parameters);
        EXPECT_EQ(meta->inq_n_inputs(), row.n_inputs);
        EXPECT_EQ(meta->inq_n_outputs(), row.n_outputs);
        EXPECT_EQ(meta->inq_accepted_input_types(0), row.accepted_first);
        // Also beyond the input count.
        for (int input : {1, 2, 5})
            EXPECT_EQ(meta->inq_accepted_input_types(input), row.accepted_rest) << input;
        EXPECT_EQ(meta->is_reproducible(), row.reproducible);
        EXPECT_EQ(meta->holds_user_content(), row.user_content);
        EXPECT_EQ(meta->uses_strokes(), row.strokes);
        EXPECT_EQ(meta->passes_effect_mask(), row.passes_mask);
        EXPECT_EQ(meta->makes_selection(), row.makes_selection);
        EXPECT_EQ(meta->has_colour_source_input(), row.colour_source);
        EXPECT_EQ(meta->is_listed(), row.listed);
        // The fixed answers no kind changes.
        EXPECT_EQ(meta->inq_group_name(0), QStringLiteral("Parameters"));
        EXPECT_EQ(meta->inq_group_description(7), QStringLiteral("Changes effect of this operation"));
        EXPECT_TRUE(meta->inq_extra_text().isEmpty());
        EXPECT_FALSE(meta->is_flag_a_set());
        EXPECT_TRUE(meta->is_flag_b_set());
        EXPECT_TRUE(meta->is_flag_c_set());
        EXPECT_FALSE(meta->requires_all_inputs());
        // The De Noiser predicts a time before its first measurement. The
        // others' times come from their runs, and the binary's other tests
        // may have run them first, in any order: their times say nothing
        // about the registration.
        if (row.type_id == 210)
            EXPECT_GT(meta->inq_time_per_pixel(), 0.0f);
        // Every kind agrees with the program's kind table.
        const OpKindInfo* info = find_op_kind_info(OpTypeId(row.type_id));
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->meta_class, row.class_name);
        EXPECT_EQ(info->n_parameters, row.n_parameters);
        EXPECT_EQ(info->secondary_id, row.secondary_id);
        EXPECT_EQ(info->listed, row.listed);
    }
}

TEST_F(AdvancedOpsRegistrationTest, KindsWithoutParametersGiveNullForEveryIndex)
{
    for (int id : {602, 900}) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeId(id));
        ASSERT_NE(meta, nullptr);
        for (int i : {-1, 0, 1, 5})
            EXPECT_EQ(meta->inq_parameter(i), nullptr) << id << " " << i;
    }
}

TEST_F(AdvancedOpsRegistrationTest, KindsWithoutTheirCodeYetRefuseToMakeOperations)
{
    MetaPixelMapOperation* hsv = OpRegistry::instance().find(OpTypeIds::hsv_colour_match);
    ASSERT_NE(hsv, nullptr);
    std::unique_ptr<PixelMapOperation> op(hsv->create_operation());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->inq_meta(), hsv);
    EXPECT_NE(dynamic_cast<HSVColourMatchOp*>(op.get()), nullptr);
    // The other kinds' operations come with their own code; until then the
    // factories refuse, and nets and files refuse with them.
    for (const KindRow& row : kinds) {
        // HSV Color Match above; Quantiser, Direction Finder, De Noiser and
        // Remove Object in the next test; Straighten and Select Circles in
        // StraightenOpTest and MakeCirclesSelectionOpTest.
        if (row.type_id == 33 || row.type_id == 550 || row.type_id == 800 || row.type_id == 210 ||
            row.type_id == 6 || row.type_id == 506 || row.type_id == 602)
            continue;
        EXPECT_EQ(OpRegistry::instance().find(OpTypeId(row.type_id))->create_operation(), nullptr) << row.class_name;
    }
}

TEST_F(AdvancedOpsRegistrationTest, QuantiserDirectionFinderDeNoiserAndRemoveObjectMakeTheirOperations)
{
    auto made = [](int id) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeId(id));
        EXPECT_NE(meta, nullptr) << id;
        std::unique_ptr<PixelMapOperation> op(meta ? meta->create_operation() : nullptr);
        if (op)
            EXPECT_EQ(op->inq_meta(), meta) << id;
        return op;
    };
    EXPECT_NE(dynamic_cast<QuantiserOp*>(made(550).get()), nullptr);
    EXPECT_NE(dynamic_cast<DirectionFinderOp*>(made(800).get()), nullptr);
    EXPECT_NE(dynamic_cast<DeNoiserOp*>(made(210).get()), nullptr);
    EXPECT_NE(dynamic_cast<RemoveObjectOp*>(made(602).get()), nullptr);
}

TEST_F(AdvancedOpsRegistrationTest, OutdoorRenderIsFiledUnderTheEmptyKeyOnly)
{
    OpRegistry& registry = OpRegistry::instance();
    MetaPixelMapOperation* outdoor = registry.find(OpTypeIds::outdoor_render);
    ASSERT_NE(outdoor, nullptr);
    EXPECT_TRUE(registry.inq_ops_in_category(QString()).contains(outdoor));
    EXPECT_FALSE(registry.inq_category_keys().contains(QString()));
    EXPECT_FALSE(registry.inq_listed().contains(outdoor));
}

TEST_F(AdvancedOpsRegistrationTest, AFreshRegistryTakesTheTenKindsInOrder)
{
    // The same rows through register_kind into a registry of its own.
    OpRegistry registry;
    registry.register_kind<MetaHSVColourMatchOp>();
    EXPECT_EQ(registry.inq_listed().size(), 1);
    EXPECT_EQ(registry.find(OpTypeIds::hsv_colour_match)->inq_name(), QStringLiteral("HSV Color Match"));
    // The process registry lists the seven listed kinds in registration
    // order among its listed kinds.
    QList<int> order;
    for (MetaPixelMapOperation* meta : OpRegistry::instance().inq_listed())
        for (const KindRow& row : kinds)
            if (meta->inq_type_id() == row.type_id)
                order.append(row.type_id);
    EXPECT_EQ(order, (QList<int>{33, 35, 550, 800, 506, 210, 6}));
}
