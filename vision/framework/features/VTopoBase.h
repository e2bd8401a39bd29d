#pragma once
// VTopoBase: the family of dense feature maps. A member computes a feature
// vector for every pixel of an image and then answers the vector at any
// position of that image. Usage: configure, compute on an image, then ask
// inq_descriptor for positions inside inq_valid_rect.
//
// Members are created by class name through new_instance. A member that
// overrides one inq_descriptor form brings the other into scope with
// "using VTopoBase::inq_descriptor;".

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VRect;

class VTopoBase : public VPipelineComponentBase {
public:
    VString inq_component_name() const override { return VString("VTopoBase"); }

    // Features of every pixel of the image.
    virtual bool compute(const VArray& image) = 0;
    // The position rounded half away from zero, then the integer form.
    virtual VArray inq_descriptor(double x, double y) const;
    // The feature column of the pixel at column x, row y; members report and
    // give an empty array before compute.
    virtual VArray inq_descriptor(int x, int y) const = 0;
    virtual int inq_descriptor_length() const = 0;
    // The upright rectangle of the valid width and height with its centre at
    // half of each: the area in which positions have defined descriptors.
    virtual VRect inq_valid_rect() const;
    virtual double inq_valid_width() const { return valid_width; }
    virtual double inq_valid_height() const { return valid_height; }

    bool inq_add_xy_flag() const { return add_xy_flag; }

    // A new member of the class named (exactly, with case); null after the
    // family's report for any other text.
    static std::unique_ptr<VTopoBase> new_instance(const VString& type);
    // The accepted class names, in the family's order.
    static std::vector<VString> inq_sub_types();

protected:
    double valid_width = 0.0;   // set by members when they compute
    double valid_height = 0.0;
    bool add_xy_flag = false;   // members that honour it append the position
};

}  // namespace TavikVisionLib
