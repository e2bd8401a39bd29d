/*
 * Edits, compares and streams a label, a source number and a list of points. Both removal methods
 * set the label to -1 when no points are left, so a caller has to read the label again after
 * removing.
 */
#include "vision/segmentation/scribbled/SpState.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace TavikVisionLib {

namespace {

bool is_same_point(const VPoint2D& a, const VPoint2D& b)
{
    return std::hypot(a.x - b.x, a.y - b.y) < 1e-10;
}

bool read_float32(ZRStream& stream, float& value)
{
    uint32_t bits = 0;
    if (!stream.read_uint32(bits))
        return false;
    // Copying the bytes reinterprets the 32 bits as a float without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace

void SpState::add_points(const std::vector<VPoint2D>& more)
{
    points.insert(points.end(), more.begin(), more.end());
}

// Drops every point that matches p, duplicates included.
int SpState::remove_point(const VPoint2D& p)
{
    points.erase(std::remove_if(points.begin(), points.end(), [&](const VPoint2D& s) { return is_same_point(s, p); }),
                 points.end());
    if (points.empty())
        label = -1;
    return int(points.size());
}

// Each entry removes at most one match: from A, A, B the list {A} leaves A, B, whereas
// remove_point(A) leaves only B.
int SpState::remove_points(const std::vector<VPoint2D>& list)
{
    for (const VPoint2D& p : list) {
        const auto it =
            std::find_if(points.begin(), points.end(), [&](const VPoint2D& s) { return is_same_point(s, p); });
        if (it != points.end())
            points.erase(it);
    }
    if (points.empty())
        label = -1;
    return int(points.size());
}

void SpState::write(ZWStream& stream) const
{
    stream.write_int32(label);
    stream.write_int32(source_sp);
    stream.write_int32(int32_t(points.size()));
    for (const VPoint2D& p : points) {
        // Narrowing to float loses digits: 0.1 reads back as about 0.1000000015, so a state read
        // back may differ from the one written under operator==.
        stream.write_float(float(p.x));
        stream.write_float(float(p.y));
    }
}

bool SpState::read(ZRStream& stream)
{
    int32_t new_label = 0, new_source = 0, n = 0;
    // The header goes into locals first, so a failure here leaves the object unchanged. A failure
    // among the points does not: the new label and the points read so far remain.
    if (!stream.read_int32(new_label) || !stream.read_int32(new_source) || !stream.read_int32(n) || n < 0)
        return false;
    label = new_label;
    source_sp = new_source;
    points.clear();
    for (int32_t i = 0; i < n; ++i) {
        float x = 0.0f, y = 0.0f;
        if (!read_float32(stream, x) || !read_float32(stream, y))
            return false;
        points.emplace_back(double(x), double(y));
    }
    return true;
}

// Compares coordinates exactly and in order, without the tolerance used for removal; the same
// points in another order are unequal.
bool SpState::operator==(const SpState& other) const
{
    if (label != other.label || source_sp != other.source_sp || points.size() != other.points.size())
        return false;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].x != other.points[i].x || points[i].y != other.points[i].y)
            return false;
    return true;
}

}  // namespace TavikVisionLib
