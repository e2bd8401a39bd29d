// VImage: image files through the program's readers and writers or Qt, and
// the image's own binary record.
#include "vision/core/image/VImage.h"
#include "vision/core/image/VImageFileLock.h"
#include "vision/core/image/VPictureFile.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VByteOrder.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"

#include "foundation/colour/ZImageBuffer.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/errors/ZException.h"
#include "imagefiles/readers/ZImageAttrs.h"
#include "imagefiles/readers/ZImageReader.h"
#include "imagefiles/readers/ZImageReaderBase.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "imagefiles/writers/ZTiffImageWriter.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "platform/PlatformFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QSize>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace TavikVisionLib {

std::mutex& v_tiff_reader_mutex()
{
    // The TIFF reader allows one instance at a time in the process.
    static std::mutex m;
    return m;
}

namespace {

// JPEG, TIFF and PNG files, told by their first bytes or else by their
// extension, are read by the program's readers, whose size and damage
// limits apply before anything is allocated; Qt's readers take the rest.
bool is_for_program_readers(const ZFilePath& path)
{
    return sniff_image_type(path) != ZImageReader::type_unknown || is_supported_image_file(path);
}

void report_failed_load(const char* who, const VString& file_name)
{
    VError(VString(who) + VString(" -- Failed to load image: ") + file_name + VString("\n"));
}

}  // namespace

bool v_read_picture(const VString& file_name, int64_t max_pixels, const char* who,
                    std::unique_ptr<ZGeneralPixelMap>& map, QImage& image)
{
    map.reset();
    image = QImage();
    const int64_t limit =
        max_pixels > 0 ? std::min(max_pixels, ZImageReaderBase::max_pixels) : ZImageReaderBase::max_pixels;
    auto too_large = [&](int64_t width, int64_t height) {
        if (ZImageReaderBase::is_size_acceptable(width, height) && width * height <= limit)
            return false;
        VError(VString(who) + VString(" -- the picture in ") + file_name + VString(" is too large\n"));
        return true;
    };
    const ZFilePath path = file_name.to_z_file_path();
    if (is_for_program_readers(path)) {
        try {
            ZImageReader reader(path);
            std::unique_lock<std::mutex> hold(v_tiff_reader_mutex(), std::defer_lock);
            if (dynamic_cast<ZTiffImageReader*>(&reader.inq_reader()) != nullptr)
                hold.lock();
            const std::shared_ptr<const ZImageAttrs> header = reader.inq_attributes();
            if (!header) {
                report_failed_load(who, file_name);
                return false;
            }
            if (too_large(header->width, header->height))
                return false;
            map = reader.read_pixel_map(0, 0);
        } catch (const ZException& e) {
            // A damaged or hostile file is refused by its reader.
            VError(VString(who) + VString(" -- Failed to load image: ") + file_name + VString(" (") +
                   VString(e.inq_description()) + VString(")\n"));
            return false;
        }
        if (!map)
            report_failed_load(who, file_name);
        return map != nullptr;
    }
    // Qt reads the other formats from a regular file opened without waiting
    // (a pipe or a device is refused), their declared size held to the same
    // limit before the pixels are allocated.
    const int fd = platform::open_file_for_reading(path.to_native_path());
    QFile file;
    if (fd == platform::invalid_file || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd != platform::invalid_file)
            platform::close_file(fd);
        report_failed_load(who, file_name);
        return false;
    }
    // The name's extension is the first format tried, the content decides
    // after it.
    QImageReader reader(&file, QFileInfo(file_name.to_q_string()).suffix().toLower().toLatin1());
    const QSize size = reader.size();
    if (size.isValid() && too_large(size.width(), size.height()))
        return false;
    if (!reader.read(&image)) {
        image = QImage();
        report_failed_load(who, file_name);
        return false;
    }
    if (too_large(image.width(), image.height())) {
        image = QImage();
        return false;
    }
    return true;
}

bool VImage::load_image(const VString& file_name)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    QImage image;
    if (!v_read_picture(file_name, ZImageReaderBase::max_pixels, "VImage::load_image", map, image))
        return false;
    // The program's readers store the file's first line last.
    return map ? from_z_general_pixel_map(*map, true) : load_image(image);
}

bool VImage::save_image(const VString& file_name) const
{
    // Nothing is written for an image that no format can hold.
    if (layers != 1 && layers != 3) {
        VError("VImage::save as image - array is not suitably dimensioned for saving\n");
        return false;
    }
    if (VFileIsJpeg(file_name)) {
        try {
            ZJpgImageWriter writer(75);
            writer.write(file_name.to_z_file_path(), to_z_image_buffer(true));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    if (VFileIsTiff(file_name)) {
        std::unique_ptr<ZGeneralPixelMap> map(to_new_z_general_pixel_map_16bit(true));
        if (!map)
            return false;
        ZTiffImageWriter writer(0);
        writer.keep_alpha = false;
        writer.write(file_name.to_z_file_path(), *map);
        return true;
    }
    // Like the program's writers, Qt's write a new file beside the target
    // that replaces it only when complete: a failed save (no writer for the
    // extension, a full disk) keeps the previous file.
    const QString name = file_name.to_q_string();
    QSaveFile file(name);
    bool saved = file.open(QIODevice::WriteOnly) &&
                 to_q_image().save(&file, QFileInfo(name).suffix().toLower().toLatin1().constData());
    if (!saved)
        file.cancelWriting();
    saved = file.commit() && saved;
    if (!saved) {
        VError(VString("VImage::save_image -- failed to save image: ") + file_name + VString("\n"));
        return false;
    }
    return true;
}

bool VImage::write(VFile& file) const
{
    int sizes[3] = {int(cols), int(rows), int(layers)};
    v_to_little_endian(sizes, sizes, 3, 4);
    return file.write(sizes, 4, 3) && (count == 0 || file.write(data, 1, unsigned(count))) &&
           file.write(colour_type);
}

bool VImage::read(VFile& file)
{
    int sizes[3];
    if (!file.read(sizes, 4, 3))
        return false;
    v_from_little_endian(sizes, sizes, 3, 4);
    // Sizes from a file are outside input: the count is formed in 64 bits and
    // must fit both the limit and the bytes left before anything is allocated.
    int64_t n = 1;
    for (int s : sizes) {
        n = s < 0 ? -1 : n * s;
        if (n < 0 || n > INT32_MAX)
            break;  // refused below; multiplying on could overflow
    }
    if (n < 0 || n > INT32_MAX || n + 4 > file.inq_bytes_left()) {
        VError("VImage::read -- the sizes in the file are negative, too large or exceed the data\n");
        return false;
    }
    // No layers under rows and columns would give an image without a buffer
    // behind its positions.
    if (n == 0 && sizes[0] > 0 && sizes[1] > 0) {
        VError("VImage::read -- the sizes in the file give rows and columns but no bytes\n");
        return false;
    }
    VImage result;
    result.allocate(sizes[1], sizes[0], sizes[2]);
    int type = 0;
    if ((n > 0 && !file.read(result.data, 1, unsigned(n))) || !file.read(type))
        return false;
    result.colour_type = type;
    *this = std::move(result);
    return true;
}

bool VImage::save(const VString& file_name, bool overwrite) const
{
    if (!overwrite && VFileExists(file_name)) {
        VError("VImage::save - file exists and not allowed to overwrite\n");
        return false;
    }
    VFile file(file_name, 1);
    if (!file.inq_is_open()) {
        VError("VImage:: save binary -- could not open file\n");
        return false;
    }
    if (!write(file)) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VImage::load(const VString& file_name)
{
    clear();
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError("VImage::load binary - could not open file\n");
        return false;
    }
    return read(file);
}

void VImage::print_image_formats()
{
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        std::printf("%s\n", format.constData());
    std::fflush(stdout);
}

}  // namespace TavikVisionLib
