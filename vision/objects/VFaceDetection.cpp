/*
 * Stores face detections as fixed-order binary records and reads them back. Writing and reading go
 * through the same sequence of rectangle, six integers and six floats, with no tag or length
 * between them, so a change to one side must be made on the other.
 */
#include "vision/objects/VFaceDetection.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

namespace {

bool read_float(ZRStream& stream, double& value)
{
    // The float arrives as its 32 raw bits; memcpy reinterprets them without breaking the aliasing
    // rules, and widening to double is exact.
    uint32_t bits = 0;
    if (!stream.read_uint32(bits))
        return false;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    value = f;
    return true;
}

}  // namespace

void VFaceDetection::write(ZWStream& stream) const
{
    rect.write(stream);
    for (int value : {candidate_index, view_index, rotation_index, scale_index, view_run, no_merged})
        stream.write_int32(value);
    // Narrowing to float loses digits, so a score of 0.1 does not compare equal after a round
    // trip.
    for (double value : {score, level_scale, yaw, face_width, roll, yaw_filtered})
        stream.write_float(float(value));
}

bool VFaceDetection::read(ZRStream& stream)
{
    // Filling a separate record leaves this object unchanged when the stream ends early.
    VFaceDetection record;
    if (!record.rect.read(stream))
        return false;
    int32_t ints[6];
    for (int32_t& value : ints)
        if (!stream.read_int32(value))
            return false;
    double doubles[6];
    for (double& value : doubles)
        if (!read_float(stream, value))
            return false;
    // The positions follow the braced lists in write().
    record.candidate_index = ints[0];
    record.view_index = ints[1];
    record.rotation_index = ints[2];
    record.scale_index = ints[3];
    record.view_run = ints[4];
    record.no_merged = ints[5];
    record.score = doubles[0];
    record.level_scale = doubles[1];
    record.yaw = doubles[2];
    record.face_width = doubles[3];
    record.roll = doubles[4];
    record.yaw_filtered = doubles[5];
    *this = record;
    return true;
}

bool VFaceDetection::operator==(const VFaceDetection& other) const
{
    // Values are compared exactly, so a NaN in any of the doubles makes a record unequal even to
    // itself.
    return rect == other.rect && rect.centre.set_flag == other.rect.centre.set_flag &&
           candidate_index == other.candidate_index && view_index == other.view_index &&
           rotation_index == other.rotation_index && scale_index == other.scale_index &&
           view_run == other.view_run && no_merged == other.no_merged && score == other.score &&
           level_scale == other.level_scale && yaw == other.yaw && face_width == other.face_width &&
           roll == other.roll && yaw_filtered == other.yaw_filtered;
}

}  // namespace TavikVisionLib
