#include "vision/objects/VCascadeOpenCV.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VCascadeOpenCV::VCascadeOpenCV(const VString& cascade_file)
{
    // The shared loader refuses pipes, devices and text that would make
    // OpenCV's parser overflow the stack or allocate without bound; this
    // detector then parses its own copy, which no other thread uses.
    const std::shared_ptr<const loadedCascadeClassifier> loaded = load_shared_cascade(cascade_file.to_std_string());
    if (!loaded || !classifier.copy_from(*loaded))
        VError("VCascadeOpenCV::VCascadeOpenCV -- could not load cascade");
}

VString VCascadeOpenCV::inq_component_sub_type() const
{
    return VString("VCascadeOpenCV");
}

int VCascadeOpenCV::detect_objects(const VArray& image, int)
{
    clear_objects();
    const VArray* grey = inq_rescaledimage(image);
    if (grey == nullptr || classifier.empty())
        return 0;
    const cv::Mat bytes = grey->to_cv_mat_uchar();
    if (bytes.empty())
        return 0;
    std::vector<cv::Rect> found;
    classifier.detectMultiScale(bytes, found, scale_factor, min_neighbours, flags, cv::Size(min_size, min_size),
                                cv::Size(max_size, max_size));
    for (const cv::Rect& r : found) {
        auto object = new VRect();
        object->set_from_top_left(VPoint2D(r.x, r.y), r.width, r.height, 0.0);
        add_object(object);
    }
    return int(objects.size());
}

}  // namespace TavikVisionLib
