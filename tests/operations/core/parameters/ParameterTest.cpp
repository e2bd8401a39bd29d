/*
 * Tests what parameters share whatever their value type: change marks per reader, names, and the
 * order in which a change is announced. A successful set_value marks the value as changed for each
 * reader, then calls the parameter's own hook, then the owner, and emits the signal last. The fake
 * owner logs these steps in one list, so their order can be compared directly.
 */
#include "tests/operations/core/support/FakeParameterOwner.h"

#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <gtest/gtest.h>

namespace {

// Logs its own hook into the owner's event list.
class LoggingEnum : public ParameterEnum {
public:
    // The typed pointer is kept beside the one given to the base class, because the hook needs the
    // fake owner's event list.
    LoggingEnum(const MetaParameterEnum* meta, FakeParameterOwner* owner)
        : ParameterEnum(1, meta, owner), owner(owner)
    {
    }
    void value_changed() override { owner->events.push_back("value_changed"); }

private:
    FakeParameterOwner* owner;
};

const MetaParameterTyped<float> strength_meta("Strength", "How strong", true, 0.5f, 0.f, 1.f, 0.f);

}  // namespace

TEST(ParameterTest, EveryReaderSeesAChangeUntilItTakesTheValue)
{
    FakeParameterOwner owner;
    // Two readers, each with its own mark. Both start set, so a reader picks up the initial value
    // without a special case.
    ParameterTyped<float> strength(2, &strength_meta, &owner);
    EXPECT_EQ(strength.inq_n_readers(), 2);
    EXPECT_TRUE(strength.has_changed(0));
    EXPECT_TRUE(strength.has_changed(1));

    EXPECT_EQ(strength.read_value(0), 0.5f);
    EXPECT_FALSE(strength.has_changed(0));
    EXPECT_TRUE(strength.has_changed(1));
    EXPECT_EQ(strength.inq_value(), 0.5f);
    EXPECT_FALSE(strength.has_changed(0)) << "inq_value leaves the flags alone";

    strength.read_value(1);
    EXPECT_FALSE(strength.has_changed(1));
    ASSERT_TRUE(strength.set_value(0.75f));
    EXPECT_TRUE(strength.has_changed(0));
    EXPECT_TRUE(strength.has_changed(1));

    // Reader indices the parameter does not have are ignored.
    EXPECT_FALSE(strength.has_changed(2));
    EXPECT_FALSE(strength.has_changed(-1));
    EXPECT_EQ(strength.read_value(7), 0.75f);
}

TEST(ParameterTest, NameIsTheCustomNameWhenSet)
{
    FakeParameterOwner owner;
    ParameterTyped<float> strength(1, &strength_meta, &owner);
    EXPECT_EQ(strength.inq_name(), "Strength");
    strength.set_custom_name("Sky strength");
    EXPECT_EQ(strength.inq_name(), "Sky strength");
    EXPECT_EQ(strength.inq_meta()->inq_name(), "Strength");
    // A null string removes the custom name, and the name from the metadata shows again.
    strength.set_custom_name(QString());
    EXPECT_EQ(strength.inq_name(), "Strength");
    EXPECT_EQ(strength.inq_meta_parameter(), &strength_meta);
    EXPECT_EQ(strength.inq_owner(), &owner);
    // The fake owner is not an operation, so this is null although an owner is set.
    EXPECT_EQ(strength.inq_operation(), nullptr);
}

TEST(ParameterTest, OperationHearsOfAChangeBeforeObservers)
{
    MetaParameterEnum meta("Mode", "", 0);
    meta.append_item("A");
    meta.append_item("B");
    FakeParameterOwner owner;
    LoggingEnum mode(&meta, &owner);
    owner.watch(mode);

    ASSERT_TRUE(mode.set_value(1));
    const std::vector<std::string> expected{"value_changed", "modified", "handles", "signal"};
    EXPECT_EQ(owner.events, expected);
    ASSERT_EQ(owner.modified.size(), 1u);
    EXPECT_EQ(owner.modified[0], &mode);

    owner.clear();
    // Setting the value it already has returns false and skips the whole chain, the hook included.
    EXPECT_FALSE(mode.set_value(1));
    EXPECT_TRUE(owner.events.empty());
}

TEST(ParameterTest, ParameterWithoutOperationStillSignals)
{
    ParameterTyped<float> strength(1, &strength_meta, nullptr);
    int emitted = 0;
    QObject::connect(&strength, &Parameter::parameter_changed, [&] { ++emitted; });
    EXPECT_TRUE(strength.set_value(0.25f));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(strength.inq_operation(), nullptr);
    // moc does not support class templates, so the typed class has no meta-object of its own and
    // reports that of its base.
    EXPECT_STREQ(strength.metaObject()->className(), "Parameter");
}
