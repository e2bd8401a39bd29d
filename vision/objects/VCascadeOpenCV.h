#pragma once
// VCascadeOpenCV: one OpenCV cascade classifier run over the whole image
// with fixed settings. A cascade that fails to load leaves an empty
// classifier, which finds nothing.

#include "vision/objects/VObjectDetBase.h"

#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

namespace TavikVisionLib {

class VCascadeOpenCV : public VObjectDetBase {
public:
    VCascadeOpenCV() = default;
    // Loads the cascade file (reported when it cannot).
    explicit VCascadeOpenCV(const VString& cascade_file);

    VString inq_component_sub_type() const override;
    // OpenCV's multi-scale detection with the settings below; the level is
    // not used.
    int detect_objects(const VArray& image, int level) override;
    int inq_min_object_width() const override { return min_size; }
    int inq_min_object_height() const override { return min_size; }

    bool inq_is_loaded() const { return !classifier.empty(); }
    double inq_scale_factor() const { return scale_factor; }
    int inq_min_neighbours() const { return min_neighbours; }
    int inq_flags() const { return flags; }
    int inq_max_size() const { return max_size; }

private:
    reusableCascadeClassifier classifier;
    double scale_factor = 1.1;
    int min_neighbours = 3;
    int flags = 0;
    int min_size = 30;
    int max_size = 1000;
};

}  // namespace TavikVisionLib
