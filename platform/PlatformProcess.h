#pragma once
// The running program's process: marks that it runs (named instance locks)
// and its environment before libraries read it.

#include <string>

namespace platform {

// Creates (or opens) a lock file for the name under $XDG_RUNTIME_DIR, else
// the temporary folder, and holds a shared lock on it until the process
// ends; the descriptor is never closed. Separators in the name become '_'.
// Failures are ignored: false then.
bool hold_instance_lock(const std::string& name);

// When the variable is unset, sets it and starts this program again with the
// same arguments, so that libraries which read it while loading (OpenMP)
// see it. Returns only when nothing had to be done or the restart failed.
void ensure_environment(const char* name, const char* value, char** argv);

} // namespace platform
