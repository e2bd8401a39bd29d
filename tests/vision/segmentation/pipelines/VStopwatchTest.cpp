#include "vision/segmentation/pipelines/VStopwatch.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace TavikVisionLib;

TEST(VStopwatch, MeasuresWallSecondsAndPrintsWithoutRestarting)
{
    // Only what holds however busy the machine is: the sleep is a lower
    // bound, readings never go back, and a restart starts from a later
    // reading of the watch's own clock.
    using Clock = VStopwatch::Clock;
    VStopwatch watch;
    const Clock::time_point started = watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Clock::time_point before_first = Clock::now();
    const double first = watch.inq_elapsed();
    EXPECT_GE(first, 0.03);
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
    EXPECT_GT(restarted, started);
}
