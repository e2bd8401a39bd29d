/*
 * Runs one conversion during construction and ties the resulting file to the object's life. The
 * tiff pointer is the state the other methods work from: convert sets it, and once remove has
 * cleared it there is no path and nothing counts as converted. Reading the pixel map uses the file
 * up, so a second read throws.
 */
#include "imagefiles/raw/ZRawImageConversion.h"

#include "foundation/files/ZFileUtils.h"
#include "foundation/files/ZTempFile.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/raw/ZRawImageException.h"
#include "imagefiles/raw/ZRawImport.h"
#include "imagefiles/readers/ZTiffImageReader.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

ZRawImageConversion::ZRawImageConversion(const ZFilePath& raw) : raw(raw)
{
    ZRawImport import;
    convert(import);
}

ZRawImageConversion::ZRawImageConversion(const ZFilePath& raw, ZRawImport& import) : raw(raw)
{
    convert(import);
}

ZRawImageConversion::~ZRawImageConversion() = default;

void ZRawImageConversion::convert(ZRawImport& import)
{
    // The temporary file is created here, empty and our own, and goes with
    // this object; the converter writes over it.
    tiff = std::make_unique<ZTempFile>(raw.inq_stem(), ZWideString(u".tif"));
    tiff->set_delete_on_destroy(true);
    try {
        import.convert(raw, tiff->inq_path());
    } catch (...) {
        // A converter that failed half-way may have left part of a file.
        tiff.reset();
        throw;
    }
}

const ZFilePath& ZRawImageConversion::inq_tiff_path() const
{
    // A static empty path gives the returned reference something to refer to after the file is
    // gone.
    static const ZFilePath none;
    return tiff ? tiff->inq_path() : none;
}

bool ZRawImageConversion::is_converted() const
{
    return tiff && is_regular_file(tiff->inq_path()) && file_size(tiff->inq_path()) > 0;
}

std::unique_ptr<ZGeneralPixelMap> ZRawImageConversion::read_pixel_map(std::shared_ptr<ZImageMetaData>* metadata)
{
    // Declared before the reader and so destroyed after it: the file is deleted only once the
    // reader is gone.
    struct RemoveWhenDone {
        ZRawImageConversion& conversion;
        ~RemoveWhenDone() { conversion.remove(); }
    } remove_when_done{*this};

    if (!is_converted())
        throw ZRawImageException(raw, ZRawImageException::read_failed);
    ZTiffImageReader reader(tiff->inq_path());
    std::unique_ptr<ZGeneralPixelMap> map = reader.read_pixel_map(0, 0);
    if (metadata)
        *metadata = reader.inq_metadata();
    return map;
}

bool ZRawImageConversion::remove()
{
    if (!tiff)
        return true;
    // A file that has already vanished counts as removed. On failure tiff is kept, so a later call
    // can try again.
    const bool removed = tiff->remove() || !file_exists(tiff->inq_path());
    if (removed)
        tiff.reset();
    return removed;
}
