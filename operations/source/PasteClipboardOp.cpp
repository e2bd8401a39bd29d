/*
 * Supplies the clipboard's picture as a source without inputs. The pixels are fetched lazily: the
 * first request for an output pastes them, and once output 0 exists a later request leaves the
 * clipboard alone. Saving stores the full-size picture, and loading installs it as output 0, so a
 * reopened net shows the saved picture rather than the current clipboard.
 */
#include "operations/source/PasteClipboardOp.h"

#include "operations/core/files/PixelMapStream.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/source/ClipboardImageSource.h"
#include "operations/source/SourceOpSupport.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QImage>

#include <cstring>
#include <memory>

using namespace source_ops;

const MetaParameter* MetaPasteClipboardOp::inq_parameter(int) const
{
    return nullptr;
}

int32_t MetaPasteClipboardOp::inq_accepted_input_types(int) const
{
    return 0;
}

OpTypeId MetaPasteClipboardOp::inq_type_id() const
{
    return OpTypeIds::paste_clipboard;
}

QString MetaPasteClipboardOp::inq_name() const
{
    return QObject::tr("Paste Clipboard");
}

QStringList MetaPasteClipboardOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::file)};
}

PixelMapOperation* MetaPasteClipboardOp::create_operation()
{
    return new PasteClipboardOp(this);
}

PasteClipboardOp::PasteClipboardOp(MetaPasteClipboardOp* meta) : PixelMapOperation(meta) {}

PasteClipboardOp::~PasteClipboardOp() = default;

ZVirtualGeneralPixelMap* PasteClipboardOp::inq_output(int output) const
{
    // The base class is named explicitly because a plain call would recurse into this override.
    // While the clipboard yields no picture, output 0 stays absent and each request tries again.
    if (!PixelMapOperation::inq_output(0))
        const_cast<PasteClipboardOp*>(this)->paste_from_clipboard();
    return output == 0 ? PixelMapOperation::inq_output(0) : nullptr;
}

Parameter* PasteClipboardOp::inq_parameter(int)
{
    return nullptr;
}

void PasteClipboardOp::paste_from_clipboard()
{
    if (PixelMapOperation::inq_output(0))
        return;
    ClipboardImageSource* source = ClipboardImageSource::inq_current();
    if (source)
        paste_image(source->inq_image());
}

void PasteClipboardOp::paste_image(const QImage& picture)
{
    if (picture.isNull())
        return;
    // RGB32 is blue, green, red, 255 in memory: the bgra8 layout, opaque.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    std::unique_ptr<ZGeneralPixelMap> map(new ZGeneralPixelMap(image.width(), image.height(), bgra8));
    // Widening before the multiplication keeps it out of int; a 100 pixel wide picture copies 400
    // bytes per row. Going row by row assumes nothing about either side's stride.
    const size_t row_bytes = static_cast<size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(map->inq_row(y), image.constScanLine(y), row_bytes);
    auto* container = new PixelMapContainer(map.get(), true);
    // Released only once the container exists, so a failed allocation above still frees the
    // pixels.
    map.release();
    set_output(0, new ZVirtualGeneralPixelMap(container, 0));
}

bool PasteClipboardOp::write_data(ZWStream& stream)
{
    // This may itself paste, so saving a net whose output was never requested captures the
    // clipboard now.
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out) {
        write_pixel_map(nullptr, stream);
        return true;
    }
    ZIntRect covered;
    HeldMap held(out->inq_level_container(0, covered, 0));
    // A level covering only part of the output is stored as no picture.
    write_pixel_map(held.map && covered == out->inq_rect() ? held.map : nullptr, stream);
    return true;
}

bool PasteClipboardOp::read_data(ZRStream& stream)
{
    std::unique_ptr<ZGeneralPixelMap> map;
    if (!read_pixel_map(stream, map))
        return false;
    // A stored absence is a successful read; output 0 stays unset and the next request pastes.
    if (!map)
        return true;
    auto* container = new PixelMapContainer(map.get(), true);
    map.release();
    set_output(0, new ZVirtualGeneralPixelMap(container, 0));
    return true;
}

ZIntRect PasteClipboardOp::inq_output_rect(int output) const
{
    const ZVirtualGeneralPixelMap* out = inq_output(output);
    return out ? out->inq_rect() : ZIntRect();
}

bool PasteClipboardOp::compute_area(int level, int, const OutputAreaMap& area)
{
    if (area.inq_bounds().is_empty() && area.selection_areas.empty())
        return true;
    ZVirtualGeneralPixelMap* out = inq_output(0);
    // Level 0 is the pasted picture itself, so only higher levels need computing, whole rather
    // than by area.
    if (level > 0 && out)
        out->complete_level(level);
    return out != nullptr;
}
