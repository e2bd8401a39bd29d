// Core counts and the process-wide worker count.
#include "foundation/system/ZProcessor.h"
#include "platform/PlatformCores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(ZProcessorTest, CountsAreConsistent)
{
    const int cores = inq_processor_core_count();
    const int logical = inq_processor_count();
    EXPECT_GE(cores, 1);
    EXPECT_GE(logical, 1);
    EXPECT_LE(cores, logical);
    EXPECT_FALSE(is_wow64_process());

    const int workers = inq_worker_count();
    EXPECT_EQ(workers, std::min(cores, 16));
    EXPECT_EQ(inq_worker_count(), workers);
}

TEST(ZProcessorTest, TopologyCountsCoresNotThreads)
{
    // Four cores with two hardware threads each, plus folders that are not CPUs.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int cpu = 0; cpu < 8; ++cpu) {
        const QString topology = dir.path() + QStringLiteral("/cpu%1/topology").arg(cpu);
        ASSERT_TRUE(QDir().mkpath(topology));
        write_file(topology + "/physical_package_id", "0\n");
        write_file(topology + "/core_id", QByteArray::number(cpu % 4) + "\n");
    }
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cpufreq"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cpuidle"));
    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString()), 4);

    // A second package doubles the cores even with the same core ids.
    for (int cpu = 8; cpu < 12; ++cpu) {
        const QString topology = dir.path() + QStringLiteral("/cpu%1/topology").arg(cpu);
        ASSERT_TRUE(QDir().mkpath(topology));
        write_file(topology + "/physical_package_id", "1\n");
        write_file(topology + "/core_id", QByteArray::number(cpu % 4) + "\n");
    }
    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString()), 8);

    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString() + "/missing"), 0);
}

} // namespace
