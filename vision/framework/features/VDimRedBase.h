#pragma once
// VDimRedBase: the family of dimensionality reductions. A member learns a
// mapping of data vectors (the columns of a d x n array) to a reduced form:
// k-means (the index of the nearest centre), principal components, linear
// discriminants.
//
// Its binary side file starts with the input and the output dimension, two
// little-endian 32-bit integers; members that keep more write it after them.

#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TavikVisionLib {

class VFile;

class VDimRedBase : public VPipelineComponentBase {
public:
    VString inq_component_name() const override { return VString("VDimRedBase"); }
    // An empty "VDimRedBaseParams" element.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode&) override { return true; }

    // The labels are ignored: train(data).
    virtual double train(const VArray& data, const VArray& labels);
    // Learns from the columns; returns a fit value.
    virtual double train(const VArray& data) = 0;
    virtual VArray project(const VArray& data) const = 0;
    // Reported and empty unless the member can map back.
    virtual VArray reconstruct(const VArray& reduced) const;
    // The side file through write_to_stream and read_from_stream; false when
    // the file does not open or a write, a read or the closing fails.
    virtual bool save_binary(const VString& file_name) const;
    virtual bool load_binary(const VString& file_name);
    virtual bool write_to_stream(VFile& file) const;
    // Both dimensions or neither: a short read changes nothing.
    virtual bool read_from_stream(VFile& file);

    int inq_input_dimensions() const { return input_dimensions; }
    int inq_output_dimensions() const { return output_dimensions; }

    static std::unique_ptr<VDimRedBase> new_instance(const VString& type);
    static std::vector<VString> inq_sub_types();

protected:
    int32_t input_dimensions = 0;
    int32_t output_dimensions = 0;
};

}  // namespace TavikVisionLib
