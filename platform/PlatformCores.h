#pragma once
// Processor cores as the rest of the program counts them.

#include <string>

namespace platform {

// Physical cores of the machine (from the sysfs topology), or the number of
// hardware threads when the topology cannot be read; always at least 1.
int physical_core_count();

// Hardware threads the scheduler offers this process; always at least 1.
int logical_core_count();

// Distinct (package, core) pairs among the cpuN folders of a sysfs-style CPU
// folder (normally "/sys/devices/system/cpu"); 0 when none can be read.
// Split out so the counting can be checked against a made-up topology.
int count_topology_cores(const std::string& cpu_folder);

} // namespace platform
