/*
 * Measures the seconds between a stored clock reading and now; the constructor takes the first
 * reading, so elapsed time can be asked without calling start.
 */
#include "vision/segmentation/pipelines/VStopwatch.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VString.h"

namespace TavikVisionLib {

VStopwatch::Clock::time_point VStopwatch::start()
{
    start_time = Clock::now();
    return start_time;
}

double VStopwatch::inq_elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start_time).count();
}

void VStopwatch::print_elapsed(const VString& label) const
{
    VPrint(label + VString(": %f secs\n", inq_elapsed()));
}

} // namespace TavikVisionLib
