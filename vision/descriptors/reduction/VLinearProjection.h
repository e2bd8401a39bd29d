#pragma once
// VLinearProjection: the learnt linear map of the principal-component and
// discriminant reductions, a mean column m (d x 1) and a basis B (d x k, one
// direction per column). Projection gives B^T (x - m) for every column x,
// reconstruction B y + m. Both refuse (reported, empty) data whose rows do
// not match, so an untrained or mismatched model never reads past an array.
//
// The stored form (side files and streams) is the input and output
// dimensions as 32-bit integers, then the mean and the basis in the binary
// array form; reading is all or nothing.

#include "vision/core/array/VArray.h"

#include <cstdint>

namespace TavikVisionLib {

class VFile;
class VString;
class VXmlDoc;
class VXmlNode;

class VLinearProjection {
public:
    VArray mean;   // d x 1
    VArray basis;  // d x k

    bool inq_is_empty() const { return mean.inq_is_empty() || basis.inq_is_empty(); }
    // k x n; method names the caller in reports.
    VArray project(const VArray& data, const char* method) const;
    // d x n.
    VArray reconstruct(const VArray& projection, const char* method) const;
    // The summed squared difference between the data and the
    // reconstruction of its projection.
    double inq_reconstruction_error(const VArray& data, const char* method) const;

    bool write(VFile& file, int32_t input_dimensions, int32_t output_dimensions) const;
    // The parameter element: input_dimensions and, under src, the side file
    // (the parameter file's name with ending) written with this map.
    VXmlNode write_params(VXmlDoc* destination, const char* element, const VString& file_name,
                          const char* ending, int32_t input_dimensions, int32_t output_dimensions) const;
    // Reads the side file the element names; false, nothing changed, when
    // it is not named (reported), does not open or cannot be read whole.
    bool read_params(const VXmlNode& node, int32_t& input_dimensions, int32_t& output_dimensions);
    // Either every record is read and this map and both dimensions are
    // replaced, or nothing changes and false comes back.
    bool read(VFile& file, int32_t& input_dimensions, int32_t& output_dimensions);
};

}  // namespace TavikVisionLib
