// Shared helpers of the application tests: the test photos and a way to wait
// for signals while the event loop runs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// A real outdoor photo of Debian's plasma-workspace-wallpapers (medium
// size), or an empty string when the package is absent.
QString find_wallpaper_photo();
// The wallpaper reduced to 640 pixels wide (made once; quick to segment),
// or an empty string without the wallpapers.
QString small_wallpaper_photo();
// A data folder holding the scene segmentation's trained data (made once,
// for set_data_directory), or an empty string when it could not be made.
QString trained_data_root();
// The example photo shipped with the program.
QString example_photo();
// Runs the event loop until done() holds or the time is up; true when done.
bool wait_until(const std::function<bool()>& done, int timeout_ms);
// Runs a program to its end; true when it exited with 0. Its standard
// output goes to *output when given.
bool run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
bool has_tool(const QString& program);
// The whole file, or an empty array when it cannot be read.
QByteArray file_bytes(const QString& path);
// The names in a folder, hidden ones included, sorted.
QStringList files_in(const QString& folder);
