#include "platform/PlatformCores.h"

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <dirent.h>

namespace platform {

namespace {

bool read_int_file(const std::string& path, int& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

} // namespace

int logical_core_count()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

int count_topology_cores(const std::string& cpu_folder)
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

int physical_core_count()
{
    const int physical = count_topology_cores("/sys/devices/system/cpu");
    const int logical = logical_core_count();
    if (physical <= 0)
        return logical;
    // Never report more cores than this process may schedule on.
    return physical < logical ? physical : logical;
}

} // namespace platform
