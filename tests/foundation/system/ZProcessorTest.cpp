// Core counts and the process-wide worker count.
#include "foundation/system/ZProcessor.h"
#include "platform/PlatformCores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <omp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void write_file(const QString& path, const QByteArray& content)
{
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    // The file is closed, and so written out, when f goes out of scope.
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
    // Workers follow cores, not hardware threads, up to 16: 4 cores with 8 threads give 4 workers,
    // and 24 cores give 16.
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
        // cpu % 4 gives cpu1 and cpu5 the same core id, so eight folders describe four cores.
        write_file(topology + "/core_id", QByteArray::number(cpu % 4) + "\n");
    }
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cpufreq"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cpuidle"));
    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString()), 4);

    // A second package doubles the cores even with the same core ids.
    for (int cpu = 8; cpu < 12; ++cpu) {
        // cpu8 to cpu11 repeat core ids 0 to 3 in package 1. A core is known by package and id
        // together, so (0, 1) and (1, 1) are two cores and the total is 4 + 4.
        const QString topology = dir.path() + QStringLiteral("/cpu%1/topology").arg(cpu);
        ASSERT_TRUE(QDir().mkpath(topology));
        write_file(topology + "/physical_package_id", "1\n");
        write_file(topology + "/core_id", QByteArray::number(cpu % 4) + "\n");
    }
    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString()), 8);

    // A folder that cannot be found counts as 0 cores.
    EXPECT_EQ(platform::count_topology_cores(dir.path().toStdString() + "/missing"), 0);
}

TEST(ZProcessorTest, TopologyCountsOnlyTheAllowedCpus)
{
    // Four cores with two hardware threads each: cpuN and cpuN+4 share a core.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int cpu = 0; cpu < 8; ++cpu) {
        const QString topology = dir.path() + QStringLiteral("/cpu%1/topology").arg(cpu);
        ASSERT_TRUE(QDir().mkpath(topology));
        write_file(topology + "/physical_package_id", "0\n");
        write_file(topology + "/core_id", QByteArray::number(cpu % 4) + "\n");
    }
    const std::string folder = dir.path().toStdString();
    // {1, 2, 5, 6} holds both threads of cores 1 and 2, hence 2. CPU 9 has no folder and adds
    // nothing.
    const struct {
        std::set<int> cpus;
        int cores;
    } cases[] = {
        {{0}, 1}, {{0, 4}, 1}, {{0, 1}, 2}, {{1, 2, 5, 6}, 2}, {{0, 1, 2, 3, 4, 5, 6, 7}, 4}, {{9}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::count_topology_cores(folder, c.cpus), c.cores) << c.cpus.size() << " cpus";
}

// Run only inside the child that ChildPinnedToOneCpuRunsOneWorker starts:
// prints what a freshly started process counts.
TEST(ZProcessorTest, ReportWorkersOfThisProcess)
{
    if (!qEnvironmentVariableIsSet("ORVENNA_REPORT_WORKERS"))
        GTEST_SKIP() << "started only as the pinned child of ChildPinnedToOneCpuRunsOneWorker";
    std::printf("workers=%d logical=%d omp=%d\n", inq_worker_count(), inq_processor_count(),
                omp_get_max_threads());
    std::fflush(stdout);
}

TEST(ZProcessorTest, ChildPinnedToOneCpuRunsOneWorker)
{
    // A process started under a one-CPU affinity mask (as `taskset -c N`
    // does) starts one worker, and OpenMP agrees.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    // Takes the lowest CPU this process may use, as CPU 0 can lie outside its mask.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The mask survives execv, so the new program is already pinned when it first counts its
        // processors.
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            _exit(3);
        setenv("ORVENNA_REPORT_WORKERS", "1", 1);
        char filter[] = "--gtest_filter=ZProcessorTest.ReportWorkersOfThisProcess";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, nullptr};
        execv(self, argv);
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers copied
        // from the parent, and the codes 3 and 4 tell which step failed.
        _exit(4);
    }
    // The parent has to drop its own write end, or read would never report the end of the data and
    // the loop below would hang.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Drain the pipe before waiting: a child blocked on a full pipe would never exit, and waitpid
    // would not return.
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;
    // GoogleTest prints its own lines around the report, so the report has to be searched for.
    const size_t at = text.find("workers=");
    ASSERT_NE(at, std::string::npos) << text;
    int workers = 0, logical = 0, omp = 0;
    // A result of 3 means all three numbers were read, so none of the zeros above is mistaken for
    // a report.
    ASSERT_EQ(std::sscanf(text.c_str() + at, "workers=%d logical=%d omp=%d", &workers, &logical, &omp), 3);
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(logical, 1);
    EXPECT_EQ(omp, 1);
}

} // namespace
