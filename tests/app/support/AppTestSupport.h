// Shared helpers of the application tests: the test photos and a way to wait
// for signals while the event loop runs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ZFilePath;

// A real outdoor photo of Debian's plasma-workspace-wallpapers (medium
// size), or an empty string when the package is absent.
QString find_wallpaper_photo();
// The wallpaper reduced to 640 pixels wide (made once; quick to segment),
// or an empty string without the wallpapers.
QString small_wallpaper_photo();
// A data folder holding the scene segmentation's trained data (made once,
// for set_data_directory), or an empty string when it could not be made.
QString trained_data_root();
// Writes the program's committed trained data of the scene segmentation,
// with the face cascades, into root/VisionConfig, as the program's data
// folder holds them; false when it cannot.
bool write_committed_vision_data(const QString& root);
// Points the data folder at the trained data, after keeping the folder it
// pointed at in previous; false (the folder unchanged) when the trained
// data could not be made.
bool use_trained_data(ZFilePath& previous);
// The example photo shipped with the program.
QString example_photo();
// The example photo (the Debian wallpaper "By the Water": sky, hills and a
// lake) reduced to 640 pixels wide, made once; empty when it cannot be.
QString sky_wallpaper_photo();
// Links the trained data (when trained_root is not empty) and the source
// tree's data folders named into folder, for set_data_directory.
void link_data_folders(const QString& folder, const QString& trained_root, const QStringList& names);

// The user messages (ImagingCore::user_message) while it lives.
class UserMessageLog {
public:
    UserMessageLog();
    ~UserMessageLog();
    UserMessageLog(const UserMessageLog&) = delete;
    UserMessageLog& operator=(const UserMessageLog&) = delete;
    QStringList texts;

private:
    QMetaObject::Connection connection;
};
// Runs the event loop until done() holds or the time is up; true when done.
// In a sanitized build, bounds of ten seconds or more are four times longer.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Software Qt Quick for the windows of the tests (the offscreen platform has
// no OpenGL, a virtual X server no device): chosen once, before the first
// scene graph starts; a later choice would only be refused with a warning.
void use_software_scene_graph();
// Runs a program to its end; true when it exited with 0. Its standard
// output goes to *output when given.
bool run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
bool has_tool(const QString& program);
// The whole file, or an empty array when it cannot be read.
QByteArray file_bytes(const QString& path);
// The names in a folder, hidden ones included, sorted.
QStringList files_in(const QString& folder);
