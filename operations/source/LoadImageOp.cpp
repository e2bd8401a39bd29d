#include "operations/source/LoadImageOp.h"

#include "foundation/colour/ZICC.h"
#include "foundation/errors/ZException.h"
#include "foundation/files/ZDataFileName.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/files/ZTempFile.h"
#include "imagefiles/colour/ColourDisplaySettings.h"
#include "imagefiles/colour/ZGeneralPixelOpICC.h"
#include "imagefiles/metadata/ZExifData.h"
#include "imagefiles/metadata/ZICCForExif.h"
#include "imagefiles/metadata/ZImageMetaData.h"
#include "imagefiles/raw/ZRawImageException.h"
#include "imagefiles/raw/ZRawImport.h"
#include "imagefiles/readers/ZImageRWError.h"
#include "imagefiles/readers/ZImageReader.h"
#include "imagefiles/readers/ZImageReaderBase.h"
#include "platform/PlatformFiles.h"
#include "imagefiles/writers/ZImageWriter.h"
#include "operations/core/files/PixelMapStream.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/containers/PixelMapPageWriter.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <new>
#include <utility>

using namespace source_ops;

namespace {

enum class FileKind { jpeg, tiff, png, raw };

// By the name's extension, compared without its dot and lower-cased.
FileKind kind_of(const QString& name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe") ||
        ext == QLatin1String("jfif"))
        return FileKind::jpeg;
    if (ext == QLatin1String("tiff") || ext == QLatin1String("tif"))
        return FileKind::tiff;
    if (ext == QLatin1String("png"))
        return FileKind::png;
    return FileKind::raw;
}

// The name a photographer knows a picture kind by, for the kinds that are
// pictures but that no reader here opens; empty for any other extension.
QString unopened_picture_kind(const QString& name)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"heic", "HEIC"}, {"heif", "HEIF"}, {"hif", "HEIF"}, {"avif", "AVIF"}, {"webp", "WebP"},
        {"gif", "GIF"},   {"bmp", "BMP"},   {"jxl", "JPEG XL"}, {"jp2", "JPEG 2000"}, {"psd", "Photoshop"},
        {"svg", "SVG"},   {"ico", "icon"},
    };
    const QString ext = QFileInfo(name).suffix().toLower();
    for (const auto& kind : kinds)
        if (ext == QLatin1String(kind.first))
            return QString::fromLatin1(kind.second);
    return QString();
}

bool is_16_bit(const ZGeneralPixelMap& map)
{
    return map.inq_pixel_type() == grey16 || map.inq_pixel_type() == bgra16;
}

// A copy of the map in another depth (grey stays grey); null for a map that
// already has it.
ZGeneralPixelMap* converted_to_depth(const ZGeneralPixelMap& map, int depth_code)
{
    const bool grey = map.is_grey();
    int type = -1;
    if (depth_code == 0 && is_16_bit(map))
        type = grey ? grey8 : bgra8;
    else if (depth_code == 1 && !is_16_bit(map))
        type = grey ? grey16 : bgra16;
    if (type < 0)
        return nullptr;
    std::unique_ptr<ZGeneralPixelMap> copy(new ZGeneralPixelMap(map.inq_width(), map.inq_height(), type));
    copy->copy_from(map);
    return copy.release();
}

// The file's metadata (an empty set when the reader has none) with the EXIF
// block read from the file; exif receives that block. PNG files keep the
// metadata their reader gives and have no orientation to apply.
std::shared_ptr<ZImageMetaData> read_metadata(ZImageReader& reader, FileKind kind, const ZFilePath& path,
                                              std::shared_ptr<ZExifData>& exif)
{
    std::shared_ptr<ZImageMetaData> metadata = reader.inq_metadata();
    exif.reset();
    if (kind != FileKind::png) {
        try {
            ZExifData::load(exif, path);
        } catch (const ZException&) {
            // Keeps what was read before the damage.
        }
    }
    if (!metadata)
        metadata = std::make_shared<ZImageMetaData>(nullptr, nullptr, nullptr, exif);
    else if (kind != FileKind::png)
        metadata->set_exif(exif);
    return metadata;
}

// Rows of a strip of the picture being read in strips.
constexpr int strip_rows = 64;

// The page file could not be made: the picture is read whole instead.
struct NoPageFile {};

// A cancel asked between two strips: the read ends, nothing is installed.
struct ReadStopped {};

// Takes the rows of a picture a strip at a time, prepares each strip as a
// whole picture would be prepared (the depth asked for, grey to colour, the
// profile conversion, the orientations that keep rows rows: mirrored rows,
// the row order turned over) and writes it into the page file of the
// full-size level, where the rows end up once the picture is turned the
// right way up. So only a strip is ever in memory.
class StripTarget : public ZImageReaderBase::RowTarget {
public:
    StripTarget(int depth_code, uint16_t orientation, ZGeneralPixelOpICC* conversion, std::function<bool()> stop)
        : depth_code(depth_code), mirrored(orientation == 2 || orientation == 3),
          upside_down(orientation == 3 || orientation == 4), conversion(conversion), stop(std::move(stop))
    {
    }

    void begin(int32_t w, int32_t h, int pixel_type) override
    {
        width = w;
        height = h;
        strip.reset(new ZGeneralPixelMap(w, std::min(h, strip_rows), pixel_type));
        const bool wide = depth_code == 1 || (depth_code != 0 && is_16_bit(*strip));
        writer.reset(new PixelMapPageWriter(w, h, wide ? bgra16 : bgra8));
        if (!writer->is_ok())
            throw NoPageFile();
        // Rows that go into the level as they were read (colour, no profile
        // conversion; a change of depth keeps full alpha full) are made
        // opaque one at a time as they come, while each is still in the
        // cache, rather than in a pass over the strip.
        opaque_as_read = !conversion && !strip->is_grey();
    }

    uint8_t* row_for(int32_t y) override { return strip->inq_row(y % strip_rows); }

    void row_done(int32_t y) override
    {
        if (opaque_as_read)
            strip->set_alpha_opaque_in(ZIntRect(0, y % strip_rows, width, y % strip_rows + 1));
        if (y % strip_rows == strip_rows - 1 || y == height - 1) {
            flush(y - y % strip_rows, y % strip_rows + 1);
            if (stop())
                throw ReadStopped();
        }
    }

    // The full-size level, paged out; null before every row is written.
    PixelMapContainer* finish() { return writer ? writer->finish() : nullptr; }
    // The depth code of the file's pixels (0 or 1); valid once begun.
    int inq_source_depth() const { return strip && is_16_bit(*strip) ? 1 : 0; }

private:
    void flush(int first, int n)
    {
        // A strip already in the level's form is prepared where it was read;
        // otherwise (another depth, grey, the last strip cut to its rows) a
        // new map takes its rows.
        ZGeneralPixelMap* rows = strip.get();
        std::unique_ptr<ZGeneralPixelMap> made;
        if (n < strip->inq_height()) {
            made.reset(new ZGeneralPixelMap(width, n, strip->inq_pixel_type()));
            made->copy_area(*strip, ZIntRect(0, 0, width, n), ZIntPoint(0, 0));
            rows = made.get();
        }
        if (ZGeneralPixelMap* other = converted_to_depth(*rows, depth_code)) {
            made.reset(other);
            rows = other;
        }
        if (rows->is_grey()) {
            if (!made) {
                made.reset(rows->clone());
                rows = made.get();
            }
            rows->convert_to_colour();
        }
        if (conversion)
            conversion->apply(*rows);
        // The net's pictures are opaque: a level handed over in memory is
        // made so as it is adopted, one that starts paged out by its maker.
        if (!opaque_as_read)
            rows->set_alpha_opaque();
        if (mirrored)
            for (int i = 0; i < n; ++i) {
                if (is_16_bit(*rows)) {
                    auto* row = reinterpret_cast<uint64_t*>(rows->inq_row(i));
                    std::reverse(row, row + width);
                } else {
                    auto* row = reinterpret_cast<uint32_t*>(rows->inq_row(i));
                    std::reverse(row, row + width);
                }
            }
        if (upside_down)
            rows->flip_vertical();
        if (!writer->write_rows(upside_down ? height - first - n : first, n, rows->inq_row(0),
                                rows->inq_row_stride()))
            throw NoPageFile();
    }

    const int depth_code;
    const bool mirrored;
    const bool upside_down;
    ZGeneralPixelOpICC* conversion;
    const std::function<bool()> stop;
    int width = 0;
    int height = 0;
    bool opaque_as_read = false;
    std::unique_ptr<PixelMapPageWriter> writer;
    std::unique_ptr<ZGeneralPixelMap> strip;
};

// Removes a converted RAW file however the load ends.
class ConvertedFile {
public:
    ~ConvertedFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    QString path;
};

} // namespace

// ---- Kind -------------------------------------------------------------------------------------------

MetaLoadImageOp::MetaLoadImageOp()
    : file_name_meta(QStringLiteral("file name"), QStringLiteral("the file name of the image to load"), QString())
{
}

const MetaParameter* MetaLoadImageOp::inq_parameter(int index) const
{
    return index == 0 ? &file_name_meta : nullptr;
}

int32_t MetaLoadImageOp::inq_accepted_input_types(int) const
{
    return 0;
}

OpTypeId MetaLoadImageOp::inq_type_id() const
{
    return OpTypeIds::load_image;
}

QString MetaLoadImageOp::inq_name() const
{
    return QObject::tr("Load image");
}

QStringList MetaLoadImageOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::file)};
}

PixelMapOperation* MetaLoadImageOp::create_operation()
{
    return new LoadImageOp(this);
}

// ---- Operation --------------------------------------------------------------------------------------

LoadImageOp::LoadImageOp(MetaLoadImageOp* meta) : PixelMapOperation(meta), file_name(1, &meta->file_name_meta, this)
{
}

LoadImageOp::~LoadImageOp() = default;

ZVirtualGeneralPixelMap* LoadImageOp::inq_output(int output) const
{
    auto* self = const_cast<LoadImageOp*>(this);
    ZVirtualGeneralPixelMap* out = PixelMapOperation::inq_output(0);
    if (!out && !loading && !(has_failed_name && failed_name == file_name.inq_value() && !file_name.has_changed(0))) {
        self->reload();
        out = PixelMapOperation::inq_output(0);
    }
    return output == 0 ? out : nullptr;
}

Parameter* LoadImageOp::inq_parameter(int index)
{
    return index == 0 ? &file_name : nullptr;
}

Parameter* LoadImageOp::inq_stored_parameter(int index)
{
    return index == 1 ? &file_name : nullptr;
}

bool LoadImageOp::write_data(ZWStream& stream)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out || omit_image_data) {
        write_pixel_map(nullptr, stream);
        return true;
    }
    ZIntRect covered;
    HeldMap held(out->inq_level_container(0, covered, 0));
    write_pixel_map(held.map && covered == out->inq_rect() ? held.map : nullptr, stream);
    return true;
}

bool LoadImageOp::read_data(ZRStream& stream)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    if (!read_pixel_map(stream, map))
        return false;
    if (!map) {
        // Stored without its pixels (none were loaded whole, or they were
        // left out on purpose): the file is read when they are needed.
        clear_output(0);
        has_failed_name = false;
        return true;
    }
    source_depth = is_16_bit(*map) ? 1 : 0;
    install(map.release());
    // Stored pixels may have been converted for a display: an output reads
    // the file again when it is there.
    profile_converted = true;
    file_name.read_value(0);
    has_failed_name = false;
    return true;
}

ZIntRect LoadImageOp::inq_output_rect(int output) const
{
    const_cast<LoadImageOp*>(this)->compute_area(0, output, OutputAreaMap(ZIntRect(0, 0, 1, 1)));
    const ZVirtualGeneralPixelMap* out = PixelMapOperation::inq_output(0);
    return out ? out->inq_rect() : ZIntRect();
}

void LoadImageOp::handle_parameter_change(Parameter*)
{
    has_failed_name = false;
    clear_output(0);
}

bool LoadImageOp::compute_area(int level, int, const OutputAreaMap& area)
{
    if (area.inq_bounds().is_empty() && area.selection_areas.empty())
        return true;
    ZVirtualGeneralPixelMap* out = PixelMapOperation::inq_output(0);
    if (file_name.has_changed(0) || !out || !out->is_area_valid(0, OutputAreaMap(area.inq_bounds()))) {
        if (!out && has_failed_name && failed_name == file_name.inq_value() && !file_name.has_changed(0))
            return false;
        reload();
        if (read_stopped)
            return false;
        out = PixelMapOperation::inq_output(0);
    }
    if (level > 0 && out)
        out->complete_level(level);
    return out != nullptr;
}

void LoadImageOp::reload_if_pending()
{
    if (!reload_pending)
        return;
    reload();
    reload_pending = false;
}

int LoadImageOp::inq_output_depth() const
{
    const ZVirtualGeneralPixelMap* out = PixelMapOperation::inq_output(0);
    return out ? (out->inq_depth() == 1 ? 1 : 0) : -1;
}

void LoadImageOp::refresh_image()
{
    const ColourDisplaySettings settings;
    reload_pending = false;
    OperationNet* net = inq_net();
    const int code = net ? net->inq_load_depth(this, source_depth, true) : source_depth;
    // The picture is read again only when the output's pixels would differ:
    // another depth, a reduced decode, or a profile conversion that was
    // made for the display (or one that the output asks for).
    const bool reduced = net && (net->inq_source_size_hint_width() > 0 || net->inq_source_size_hint_height() > 0);
    reload_pending = code != inq_output_depth() || reduced ||
                     (settings.color_managed && settings.color_managed_fast &&
                      (profile_converted || !settings.color_managed_use_input));
    if (!reload_pending)
        return;
    const QString name = file_name.read_value(0);
    if (name.isEmpty()) {
        // No picture chosen: nothing to read again, nothing to tell.
        reload_pending = false;
        return;
    }
    if (!QFile::exists(path_of(name))) {
        // No window here: this runs on the editor thread. The output keeps the
        // pixels it has (those of a net file, for example); the user hears of
        // it only when 16 bits were wanted and 8 are all there is. The file
        // is named: a project holds several pictures (the photo, a
        // replacement sky, cloud textures) and the warning may be of any.
        if (code == 1 && inq_output_depth() != 1) {
            const QString path = path_of(name);
            message(tr("Warning: Original 16 bit source file not available, processing stored 8 bit version instead.\n%1")
                        .arg(QDir::toNativeSeparators(path.isEmpty() ? name : path)));
        }
        reload_pending = false;
        return;
    }
    load(code, true);
    // The display's picture is still in place: nothing to bring back.
    if (read_stopped)
        reload_pending = false;
}

void LoadImageOp::reload()
{
    OperationNet* net = inq_net();
    const int code = net ? net->inq_load_depth(this, source_depth, false) : source_depth;
    load(code, false);
}

bool LoadImageOp::needs_reload()
{
    const int current = inq_output_depth();
    if (current < 0)
        return true;
    OperationNet* net = inq_net();
    const int code = net ? net->inq_load_depth(this, source_depth, false) : source_depth;
    return code != current;
}

std::shared_ptr<ZICC> LoadImageOp::inq_icc() const
{
    return image_metadata ? image_metadata->inq_icc() : std::shared_ptr<ZICC>();
}

void LoadImageOp::copy_metadata_to(const LoadImageOp* op, ZImageWriter& writer)
{
    if (op)
        writer.set_metadata(op->image_metadata);
}

QString LoadImageOp::path_of(const QString& name) const
{
    return names_in_data_folder ? inq_data_file_path(name) : name;
}

void LoadImageOp::message(const QString& text) const
{
    imaging_core.notify_user_message(text, false, nullptr);
}

void LoadImageOp::install(ZGeneralPixelMap* map)
{
    std::unique_ptr<ZGeneralPixelMap> owned(map);
    auto* container = new PixelMapContainer(owned.get(), true);
    owned.release();
    install_container(container);
}

void LoadImageOp::install_container(PixelMapContainer* container)
{
    auto* output = new ZVirtualGeneralPixelMap(container, 0);
    // Each coarser level is the photo reduced straight from its full size,
    // whichever levels the window drew before: a fit that reads a coarse
    // level (the sky's) then sees the same pixels in the window, in an
    // export and in the project opened again.
    output->inq_component()->set_reduced_from_level_0(true);
    set_output(0, output);
}

bool LoadImageOp::colour_conversion(bool for_output, std::shared_ptr<ZICC>& source, std::shared_ptr<ZICC>& target)
{
    source.reset();
    target.reset();
    const ColourDisplaySettings settings;
    if (!settings.color_managed)
        return false;
    std::shared_ptr<ZICC> display = inq_display_icc();
    source = image_metadata->inq_icc();
    if (!source && image_metadata->inq_exif()) {
        auto standard = std::make_shared<ZICC>();
        if (load_icc_for_exif_colour_space(image_metadata->inq_exif(), *standard)) {
            source = standard;
            image_metadata->set_icc(standard);
        }
    }
    const bool to_working = !settings.color_managed_use_input;
    if (for_output) {
        if (to_working) {
            target = std::make_shared<ZICC>();
            target->load(ZFilePath(settings.color_managed_profile_path));
        }
    } else if (settings.color_managed_fast) {
        // A screen without a profile is shown the picture's own numbers, the
        // ones the export writes: converting them for it would draw every
        // edit on other colours than the exported picture has.
        if (display && !display->is_empty())
            target = display;
    } else if (to_working) {
        target = std::make_shared<ZICC>();
        target->load(ZFilePath(settings.color_managed_profile_path));
    }
    return source && target;
}

PixelMapContainer* LoadImageOp::read_in_strips(const ZFilePath& path, bool png, bool from_raw, int depth_code,
                                               int hint_width, int hint_height, bool for_output)
{
    ZImageReader reader(path);
    std::shared_ptr<ZExifData> exif;
    ZGeneralPixelOpICC op;
    bool convert = false;
    // Until the strips are in, the metadata read here replaces nothing: a
    // strip read that gives up leaves the output's metadata as it was.
    struct KeptMetadata {
        std::shared_ptr<ZImageMetaData>& slot;
        const std::shared_ptr<ZImageMetaData> kept;
        bool replaced = false;
        ~KeptMetadata()
        {
            if (!replaced)
                slot = kept;
        }
    } keep{image_metadata, image_metadata};
    try {
        image_metadata = read_metadata(reader, png ? FileKind::png : FileKind::jpeg, path, exif);
        std::shared_ptr<ZICC> source;
        std::shared_ptr<ZICC> target;
        convert = colour_conversion(for_output, source, target);
        op.set_source_profile(source);
        op.set_target_profile(target);
    } catch (const std::exception&) {
        // The whole read tells what went wrong, as it always has.
        return nullptr;
    }
    // A converted RAW file's rows are upright already.
    const uint16_t orientation = exif && !from_raw ? exif->inq_orientation() : 1;
    // Rows become columns: only the whole picture can be turned.
    if (orientation >= 5 && orientation <= 8)
        return nullptr;

    StripTarget target(depth_code, orientation, convert ? &op : nullptr, [this] { return is_cancel_requested(); });
    try {
        if (!reader.inq_reader().stream_rows(hint_width, hint_height, target))
            return nullptr;
    } catch (const NoPageFile&) {
        return nullptr;
    }
    PixelMapContainer* container = target.finish();
    if (!container)
        return nullptr;
    if (convert)
        image_metadata->set_icc(op.inq_target_profile());
    profile_converted = convert;
    source_depth = target.inq_source_depth();
    keep.replaced = true;
    return container;
}

void LoadImageOp::load_missing_file(const QString& name, int depth_code, bool for_output)
{
    ZVirtualGeneralPixelMap* out = PixelMapOperation::inq_output(0);
    if (out && !for_output && name.isEmpty()) {
        clear_output(0);
        return;
    }
    if (out) {
        ZIntRect covered;
        std::unique_ptr<ZGeneralPixelMap> copy;
        {
            HeldMap held(out->inq_level_container(0, covered, 0));
            if (held.map && covered == out->inq_rect()) {
                const ZGeneralPixelMap& old = *held.map;
                int type = old.inq_pixel_type();
                if (depth_code == 0)
                    type = old.is_grey() ? grey8 : bgra8;
                else if (depth_code == 1)
                    type = old.is_grey() ? grey16 : bgra16;
                copy.reset(new ZGeneralPixelMap(old.inq_width(), old.inq_height(), type));
                copy->copy_from(old);
            }
        }
        if (copy)
            install(copy.release());
        else
            clear_output(0);
    }
    // No name is no picture chosen yet (a replacement sky not picked, a
    // cloud texture the data folder lacks), which is nothing to tell; only
    // a named file that is not there is.
    if (!name.isEmpty())
        message(missing_file_text(name));
}

QString LoadImageOp::missing_file_text(const QString& name)
{
    return tr("File doesn't exist (%1)").arg(name);
}

void LoadImageOp::load(int depth_code, bool for_output)
{
    read_stopped = false;
    if (loading)
        return;
    loading = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading};

    const QString stored_name = file_name.read_value(0);
    const QString name = path_of(stored_name);
    has_failed_name = false;
    if (name.isEmpty() || !QFile::exists(name)) {
        // A data-folder name that leads out of the folder has no path: the
        // file is missing (the stored name is told), not unchosen.
        load_missing_file(name.isEmpty() ? stored_name : name, depth_code, for_output);
        if (!PixelMapOperation::inq_output(0)) {
            failed_name = stored_name;
            has_failed_name = true;
        }
        return;
    }

    // A folder, a named pipe or a device is never read: a pipe would keep
    // the load waiting for a writer, a device would never end.
    if (platform::is_non_regular_file(QFile::encodeName(name).toStdString())) {
        message(QStringLiteral("<meta dontcount>") +
                tr("This is not a photo file but a folder, a pipe or a device:\n%1").arg(name));
        failed_name = stored_name;
        has_failed_name = true;
        if (!for_output)
            clear_output(0);
        return;
    }

    const FileKind kind = kind_of(name);
    QString path = name;
    bool from_raw = false;
    ConvertedFile converted;
    // Why a RAW conversion failed; told instead of the reader's complaint
    // when the file then cannot be read either (one message per failure).
    QString raw_failure;
    if (kind == FileKind::raw) {
        try {
            ZRawImport raw;
            if (cancel_check)
                raw.set_cancel_check(cancel_check);
            ZTempFile temp(ZWideString(QFileInfo(name).completeBaseName()), ZWideString(QStringLiteral(".tif")));
            converted.path = temp.inq_path().to_native_qstring();
            raw.convert(ZFilePath(name), temp.inq_path());
            if (QFileInfo(converted.path).isFile() && QFileInfo(converted.path).size() > 0) {
                path = converted.path;
                from_raw = true;
            }
        } catch (const ZException& e) {
            // The file may still be a JPEG, TIFF or PNG under another name:
            // the reader recognises those by their content. The converter's
            // class and codes go to the log, the user reads what happened.
            qInfo("%s: %s", qUtf8Printable(name), qUtf8Printable(e.inq_description().to_qstring()));
            const auto* raw_error = dynamic_cast<const ZRawImageException*>(&e);
            raw_failure = raw_failure_text(name, raw_error ? raw_error->inq_code() : ZRawImageException::read_failed);
        }
    }

    std::unique_ptr<ZGeneralPixelMap> map;
    std::unique_ptr<ZImageReader> reader;
    const ZFilePath read_path(path);
    try {
        OperationNet* net = inq_net();
        const int hint_width = net ? net->inq_source_size_hint_width() : 0;
        const int hint_height = net ? net->inq_source_size_hint_height() : 0;
        // The picture goes a strip at a time straight into the page file of
        // the full-size level, so the photo is never in memory whole; what
        // cannot be read so exactly (quarter turns, some file layouts) is
        // read whole.
        if (reads_in_strips) {
            if (PixelMapContainer* container = read_in_strips(read_path, kind == FileKind::png, from_raw, depth_code,
                                                              hint_width, hint_height, for_output)) {
                install_container(container);
                return;
            }
        }
        reader.reset(new ZImageReader(read_path));
        map = reader->read_pixel_map(hint_width, hint_height);
        if (is_cancel_requested())
            throw ReadStopped();
    } catch (const ReadStopped&) {
        read_stopped = true;
        return;
    } catch (const ZImageRWError& e) {
        message(raw_failure.isEmpty() ? QStringLiteral("<meta dontcount>") + image_error_text(e) : raw_failure);
        map.reset();
    } catch (const std::bad_alloc&) {
        message(tr("Not enough memory to load the picture:\n%1").arg(name));
        map.reset();
    } catch (const ZException& e) {
        message(tr("Failed to read the picture (%1):\n%2").arg(e.inq_description().to_qstring(), name));
        map.reset();
    } catch (const std::exception& e) {
        message(tr("Failed to read the picture (%1):\n%2").arg(QString::fromLocal8Bit(e.what()), name));
        map.reset();
    } catch (...) {
        message(tr("Failed to read the picture:\n%1").arg(name));
        map.reset();
    }

    if (map) {
        // What follows adjusts the pixels that were read; when a step fails
        // the pixels as far as they got are installed, and the user is told.
        try {
            source_depth = is_16_bit(*map) ? 1 : 0;
            if (ZGeneralPixelMap* other = converted_to_depth(*map, depth_code))
                map.reset(other);
            if (map->is_grey())
                map->convert_to_colour();

            std::shared_ptr<ZExifData> exif;
            image_metadata = read_metadata(*reader, kind, read_path, exif);
            if (!from_raw && exif)
                map->apply_orientation(exif->inq_orientation());

            std::shared_ptr<ZICC> source;
            std::shared_ptr<ZICC> target;
            profile_converted = false;
            if (colour_conversion(for_output, source, target)) {
                ZGeneralPixelOpICC op;
                op.set_source_profile(source);
                op.set_target_profile(target);
                op.apply(*map);
                image_metadata->set_icc(target);
                profile_converted = true;
            }
        } catch (const std::bad_alloc&) {
            message(tr("Not enough memory to prepare the picture:\n%1").arg(name));
        } catch (const ZException& e) {
            message(tr("The picture could not be prepared completely (%1):\n%2")
                        .arg(e.inq_description().to_qstring(), name));
        } catch (const std::exception& e) {
            message(tr("The picture could not be prepared completely (%1):\n%2")
                        .arg(QString::fromLocal8Bit(e.what()), name));
        }
    }
    reader.reset();

    if (map) {
        map->flip_vertical();
        install(map.release());
        return;
    }
    failed_name = stored_name;
    has_failed_name = true;
    if (!for_output)
        clear_output(0);
    else
        message(tr("If you are in fast display mode, you need to keep the original picture for saving"));
}

QString LoadImageOp::raw_failure_text(const QString& name, int code)
{
    const QString kind = unopened_picture_kind(name);
    if (!kind.isEmpty())
        return tr("%1 is a %2 picture, which Orvenna cannot open. "
                  "Open a JPEG, TIFF, PNG or camera RAW file instead.")
            .arg(name, kind);
    switch (code) {
    case ZRawImageException::converter_not_found:
    case ZRawImageException::converter_failed_to_load:
        return tr("%1 was taken for a camera RAW file, but the RAW converter that comes with Orvenna "
                  "is missing or cannot start, so it cannot be opened.")
            .arg(name);
    case ZRawImageException::timed_out:
        return tr("Converting the camera RAW file %1 took too long and was stopped.").arg(name);
    case ZRawImageException::cancelled:
        return tr("Opening the camera RAW file %1 was cancelled.").arg(name);
    default:
        return tr("%1 cannot be opened: it is neither a JPEG, TIFF or PNG picture nor a camera RAW file "
                  "that Orvenna can read.")
            .arg(name);
    }
}

QString LoadImageOp::image_error_text(const ZImageRWError& error)
{
    const int code = error.inq_code();
    QString text;
    switch (code) {
    case 1:
        text = tr("Failed to read file (unsupported image type):");
        break;
    case 2:
        text = tr("Failed to write file (unsupported image type):");
        break;
    case 3:
        text = tr("Failed to write image file (unsupported image type):\n");
        break;
    case 4:
        text = tr("Failed to write TIFF file (could not create file):\n");
        break;
    case 5:
        text = tr("Failed to write TIFF file (scanline write failed):\n");
        break;
    case 6:
        text = tr("Failed to read TIFF file (") + QString::fromLatin1(error.inq_detail().inq_data()) +
               QStringLiteral("):\n");
        break;
    case 7:
        text = tr("Failed to read TIFF file (unsupported bit depth):\n");
        break;
    case 8:
        text = tr("Failed to read TIFF file (unsupported number of samples per pixel):\n");
        break;
    case 9:
        text = tr("Failed to read TIFF file (could not read image attributes):\n");
        break;
    case 10:
        text = tr("Failed to read TIFF file (file may be corrupt):\n");
        break;
    case 11:
        text = tr("Failed to read JPEG file (file does not exist or is not readable):\n");
        break;
    case 12:
        text = tr("Failed to read JPEG file (file may be corrupt):\n");
        break;
    case 13:
        text = tr("Failed to write JPEG file (could not create file):\n");
        break;
    case 14:
        text = tr("Failed to read PNG file (") + QString::fromLatin1(error.inq_detail().inq_data()) +
               QStringLiteral("):\n");
        break;
    case 15:
        text = tr("Failed to read PNG file (file may be corrupt):\n");
        break;
    case 16:
        text = tr("Failed to write PNG file (could not create file):\n");
        break;
    case 17:
        text = tr("Failed to read PNG file (unsupported bit depth):\n");
        break;
    case 18:
        text = tr("Failed to read PNG file (unsupported number of samples per pixel):\n");
        break;
    case 19:
        text = tr("Failed to write PNG file (unsupported format):\n");
        break;
    case 20:
        text = tr("Failed to write PNG file (could not create file):\n");
        break;
    default:
        text = error.inq_description().to_qstring();
        break;
    }
    return text + error.inq_path().to_native_qstring();
}
