// LightingStroke: one lighting stroke of the Make 3D operation, a path in
// full-size picture pixels along which the user prescribes a surface normal
// (x to the right, y downwards; all zero: no normal set yet), and the stroke
// block the operation stores with its data:
//   int32 byte count n (big-endian), then n bytes written by a QDataStream
//   (Qt 5.15, big-endian): qint32 stroke count, then per stroke its
//   QPainterPath in Qt's stream form and nx, ny, nz as doubles.
#pragma once

#include <QPainterPath>

#include <vector>

class ZRStream;
class ZWStream;

struct LightingStroke {
    QPainterPath path;
    double nx = 0.0;
    double ny = 0.0;
    double nz = 0.0;

    bool has_normal() const { return nx != 0.0 || ny != 0.0 || nz != 0.0; }
    bool operator==(const LightingStroke& other) const
    {
        return path == other.path && nx == other.nx && ny == other.ny && nz == other.nz;
    }
};

void write_lighting_strokes(ZWStream& out, const std::vector<LightingStroke>& strokes);
// Replaces strokes with the block's; false, strokes unchanged, when the block
// is damaged: a byte count beyond the bytes that arrive, a stroke count the
// block cannot hold, a path whose elements the block cannot hold or that is
// not a path Qt makes (a first element other than a move, a curve without
// its two control points, an unknown element type or fill rule, coordinates
// that are not finite), or a normal component outside -1..1. A path whose
// elements come out as a lone move is read as the empty path, the form Qt
// stores it in.
bool read_lighting_strokes(ZRStream& in, std::vector<LightingStroke>& strokes);
