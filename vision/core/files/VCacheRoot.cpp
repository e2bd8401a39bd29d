// The cache root and the confinement of cache folders to it.
#include "vision/core/files/VCacheRoot.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VDir.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace TavikVisionLib {

namespace {

// A function-local static is built on first use, so the lock and the folder also work when asked
// for during static initialisation.
std::mutex& root_lock()
{
    static std::mutex m;
    return m;
}

// The folder as set; empty means the default.
QString& chosen_root()
{
    static QString folder;
    return folder;
}

QString default_root() { return QDir::tempPath() + "/orvenna-vision-cache"; }

// Canonical with a trailing "/", after creating the folder; empty when it
// cannot be made.
QString made_canonical(const QString& folder)
{
    // An existing folder counts as success here.
    if (!QDir().mkpath(folder))
        return QString();
    const QString canonical = QDir(folder).canonicalPath();
    if (canonical.isEmpty())
        return QString();
    // The closing "/" is what makes the prefix test of lies_under exact: "/c/cache-2/" does not
    // start with "/c/cache/".
    return canonical.endsWith('/') ? canonical : canonical + "/";
}

// Both paths must come canonical and ending in "/". The root counts as lying under itself.
bool lies_under(const QString& canonical_root, const QString& canonical_folder)
{
    return canonical_folder.startsWith(canonical_root, Qt::CaseSensitive);
}

}  // namespace

VString VInqCacheRoot()
{
    // The setting is copied under the lock; the disk work happens after its release. Links are
    // resolved anew on each call.
    QString folder;
    {
        std::lock_guard<std::mutex> hold(root_lock());
        folder = chosen_root().isEmpty() ? default_root() : chosen_root();
    }
    const QString canonical = made_canonical(folder);
    if (canonical.isEmpty())
        VError(VString("VInqCacheRoot -- cannot create the cache folder ") + VString(folder) + VString("\n"));
    return VString(canonical);
}

bool VSetCacheRoot(const VString& folder)
{
    const QString wanted = folder.to_q_string();
    if (!wanted.isEmpty() && made_canonical(wanted).isEmpty()) {
        VError(VString("VSetCacheRoot -- cannot create the cache folder ") + folder + VString("\n"));
        return false;
    }
    std::lock_guard<std::mutex> hold(root_lock());
    // Stored as an absolute path, so a later change of the current folder does not move the root.
    chosen_root() = wanted.isEmpty() ? QString() : QDir(wanted).absolutePath();
    return true;
}

VString VConfineCacheFolder(const VString& requested, const char* caller)
{
    if (requested.inq_is_empty())
        return VString();
    const VString root = VInqCacheRoot();
    // Without a root there is nowhere to confine to, so the caller gets the same empty answer as
    // for caching off.
    if (root.inq_is_empty())
        return VString();
    const QString root_text = root.to_q_string();
    const QString asked = requested.to_q_string();
    // A relative request is joined to the root and ".." is folded as text: with root "/c/", "../x"
    // becomes "/x" and is refused below.
    const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(asked) ? asked : root_text + asked);

    // Walk up to the deepest part that exists and resolve its links: only
    // then can the missing rest, which holds no links, be created safely.
    QString existing = absolute;
    // The missing tail, collected from the end. For "/c/a/b" with only "/c" present, rest grows
    // from "/b" to "/a/b" and existing ends as "/c".
    QString rest;
    while (!QFileInfo(existing).exists()) {
        const int slash = existing.lastIndexOf('/');
        if (slash <= 0) {
            existing = "/";
            break;
        }
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    // If the deepest existing part is a file, resolved stays empty and the root is used.
    QString resolved = QFileInfo(existing).isDir() ? QDir(existing).canonicalPath() : QString();
    if (!resolved.isEmpty()) {
        if (!resolved.endsWith('/'))
            resolved += "/";
        // Tested before anything is made, so a refused request creates no folder outside the root.
        if (lies_under(root_text, resolved)) {
            const QString made = made_canonical(QDir::cleanPath(resolved + rest));
            // The created folder is resolved and tested once more, so the path handed back is
            // itself known to lie under the root.
            if (!made.isEmpty() && lies_under(root_text, made))
                return VString(made);
        }
    }
    VError("%s -- the cache folder %s lies outside the cache root; caching in %s\n", caller,
           requested.to_std_string().c_str(), root.to_std_string().c_str());
    return root;
}

}  // namespace TavikVisionLib
