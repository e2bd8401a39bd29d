#include "vision/core/files/VCacheRoot.h"

#include "vision/core/diagnostics/VError.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace TavikVisionLib {

namespace {

std::mutex& root_lock()
{
    static std::mutex lock;
    return lock;
}

QString& root_folder()
{
    static QString folder;  // empty: the default under the temporary folder
    return folder;
}

QString with_separator(QString path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// The folder a prefix names: everything up to its last separator (the
// working folder for a prefix without one), made absolute and cleaned, with
// links resolved where the folder exists.
QString folder_of_prefix(const QString& prefix)
{
    const int cut = prefix.lastIndexOf('/');
    const QString folder = cut < 0 ? QString(".") : prefix.left(cut + 1);
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return with_separator(canonical.isEmpty() ? absolute : canonical);
}

}  // namespace

VString VInqCacheRoot()
{
    std::lock_guard<std::mutex> hold(root_lock());
    QString folder = root_folder();
    if (folder.isEmpty()) {
        folder = QDir::temp().filePath("orvenna-vision-cache");
        if (!QDir().mkpath(folder))
            return VString();
    }
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? VString() : VString(with_separator(canonical));
}

bool VSetCacheRoot(const VString& folder)
{
    const QString path = folder.to_q_string();
    if (path.isEmpty()) {
        std::lock_guard<std::mutex> hold(root_lock());
        root_folder().clear();
        return true;
    }
    if (!QFileInfo(path).isDir()) {
        VError(VString("VSetCacheRoot -- the folder does not exist: ") + folder + VString("\n"));
        return false;
    }
    std::lock_guard<std::mutex> hold(root_lock());
    root_folder() = QFileInfo(path).canonicalFilePath();
    return true;
}

VString VConfineCacheFolder(const VString& requested, const char* who)
{
    if (requested.inq_is_empty())
        return requested;
    const VString root = VInqCacheRoot();
    if (root.inq_is_empty()) {
        VError("%s -- the cache folder cannot be created; caching is off\n", who);
        return VString();
    }
    if (folder_of_prefix(requested.to_q_string()).startsWith(root.to_q_string()))
        return requested;
    VError(VString(who) + VString(" -- the cache folder ") + requested +
           VString(" lies outside the cache root; using ") + root + VString("\n"));
    return root;
}

}  // namespace TavikVisionLib
