// The variants of a project: each damages the one record it names and
// leaves every other record as saved; each has its own name; the stream's
// own damage is there.
#include "tools/project-variants/HostileVariants.h"

#include "tools/project-variants/NetRecords.h"
#include "tests/tools/project-variants/ProjectFixture.h"

#include <QSet>

#include <gtest/gtest.h>

#include <map>

// The saved project is split once. hostile_variants then hands each damaged copy to a callback
// that files it by name, and the loop splits the copies again to compare them with the saved
// records. The name tells what to expect: first the index of the damaged record, then the class
// and the damage. Names starting with stream- are outside this scheme and need not split at all.
TEST(HostileVariantsTest, EachVariantDamagesTheRecordItNamesAndNoOther)
{
    const QByteArray project = small_project();
    ASSERT_FALSE(project.isEmpty());
    project_variants::NetRecords saved;
    ASSERT_TRUE(project_variants::split_records(project, saved, nullptr));
    std::map<QString, QByteArray> variants;
    const int n = project_variants::hostile_variants(
        project, {QStringLiteral("GradientOp"), QStringLiteral("BlurOp")}, {QStringLiteral("/tmp/pipe.jpg")},
        [&](const QString& name, const QByteArray& bytes) {
            EXPECT_TRUE(variants.emplace(name, bytes).second) << "twice: " << name.toStdString();
        });
    EXPECT_EQ(n, int(variants.size()));
    QSet<QString> damages_of_ops;
    for (const auto& [name, bytes] : variants) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_NE(bytes, project);
        if (name.startsWith(QLatin1String("stream-")))
            continue;
        // 001-GradientOp-cut-half gives r = 1; toInt reads base ten, so the leading zeros do no
        // harm.
        const size_t r = size_t(name.section(QLatin1Char('-'), 0, 0).toInt());
        project_variants::NetRecords damaged;
        ASSERT_TRUE(project_variants::split_records(bytes, damaged, nullptr));
        ASSERT_EQ(damaged.records.size(), saved.records.size());
        for (size_t i = 0; i < saved.records.size(); ++i) {
            // One comparison checks both directions: payloads must be equal where i != r and must
            // differ where i == r.
            EXPECT_EQ(damaged.records[i].payload == saved.records[i].payload, i != r) << i;
            EXPECT_EQ(damaged.records[i].type, saved.records[i].type) << i;
        }
        // Record 0 is the component table, 1 and 2 are the operations. 002-BlurOp-cut-last is kept
        // as "BlurOp cut-last".
        if (r == 1 || r == 2)
            damages_of_ops << name.section(QLatin1Char('-'), 1, 1) + QLatin1Char(' ') +
                                  name.section(QLatin1Char('-'), 2, 3);
    }
    // Every operation record is cut short, grown and has bits flipped.
    for (const char* op : {"GradientOp", "BlurOp"})
        for (const char* damage : {"cut-half", "cut-last", "grown"})
            EXPECT_TRUE(damages_of_ops.contains(QStringLiteral("%1 %2").arg(QLatin1String(op), QLatin1String(damage))))
                << op << " " << damage;
    EXPECT_EQ(variants.count(QStringLiteral("stream-cut-0")), 1u);
    EXPECT_EQ(variants.at(QStringLiteral("stream-cut-0")).size(), 0);
    EXPECT_EQ(variants.count(QStringLiteral("stream-trailing-bytes")), 1u);
}
