/*
 * Checks that the blur kinds can be found in the operation registry and describe themselves as
 * expected. A table holds the expected identity of each kind. One loop looks up the metadata by
 * type id, compares it with its row, then creates an operation and compares that with the
 * metadata. Registration has to come before the first lookup, because the registry is a shared
 * instance that the test only reads. Description texts and accepted input types are checked for
 * selected kinds after the loop.
 */
#include "operations/blur/BlurOpsRegistration.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The family's rows of the general registration: type id, secondary id,
// display name, metadata and operation class, inputs and parameters.
struct Row {
    OpTypeId id;
    int secondary;
    const char* name;
    const char* meta_class;
    const char* op_class;
    int inputs;
    // True for the kinds with two or three inputs, false for those with one.
    bool all_required;
    // Also serves as the first invalid index in the bounds checks.
    int parameters;
    const char* first_parameter;
};

// The ids have gaps (201, 203 and 210 are not listed), so the test walks the rows and not a range
// of numbers.
const Row rows[] = {
    {200, 44, "Gaussian blur", "MetaBlurOp", "BlurOp", 1, false, 4, "Area"},
    {202, 45, "Gaussian Smart Blur", "MetaSmartBlurOp", "SmartBlurOp", 1, false, 5, "Area"},
    {204, 50, "Depth Of Field", "MetaDepthOfFieldOp", "DepthOfFieldOp", 1, false, 2, "Area"},
    {205, 48, "Gaussian soft max", "MetaSoftMaxOp", "SoftMaxOp", 1, false, 4, "Area"},
    {206, 49, "Copy Shapes", "MetaCrossSmartBlurOp", "CrossSmartBlurOp", 2, true, 4, "Area"},
    {207, 47, "Direction Blur", "MetaDirectionBlurOp", "DirectionBlurOp", 1, false, 4, "Area"},
    {208, 51, "Directed Blur", "MetaDirectedBlurOp", "DirectedBlurOp", 3, true, 5, "Area"},
    {209, 117, "Noise Control", "MetaNoiseControlOp", "NoiseControlOp", 2, true, 2, "Noise Amount"},
    {211, 196, "Local Variance", "MetaLocalVarianceOp", "LocalVarianceOp", 1, false, 5, "Radius"},
    {212, 9999, "Differentiate", "MetaDifferentiateOp", "DifferentiateOp", 1, false, 1, "Radius"},
};

TEST(BlurOpsRegistrationTest, EveryKindIsFiledWithItsIdentity)
{
    register_blur_test_kinds();
    OpRegistry& registry = OpRegistry::instance();
    for (const Row& row : rows) {
        MetaPixelMapOperation* meta = registry.find(row.id);
        // An assertion, because the lines below dereference the pointer.
        ASSERT_NE(meta, nullptr) << row.name;
        EXPECT_EQ(meta->inq_secondary_id(), row.secondary) << row.name;
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_STREQ(meta->metaObject()->className(), row.meta_class);
        // Compares pointers: both lookups must lead to the same metadata object, not to an equal
        // one.
        EXPECT_EQ(registry.find_by_class_name(QString::fromLatin1(row.meta_class)), meta);
        EXPECT_EQ(meta->inq_categories(), QStringList{QStringLiteral("convolution")}) << row.name;
        EXPECT_EQ(meta->inq_n_inputs(), row.inputs) << row.name;
        EXPECT_EQ(meta->requires_all_inputs(), row.all_required) << row.name;
        EXPECT_EQ(meta->inq_n_parameters(), row.parameters) << row.name;
        // One past the last parameter and -1 must both give null, so callers can probe an index.
        EXPECT_EQ(meta->inq_parameter(row.parameters), nullptr) << row.name;
        EXPECT_EQ(meta->inq_parameter(-1), nullptr) << row.name;
        ASSERT_NE(meta->inq_parameter(0), nullptr);
        EXPECT_EQ(meta->inq_parameter(0)->name, QString::fromLatin1(row.first_parameter)) << row.name;
        // The caller owns the new operation, while the metadata stays with the registry.
        std::unique_ptr<PixelMapOperation> op(meta->create_operation());
        ASSERT_NE(op, nullptr);
        EXPECT_STREQ(op->metaObject()->className(), row.op_class);
        EXPECT_EQ(op->inq_type_id(), row.id);
        // Each parameter must point to the metadata object at the same index, which ties the
        // operation's order to the declared one.
        for (int i = 0; i < row.parameters; ++i)
            EXPECT_EQ(op->inq_parameter(i)->inq_meta_parameter(), meta->inq_parameter(i)) << row.name << i;
        EXPECT_EQ(op->inq_parameter(row.parameters), nullptr);
    }
    // The texts the user reads, blanks included.
    EXPECT_EQ(registry.find(205)->inq_description().size(), 81);
    EXPECT_EQ(registry.find(208)->inq_description().size(), 110);
    EXPECT_EQ(registry.find(206)->inq_description(), QStringLiteral(" Decrease the quality to speed up. "));
    EXPECT_EQ(registry.find(207)->inq_description(), QStringLiteral("Motion blur.  Decrease the quality to speed up. "));
    // Accepted inputs: colour only for noise control and direction blur,
    // one channel for differentiate and the directions.
    EXPECT_EQ(registry.find(209)->inq_accepted_input_types(5), 4);
    EXPECT_EQ(registry.find(207)->inq_accepted_input_types(0), 4);
    // Here 5 is 4 for colour plus 1 for one channel: this kind takes both.
    EXPECT_EQ(registry.find(200)->inq_accepted_input_types(0), 5);
    EXPECT_EQ(registry.find(212)->inq_accepted_input_types(0), 1);
    EXPECT_EQ(registry.find(208)->inq_accepted_input_types(0), 4);
    // The answer depends on the input: the picture at 0 must be colour, the map at 2 one channel.
    EXPECT_EQ(registry.find(208)->inq_accepted_input_types(2), 1);
}

} // namespace
