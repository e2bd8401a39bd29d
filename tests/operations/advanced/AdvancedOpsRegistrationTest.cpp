// The ten advanced kinds as the registry files them: identity, shape,
// flags and factories, row by row in registration order.
#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/DirectionFinderOp.h"
#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/advanced/QuantiserOp.h"
#include "operations/advanced/denoise/DeNoiserOp.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/selectivetone/SelectiveToneOp.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/net/OperationNet.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The answers expected of one kind, compared field by field with its meta object. Rows are filled
// by position, and neighbouring fields share a type, so a field added or moved here without the
// same change in each row can still compile and shift the values after it.
struct KindRow {
    int type_id;
    // Serves three checks: the name Qt reports for the meta object, the key for finding it by
    // class name, and the name in the program's kind table.
    const char* class_name;
    // Three rows hold -1 here. The value must agree with both the meta object and the kind table.
    int secondary_id;
    const char* name;
    // Compared as a list of one keyword, so an empty string here means a list holding one empty
    // keyword, not an empty list.
    const char* category;
    const char* description;
    int n_parameters;
    int n_inputs;
    // The answer for input 0. The other inputs are held in accepted_rest because they can differ:
    // Remove Object gives 4 for the first and 1 for the rest.
    int accepted_first;
    int accepted_rest;
    int n_outputs;
    bool reproducible;
    bool user_content;
    bool strokes;
    bool passes_mask;
    bool makes_selection;
    bool colour_source;
    // Decides which rows the process registry must return among its listed kinds, and in the last
    // order check it leaves seven of the ten.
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
    // Runs before each test while the registry lives as long as the process, so the call has to
    // bear being repeated.
    void SetUp() override { register_advanced_test_kinds(); }
};

} // namespace

TEST_F(AdvancedOpsRegistrationTest, EveryKindAnswersItsRow)
{
    OpRegistry& registry = OpRegistry::instance();
    for (const KindRow& row : kinds) {
        SCOPED_TRACE(row.class_name);
        MetaPixelMapOperation* meta = registry.find(OpTypeId(row.type_id));
        // The lines below dereference meta, so a missing kind ends the whole test here and the
        // rows after it go unchecked.
        ASSERT_NE(meta, nullptr);
        // Qt reports the nearest base class that has Q_OBJECT, so a kind that lacks the macro
        // would answer with its base's name and fail here.
        EXPECT_STREQ(meta->metaObject()->className(), row.class_name);
        // Both lookups must lead to the same object, not to two objects of one class.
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
        // Only the De Noiser predicts a time before its first measurement
        // (the others measure theirs as they compute, which other tests of
        // this process may have done; a fresh kind below has none).
        if (row.type_id == 210) {
            EXPECT_GT(meta->inq_time_per_pixel(), 0.0f);
        }
        // Every kind agrees with the program's kind table.
        const OpKindInfo* info = find_op_kind_info(OpTypeId(row.type_id));
        // The kind table is a second record of the same facts. A change to a kind's class name,
        // parameter count, secondary id or listing has to be made in its class, in that table and
        // in the row above.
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
        // Takes an index below the range, the first one and two beyond it. With no parameters they
        // are all out of range and must give null rather than read past a table.
        for (int i : {-1, 0, 1, 5})
            EXPECT_EQ(meta->inq_parameter(i), nullptr) << id << " " << i;
    }
}

TEST_F(AdvancedOpsRegistrationTest, KindsWithoutTheirCodeYetRefuseToMakeOperations)
{
    MetaPixelMapOperation* hsv = OpRegistry::instance().find(OpTypeIds::hsv_colour_match);
    ASSERT_NE(hsv, nullptr);
    // The caller owns what create_operation returns, so it goes straight into a unique_ptr.
    std::unique_ptr<PixelMapOperation> op(hsv->create_operation());
    ASSERT_NE(op, nullptr);
    // The operation must point back to the registry's own meta object, not to another instance of
    // the same class.
    EXPECT_EQ(op->inq_meta(), hsv);
    EXPECT_NE(dynamic_cast<HSVColourMatchOp*>(op.get()), nullptr);
    // The other kinds' operations come with their own code; until then the
    // factories refuse, and files read them as stand-ins (below).
    for (const KindRow& row : kinds) {
        // HSV and Multi Color Match above and below; Quantiser, Direction
        // Finder, De Noiser, Remove Object and Outdoor Render in the next
        // test; Straighten and Select Circles in StraightenOpTest and
        // MakeCirclesSelectionOpTest; Selective Tone below.
        if (row.type_id == 33 || row.type_id == 35 || row.type_id == 550 || row.type_id == 800 ||
            row.type_id == 210 || row.type_id == 6 || row.type_id == 506 || row.type_id == 602 ||
            row.type_id == 521 || row.type_id == 900)
            continue;
        EXPECT_EQ(OpRegistry::instance().find(OpTypeId(row.type_id))->create_operation(), nullptr) << row.class_name;
    }
}

TEST_F(AdvancedOpsRegistrationTest, QuantiserDirectionFinderDeNoiserAndRemoveObjectMakeTheirOperations)
{
    // Makes an operation by kind id and hands it over to the caller. It uses EXPECT because a
    // failing ASSERT returns without a value, which a lambda that returns a pointer cannot do. A
    // missing kind therefore yields a null operation, and the cast at the call then fails its own
    // check.
    auto made = [](int id) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeId(id));
        EXPECT_NE(meta, nullptr) << id;
        std::unique_ptr<PixelMapOperation> op(meta ? meta->create_operation() : nullptr);
        if (op) {
            EXPECT_EQ(op->inq_meta(), meta) << id;
        }
        return op;
    };
    // The temporary unique_ptr lives until the end of the full expression, so the operation still
    // exists while the cast inspects it. The base pointer is never null-checked first, because
    // dynamic_cast of null gives null.
    EXPECT_NE(dynamic_cast<QuantiserOp*>(made(550).get()), nullptr);
    EXPECT_NE(dynamic_cast<DirectionFinderOp*>(made(800).get()), nullptr);
    EXPECT_NE(dynamic_cast<DeNoiserOp*>(made(210).get()), nullptr);
    EXPECT_NE(dynamic_cast<RemoveObjectOp*>(made(602).get()), nullptr);
    EXPECT_NE(dynamic_cast<OutdoorRenderOp*>(made(521).get()), nullptr);
}

TEST_F(AdvancedOpsRegistrationTest, OutdoorRenderIsFiledUnderTheEmptyKeyOnly)
{
    OpRegistry& registry = OpRegistry::instance();
    MetaPixelMapOperation* outdoor = registry.find(OpTypeIds::outdoor_render);
    ASSERT_NE(outdoor, nullptr);
    // Asking for the empty key directly does find the kind, since its one keyword is the empty
    // string.
    EXPECT_TRUE(registry.inq_ops_in_category(QString()).contains(outdoor));
    // The empty key is left out of the keys, so code that walks the keys and asks for the kinds of
    // each does not come upon Outdoor Render.
    EXPECT_FALSE(registry.inq_category_keys().contains(QString()));
    EXPECT_FALSE(registry.inq_listed().contains(outdoor));
}

TEST_F(AdvancedOpsRegistrationTest, AFreshRegistryTakesTheTenKindsInOrder)
{
    // The same rows through register_kind into a registry of its own.
    OpRegistry registry;
    // Registering by type makes a meta object for this registry, apart from the one the process
    // registry holds.
    registry.register_kind<MetaHSVColourMatchOp>();
    EXPECT_EQ(registry.inq_listed().size(), 1);
    EXPECT_EQ(registry.find(OpTypeIds::hsv_colour_match)->inq_name(), QStringLiteral("HSV Color Match"));
    // Nothing has been computed through this new meta object, so its time is still zero. The
    // process registry's object could already carry a measured time.
    EXPECT_EQ(registry.find(OpTypeIds::hsv_colour_match)->inq_time_per_pixel(), 0.0f);
    // The process registry lists the seven listed kinds in registration
    // order among its listed kinds.
    QList<int> order;
    // The process registry may hold kinds from outside the table, so the inner loop keeps those
    // with a row. The outer loop sets the order, which makes the result follow the registry and
    // not the table.
    for (MetaPixelMapOperation* meta : OpRegistry::instance().inq_listed())
        for (const KindRow& row : kinds)
            if (meta->inq_type_id() == row.type_id)
                order.append(row.type_id);
    // The ten rows without the unlisted 602, 900 and 521 leave these seven, in the order of the
    // table.
    EXPECT_EQ(order, (QList<int>{33, 35, 550, 800, 506, 210, 6}));
}

namespace {

// A kind registered before its operation exists.
class MetaKindWithoutOperation : public MetaPixelMapOperation {
public:
    // No other registered kind may use this id. The test below registers the class only when the
    // id is not found, so a clash would leave it unregistered and test the other kind instead.
    static constexpr OpTypeId type_id = 9390;
    int inq_n_parameters() const override { return 0; }
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    OpTypeId inq_type_id() const override { return type_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Without operation"); }
    QStringList inq_categories() const override { return {QStringLiteral("hidden")}; }
    // The null result is the point of this class: the kind can be found in the registry, yet a
    // reader gets no operation from it.
    PixelMapOperation* create_operation() override { return nullptr; }
};

} // namespace

TEST_F(AdvancedOpsRegistrationTest, SelectiveToneMakesItsOperation)
{
    std::unique_ptr<PixelMapOperation> op(
        OpRegistry::instance().find(OpTypeIds::selective_tone)->create_operation());
    // Asserted, not expected, because the next line dereferences op.
    ASSERT_NE(dynamic_cast<SelectiveToneOp*>(op.get()), nullptr);
    EXPECT_EQ(op->inq_type_id(), OpTypeIds::selective_tone);
}

// A net naming a kind that is registered but makes no operation yet loads
// with a stand-in, as a net naming an unknown kind does; it was refused as
// damaged. The stand-in keeps the links of the records after it.
TEST_F(AdvancedOpsRegistrationTest, ANetNamingAKindWithoutItsOperationLoadsItAsAStandIn)
{
    // The registry outlives the test, so when the tests are repeated in one process the kind is
    // already there and must not be registered twice.
    if (!OpRegistry::instance().find(MetaKindWithoutOperation::type_id))
        OpRegistry::instance().register_op(new MetaKindWithoutOperation);
    ASSERT_EQ(OpRegistry::instance().find(MetaKindWithoutOperation::type_id)->create_operation(), nullptr);
    // Wraps a payload as one record: the type in two bytes, high byte first, then the payload's
    // length as a packed integer, then the payload. Type 0x200 is written as 0x02, 0x00. The
    // length has to match the payload, since the next record starts where this one ends.
    auto packet = [](int type, const ZData& payload) {
        ZData bytes;
        ZWMemory out(bytes);
        out.write_uint8(uint8_t(type >> 8));
        out.write_uint8(uint8_t(type & 0xFF));
        out.write_packed_int(uint32_t(payload.inq_size()));
        out.write_data(payload);
        return bytes;
    };
    // Builds the payload of an operation record. The two operations in the stream differ in the
    // type id alone, so a difference in how they load comes from the kind and not from the other
    // fields.
    auto operation = [](int type_id) {
        ZData payload;
        ZWMemory out(payload);
        out.write_packed_int(uint32_t(type_id));
        out.write_packed_int(0);
        out.write_packed_int(0);
        out.write_qstring_utf16(QString());
        out.write_int32(-1);
        return payload;
    };
    ZData link;
    {
        ZWMemory out(link);
        // The checks at the end show what this record must produce: operation 1 takes its input 0
        // from operation 0.
        for (uint32_t v : {1u, 0u, 0u, 0u})
            out.write_packed_int(v);
    }
    ZData stream;
    {
        ZWMemory out(stream);
        for (uint8_t b : {0x21, 0x23, 0x4b, 0x58, 0x20, 0x20, 0x0a, 0x00, 0x00, 0x00})
            out.write_uint8(b);
        out.write_data(packet(0x200, operation(OpTypeIds::dummy)));
        // This is the second operation record and so becomes operation 1. If the reader dropped
        // it, the net would hold one operation and the link after it would have nothing to join.
        out.write_data(packet(0x200, operation(MetaKindWithoutOperation::type_id)));
        out.write_data(packet(0x300, link));
        for (int i = 0; i < 3; ++i)
            out.write_uint8(0);
    }
    // Both modes must give the same net. Each round has its own net and its own ZRMemory, so the
    // second reads the stream from its start into an empty net.
    for (bool undoable : {false, true}) {
        SCOPED_TRACE(undoable ? "undoable" : "direct");
        OperationNet net("Without operation", 1);
        ZRMemory in(stream);
        OpNetReader reader(&net, undoable);
        // Zero is the result for a stream that was accepted; the net is worth inspecting only
        // after that.
        ASSERT_EQ(reader.read_stream(in, true), 0);
        // Asserted because the lines below ask for operation 1, which exists only when both
        // records were kept.
        ASSERT_EQ(net.inq_n_operations(), 2);
        EXPECT_EQ(net.inq_operation(1)->inq_type_id(), OpTypeIds::dummy);
        // Compares pointers, so the link must lead to the very operation made from the first
        // record.
        EXPECT_EQ(net.inq_operation(1)->inq_input_source(0), net.inq_operation(0));
    }
}
