// Shared helpers of the application tests: the test photos and a way to wait
// for signals while the event loop runs.
#pragma once

#include <QString>

#include <functional>

// A real outdoor photo of Debian's plasma-workspace-wallpapers (medium
// size), or an empty string when the package is absent.
QString find_wallpaper_photo();
// The example photo shipped with the program.
QString example_photo();
// Runs the event loop until done() holds or the time is up; true when done.
bool wait_until(const std::function<bool()>& done, int timeout_ms);
