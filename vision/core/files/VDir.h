#pragma once
// VDir and the path functions: the vision library's view of the file system.
// A VDir lists the files or subdirectories of one folder that match a
// wildcard pattern (case-insensitive, sorted by name ignoring case), leaving
// out "." and ".." and every symbolic link; the free functions walk whole
// trees and normalise directory paths. A folder that does not exist or cannot
// be read simply has no entries: nothing here throws or reports it.
#include <QDir>
#include <QFileInfo>
#include <QList>

#include <vector>

#include "vision/core/text/VString.h"

namespace TavikVisionLib {

// Bit set for VDir::read_entries: files, directories or both.
enum VDirEntryKinds { VDirFiles = 1, VDirDirectories = 2, VDirFilesAndDirectories = 3 };

class VDir {
public:
    explicit VDir(const VString& path);
    VDir(const VDir&) = delete;
    VDir& operator=(const VDir&) = delete;

    // Replaces the entry list with the entries of the folder matching pattern
    // and of the given kinds; returns their number (0 for a missing folder).
    int read_entries(const VString& pattern, int kinds);
    // Name of entry index (last path element with its extension); an index
    // out of range is reported and gives an empty text.
    VString inq_name(int index) const;
    int inq_entry_count() const { return entries.size(); }
    // path + "/" + name of every immediate subdirectory, in entry order. The
    // path is used as stored, so a trailing separator gives a doubled one.
    std::vector<VString> inq_sub_directories();
    // Every directory below the path, breadth first.
    std::vector<VString> inq_all_sub_directories();
    bool exists() const;

private:
    VString path;
    QFileInfoList entries;
    QDir reader;
};

VString add_trailing_separator(VString path);
bool dir_exists(VString path);
// Absolute, links and "." / ".." resolved, ending in "/"; "/" for a path that
// does not exist.
VString canonical_dir_path(VString path);
// Name of the folder holding a file, or of a directory's parent; empty when
// the canonical path has fewer than two parts.
VString parent_dir_name(VString path);
std::vector<VString> list_sub_directories(VString path);
std::vector<VString> list_all_sub_directories(VString path);
std::vector<VString> list_files(VString dir);
std::vector<VString> list_files(VString dir, VString pattern);
std::vector<VString> list_file_paths(VString dir);
std::vector<VString> list_file_paths(VString dir, VString pattern);
// Files of the subfolders in breadth-first folder order, then those of dir.
std::vector<VString> list_files_recursive(VString dir, VString pattern);
std::vector<VString> list_file_paths_recursive(VString dir, VString pattern);
VString current_dir_path();
// Whether path is dir itself or lies below it (false for a missing dir).
bool is_within_dir(VString dir, VString path);
// Creates path with every missing parent; true when it exists afterwards.
bool make_dir_path(VString path);

}  // namespace TavikVisionLib
