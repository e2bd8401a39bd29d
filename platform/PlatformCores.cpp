#include "platform/PlatformCores.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace platform {

namespace {

bool read_int_file(const std::string& path, int& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// The CPUs of this process's affinity mask; empty when it cannot be read.
std::set<int> affinity_cpus()
{
    std::set<int> cpus;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask))
            cpus.insert(cpu);
    return cpus;
}

int count_cores(const std::string& cpu_folder, const std::set<int>* only)
{
    // Count distinct (package, core) pairs over the CPUs listed.
    std::set<std::pair<int, int>> cores;
    DIR* dir = opendir(cpu_folder.c_str());
    if (dir) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() < 4 || name.compare(0, 3, "cpu") != 0
                || name.find_first_not_of("0123456789", 3) != std::string::npos)
                continue;
            if (only && only->count(static_cast<int>(std::strtol(name.c_str() + 3, nullptr, 10))) == 0)
                continue;
            const std::string base = cpu_folder + "/" + name + "/topology/";
            int package = 0, core = 0;
            if (read_int_file(base + "physical_package_id", package)
                && read_int_file(base + "core_id", core))
                cores.emplace(package, core);
        }
        closedir(dir);
    }
    return static_cast<int>(cores.size());
}

} // namespace

int logical_core_count()
{
    const std::set<int> cpus = affinity_cpus();
    if (!cpus.empty())
        return static_cast<int>(cpus.size());
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

int count_topology_cores(const std::string& cpu_folder)
{
    return count_cores(cpu_folder, nullptr);
}

int count_topology_cores(const std::string& cpu_folder, const std::set<int>& cpus)
{
    return count_cores(cpu_folder, &cpus);
}

int physical_core_count()
{
    const std::set<int> cpus = affinity_cpus();
    const int physical = cpus.empty() ? count_topology_cores("/sys/devices/system/cpu")
                                      : count_topology_cores("/sys/devices/system/cpu", cpus);
    const int logical = logical_core_count();
    if (physical <= 0)
        return logical;
    // Never report more cores than this process may schedule on.
    return physical < logical ? physical : logical;
}

int count_runnable_tasks(const std::string& task_folder)
{
    DIR* dir = opendir(task_folder.c_str());
    if (!dir)
        return 0;
    int running = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // Plain system calls: this is asked before short parallel jobs,
        // where opening a stream would cost more than the read.
        const std::string path = task_folder + "/" + entry->d_name + "/stat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // the thread has just ended
        char text[512];
        const ssize_t got = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (got <= 0)
            continue;
        text[got] = '\0';
        // "tid (name) S ...": the name may hold spaces and parentheses, so
        // the state follows the last ')'.
        const std::string line(text, static_cast<size_t>(got));
        const size_t close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 1] == ' '
            && line[close_paren + 2] == 'R')
            ++running;
    }
    closedir(dir);
    return running;
}

int runnable_thread_count()
{
    return count_runnable_tasks("/proc/self/task");
}

} // namespace platform
