#pragma once
// VFaceDetection: one face found by the face detectors, its rotated
// rectangle (angle = the in-plane roll in radians) with the search's indices
// and the pose angles, and its big-endian stream record.

#include "vision/geometry/rect/VRect.h"

class ZRStream;
class ZWStream;

namespace TavikVisionLib {

class VFaceDetection {
public:
    VRect rect;
    int candidate_index = 0;  // left at 0 by detection
    int view_index = 0;
    int rotation_index = 0;
    int scale_index = 0;
    int view_run = 0;         // not filled by detection
    int no_merged = 0;        // size of the face's group of candidates
    double score = 0.0;       // left at 0 by detection
    double level_scale = 0.0;
    double yaw = 0.0;         // radians
    double face_width = 0.0;
    double roll = 0.0;        // radians
    double yaw_filtered = 0.0;  // radians

    bool inq_is_empty() const { return rect.inq_is_empty(); }

    // The rectangle's record (width, height, angle, centre x and y as
    // big-endian floats, the centre's flag byte), the six integers as
    // big-endian int32 and the six doubles each as a big-endian float.
    void write(ZWStream& stream) const;
    // The same order; false when the stream ends first.
    bool read(ZRStream& stream);

    bool operator==(const VFaceDetection& other) const;
    bool operator!=(const VFaceDetection& other) const { return !(*this == other); }
};

}  // namespace TavikVisionLib
