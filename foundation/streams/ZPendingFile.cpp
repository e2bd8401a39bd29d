// ZPendingFile: a new file beside its target that replaces the target in one
// rename once it is complete.
#include "foundation/streams/ZPendingFile.h"

#include "foundation/files/ZFileUtils.h"
#include "platform/PlatformFiles.h"

#include <QFile>

#include <cerrno>

ZPendingFile::~ZPendingFile()
{
    discard();
}

bool ZPendingFile::create(const ZFilePath& new_target)
{
    discard();
    target = new_target;
    std::string folder = target.to_native_folder();
    if (folder.empty())
        folder = ".";
    // The name begins with the target's, so a file left behind by a crash
    // is recognisable beside it.
    const std::string created = platform::create_temp_file(folder, "." + target.inq_name().to_utf8() + ".",
                                                           ".tmp");
    if (created.empty())
        return false;
    path = ZFilePath::from_native_path(created);
    pending = true;
    return true;
}

bool ZPendingFile::commit()
{
    if (!pending)
        return false;
    const QString target_name = target.to_native_qstring();
    const QString own_name = path.to_native_qstring();
    // The new file was made private; the picture gets what the old file had,
    // or what a newly saved file usually gets.
    QFile::Permissions permissions = QFile::permissions(target_name);
    if (!QFile::exists(target_name) || permissions == QFile::Permissions())
        permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(own_name, permissions);
    if (!platform::replace_file(path.to_native_path(), target.to_native_path())) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    pending = false;
    return true;
}

void ZPendingFile::discard()
{
    if (!pending)
        return;
    const int error = errno;
    delete_file(path);
    pending = false;
    errno = error;
}
