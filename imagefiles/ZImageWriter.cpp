/*
 * Passes a pixel map or an 8-bit buffer on to write_pixels as plain sizes and a data pointer,
 * hands out the parts of the attached metadata (null when there is none), and manages a temporary
 * file that replaces its target once finished. A PendingFile goes from create, through writing at
 * its path, to commit. Until a commit succeeds, discard or the destructor deletes the temporary
 * file.
 */
#include "imagefiles/ZImageWriter.h"

#include "foundation/ZData.h"
#include "foundation/ZFileUtils.h"
#include "foundation/ZICC.h"
#include "foundation/ZImageBuffer.h"
#include "imagefiles/ZExifData.h"
#include "imagefiles/ZImageExtraInformation.h"
#include "imagefiles/ZImageMetaData.h"
#include "imagefiles/ZImageRWError.h"
#include "pixelmaps/ZGeneralPixelMap.h"
#include "platform/PlatformFiles.h"

#include <QFile>

#include <cerrno>

ZImageWriter::ZImageWriter() = default;

ZImageWriter::~ZImageWriter() = default;

void ZImageWriter::set_metadata(std::shared_ptr<ZImageMetaData> new_metadata)
{
    metadata = std::move(new_metadata);
}

std::shared_ptr<ZExifData> ZImageWriter::inq_exif() const
{
    return metadata ? metadata->inq_exif() : nullptr;
}

std::shared_ptr<ZImageExtraInformation> ZImageWriter::inq_resolution() const
{
    return metadata ? metadata->inq_resolution() : nullptr;
}

std::shared_ptr<ZICC> ZImageWriter::inq_icc() const
{
    return metadata ? metadata->inq_icc() : nullptr;
}

std::shared_ptr<ZData> ZImageWriter::inq_iptc() const
{
    return metadata ? metadata->inq_iptc() : nullptr;
}

void ZImageWriter::write(const ZFilePath& path, const ZGeneralPixelMap& map)
{
    // The type is refused before write_pixels runs, so nothing has been written when this throws.
    if (map.inq_pixel_type() == packed16)
        throw ZImageRWError(path, ZImageRWError::pixel_type_not_writable);
    write_pixels(path, map.inq_width(), map.inq_height(), map.inq_data(), map.inq_n_channels_of_map(),
                 map.inq_bytes_per_channel() * 8, map.inq_row_stride());
}

void ZImageWriter::write(const ZFilePath& path, const ZImageBuffer& buffer)
{
    write_pixels(path, buffer.inq_width(), buffer.inq_height(), buffer.inq_pixels(), buffer.is_colour() ? 4 : 1,
                 8, buffer.inq_row_stride());
}

ZImageWriter::PendingFile::~PendingFile()
{
    discard();
}

bool ZImageWriter::PendingFile::create(const ZFilePath& new_target)
{
    discard();
    target = new_target;
    // The temporary file is made in the target's own folder, or in "." when the target names none.
    // A target called a.jpg gives a name that starts with ".a.jpg." and ends with ".tmp".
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

bool ZImageWriter::PendingFile::commit()
{
    if (!pending)
        return false;
    const QString target_name = target.to_native_qstring();
    const QString own_name = path.to_native_qstring();
    // The new file was made private; the picture gets what the old file had,
    // or what a newly saved file usually gets.
    QFile::Permissions permissions = QFile::permissions(target_name);
    // The target's permissions have to be read before replace_file, because afterwards that name
    // belongs to the new file.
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

void ZImageWriter::PendingFile::discard()
{
    if (!pending)
        return;
    // Deleting the file can change errno, and discard also runs on failure paths where the caller
    // still needs the first error, so the value is put back.
    const int error = errno;
    delete_file(path);
    pending = false;
    errno = error;
}
