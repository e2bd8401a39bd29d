/*
 * Reads folder listings through QDir and builds tree walks and path tests on top. A VDir keeps the
 * result of its latest read_entries, and inq_name indexes that list, so listing again, including
 * through the subdirectory methods, changes what an index means. The free functions use a
 * temporary VDir each; the recursive ones first gather all folders, then append the files folder
 * by folder. Path comparisons rest on canonical_dir_path, whose trailing "/" makes a plain prefix
 * test respect folder boundaries.
 */
#include "vision/core/files/VDir.h"

#include <QStringList>

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

namespace {

QDir::Filters filter_for(int kinds)
{
    // Leaving out symbolic links also keeps the tree walks from running in circles through a link
    // to a parent folder.
    const QDir::Filters common = QDir::NoSymLinks | QDir::NoDotAndDotDot;
    switch (kinds & 3) {
    case 1:
        return QDir::Files | common;
    case 2:
        return QDir::Dirs | common;
    case 3:
        return QDir::Files | QDir::Dirs | common;
    default:
        return QDir::Filters();
    }
}

// Names or canonical paths of the matching files of one folder.
void append_files(const VString& folder, const VString& pattern, bool with_paths, std::vector<VString>& result)
{
    VDir dir(folder);
    const int count = dir.read_entries(pattern, VDirFiles);
    if (count == 0)
        return;
    // The canonical prefix already ends in "/", so the name can follow directly. Links in the
    // folder part are therefore resolved in the returned paths.
    const VString prefix = with_paths ? canonical_dir_path(folder) : VString();
    for (int i = 0; i < count; ++i)
        result.push_back(with_paths ? prefix + dir.inq_name(i) : dir.inq_name(i));
}

std::vector<VString> files_recursive(const VString& dir, const VString& pattern, bool with_paths)
{
    std::vector<VString> folders = list_all_sub_directories(dir);
    folders.push_back(dir);
    std::vector<VString> result;
    for (const VString& folder : folders)
        append_files(folder, pattern, with_paths, result);
    return result;
}

}  // namespace

VDir::VDir(const VString& path) : path(path) {}

int VDir::read_entries(const VString& pattern, int kinds)
{
    reader.setPath(path.to_q_string());
    reader.setFilter(filter_for(kinds));
    reader.setNameFilters(QStringList{pattern.to_q_string()});
    // The new listing is complete before it replaces the old one.
    QFileInfoList fresh = reader.entryInfoList();
    entries.swap(fresh);
    return entries.size();
}

VString VDir::inq_name(int index) const
{
    // The valid range is that of the latest read_entries; before the first one every index is
    // refused.
    if (index < 0 || index >= entries.size()) {
        VError("VDir::inq_name - invalid file index requested");
        return VString();
    }
    return VString(entries[index].fileName());
}

std::vector<VString> VDir::inq_sub_directories()
{
    const int count = read_entries("*", VDirDirectories);
    std::vector<VString> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result.push_back(path + "/" + inq_name(i));
    return result;
}

std::vector<VString> VDir::inq_all_sub_directories()
{
    std::vector<VString> result = inq_sub_directories();
    // The list grows while it is walked, so the size is read again on each turn and an index is
    // used, since an insertion may move the elements. Starting from a and b, a/x and b/y are
    // appended behind b and visited later, which gives the breadth-first order.
    for (size_t i = 0; i < result.size(); ++i) {
        // The free function lists with a VDir of its own, so the entries of this one stay those of
        // the top folder.
        std::vector<VString> below = list_sub_directories(result[i]);
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}

bool VDir::exists() const
{
    return dir_exists(path);
}

VString add_trailing_separator(VString path)
{
    const QString text = path.to_q_string();
    // Callers rely on this for missing folders, whose canonical path is empty and so turns into
    // "/".
    if (text.isEmpty())
        return VString("/");
    if (text.endsWith('/') || text.endsWith('\\'))
        return path;
    return path + "/";
}

bool dir_exists(VString path)
{
    // QDir takes an empty path for the current folder, which would make this answer true.
    if (path.inq_is_empty())
        return false;
    return QDir(path.to_q_string()).exists();
}

VString canonical_dir_path(VString path)
{
    return add_trailing_separator(VString(QDir(path.to_q_string()).canonicalPath()));
}

VString parent_dir_name(VString path)
{
    if (path.inq_is_empty())
        return VString();
    // For "/data/set/a.png" the parts are data, set, a.png and the last but one is "set"; for the
    // folder "/data/set" it is "data".
    const QStringList parts = canonical_dir_path(path).to_q_string().split('/', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return VString();
    return VString(parts[parts.size() - 2]);
}

std::vector<VString> list_sub_directories(VString path)
{
    VDir dir(path);
    return dir.inq_sub_directories();
}

std::vector<VString> list_all_sub_directories(VString path)
{
    VDir dir(path);
    return dir.inq_all_sub_directories();
}

std::vector<VString> list_files(VString dir)
{
    return list_files(dir, "*");
}

std::vector<VString> list_files(VString dir, VString pattern)
{
    std::vector<VString> result;
    append_files(dir, pattern, false, result);
    return result;
}

std::vector<VString> list_file_paths(VString dir)
{
    return list_file_paths(dir, "*");
}

std::vector<VString> list_file_paths(VString dir, VString pattern)
{
    std::vector<VString> result;
    append_files(dir, pattern, true, result);
    return result;
}

std::vector<VString> list_files_recursive(VString dir, VString pattern)
{
    return files_recursive(dir, pattern, false);
}

std::vector<VString> list_file_paths_recursive(VString dir, VString pattern)
{
    return files_recursive(dir, pattern, true);
}

VString current_dir_path()
{
    return VString(QDir::currentPath());
}

bool is_within_dir(VString dir, VString path)
{
    // A folder that does not exist holds nothing, and the folder must lead
    // the path: "/x/a/" is not below "/a/".
    if (!dir_exists(dir))
        return false;
    // Both sides end in "/", so "/data/ab/" is not within "/data/a/". A path that does not exist
    // becomes "/" and is within no folder but the file system's root.
    return canonical_dir_path(path).to_q_string().startsWith(canonical_dir_path(dir).to_q_string(), Qt::CaseSensitive);
}

bool make_dir_path(VString path)
{
    if (path.inq_is_empty())
        return false;
    // The return value is not needed: the check that follows also covers a folder that was there
    // before, and it fails if a plain file has the name.
    QDir().mkpath(path.to_q_string());
    return QDir(path.to_q_string()).exists();
}

}  // namespace TavikVisionLib
