/*
 * Holds the state and services that the object detectors share: the list of found rectangles,
 * access to it, creation of a detector by class name, and scoring against ground truth. A derived
 * detector fills the list in detect_objects, and the readers and evaluate work on whatever the
 * last detection left there. The rectangles are owned by the list, so pointers handed out end with
 * clear_objects or the detector itself.
 */
#include "vision/objects/VObjectDetBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/components/VFamilyCreation.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/objects/VCascadeOpenCV.h"
#include "vision/objects/VDetectorImages.h"
#include "vision/objects/VMultiViewFace.h"

namespace TavikVisionLib {

VObjectDetBase::~VObjectDetBase() = default;

VString VObjectDetBase::inq_component_name() const
{
    return VString("VObjectDetBase");
}

VXmlNode VObjectDetBase::write_config_to_xml(VXmlDoc*) const
{
    return VXmlNode(VString("objects_det_config"));
}

VXmlNode VObjectDetBase::write_params_to_xml(VXmlDoc*, const VString&) const
{
    return VXmlNode(VString("object_det_params"));
}

bool VObjectDetBase::read_config_from_xml(const VXmlNode&)
{
    return true;
}

void VObjectDetBase::initialise() {}

std::vector<VString> VObjectDetBase::inq_sub_types()
{
    return {VString("VCascadeOpenCV"), VString("VMultiViewFace")};
}

VObjectDetBase* VObjectDetBase::new_instance(const VString& type)
{
    // A new detector class needs an entry both here and in inq_sub_types, as both lists go into
    // the creation call.
    static const std::vector<VFamilyKey<VObjectDetBase>> keys = {
        {"vcascadeopencv", [] { return std::unique_ptr<VObjectDetBase>(new VCascadeOpenCV()); }},
        {"vmultiviewface", [] { return std::unique_ptr<VObjectDetBase>(new VMultiViewFace()); }},
    };
    return VCreateFamilyMember(type, inq_sub_types(), keys,
                               "VObjDetBase:: new instance -- proposed type is not valid\n")
        .release();
}

VRect VObjectDetBase::inq_object(unsigned index) const
{
    const VRect* object = inq_object_ptr(index);
    return object ? *object : VRect();
}

VRect* VObjectDetBase::inq_object_ptr(unsigned index) const
{
    // The index is unsigned, so a negative value passed by a caller becomes very large and is
    // caught here too.
    if (index >= objects.size()) {
        VError("VObjDetBase::inq_object -- object index is out of range\n");
        return nullptr;
    }
    return objects[index].get();
}

std::vector<VRect*> VObjectDetBase::inq_object_list() const
{
    // Each rectangle has its own allocation, so these pointers stay valid when more objects are
    // added, though not after the list is cleared.
    std::vector<VRect*> list;
    list.reserve(objects.size());
    for (const auto& object : objects)
        list.push_back(object.get());
    return list;
}

std::vector<VRect> VObjectDetBase::inq_objects() const
{
    std::vector<VRect> list;
    list.reserve(objects.size());
    for (const auto& object : objects)
        list.push_back(*object);
    return list;
}

std::vector<VRect> VObjectDetBase::detect_and_list(const VArray& image, int level)
{
    detect_objects(image, level);
    return inq_objects();
}

void VObjectDetBase::add_object(VRect* object)
{
    // The rectangle must come from new and must not be in a list already, or it would be deleted
    // twice.
    if (object)
        objects.emplace_back(object);
}

void VObjectDetBase::clear_objects()
{
    objects.clear();
}

// Despite the name no size is changed. The result points either to the caller's own array, which
// must outlive its use, or to grey_image, which the next three-layer call overwrites.
const VArray* VObjectDetBase::inq_rescaledimage(const VArray& image)
{
    if (!image.inq_is_image()) {
        VError("inq_rescaledimage -- the incoming array is not an image");
        return nullptr;
    }
    if (image.inq_no_layers() == 3) {
        grey_image = detector_images::grey_of(image);
        return &grey_image;
    }
    return &image;
}

VDetectionScore VObjectDetBase::evaluate(const std::vector<VRect>& ground_truth, double threshold) const
{
    VDetectionScore score;
    score.no_images = 1;
    score.no_detections = int(objects.size());
    // Without ground truth every detection is a false positive, and no overlap needs computing.
    if (ground_truth.empty()) {
        score.false_positives = int(objects.size());
        return score;
    }
    score.no_ground_truth = int(ground_truth.size());
    const size_t found = objects.size();
    // overlap(i, k) of ground truth i and detection k.
    std::vector<double> overlap(ground_truth.size() * found, 0.0);
    for (size_t i = 0; i < ground_truth.size(); ++i)
        for (size_t k = 0; k < found; ++k) {
            const VRect& g = ground_truth[i];
            const VRect& d = *objects[k];
            const VRect common = g.inq_intersection(d);
            // Width times height ignores rotation. Two 10 by 10 rectangles shifted by 5 along one
            // side share 50 of 150, an overlap of 0.33.
            const double ab = common.width * common.height;
            const double total = g.width * g.height + d.width * d.height - ab;
            // Two empty rectangles have no union; they count as not overlapping instead of
            // dividing by zero.
            overlap[i * found + k] = total > 0.0 ? ab / total : 0.0;
        }
    // Counts ground-truth rectangles, not detections: two detections on one face add a single true
    // positive, and neither is a false positive below. One detection may also satisfy several
    // rectangles.
    for (size_t i = 0; i < ground_truth.size(); ++i)
        for (size_t k = 0; k < found; ++k)
            if (overlap[i * found + k] > threshold) {
                ++score.true_positives;
                break;
            }
    for (size_t k = 0; k < found; ++k) {
        bool matched = false;
        for (size_t i = 0; i < ground_truth.size() && !matched; ++i)
            matched = overlap[i * found + k] > threshold;
        if (!matched)
            ++score.false_positives;
    }
    return score;
}

}  // namespace TavikVisionLib
