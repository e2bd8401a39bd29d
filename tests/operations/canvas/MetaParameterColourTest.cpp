// The colour metadata and the on/off parameter, as the drawing kinds use
// them.
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <gtest/gtest.h>

namespace {

const ZF_Pixel opaque_black(0, 0, 0, 1);
const ZF_Pixel zero(0, 0, 0, 0);
const ZF_Pixel one(1, 1, 1, 1);

TEST(MetaParameterColourTest, FilledDescriptionEqualsTheConstructedOne)
{
    const ZF_Pixel orange(1.0, 0.5, 0.0, 1.0);
    MetaParameterColour made(QStringLiteral("Color"), QStringLiteral("help"), orange, true, opaque_black);
    MetaParameterColour filled;
    EXPECT_EQ(filled.inq_default(), zero);
    // set_values takes no name or help text, so a description filled this way keeps the empty name
    // checked at the end. Its last argument, 3, is the extra value, which the constructor leaves
    // at -1.
    filled.set_values(orange, true, opaque_black, 3);
    for (const MetaParameterColour* m : {&made, &filled}) {
        EXPECT_EQ(m->inq_default(), orange);
        EXPECT_EQ(m->inq_neutral(), opaque_black);
        EXPECT_TRUE(m->checks_neutral());
        EXPECT_EQ(m->inq_minimum(), zero);
        EXPECT_EQ(m->inq_maximum(), one);
        EXPECT_EQ(m->slider_minimum, zero);
        EXPECT_EQ(m->slider_maximum, one);
    }
    EXPECT_EQ(filled.inq_extra_value(), 3);
    EXPECT_EQ(made.inq_extra_value(), -1);
    EXPECT_TRUE(filled.inq_name().isEmpty());
    EXPECT_EQ(made.inq_name(), "Color");
}

// Minimal description with a colour and a switch, where the colour is its own neutral value but
// the neutral test is turned off. The switch starts on and is counted only once with_switch is
// set, so one object serves both halves of the test.
class MetaColourOnlyOp : public MetaPixelMapOperation {
public:
    MetaColourOnlyOp()
        : colour_meta(QStringLiteral("Color"), QString(), opaque_black, false, opaque_black),
          active_meta(QStringLiteral("Active"), QString(), true, false, false)
    {
    }
    int inq_n_parameters() const override { return with_switch ? 2 : 1; }
    const MetaParameter* inq_parameter(int index) const override
    {
        // The cast gives the first branch the base pointer type, to which the other branch can
        // then convert.
        return index == 0 ? static_cast<const MetaParameter*>(&colour_meta)
                          : index == 1 ? &active_meta : nullptr;
    }
    OpTypeId inq_type_id() const override { return 9303; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Colour only"); }
    QStringList inq_categories() const override { return {}; }
    PixelMapOperation* create_operation() override { return nullptr; }

    MetaParameterColour colour_meta;
    MetaParameterApply active_meta;
    bool with_switch = false;
};

class ColourOnlyOp : public PixelMapOperation {
public:
    // Both parameters are built on addresses inside meta, so the description has to outlive the
    // operation. The test declares meta first, and locals are destroyed in reverse order.
    explicit ColourOnlyOp(MetaColourOnlyOp* meta)
        : PixelMapOperation(meta), colour(1, &meta->colour_meta, this), active(1, &meta->active_meta, this)
    {
    }
    Parameter* inq_parameter(int index) override
    {
        return index == 0 ? static_cast<Parameter*>(&colour) : index == 1 ? &active : nullptr;
    }
    bool compute_area(int, int, const OutputAreaMap&) override { return true; }

    ParameterTyped<ZF_Pixel> colour;
    ParameterApply active;
};

// Compares has_effect() for a colour equal to its neutral value, for another colour, and then with
// the switch counted in.
TEST(MetaParameterColourTest, ColourWithoutNeutralTestNeverMeansNoEffect)
{
    MetaColourOnlyOp meta;
    ColourOnlyOp op(&meta);
    EXPECT_EQ(op.colour.inq_value(), opaque_black); // the neutral colour itself
    EXPECT_TRUE(op.has_effect());
    op.colour.set_value(ZF_Pixel(0.2, 0.3, 0.4, 1));
    EXPECT_TRUE(op.has_effect());

    // The switch off is what makes it a no-op.
    meta.with_switch = true;
    // The colour is still (0.2, 0.3, 0.4, 1) here, so the changed answers below come from the
    // switch alone.
    op.active.set_value(false);
    EXPECT_FALSE(op.has_effect());
    op.active.set_value(true);
    EXPECT_TRUE(op.has_effect());
}

} // namespace
