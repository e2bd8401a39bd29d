// The family registration files the colour-mixing kinds with their rows:
// type id, name, metadata class, secondary id, category, inputs.
#include "operations/colour/ColourOpsRegistration.h"

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "tests/operations/colour/support/ColourTestSupport.h"

#include <gtest/gtest.h>

// Each row is looked up by type id and its fields compared with the literals here, so changing a
// registered kind means changing its row as well.
TEST(ColourMixOpsRegistration, Rows)
{
    // The lookups below find only what has been registered, so this call has to come first.
    register_colour_test_kinds();
    struct Row {
        OpTypeId id;
        const char* name;
        const char* meta;
        int secondary;
        const char* category;
        int n_inputs;
        int n_parameters;
    };
    const Row rows[] = {
        {102, "Color Combine", "MetaColourCombineOp", 60, "color", 2, 4},
        {50, "Black And White", "MetaBlackAndWhiteOp", 65, "color", 1, 3},
        {43, "Color Transform", "MetaColourTransformOp", 66, "color", 1, 6},
        {44, "Linear Color Transform", "MetaLinearColourTransformOp", 63, "color", 1, 5},
        {34, "RGB Color Match", "MetaRGBColourMatchOp", 37, "histogram", 2, 6},
    };
    for (const Row& r : rows) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(r.id);
        // Stops the test at once, since the checks that follow use the pointer.
        ASSERT_TRUE(meta) << r.id;
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(r.name));
        EXPECT_STREQ(meta->metaObject()->className(), r.meta);
        EXPECT_EQ(meta->inq_secondary_id(), r.secondary) << r.name;
        EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(r.category)}) << r.name;
        EXPECT_EQ(meta->inq_n_inputs(), r.n_inputs) << r.name;
        EXPECT_EQ(meta->inq_n_parameters(), r.n_parameters) << r.name;
        EXPECT_TRUE(meta->is_listed()) << r.name;
        // Compares pointers, not fields: the lookup by class name must lead to the very object
        // found by type id. For that, a class name may stand for only one of these kinds.
        EXPECT_EQ(OpRegistry::instance().find_by_class_name(QString::fromLatin1(r.meta)), meta) << r.name;
    }
}
