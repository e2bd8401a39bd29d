// The usage counters in the isolated settings: counting and announcing,
// the maximum, the presence checks and the report.
#include "selection/brush/UsageRecords.h"

#include "operations/core/notify/ImagingCore.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <string>
#include <vector>

namespace {

// The "useage" group is removed before and after each test, so a count can neither reach the next
// test nor be left behind by the last one.
struct UsageRecordsTest : ::testing::Test {
    void SetUp() override { QSettings().remove(QStringLiteral("useage")); }
    void TearDown() override { QSettings().remove(QStringLiteral("useage")); }
    // Reads the settings directly; -1 marks a missing key, which keeps it apart from a stored 0.
    static int stored(const char* id) { return QSettings().value(QStringLiteral("useage/") + id, -1).toInt(); }
};

TEST_F(UsageRecordsTest, RecordUsageCountsAndAnnouncesEachUse)
{
    std::vector<std::string> heard;
    // The slot writes to the local vector by reference, so the connection is kept and cut before
    // the vector goes out of scope.
    const QMetaObject::Connection c =
        QObject::connect(&imaging_core, &ImagingCore::functionality_used, [&heard](const char* id) { heard.push_back(id); });
    EXPECT_FALSE(is_any_usage_recorded());
    record_usage("area_filled");
    EXPECT_EQ(stored("area_filled"), 1);
    record_usage("area_filled");
    EXPECT_EQ(stored("area_filled"), 2);
    QObject::disconnect(c);
    EXPECT_EQ(heard, (std::vector<std::string>{"area_filled", "area_filled"}));
    EXPECT_TRUE(is_usage_recorded("area_filled"));
    EXPECT_FALSE(is_usage_recorded("area_partitioned"));
    EXPECT_TRUE(is_any_usage_recorded());
}

TEST_F(UsageRecordsTest, UnreadableValuesCountAsZeroAndTheMaximumIsAlwaysWritten)
{
    // Text that is not a number reads as 0, so the next use stores 1.
    QSettings().setValue(QStringLiteral("useage/area_filled"), QStringLiteral("many"));
    record_usage("area_filled");
    EXPECT_EQ(stored("area_filled"), 1);
    record_usage_max("zoom_steps", 7);
    // A lower value after a higher one must leave the 7 in place.
    record_usage_max("zoom_steps", 3);
    EXPECT_EQ(stored("zoom_steps"), 7);
    EXPECT_TRUE(is_usage_recorded("zoom_steps"));
}

TEST_F(UsageRecordsTest, ReportListsOneKeyValueLinePerRecord)
{
    EXPECT_EQ(inq_usage_report(), QString());
    record_usage("area_partitioned");
    // Recorded second but expected first: the report's order does not follow the order of
    // recording.
    record_usage("area_filled");
    record_usage("area_filled");
    EXPECT_EQ(inq_usage_report(), QStringLiteral("area_filled:2\narea_partitioned:1\n"));
}

} // namespace
