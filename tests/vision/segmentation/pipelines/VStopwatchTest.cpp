#include "vision/segmentation/pipelines/VStopwatch.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace TavikVisionLib;

TEST(VStopwatch, MeasuresWallSecondsAndPrintsWithoutRestarting)
{
    // Each reading is bracketed by the watch's own clock, read here before
    // and after it: exact on a machine of any load.
    using Clock = VStopwatch::Clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    VStopwatch watch;
    const Clock::time_point started = watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Clock::time_point before_first = Clock::now();
    const double first = watch.inq_elapsed();
    EXPECT_GE(first, 0.03);
    EXPECT_GE(first, seconds(before_first - started));
    const Clock::time_point after_first = Clock::now();
    EXPECT_LE(first, seconds(after_first - started));
    {
        ReportCapture capture;
        watch.print_elapsed("Segmenting");
        EXPECT_TRUE(capture.single().startsWith("Segmenting: ")) << capture.single().toStdString();
        EXPECT_TRUE(capture.single().endsWith(" secs\n"));
    }
    EXPECT_GE(watch.inq_elapsed(), first);
    // A restart measures from the new start, not the first.
    const Clock::time_point restarted = watch.start();
    EXPECT_GE(restarted, before_first);
    const double since_restart = watch.inq_elapsed();
    EXPECT_LE(since_restart, seconds(Clock::now() - restarted));
}
