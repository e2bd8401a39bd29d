#pragma once
// Shared set-up of the container, wrapper and manager tests: page files go to
// a folder of their own (so a test can see them come and go), the memory
// limit is restored afterwards, and every test must leave the manager's byte
// count and container list as it found them, with no page file behind.

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerManager.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>

// Reaches the manager's mutex and its wait for the allocator's call.
struct PixelMapContainerManagerTestAccess {
    static std::recursive_timed_mutex& mutex(PixelMapContainerManager& manager) { return manager.mutex; }
    static std::chrono::milliseconds busy_wait(PixelMapContainerManager& manager) { return manager.busy_wait; }
    static void set_busy_wait(PixelMapContainerManager& manager, std::chrono::milliseconds wait)
    {
        manager.busy_wait = wait;
    }
};

namespace pixel_map_container_test {

inline PixelMapContainerManager& manager()
{
    return PixelMapContainerManager::inq_global();
}

// What the manager counts for an owning map of that size.
inline int64_t map_bytes(int width, int height, int type)
{
    return static_cast<int64_t>(width) * height * ZGeneralPixelMap::inq_bytes_per_pixel(type)
           + static_cast<int64_t>(sizeof(ZGeneralPixelMap));
}

constexpr int64_t container_bytes = static_cast<int64_t>(sizeof(PixelMapContainer));

// Points the temporary folder (TMPDIR) at a folder of its own while it lives.
class PageFolder {
public:
    PageFolder() : had_old(qEnvironmentVariableIsSet("TMPDIR")), old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", dir.path().toUtf8());
    }
    ~PageFolder()
    {
        if (had_old)
            qputenv("TMPDIR", old);
        else
            qunsetenv("TMPDIR");
    }
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    QString path() const { return dir.path(); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    int count() const { return files().size(); }

private:
    QTemporaryDir dir;
    bool had_old;
    QByteArray old;
};

// Collects program-error reports instead of printing them.
class ErrorCapture : public ZProgramErrorOutput {
public:
    ErrorCapture() : previous(inq_program_error_output()) { set_program_error_output(this); }
    ~ErrorCapture() override { set_program_error_output(previous); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    bool report_error(const ZWideString&, const char*, int) override
    {
        ++reports;
        return false;
    }
    bool report_error_verbose(const ZWideString& message, const char* file, int line) override
    {
        return report_error(message, file, line);
    }

    int reports = 0;

private:
    ZProgramErrorOutput* previous;
};

class ContainerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_limit = manager().inq_memory_limit();
        baseline_total = manager().inq_total_bytes();
        baseline_count = manager().inq_container_count();
    }
    void TearDown() override
    {
        manager().set_memory_limit_bytes(saved_limit);
        EXPECT_EQ(manager().inq_total_bytes(), baseline_total);
        EXPECT_EQ(manager().inq_container_count(), baseline_count);
        EXPECT_EQ(pages.count(), 0) << "page files left: " << pages.files().join(", ").toStdString();
    }

    // A limit at which the containers of a test hold exactly `bytes` of maps
    // before anything is paged out; n is the number of containers the test
    // has registered.
    void set_limit_for_maps(int n, int64_t bytes)
    {
        manager().set_memory_limit_bytes(baseline_total + n * container_bytes + bytes);
    }

    PageFolder pages;
    int64_t saved_limit = 0;
    int64_t baseline_total = 0;
    int baseline_count = 0;
};

} // namespace pixel_map_container_test
