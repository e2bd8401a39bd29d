#pragma once
// VOptMethodBase: a search method over the discrete space of the
// hyper-parameter optimiser. It proposes points, receives the fitness of
// each (larger is better), keeps the best point and writes every reported
// point with its fitness to a search log:
//   a header of every dimension's name followed by a tab, then "Fitness\n";
//   one line per reported point, "%6.6f   " per coordinate and "%6.6f\n"
//   for the fitness.
// The ranges belong to the caller and must outlive the method.

#include "vision/framework/optimise/VOptSearchRange.h"

#include "vision/core/files/VFile.h"

#include <string>
#include <vector>

namespace TavikVisionLib {

class VOptMethodBase {
public:
    // An empty log name means no log. A log that cannot be opened is
    // reported by VFile and the search runs without it.
    VOptMethodBase(const VOptSearchRange* ranges, int no_dims, const VString& log_file_name);
    virtual ~VOptMethodBase();
    VOptMethodBase(const VOptMethodBase&) = delete;
    VOptMethodBase& operator=(const VOptMethodBase&) = delete;

    virtual int inq_percent_done() const = 0;

    // Starts a search: from the given point (no_dims values) or, without
    // one, from a start the method chooses. Returns the first point.
    const double* get_first(const double* start);
    // Reports the fitness of the point proposed last and returns the next
    // one, or null once the method has no more. Before get_first nothing is
    // logged, kept or moved.
    const double* get_next(double fitness);

    double inq_best_fitness() const { return best_fitness; }
    const double* inq_best() const { return best.data(); }
    const double* inq_current() const { return current.data(); }
    int inq_no_dims() const { return no_dims; }
    bool inq_is_finished() const { return finished; }
    bool inq_is_log_open() const { return log_open; }

protected:
    virtual void initialise(bool choose_start) = 0;
    virtual void next(double fitness) = 0;

    // The number of grid values of dimension d, at least 1.
    int inq_grid_size(int d) const;
    // A uniformly drawn grid value of dimension d.
    double draw_grid_value(int d) const;

    bool started = false;
    bool log_open = false;
    bool finished = false;
    int no_dims = 0;
    const VOptSearchRange* ranges = nullptr;
    std::vector<double> current;
    std::vector<double> best;
    double best_fitness = -1e101;
    VFile log;

private:
    void write_log_line(double fitness);

    // The log line being formatted, kept between lines.
    std::string line;
};

}  // namespace TavikVisionLib
