#include "vision/segmentation/pipelines/VStopwatch.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TavikVisionLib;

TEST(VStopwatch, MeasuresWallSecondsAndPrintsWithoutRestarting)
{
    VStopwatch watch;
    watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double first = watch.inq_elapsed();
    EXPECT_GE(first, 0.03);
    EXPECT_LT(first, 5.0);
    {
        ReportCapture capture;
        watch.print_elapsed("Segmenting");
        EXPECT_TRUE(capture.single().startsWith("Segmenting: ")) << capture.single().toStdString();
        EXPECT_TRUE(capture.single().endsWith(" secs\n"));
    }
    EXPECT_GE(watch.inq_elapsed(), first);
    watch.start();
    EXPECT_LT(watch.inq_elapsed(), first);
}
