/*
 * Fills operation registries and checks what can be looked up in them: kinds by id and by class
 * name, categories, labels and filtered lists. Most cases wrap each row of the static kind table
 * in a small kind object and register them in table order, which decides both the winner of a
 * shared class name and the order inside a category. The replacement cases use MetaDummyOp
 * instead, to follow one id through several registrations. Kinds are created with new and handed
 * over; the registry deletes them, so the tests never do.
 */
#include "operations/core/operation/OpRegistry.h"

#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPixmap>

#include <thread>
#include <vector>

namespace {

// A kind that answers from one row of the kind table.
class MetaTableOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    explicit MetaTableOp(const OpKindInfo& info) : info(info) {}
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return info.n_inputs; }
    int inq_n_outputs() const override { return info.n_outputs; }
    int32_t inq_accepted_input_types(int input) const override
    {
        // The first input has its own set of accepted types, and all later inputs share the other
        // one.
        return input == 0 ? info.accepted_first : info.accepted_rest;
    }
    OpTypeId inq_type_id() const override { return info.type_id; }
    int inq_secondary_id() const override { return info.secondary_id; }
    QString inq_name() const override { return QString::fromLatin1(info.name); }
    QStringList inq_categories() const override
    {
        QStringList keys{QString::fromLatin1(info.category)};
        // The pointer is null for a kind that belongs to one category only, and must be checked
        // before a string is made from it.
        if (info.second_category)
            keys.append(QString::fromLatin1(info.second_category));
        return keys;
    }
    bool is_listed() const override { return info.listed; }
    // The registry cases only ask about kinds and never build an operation, so null is enough.
    PixelMapOperation* create_operation() override { return nullptr; }

    // A copy of the row, so the kind does not depend on the lifetime of the reference it was built
    // from.
    OpKindInfo info;
};

void register_table(OpRegistry& registry)
{
    int n = 0;
    const OpKindInfo* table = op_kind_table(&n);
    for (int i = 0; i < n; ++i)
        registry.register_op(new MetaTableOp(table[i]));
}

} // namespace

TEST(OpRegistryTest, KindTableIsSortedUniqueAndComplete)
{
    int n = 0;
    const OpKindInfo* table = op_kind_table(&n);
    ASSERT_EQ(n, 74);
    // The strict comparison proves two things at once: the ids ascend and none occurs twice.
    for (int i = 1; i < n; ++i)
        EXPECT_LT(table[i - 1].type_id, table[i].type_id);
    EXPECT_EQ(find_op_kind_info(OpTypeIds::sky)->n_parameters, 76);
    EXPECT_EQ(find_op_kind_info(OpTypeIds::directed_blur)->accepted_rest, 1);
    // The blank at the end belongs to the name in the table and must be kept.
    EXPECT_STREQ(find_op_kind_info(OpTypeIds::segmentation)->name, "Segmentation ");
    // Ids without a row give null, not the nearest row.
    EXPECT_EQ(find_op_kind_info(4), nullptr);
    EXPECT_EQ(find_op_kind_info(0), nullptr);
}

TEST(OpRegistryTest, FindsKindsByIdAndClassName)
{
    OpRegistry registry;
    register_table(registry);
    EXPECT_EQ(registry.find(4), nullptr);
    EXPECT_EQ(registry.find(0), nullptr);
    EXPECT_EQ(registry.find(9999), nullptr);
    // Stops the test here if the kind is absent, because the next line dereferences the result.
    ASSERT_NE(registry.find(522), nullptr);
    EXPECT_EQ(registry.find(522)->inq_name(), QStringLiteral("Sky"));
    // Every kind here has one class: the last registration wins the name.
    EXPECT_EQ(registry.find_by_class_name(QStringLiteral("MetaTableOp"))->inq_type_id(), 1100);
    EXPECT_EQ(registry.find_by_class_name(QStringLiteral("MetaNothingOp")), nullptr);
}

TEST(OpRegistryTest, CategoriesAndLabels)
{
    OpRegistry registry;
    register_table(registry);

    const QStringList expected{"combine", "selection", "transformation", "channel", "drawing", "convolution",
                               "color", "histogram", "file", "hidden", "test"};
    EXPECT_EQ(registry.inq_category_keys(), expected);
    // All eleven keys above are counted, even the test category, which holds no kind.
    EXPECT_EQ(registry.inq_n_categories_in_use(), 11);
    EXPECT_EQ(registry.inq_category_name(QStringLiteral("histogram")), QStringLiteral("Histogram Manipulation"));
    // A key without a display name is returned unchanged.
    EXPECT_EQ(registry.inq_category_name(QStringLiteral("unknown")), QStringLiteral("unknown"));
    EXPECT_EQ(registry.inq_category_name(QString()), QString());

    auto holds = [&](const char* key, OpTypeId id) {
        for (MetaPixelMapOperation* m : registry.inq_ops_in_category(QString::fromLatin1(key)))
            if (m->inq_type_id() == id)
                return true;
        return false;
    };
    // This kind names two categories and has to be found under both of them.
    EXPECT_TRUE(holds("color", OpTypeIds::gradient_map));
    EXPECT_TRUE(holds("histogram", OpTypeIds::gradient_map));
    EXPECT_TRUE(registry.inq_ops_in_category(QStringLiteral("test")).isEmpty());
    // Filed last first.
    const auto convolution = registry.inq_ops_in_category(QStringLiteral("convolution"));
    // Taking the first element of an empty list is undefined, so the test must stop before that.
    ASSERT_FALSE(convolution.isEmpty());
    EXPECT_EQ(convolution.first()->inq_type_id(), OpTypeIds::direction_finder);

    // The label ends with the id in brackets.
    EXPECT_EQ(registry.inq_label(212), QStringLiteral("Differentiate (convolution) (212)"));
    EXPECT_EQ(registry.inq_category(522), QString());
    // No kind has this id; the lookup gives an empty name instead of failing.
    EXPECT_EQ(registry.inq_name(7777), QString());
    EXPECT_TRUE(OpRegistry::inq_expert_mode_icon(200).isNull());
}

TEST(OpRegistryTest, ListsFollowTheFlags)
{
    OpRegistry registry;
    register_table(registry);
    for (MetaPixelMapOperation* m : registry.inq_listed())
        EXPECT_TRUE(m->is_listed());
    for (MetaPixelMapOperation* m : registry.inq_with_inputs())
        EXPECT_NE(m->inq_n_inputs(), 0);
    for (MetaPixelMapOperation* m : registry.inq_listed_with_inputs())
        EXPECT_TRUE(m->is_listed() && m->inq_n_inputs() != 0);
    // The loops above would also pass on empty or incomplete lists; these two lines check that a
    // given kind is really left out.
    EXPECT_FALSE(registry.inq_listed().contains(registry.find(OpTypeIds::load_image)));
    EXPECT_FALSE(registry.inq_with_inputs().contains(registry.find(OpTypeIds::load_image)));
}

TEST(OpRegistryTest, LaterRegistrationReplacesTheKind)
{
    OpRegistry registry;
    auto* first = new MetaDummyOp(true);
    registry.register_op(first);
    registry.register_op(first); // the same object twice files it once
    EXPECT_EQ(registry.inq_listed().count(first), 1);

    auto* second = new MetaDummyOp(true);
    registry.register_op(second);
    // The newer kind takes over every way of looking it up: by id, by class name, in the list and
    // in its category.
    EXPECT_EQ(registry.find(OpTypeIds::dummy), second);
    EXPECT_EQ(registry.find_by_class_name(QStringLiteral("MetaDummyOp")), second);
    EXPECT_FALSE(registry.inq_listed().contains(first));
    EXPECT_EQ(registry.inq_ops_in_category(QStringLiteral("hidden")), QList<MetaPixelMapOperation*>{second});
    // The replaced kind stays usable for operations made from it.
    EXPECT_EQ(first->inq_type_id(), OpTypeIds::dummy);

    // Filed again, the first kind is current once more; the registry's
    // destructor (run under the sanitizer build) must delete each kind once.
    registry.register_op(first);
    EXPECT_EQ(registry.find(OpTypeIds::dummy), first);
}

TEST(OpRegistryTest, RegisterKindBuildsAndFilesOneObjectOfTheClass)
{
    OpRegistry registry;
    MetaDummyOp* first = registry.register_kind<MetaDummyOp>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.find(OpTypeIds::dummy), first);
    EXPECT_EQ(registry.find_by_class_name(QStringLiteral("MetaDummyOp")), first);
    // Each call builds a new kind, which replaces the earlier one as
    // register_op does.
    MetaDummyOp* second = registry.register_kind<MetaDummyOp>();
    // The first kind still exists at this point, so the second cannot have been given the same
    // address.
    EXPECT_NE(second, first);
    EXPECT_EQ(registry.find(OpTypeIds::dummy), second);
}

TEST(OpRegistryTest, RegistrationFromSeveralThreads)
{
    OpRegistry registry;
    int n = 0;
    const OpKindInfo* table = op_kind_table(&n);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes rows t, t + 4, t + 8 and so on. The 74 rows split into 19, 19, 18 and
            // 18, so each row is registered exactly once. The start t is captured by value because
            // the loop changes it while threads are running.
            for (int i = t; i < n; i += 4)
                registry.register_op(new MetaTableOp(table[i]));
        });
    // Every thread has to be joined before the lookups, and before the vector goes away:
    // destroying a running std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    // The order of registration varies from run to run, so only the presence of each id is
    // checked, not who came last.
    for (int i = 0; i < n; ++i)
        EXPECT_NE(registry.find(table[i].type_id), nullptr);
    EXPECT_EQ(registry.inq_n_categories_in_use(), 11);
}

TEST(OpRegistryTest, InstanceIsOneObject)
{
    // Compares addresses, so two equal copies would not pass.
    EXPECT_EQ(&OpRegistry::instance(), &OpRegistry::instance());
}

#include "OpRegistryTest.moc"
