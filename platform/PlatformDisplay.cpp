/*
 * Scans the device folder until the first name starting with "renderD" or "card"; a folder that
 * cannot be opened counts as having no such device.
 */
#include "platform/PlatformDisplay.h"

#include <dirent.h>

#include <cstring>

namespace platform {

bool has_render_device(const std::string& device_dir)
{
    DIR* dir = opendir(device_dir.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0 || std::strncmp(entry->d_name, "card", 4) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace platform
