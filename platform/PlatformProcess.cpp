/*
 * Both functions act on the whole process through POSIX calls: one keeps a shared lock on a file,
 * the other may replace the running program with a fresh start of itself.
 */
#include "platform/PlatformProcess.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>

namespace platform {

bool hold_instance_lock(const std::string& name)
{
    std::string safe;
    for (char c : name)
        safe += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? std::string(runtime) : QDir::tempPath().toStdString();
    const std::string path = folder + "/" + safe + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Shared locks coexist, so several instances can hold the file together; LOCK_NB makes a
    // conflicting exclusive lock fail at once.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

void ensure_environment(const char* name, const char* value, char** argv)
{
    // This also ends the cycle: the restarted program finds the variable set.
    if (std::getenv(name))
        return;
    if (::setenv(name, value, 1) != 0 || !argv || !argv[0])
        return;
    ::execv("/proc/self/exe", argv);
    // The restart failed: go on without it; the variable is set for any
    // child process at least.
}

} // namespace platform
