// The drawing family's rows in the registry, and crop's: what the general
// registration files for each.
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "operations/source/SourceOpsRegistration.h"

#include <gtest/gtest.h>

namespace {

// One expected registry entry; the loop below compares a kind's meta object with it field by
// field.
struct Row {
    int type_id;
    const char* class_name;
    const char* name;
    const char* category;
    int secondary_id;
    int n_parameters;
    // -1 leaves the accepted types unchecked, as in the Crop row.
    int accepted_input_types;
    bool passes_effect_mask;
};

} // namespace

TEST(DrawingOpsRegistrationTest, RowsOfTheKinds)
{
    // Both calls are needed: the table mixes the drawing kinds with Crop, which belongs to the
    // source family.
    register_drawing_ops();
    register_source_ops();
    const Row rows[] = {
        {41, "MetaGradientOp", "Gradient", "drawing", 68, 7, 4, false},
        {400, "MetaDrawShapeOp", "Draw Shape", "drawing", 70, 8, 4, false},
        {401, "MetaBorderOp", "Border", "drawing", 69, 3, 4, false},
        {2, "MetaCropOp", "Crop", "transformation", 31, 5, -1, true},
    };
    for (const Row& row : rows) {
        MetaPixelMapOperation* meta = OpRegistry::instance().find(row.type_id);
        // An assertion rather than an expectation, since the lines below dereference meta.
        ASSERT_NE(meta, nullptr) << row.type_id;
        // Qt's className() names the object's own class, so this tells the meta classes apart even
        // though find returns a base pointer.
        EXPECT_STREQ(meta->metaObject()->className(), row.class_name);
        EXPECT_EQ(meta->inq_name(), QString::fromLatin1(row.name));
        EXPECT_EQ(meta->inq_categories(), QStringList{QString::fromLatin1(row.category)});
        EXPECT_EQ(meta->inq_secondary_id(), row.secondary_id);
        EXPECT_EQ(meta->inq_n_parameters(), row.n_parameters);
        EXPECT_EQ(meta->inq_n_inputs(), 1);
        EXPECT_EQ(meta->inq_n_outputs(), 1);
        if (row.accepted_input_types >= 0) {
            EXPECT_EQ(meta->inq_accepted_input_types(0), row.accepted_input_types);
        }
        EXPECT_EQ(meta->passes_effect_mask(), row.passes_effect_mask);
        EXPECT_TRUE(meta->is_listed());
    }
    MetaPixelMapOperation* border = OpRegistry::instance().find(401);
    ASSERT_NE(border, nullptr);
    // The trailing space belongs to the expected text.
    EXPECT_EQ(border->inq_description(), QStringLiteral("Select an image to apply border to "));
    EXPECT_EQ(border->inq_group_name(-1), QStringLiteral("Parameters"));
    // Group indices count from 0 and the titles from 1, so index 2 is Border 3; -1 above gives the
    // general group.
    EXPECT_EQ(border->inq_group_name(2), QStringLiteral("Border 3"));
    EXPECT_TRUE(border->is_count_parameter(border->inq_parameter(0)));
    EXPECT_FALSE(border->is_count_parameter(border->inq_parameter(1)));
    // The table expects a parameter count of 3 for this kind, yet index 66 still finds a
    // parameter; 67 is the first index past the end.
    EXPECT_EQ(border->inq_parameter(66)->inq_name(), QStringLiteral("Opacity"));
    EXPECT_EQ(border->inq_parameter(67), nullptr);
}
