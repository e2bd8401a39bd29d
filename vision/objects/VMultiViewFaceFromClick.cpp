/*
 * Finds one face around a clicked point by turning the question of face size into a choice of
 * window size. A search rebuilds the engine record from its settings, makes a grey, reduced and
 * padded copy of the photo, and warps part of that copy to a small patch for the inherited
 * detector. The copy, its scale and its pad offset are shared state: points are carried in with
 * them and rectangles back out. The last successful window size outlives a call and steers later
 * searches that give no hint.
 */
#include "vision/objects/VMultiViewFaceFromClick.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/objects/VDetectorImages.h"

#include <algorithm>
#include <cmath>

namespace TavikFaceLib {

using TavikVisionLib::VError;
using TavikVisionLib::VRect;
using TavikVisionLib::VTransform2DSim;
namespace detector_images = TavikVisionLib::detector_images;

namespace {

// Index of the pad list that pads no level.
constexpr int no_padding = 7;

bool is_empty(const VFaceDetection& face)
{
    return face.rect.inq_is_empty();
}

}  // namespace

VMultiViewFaceFromClick::VMultiViewFaceFromClick()
{
    // The name has to be in place before initialise, which loads the cascades. Index 0 relies on
    // the base constructor having filled the list.
    cascade_filenames[0] = VString("lbpcascade_frontalface.xml");
    initialise();
}

VMultiViewFaceFromClick::VMultiViewFaceFromClick(const VString& directory, bool use_lbp_cascade)
    : VMultiViewFace(directory)
{
    if (use_lbp_cascade)
        cascade_filenames[0] = VString("lbpcascade_frontalface.xml");
    initialise();
}

VMultiViewFaceFromClick::~VMultiViewFaceFromClick() = default;

bool VMultiViewFaceFromClick::use_search_settings(double factor, int rotations, int min_overlaps)
{
    // The settings are stored before the initialised test below, so they stay changed even when
    // this returns false. A refused factor keeps the previous one.
    if (accept_scale_factor(factor, "find_face"))
        scale_factor = factor;
    // Raised to 1 before the cast, because a negative count would turn into a huge unsigned
    // number.
    num_rotations = clamp_rotations(unsigned(std::max(rotations, 1)), "find_face");
    max_width = 300;
    max_height = 300;
    pad_config = no_padding;
    min_overlaps_to_keep = unsigned(std::max(min_overlaps, 0));
    min_neighbours = 1.0;
    if (!initialised)
        return false;
    if (!detector)
        initialise();
    // load_cascade_files builds the record once per initialisation, so the old record has to go
    // first or the engine would keep the previous settings.
    detector_params.reset();
    load_cascade_files();
    return initialised && detector && detector_params && detector->set_params(*detector_params);
}

bool VMultiViewFaceFromClick::preprocess(const VImage& image)
{
    // Cleared before the test, so a failure leaves an empty copy; find_face_with checks for that
    // instead of the return value.
    preprocessed = VImage();
    preprocess_scale = 1.0;
    pad_offset = VPoint2D(0.0, 0.0);
    if (image.inq_is_empty()) {
        VError("VMultiViewFaceFromClick::find_face -- input image does not exist\n");
        return false;
    }
    preprocessed = detector_images::grey_of(image);
    const double longest = preprocessed.inq_length();
    // Only reduces, never enlarges. With the defaults a longest side of 1000 gives 350 / 1200 =
    // 0.292, so the side shrinks to about 292 and is back at 350 after padding.
    if (max_search_size < longest * pad_factor) {
        preprocess_scale = max_search_size / (longest * pad_factor);
        detector_images::rescale(preprocessed, preprocess_scale);
    }
    const VRect padded = VRect(preprocessed).inq_scaled(pad_factor);
    pad_offset = VPoint2D((padded.width - preprocessed.inq_no_cols()) * 0.5,
                          (padded.height - preprocessed.inq_no_rows()) * 0.5);
    if (pad_factor > 1.0)
        preprocessed = detector_images::crop_mirrored(preprocessed, padded);
    return !preprocessed.inq_is_empty();
}

int VMultiViewFaceFromClick::canonical_side() const
{
    // The record takes precedence once it exists. A smallest face of 30 gives a side of 30 / 0.3 =
    // 100.
    const double smallest = detector_params ? detector_params->minFaceSize : min_face_size;
    return int(smallest / face_fraction);
}

std::vector<int> VMultiViewFaceFromClick::inq_window_sizes(VPoint2D point, int size_hint) const
{
    const int hint = size_hint == 0 ? last_window_size : size_hint;
    const VPoint2D c = point * preprocess_scale;
    const VRect covering(preprocessed);
    std::vector<int> sizes;
    int side = std::max(std::max(canonical_side(), min_window_size), 1);
    while (VRect(c, side, side, 0.0).inq_is_inside(covering)) {
        sizes.push_back(side);
        // Dividing by 0.8 and cutting to an integer takes a side of 100 to 125, 156 and 195. A
        // growth value that does not raise the side ends the loop after one entry.
        const int next = int(side / window_growth);
        if (next <= side)
            break;
        side = next;
    }
    if (hint > 0) {
        const double h = hint;
        // Orders by ratio to the hint, not by difference: for a hint of 156 the sides 100, 125,
        // 156, 195 become 156, 125, 195, 100. Equal ratios keep the smaller side first.
        std::stable_sort(sizes.begin(), sizes.end(), [h](int a, int b) {
            return std::max(a / h, h / a) < std::max(b / h, h / b);
        });
    }
    return sizes;
}

// The detector sees a patch of fixed size, so the window side decides which face sizes can be
// found: a window of 200 on a canonical side of 100 halves the content, and a 30-pixel face in the
// patch is 60 pixels in the preprocessed copy. Only the first detection is used, mapped back by
// the inverse transform.
VFaceDetection VMultiViewFaceFromClick::search_window(VPoint2D centre, int side)
{
    const double s0 = canonical_side();
    const VRect canonical(VPoint2D(s0 / 2, s0 / 2), s0, s0, 0.0);
    const VTransform2DSim onto(VRect(centre, side, side, 0.0), canonical);
    const VImage patch = onto.apply_to_image(preprocessed, canonical);
    const int finest = detector_params ? int(detector_params->scales.size()) - 1 : 0;
    if (patch.inq_is_empty() || detect_objects(patch, std::max(finest, 0)) < 1)
        return VFaceDetection();
    VFaceDetection face = inq_detection(0);
    face.rect = onto.invert_new().apply(face.rect);
    return face;
}

void VMultiViewFaceFromClick::map_to_image(VFaceDetection& face) const
{
    // Undoes point * scale + offset, so the offset has to be subtracted before the division: at
    // scale 0.5 and offset 20, 120 goes back to 200.
    face.rect = (face.rect - pad_offset) / preprocess_scale;
}

VFaceDetection VMultiViewFaceFromClick::search_at(VPoint2D point, int size_hint)
{
    const std::vector<int> sizes = inq_window_sizes(point, size_hint);
    const VPoint2D centre = point * preprocess_scale + pad_offset;
    for (size_t i = 0; i < sizes.size(); ++i) {
        VFaceDetection face = search_window(centre, sizes[i]);
        if (is_empty(face))
            continue;
        // The following size in search order gets one chance to do better, and wins a tie in
        // merged candidates. Later sizes are not tried.
        if (i + 1 < sizes.size()) {
            const VFaceDetection next = search_window(centre, sizes[i + 1]);
            if (!is_empty(next) && next.no_merged >= face.no_merged)
                face = next;
        }
        map_to_image(face);
        last_window_size = sizes[i];
        return face;
    }
    return VFaceDetection();
}

VFaceDetection VMultiViewFaceFromClick::find_face(const VImage& image, VPoint2D point, int size_hint)
{
    return find_face_with(image, point, size_hint, 1.08, 7, 2);
}

VFaceDetection VMultiViewFaceFromClick::find_face(const VImage& image, VPoint2D point, double factor,
                                                  int rotations, int min_overlaps)
{
    return find_face_with(image, point, 0, factor, rotations, min_overlaps);
}

VFaceDetection VMultiViewFaceFromClick::find_face_with(const VImage& image, VPoint2D point, int size_hint,
                                                       double factor, int rotations, int min_overlaps)
{
    if (!use_search_settings(factor, rotations, min_overlaps))
        return VFaceDetection();
    preprocess(image);
    if (preprocessed.inq_is_empty()) {
        VError("VMultiViewFaceFromClick::find_face -- there is no preprocessed image\n");
        return VFaceDetection();
    }
    VFaceDetection best = search_at(point, size_hint);
    // One or two merged candidates are weak evidence, so the search is repeated twice at slightly
    // moved points, and the face is dropped unless one of them merges at least 3.
    if (best.no_merged >= 1 && best.no_merged <= 2) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const double g1 = TavikVisionLib::VRandn();
            const double g2 = TavikVisionLib::VRandn();
            // Dividing by the scale makes the random shift about 3 pixels in the preprocessed
            // copy, whatever the size of the photo.
            const VPoint2D moved = point + VPoint2D(3 * g1 / preprocess_scale, 3 * g2 / preprocess_scale);
            const VFaceDetection other = search_at(moved, size_hint);
            if (other.no_merged > best.no_merged)
                best = other;
        }
        if (best.no_merged <= 2)
            return VFaceDetection();
    }
    if (best.no_merged == 0)
        return VFaceDetection();
    return best;
}

VFaceDetection VMultiViewFaceFromClick::find_face_between(const VImage& image, VPoint2D centre, VPoint2D chin)
{
    if (!preprocess(image))
        return VFaceDetection();
    if (!use_search_settings(1.03, 3, 1))
        return VFaceDetection();
    const VPoint2D q1 = centre * preprocess_scale + pad_offset;
    const VPoint2D q2 = chin * preprocess_scale + pad_offset;
    // The unit square's centre goes to the marked centre and its bottom middle to the chin, so
    // points 40 pixels apart give a square of side 80, turned with the face. Doubling it leaves a
    // margin, with a region of side 160.
    const VTransform2DSim frame(VPoint2D(0.5, 0.5), VPoint2D(0.5, 1.0), q1, q2);
    const VRect region = frame.apply(VRect::unit()).inq_scaled(2.0);
    VImage patch = detector_images::data_in_rect(preprocessed, region);
    if (patch.inq_is_empty())
        return VFaceDetection();
    detector_images::rescale(patch, double(canonical_side()) / patch.inq_no_cols());
    if (patch.inq_is_empty() || detect_objects(patch, 0) < 1)
        return VFaceDetection();
    // Taken however few candidates were merged, unlike in find_face.
    VFaceDetection face = inq_detection(0);
    face.rect = VTransform2DSim(VRect(patch), region).apply(face.rect);
    map_to_image(face);
    return face;
}

}  // namespace TavikFaceLib
