#pragma once
// VMultiViewFaceFromClick: finds the face a user marked with one point. The
// photo is turned grey, reduced so that its longest side with a padding of a
// tenth on each side fits max_search_size, and padded with mirrored content;
// square windows of growing size centred on the point are then warped onto
// a small canonical square, and the multi-view detector searches that patch
// at its finest level only. The first cascade is OpenCV's LBP frontal-face
// cascade when asked.

#include "vision/core/image/VImage.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/objects/VMultiViewFace.h"

#include <vector>

namespace TavikFaceLib {

using TavikVisionLib::VFaceDetection;
using TavikVisionLib::VImage;
using TavikVisionLib::VPoint2D;
using TavikVisionLib::VString;

class VMultiViewFaceFromClick : public TavikVisionLib::VMultiViewFace {
public:
    // Face data folder "./ff", the LBP cascade first.
    VMultiViewFaceFromClick();
    // Face data folder directory + separator + "ff"; with use_lbp_cascade
    // the first cascade is "lbpcascade_frontalface.xml". Initialises; the
    // caller tests is_initialised.
    VMultiViewFaceFromClick(const VString& directory, bool use_lbp_cascade);
    ~VMultiViewFaceFromClick() override;

    // The face nearest point (image coordinates); an empty record when none
    // is found with at least 3 merged candidates. A size hint above 0 tries
    // the window sizes nearest to it first, 0 uses the last successful
    // window size, a negative hint tries them smallest first.
    VFaceDetection find_face(const VImage& image, VPoint2D point, int size_hint);
    // The same with these search settings and size hint 0.
    VFaceDetection find_face(const VImage& image, VPoint2D point, double scale_factor, int num_rotations,
                             int min_overlaps);
    // The face whose centre and bottom centre (chin) the two points mark.
    VFaceDetection find_face_between(const VImage& image, VPoint2D centre, VPoint2D chin);

    // The grey, reduced and padded copy of the image that the searches use;
    // false (reported) for an empty image.
    bool preprocess(const VImage& image);
    // The window sides tried for a click at point (image coordinates) on the
    // preprocessed image, in the order of the search.
    std::vector<int> inq_window_sizes(VPoint2D point, int size_hint) const;

    void set_max_search_size(int size) { max_search_size = size; }
    int inq_max_search_size() const { return max_search_size; }
    const VImage& inq_preprocessed() const { return preprocessed; }
    double inq_preprocess_scale() const { return preprocess_scale; }
    VPoint2D inq_pad_offset() const { return pad_offset; }
    int inq_last_window_size() const { return last_window_size; }

private:
    // Stores the search settings and hands the rebuilt record to the engine;
    // false while not initialised.
    bool use_search_settings(double factor, int rotations, int min_overlaps);
    // Canonical square side: the record's smallest face over face_fraction.
    int canonical_side() const;
    VFaceDetection find_face_with(const VImage& image, VPoint2D point, int size_hint, double factor,
                                  int rotations, int min_overlaps);
    VFaceDetection search_at(VPoint2D point, int size_hint);
    VFaceDetection search_window(VPoint2D centre, int side);
    // Back from preprocessed to image coordinates.
    void map_to_image(VFaceDetection& face) const;

    int max_search_size = 350;
    int min_window_size = 50;
    double window_growth = 0.8;
    double pad_factor = 1.2;
    double face_fraction = 0.3;
    VImage preprocessed;
    double preprocess_scale = 1.0;
    VPoint2D pad_offset;
    int last_window_size = 0;
};

}  // namespace TavikFaceLib
