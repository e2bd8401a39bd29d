#pragma once
// File-system work over ZFilePath: tests for existence and kind, deleting
// (read-only files included), renaming, creating and removing folders and
// copying or deleting whole trees. Failures are reported by the bool result.
//
// A path names a file when it has a file name, else its folder; the folder
// operations take the folder. The members of ZFilePath that do the same work
// (exists, delete_file, rename_to, ...) are defined with these functions.

#include <cstdint>

class ZFilePath;

bool file_exists(const ZFilePath& path);
bool is_readable_file(const ZFilePath& path);
bool is_read_write_file(const ZFilePath& path);
bool is_regular_file(const ZFilePath& path);
bool is_directory(const ZFilePath& path);
bool is_existing_directory(const ZFilePath& path);

int64_t file_size(const ZFilePath& path);

// Clears the read-only attribute first, so a read-only file goes as well.
bool delete_file(const ZFilePath& path);
// Gives the owner (and user) the rights to read and write the file.
void make_file_writable(const ZFilePath& path);
bool rename_file(const ZFilePath& from, const ZFilePath& to);

// Creates the folder with every missing parent; a plain file that stands
// where the folder should be is deleted first.
bool make_directory_path(const ZFilePath& path);
// Removes an empty folder.
bool remove_directory(const ZFilePath& path);
// Deletes the folder and everything in it; true when the folder is gone
// (a missing folder included). Symbolic links inside are removed as links,
// never followed.
bool delete_directory_tree(const ZFilePath& folder);
// Copies every folder and file below the source into the destination;
// files that already exist there are left as they are.
void copy_directory_tree(const ZFilePath& source, const ZFilePath& destination);
