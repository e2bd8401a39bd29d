#include "foundation/files/ZTempFile.h"

#include "foundation/files/ZFileUtils.h"
#include "foundation/errors/ZWin32ErrorException.h"
#include "platform/PlatformFiles.h"

ZFilePath inq_temp_folder()
{
    return ZFilePath::from_native_path(platform::temp_folder(), true);
}

ZTempFile::ZTempFile(const ZWideString& prefix) : ZTempFile(prefix, ZWideString(u".tmp"))
{
}

ZTempFile::ZTempFile(const ZWideString& prefix, const ZWideString& suffix)
{
    // Choosing a free name and creating the file later would leave a gap in
    // which another program could take the name; the file is made here, with
    // O_EXCL, instead.
    const std::string folder = platform::temp_folder();
    const std::string created =
        platform::create_temp_file(folder, prefix.to_utf8(), suffix.to_utf8());
    if (created.empty()) {
        const int error = platform::last_error();
        throw ZWin32ErrorException(ZFilePath::from_native_path(folder, true), error);
    }
    path = ZFilePath::from_native_path(created);
}

ZTempFile::~ZTempFile()
{
    if (delete_on_destroy)
        ::delete_file(path);
}

bool ZTempFile::remove()
{
    return ::delete_file(path);
}
