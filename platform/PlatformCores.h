#pragma once
// Processor cores as the rest of the program counts them.

namespace platform {

// Physical cores of the machine (from the sysfs topology), or the number of
// hardware threads when the topology cannot be read; always at least 1.
int physical_core_count();

// Hardware threads the scheduler offers this process; always at least 1.
int logical_core_count();

} // namespace platform
