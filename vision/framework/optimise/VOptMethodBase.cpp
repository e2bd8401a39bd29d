// VOptMethodBase: the start, the reports of fitness, the best point and the
// search log shared by every search method.
#include "vision/framework/optimise/VOptMethodBase.h"

#include "vision/core/numerics/VRandom.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace TavikVisionLib {

namespace {

// Appends one value formatted as by the C library.
void append_formatted(std::string& line, const char* format, double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n < 0)
        return;
    if (size_t(n) < sizeof buffer) {
        line.append(buffer, size_t(n));
        return;
    }
    // Only numbers beyond 1e50 or so need more room.
    std::string wide(size_t(n) + 1, '\0');
    std::snprintf(&wide[0], wide.size(), format, value);
    line.append(wide.data(), size_t(n));
}

}  // namespace

VOptMethodBase::VOptMethodBase(const VOptSearchRange* search_ranges, int dims, const VString& log_file_name)
    : no_dims(dims > 0 && search_ranges != nullptr ? dims : 0), ranges(search_ranges),
      // One element at least, so that the empty point of a space without
      // dimensions is a point and not "none".
      current(size_t(std::max(no_dims, 1)), 0.0), best(size_t(std::max(no_dims, 1)), 0.0)
{
    if (log_file_name.inq_is_empty())
        return;
    if (!log.open(log_file_name, 3))
        return;
    log_open = true;
    VString header;
    for (int d = 0; d < no_dims; ++d)
        header += ranges[d].name + VString("\t");
    header += VString("Fitness\n");
    log.write(header);
}

VOptMethodBase::~VOptMethodBase() { log.close(); }

const double* VOptMethodBase::get_first(const double* start)
{
    // The flags are set before the start is chosen so that a method with no
    // move in its space can finish at once.
    started = true;
    finished = false;
    if (start != nullptr) {
        for (int d = 0; d < no_dims; ++d)
            current[size_t(d)] = start[d];
        initialise(false);
    } else {
        initialise(true);
    }
    return current.data();
}

const double* VOptMethodBase::get_next(double fitness)
{
    if (started) {
        if (log_open)
            write_log_line(fitness);
        if (fitness > best_fitness) {
            best_fitness = fitness;
            best = current;
        }
        // A finished method stands still: reports are still logged and kept.
        if (!finished)
            next(fitness);
    }
    if (finished)
        return nullptr;
    return current.data();
}

void VOptMethodBase::write_log_line(double fitness)
{
    line.clear();
    for (int d = 0; d < no_dims; ++d)
        append_formatted(line, "%6.6f   ", current[size_t(d)]);
    append_formatted(line, "%6.6f\n", fitness);
    log.write(VString(QString::fromLatin1(line.data(), int(line.size()))));
}

int VOptMethodBase::inq_grid_size(int d) const
{
    const VOptSearchRange& r = ranges[d];
    const double span = (r.upper - r.lower) / r.step;
    if (!(r.step > 0.0) || !(span >= 0.0))
        return 1;
    if (span >= double(INT_MAX - 1))
        return INT_MAX;
    return int(span) + 1;
}

double VOptMethodBase::draw_grid_value(int d) const
{
    return double(VRandInt(inq_grid_size(d) - 1)) * ranges[d].step + ranges[d].lower;
}

}  // namespace TavikVisionLib
