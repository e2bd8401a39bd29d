#pragma once
// Processor cores as the rest of the program counts them.

#include <set>
#include <string>

namespace platform {

// Physical cores among the CPUs this process may run on (its affinity mask,
// read from the sysfs topology), or the number of those CPUs when the
// topology cannot be read; always at least 1. A process started with
// `taskset -c 0` counts one core.
int physical_core_count();

// Hardware threads the scheduler offers this process (the CPUs of its
// affinity mask); always at least 1.
int logical_core_count();

// Distinct (package, core) pairs among the cpuN folders of a sysfs-style CPU
// folder (normally "/sys/devices/system/cpu"); 0 when none can be read.
// Split out so the counting can be checked against a made-up topology.
int count_topology_cores(const std::string& cpu_folder);

// The same, counting only the CPUs whose numbers are listed in `cpus`.
int count_topology_cores(const std::string& cpu_folder, const std::set<int>& cpus);

// Threads of this process that are running or ready to run at this moment,
// the calling thread included; 0 when that cannot be read. Costs a few
// microseconds per thread of the process.
int runnable_thread_count();

// The same for a procfs-style task folder (normally "/proc/self/task"):
// the folders in it whose "stat" file gives the state R. Split out so the
// counting can be checked on a made-up folder.
int count_runnable_tasks(const std::string& task_folder);

} // namespace platform
