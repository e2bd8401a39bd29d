// VCharCompressedArray: a mask kept inside its bounding box.
#include "vision/core/image/VCharCompressedArray.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// Stores a mask as the rectangle of the whole image, a bounding box inside it, and the pixels of
// that box alone. Callers mostly speak in whole-image rows and columns; to_data turns these into
// positions in the stored pixels, and what lies outside reads as 0. Merging, copying an overlap
// and cutting out a part are built on that mapping, while the conversions to a full array or image
// paste the box back into place. The box and the pixels must be changed together, since every
// lookup combines them.
void report_turned_box(const VRect& box)
{
    if (box.angle != 0.0)
        VError("VCharCompressedArray::VCharCompressedArray: bounding box of compressed array has a non-zero angle");
}

// Whole positions of a rectangle's extremes, truncated toward zero.
int trunc_min_x(const VRect& r) { return int(r.inq_min_x()); }
int trunc_min_y(const VRect& r) { return int(r.inq_min_y()); }
int trunc_max_x(const VRect& r) { return int(r.inq_max_x()); }
int trunc_max_y(const VRect& r) { return int(r.inq_max_y()); }

}  // namespace

// The constructors that delegate here rely on all three objects existing, because they assign
// through the pointers without a null test.
VCharCompressedArray::VCharCompressedArray()
    : image_box(new VRect(0.0, 0.0)), bounding_box(new VRect(0.0, 0.0)), data(new VImage())
{
}

// Makes three new objects instead of taking over the other's pointers, so the two masks never
// share a box or an image object.
VCharCompressedArray::VCharCompressedArray(const VCharCompressedArray& other)
    : image_box(new VRect(*other.image_box)), bounding_box(new VRect(*other.bounding_box)),
      data(new VImage(*other.data))
{
}

VCharCompressedArray& VCharCompressedArray::operator=(const VCharCompressedArray& other)
{
    if (this != &other) {
        *image_box = *other.image_box;
        *bounding_box = *other.bounding_box;
        *data = *other.data;
    }
    return *this;
}

VCharCompressedArray::~VCharCompressedArray() = default;

// The box is that of the non-zero elements, so the zero margin costs no storage and still reads
// back as 0 through inq.
VCharCompressedArray::VCharCompressedArray(const VArray& mask) : VCharCompressedArray()
{
    *image_box = VRect(mask);
    *bounding_box = mask.inq_non_zero_rect();
    *data = VImage(mask.inq_data_in_rect(*bounding_box));
}

// The caller chooses the box here: elements of the mask outside it are not kept and read as 0
// afterwards. A turned box is reported, but the object is still built with it.
VCharCompressedArray::VCharCompressedArray(const VArray& mask, const VRect& box) : VCharCompressedArray()
{
    report_turned_box(box);
    *image_box = VRect(mask);
    *bounding_box = box;
    *data = VImage(mask.inq_data_in_rect(box));
}

VCharCompressedArray::VCharCompressedArray(const VImage& mask) : VCharCompressedArray()
{
    from_image(mask, mask.inq_bounding_rect());
}

VCharCompressedArray::VCharCompressedArray(const VImage& mask, const VRect& box) : VCharCompressedArray()
{
    report_turned_box(box);
    from_image(mask, box);
}

void VCharCompressedArray::from_image(const VImage& mask, const VRect& box)
{
    *image_box = VRect(mask);
    *bounding_box = box;
    *data = mask.inq_clip_to_rect(box);
}

// For pixels that are already cropped, with box giving their place in whole. The three checks only
// report; the members are set in any case.
VCharCompressedArray::VCharCompressedArray(const VImage& cropped, const VRect& box, const VRect& whole)
    : VCharCompressedArray()
{
    if (!box.inq_is_inside(whole))
        VError("VCharCompressedArray::VCharCompressedArray: roi bounding box not included by original box");
    if (box.angle != 0.0 || whole.angle != 0.0)
        VError("VCharCompressedArray::VCharCompressedArray: bounding box has a non-zero angle");
    // The comparison is exact and the pixel counts are whole numbers, so a box 10.5 wide is
    // reported whatever image comes with it.
    if (box.width != double(cropped.inq_no_cols()) || box.height != double(cropped.inq_no_rows()))
        VError("VCharCompressedArray::VCharCompressedArray: bounding box dimensions from cropped_data dimensions");
    *image_box = whole;
    *bounding_box = box;
    *data = cropped;
}

// Maps a whole-image position to one in the stored pixels. With the box starting at x 20, y 30,
// row 35 and column 22 become dr 5 and dc 2. The outputs may be unset or out of range when the
// answer is false, so use them only on true.
bool VCharCompressedArray::to_data(int r, int c, int& dr, int& dc) const
{
    if (r < 0 || c < 0)
        return false;
    const double y = double(r) - bounding_box->inq_min_y();
    const double x = double(c) - bounding_box->inq_min_x();
    // Tested before the truncation below, since int(-0.5) is 0 and a position just before the box
    // would otherwise land in its first row. The negated form also turns away NaN offsets.
    if (!(y >= 0.0 && x >= 0.0))
        return false;
    dr = int(y);
    dc = int(x);
    // The data's own size bounds the position too, so that data that does
    // not match its box is never read outside.
    return dr < bounding_box->height && dc < bounding_box->width && dr < data->inq_no_rows() &&
           dc < data->inq_no_cols();
}

int VCharCompressedArray::inq(int r, int c, int l) const
{
    int dr, dc;
    // Outside the box is an ordinary question here and answers 0 without an error, unlike set.
    // With no layers stored, every position reads as 0.
    if (l < 0 || l >= data->inq_no_layers() || !to_data(r, c, dr, dc))
        return 0;
    return data->inq(dr, dc, l);
}

// Takes whole-image coordinates and subtracts the box corner, but does not go through to_data: the
// caller must keep the position inside the box.
unsigned char* VCharCompressedArray::inq_data_ptr(int r, int c, int l)
{
    return data->inq_data_ptr(int(double(r) - bounding_box->inq_min_y()), int(double(c) - bounding_box->inq_min_x()),
                              l);
}

unsigned char* VCharCompressedArray::inq_data_ptr() { return data->inq_data_ptr(); }

// Here r and c already count from the corner of the stored pixels; no box offset is subtracted,
// unlike in the form with a layer.
unsigned char* VCharCompressedArray::inq_data_ptr(int r, int c) { return data->inq_data_ptr(r, c); }

int VCharCompressedArray::inq_no_layers() const { return data->inq_no_layers(); }

VPoint2D VCharCompressedArray::inq_top_left() const
{
    return VPoint2D(bounding_box->inq_min_x(), bounding_box->inq_min_y());
}

// Counts the whole image, not the stored part: a 10 by 10 box in a 100 by 50 image gives 5000.
int VCharCompressedArray::inq_no_pixels() const { return int(image_box->width * image_box->height); }

bool VCharCompressedArray::inq_same_no_pixels(const VArray& a) const { return inq_no_pixels() == a.inq_count(); }

bool VCharCompressedArray::set(int r, int c, int v) { return set(r, c, 0, v); }

bool VCharCompressedArray::set(int r, int c, int l, int v)
{
    int dr, dc;
    // Only positions that have a stored pixel can be set; the box does not grow to take in a new
    // point.
    if (l < 0 || l >= data->inq_no_layers() || !to_data(r, c, dr, dc)) {
        VError("VCharCompressedArray::set: Point outside of image");
        return false;
    }
    // The cast keeps the low eight bits, so 256 is stored as 0; callers keep v within 0 to 255.
    data->set(dr, dc, l, uint8_t(v));
    return true;
}

// Copies layer 0 of the other mask where the two boxes overlap, zeros included. Pixels outside the
// overlap and both boxes stay as they are.
void VCharCompressedArray::set(const VCharCompressedArray& other)
{
    if (data->inq_no_layers() < 1 || other.data->inq_no_layers() < 1)
        return;
    // The overlap in whole-image rows, with exclusive ends: boxes over rows 10 to 20 and 15 to 30
    // give 15 up to 19. Boxes that do not meet give r0 >= r1, and the loop never runs.
    const int r0 = std::max(trunc_min_y(*bounding_box), trunc_min_y(*other.bounding_box));
    const int r1 = std::min(trunc_max_y(*bounding_box), trunc_max_y(*other.bounding_box));
    const int c0 = std::max(trunc_min_x(*bounding_box), trunc_min_x(*other.bounding_box));
    const int c1 = std::min(trunc_max_x(*bounding_box), trunc_max_x(*other.bounding_box));
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            int dr, dc, odr, odc;
            // Still needed inside the overlap: a box starting at 10.5 truncates to row 10, which
            // lies before it and has no stored pixel.
            if (to_data(r, c, dr, dc) && other.to_data(r, c, odr, odc))
                data->set(dr, dc, 0, other.data->inq(odr, odc, 0));
        }
}

void VCharCompressedArray::merge(const VCharCompressedArray& other)
{
    const VRect box = bounding_box->inq_union(*other.bounding_box);
    const VRect whole = image_box->inq_union(*other.image_box);
    // An empty mask takes the other's layers.
    const int layers = data->inq_no_layers() > 0 ? data->inq_no_layers() : other.data->inq_no_layers();
    // The sum is built in a separate image because inq below still reads the old pixels through
    // the old box; the members are replaced only after the loop.
    VImage merged(int(box.height), int(box.width), layers);
    const int y0 = trunc_min_y(box), x0 = trunc_min_x(box);
    // The truncated edges can span more rows than the image has: a box from 0.5 to 10.2 is 9.7
    // high, hence 9 rows, while its edges truncate to 0 and 10.
    const int y1 = std::min(trunc_max_y(box), y0 + merged.inq_no_rows());
    const int x1 = std::min(trunc_max_x(box), x0 + merged.inq_no_cols());
    // Sums are capped at 255, so 200 and 100 give 255 instead of wrapping to 44. Where only one
    // mask covers a pixel, the other adds 0.
    for (int l = 0; l < layers; ++l)
        for (int r = y0; r < y1; ++r)
            for (int c = x0; c < x1; ++c)
                merged.set(r - y0, c - x0, l, uint8_t(std::min(255, inq(r, c, l) + other.inq(r, c, l))));
    *data = std::move(merged);
    *bounding_box = box;
    *image_box = whole;
}

// Cuts out layer 0 under rect. The result keeps the whole image's rectangle, so its pixels are
// still addressed by the same whole-image positions.
VCharCompressedArray VCharCompressedArray::inq_sub_array(const VRect& rect) const
{
    VImage part(int(rect.height), int(rect.width), 1);
    const int ry0 = trunc_min_y(rect), rx0 = trunc_min_x(rect);
    const int r0 = int(std::max(double(ry0), bounding_box->inq_min_y()));
    const int c0 = int(std::max(double(rx0), bounding_box->inq_min_x()));
    // The ends stay doubles so that a box ending at 20.5 still has row 20 visited.
    const double r1 = std::min(double(trunc_max_y(rect)), bounding_box->inq_max_y());
    const double c1 = std::min(double(trunc_max_x(rect)), bounding_box->inq_max_x());
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const int pr = r - ry0, pc = c - rx0;
            if (pr >= 0 && pc >= 0 && pr < part.inq_no_rows() && pc < part.inq_no_cols())
                part.set(pr, pc, 0, uint8_t(inq(r, c, 0)));
        }
    return VCharCompressedArray(part, rect, *image_box);
}

VArray VCharCompressedArray::to_v_array() const
{
    // Written as a negation so that a NaN width also gives the empty array.
    if (!(image_box->width > 0.0))
        return VArray();
    // A mask without layers still yields one layer, so a non-empty image always has its full size.
    const int layers = std::max(1, data->inq_no_layers());
    VArray out = VArray::zeros_array(int(image_box->height), int(image_box->width), layers);
    if (bounding_box->width > 0.0)
        out.set_sub_array(*bounding_box, VArray(*data));
    return out;
}

VImage VCharCompressedArray::to_v_image() const
{
    if (!(image_box->width > 0.0))
        return VImage();
    const int layers = std::max(1, data->inq_no_layers());
    VImage out(int(image_box->height), int(image_box->width), layers);
    if (bounding_box->width > 0.0)
        out.set_sub_array(*bounding_box, *data);
    return out;
}

// The fields come in the order write puts them: whole image, box, pixels. The first failure skips
// the rest.
bool VCharCompressedArray::read(VFile& file)
{
    return file.read(*image_box) && file.read(*bounding_box) && file.read(*data);
}

bool VCharCompressedArray::write(VFile& file) const
{
    return file.write(*image_box) && file.write(*bounding_box) && file.write(*data);
}

}  // namespace TavikVisionLib
