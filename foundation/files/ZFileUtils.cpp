#include "foundation/files/ZFileUtils.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "platform/PlatformFiles.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The text a path stands for: the full path when it has a file name, else
// its folder.
QString path_text(const ZFilePath& path)
{
    return path.to_native_qstring();
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

bool delete_native_file(const QString& text)
{
    // A symbolic link is removed as a link; its target keeps its rights.
    if (!QFileInfo(text).isSymLink() && platform::is_read_only(utf8(text)))
        platform::clear_read_only(utf8(text));
    return QFile::remove(text);
}

bool delete_native_tree(const QString& folder)
{
    const QFileInfo top(folder);
    if (top.isSymLink())
        return QFile::remove(folder); // never walk into a link's target
    if (!top.exists())
        return true;
    bool ok = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString entry_path = entry.absoluteFilePath();
        bool done;
        if (entry.isSymLink())
            done = QFile::remove(entry_path);
        else if (entry.isDir())
            done = delete_native_tree(entry_path);
        else
            done = delete_native_file(entry_path);
        ok = ok && done;
    }
    if (!QDir().rmdir(folder))
        return false;
    return ok;
}

} // namespace

bool file_exists(const ZFilePath& path)
{
    return QFile::exists(path_text(path));
}

bool is_readable_file(const ZFilePath& path)
{
    return QFileInfo(path_text(path)).isReadable();
}

bool is_read_write_file(const ZFilePath& path)
{
    const QFileInfo info(path_text(path));
    return info.isReadable() && info.isWritable();
}

bool is_regular_file(const ZFilePath& path)
{
    return QFileInfo(path_text(path)).isFile();
}

bool is_directory(const ZFilePath& path)
{
    return QFileInfo(path_text(path)).isDir();
}

bool is_existing_directory(const ZFilePath& path)
{
    return QFileInfo(path_text(path)).isDir();
}

int64_t file_size(const ZFilePath& path)
{
    return QFileInfo(path_text(path)).size();
}

bool delete_file(const ZFilePath& path)
{
    return delete_native_file(path_text(path));
}

void make_file_writable(const ZFilePath& path)
{
    const QString text = path_text(path);
    QFile::setPermissions(text, QFile::permissions(text) | QFileDevice::ReadOwner
                                    | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                    | QFileDevice::WriteUser);
}

bool rename_file(const ZFilePath& from, const ZFilePath& to)
{
    return QFile::rename(path_text(from), path_text(to));
}

bool make_directory_path(const ZFilePath& path)
{
    const QString folder = path.to_native_folder_qstring();
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (info.exists() && info.isFile())
        delete_native_file(folder);
    return QDir().mkpath(folder);
}

bool remove_directory(const ZFilePath& path)
{
    const QString folder = path.to_native_folder_qstring();
    return !folder.isEmpty() && QDir().rmdir(folder);
}

bool delete_directory_tree(const ZFilePath& folder)
{
    // The whole path names the tree: a path with a file name is the folder of
    // that name, never its parent.
    const QString text = path_text(folder);
    if (text.isEmpty())
        return false;
    return delete_native_tree(text);
}

void copy_directory_tree(const ZFilePath& source, const ZFilePath& destination)
{
    QString from = path_text(source);
    QString to = path_text(destination);
    while (from.size() > 1 && from.endsWith(QLatin1Char('/')))
        from.chop(1);
    while (to.size() > 1 && to.endsWith(QLatin1Char('/')))
        to.chop(1);
    if (from.isEmpty() || to.isEmpty())
        return;
    if (!QFileInfo(to).isDir())
        QDir().mkpath(to);

    // Only the leading source part of a path is replaced, so a folder name
    // that happens to repeat the source text further down stays as it is.
    const QString from_prefix = from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/');
    const QString to_prefix = to.endsWith(QLatin1Char('/')) ? to : to + QLatin1Char('/');
    auto map = [&](const QString& path) -> QString {
        if (!path.startsWith(from_prefix))
            return QString();
        return to_prefix + path.mid(from_prefix.size());
    };

    // Both walks finish before anything is created, so a destination inside
    // the source is not copied into itself over and over.
    QStringList folders;
    for (QDirIterator it(from, QDir::AllDirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        folders << it.next();
    QStringList files;
    for (QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();

    for (const QString& folder : folders) {
        const QString target = map(folder);
        if (!target.isEmpty())
            QDir().mkpath(target);
    }
    for (const QString& file : files) {
        const QString target = map(file);
        if (!target.isEmpty())
            QFile::copy(file, target);
    }
}

// ---------------------------------------------------------------------------
// The file-system members of ZFilePath

bool ZFilePath::exists() const
{
    return file_exists(*this);
}

bool ZFilePath::is_readable() const
{
    return is_readable_file(*this);
}

bool ZFilePath::is_read_write() const
{
    return is_read_write_file(*this);
}

bool ZFilePath::is_regular_file() const
{
    return ::is_regular_file(*this);
}

bool ZFilePath::is_directory() const
{
    return ::is_directory(*this);
}

bool ZFilePath::delete_file() const
{
    return ::delete_file(*this);
}

void ZFilePath::make_writable() const
{
    make_file_writable(*this);
}

bool ZFilePath::copy_file(const ZFilePath& destination) const
{
    return QFile::copy(path_text(*this), path_text(destination));
}

bool ZFilePath::files_identical(const ZFilePath& other) const
{
    QFile a(path_text(*this));
    QFile b(path_text(other));
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    constexpr int chunk = 65536;
    std::vector<char> bytes_a(chunk), bytes_b(chunk);
    QDataStream in_a(&a), in_b(&b);
    for (;;) {
        const int n_a = in_a.readRawData(bytes_a.data(), chunk);
        const int n_b = in_b.readRawData(bytes_b.data(), chunk);
        if (n_a < 0 || n_b < 0 || n_a != n_b)
            return false;
        if (std::memcmp(bytes_a.data(), bytes_b.data(), size_t(n_a)) != 0)
            return false;
        if (n_a < chunk)
            return true;
    }
}

bool ZFilePath::rename(const ZFilePath& to)
{
    if (!QFile::rename(path_text(*this), path_text(to)))
        return false;
    *this = to;
    return true;
}

void ZFilePath::rename_to(const ZFilePath& to, bool replace_existing)
{
    if (replace_existing && file_exists(to)) {
        // Replace in one step where the system can: deleting the target first
        // would lose it for good if the rename then failed.
        if (platform::replace_file(utf8(path_text(*this)), utf8(path_text(to)))) {
            *this = to;
            return;
        }
        const int error = platform::last_error();
        if (error != EXDEV)
            throw ZFileException(*this, 5, error);
        ::delete_file(to);
    }
    errno = 0;
    if (!rename(to)) {
        // Qt refuses an existing target itself, without a system error.
        const int error = file_exists(to) ? EEXIST : platform::last_error();
        throw ZFileException(*this, 5, error);
    }
}

bool ZFilePath::make_directory_path() const
{
    return ::make_directory_path(*this);
}
