// File-name questions and file copies, on QFile and QFileInfo.
#include "vision/core/text/VFileNames.h"

#include "vision/core/text/VString.h"

#include <QFile>
#include <QFileInfo>

#include <initializer_list>

namespace TavikVisionLib {

namespace {

// The suffixes must be given in lower case and without a dot, because only the file's own
// extension is lowered: "A.JPG" is compared as "jpg".
bool suffix_is_one_of(const VString& file_name, std::initializer_list<const char*> suffixes)
{
    const QString suffix = VFileSuffix(file_name).inq_lower_case().to_q_string();
    for (const char* s : suffixes)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

}  // namespace

bool VFileExists(const VString& file_name)
{
    // QFile::exists is also true for a folder, so a true result does not promise a readable file.
    return QFile::exists(file_name.to_q_string());
}

bool VFileRemove(const VString& file_name)
{
    return QFile::remove(file_name.to_q_string());
}

bool VFileCopy(const VString& source, const VString& destination, bool overwrite)
{
    const QString target = destination.to_q_string();
    if (QFile::exists(target)) {
        if (!overwrite)
            return false;
        // QFile::copy refuses to write over an existing file, so the old one has to go first. If
        // it cannot be removed, the copy fails and false is returned.
        QFile::remove(target);
    }
    return QFile::copy(source.to_q_string(), target);
}

VString VFileSuffix(const VString& file_name)
{
    // "a/b.tar.gz" gives "gz", while VFileBaseName gives "b" for it; the two do not add up to the
    // whole name.
    return VString(QFileInfo(file_name.to_q_string()).suffix());
}

VString VFileBaseName(const VString& file_name)
{
    return VString(QFileInfo(file_name.to_q_string()).baseName());
}

VString VFileFileName(const VString& file_name)
{
    return VString(QFileInfo(file_name.to_q_string()).fileName());
}

VString VFileDirectory(const VString& file_name)
{
    // Qt gives "." as the canonical folder of a missing file; it has none.
    const QFileInfo info(file_name.to_q_string());
    // For an existing file, symbolic links are resolved, so a link yields the folder of its
    // target. A missing file yields "/" alone.
    return VString((info.canonicalFilePath().isEmpty() ? QString() : info.canonicalPath()) + '/');
}

bool VFileIsImage(const VString& file_name)
{
    // This list stands on its own: a type added to one of the single-type tests below must be
    // added here too.
    return suffix_is_one_of(file_name, {"png", "jpg", "jpeg", "ppm", "pgm", "tiff", "gif"});
}

bool VFileIsJpeg(const VString& file_name)
{
    return suffix_is_one_of(file_name, {"jpg", "jpeg"});
}

bool VFileIsPng(const VString& file_name)
{
    return suffix_is_one_of(file_name, {"png"});
}

bool VFileIsTiff(const VString& file_name)
{
    return suffix_is_one_of(file_name, {"tiff"});
}

bool VFileIsVideo(const VString& file_name)
{
    return suffix_is_one_of(file_name, {"mov", "mpg", "avi", "mpeg", "mp4"});
}

bool VFileIsXml(const VString& file_name)
{
    return suffix_is_one_of(file_name, {"xml"});
}

}  // namespace TavikVisionLib
