#pragma once
// VObjectDetBase: the family base of the object detectors. A detector is a
// vision component (XML configuration, hyper-parameter optimisation) that,
// once initialised, finds objects in an image and keeps them as rotated
// rectangles in the coordinates of the image it was given, read back by
// index. Members: VCascadeOpenCV (one OpenCV cascade with fixed settings)
// and VMultiViewFace (the multi-view face detector). The family also scores
// its detections against ground truth.

#include "vision/core/array/VArray.h"
#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/objects/VDetectionScore.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VObjectDetBase : public VPipelineComponentBase {
public:
    VObjectDetBase() = default;
    VObjectDetBase(const VObjectDetBase&) = delete;
    VObjectDetBase& operator=(const VObjectDetBase&) = delete;
    ~VObjectDetBase() override;

    VString inq_component_name() const override;
    // The base's element is "objects_det_config", empty.
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // An empty "object_det_params".
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;

    // Loads what detection needs; the base has nothing to load.
    virtual void initialise();
    // Replaces the object list by the detections in the image (one or three
    // layers) and returns their number.
    virtual int detect_objects(const VArray& image, int level) = 0;
    virtual int inq_min_object_width() const = 0;
    virtual int inq_min_object_height() const = 0;

    // A new member from its class name, exactly as inq_sub_types lists it;
    // any other text is reported and gives null. The caller owns the result.
    static VObjectDetBase* new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();

    int inq_no_objects() const { return int(objects.size()); }
    // Out of range: reported, an empty rectangle (null for the pointer).
    VRect inq_object(unsigned index) const;
    VRect* inq_object_ptr(unsigned index) const;
    // The stored rectangles; they stay owned by the detector.
    std::vector<VRect*> inq_object_list() const;
    std::vector<VRect> inq_objects() const;
    std::vector<VRect> detect_and_list(const VArray& image, int level);
    // Takes ownership and appends; null is ignored.
    void add_object(VRect* object);
    void clear_objects();

    // The image the members detect on: a three-layer array's grey copy
    // (kept in the detector), any other image as given; null, reported, for
    // an array that is no image.
    const VArray* inq_rescaledimage(const VArray& image);

    // The current objects against the ground truth: a ground-truth rectangle
    // is found when some detection overlaps it (intersection over union of
    // the upright extents) by more than the threshold; a detection
    // overlapping none by more is a false positive.
    VDetectionScore evaluate(const std::vector<VRect>& ground_truth, double threshold) const;

protected:
    std::vector<std::unique_ptr<VRect>> objects;
    VArray grey_image;
};

}  // namespace TavikVisionLib
