// The work of the placement grids, counted over the process: every time any
// net puts an operation down in a cell (by the grid rule, pushed along by
// another, or restored from a file). Laying out a net costs this count; a
// reader of net files keeps it in proportion to the operations it reads,
// which tests and benchmarks check by comparing it before and after a read
// on one thread.
#pragma once

#include <cstdint>

int64_t inq_placements_made();
