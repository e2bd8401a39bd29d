// RemoveObjectPlacement: where an area to be painted out takes its texture
// from.
//
// Every position of the whole picture is scored by how well the place's
// surroundings match the area's own: the pixel distance over a ring around
// the area (the band the membrane blends across), plus how far the colour
// mean and spread of what would be copied lie from those of the ring. The
// search runs on a coarse picture; refine() then settles the offset on a
// finer one within a few pixels. A place whose copy or ring would touch an
// area being painted out (the area itself or another) is never taken, and
// when even the best place differs too much from the surroundings (more than
// the ring's own texture explains), none is found: copying it would not
// remove the object.
//
// The pictures are 8- or 16-bit colour maps with four channels; the masks
// 8-bit, non-zero inside. Offsets are in the pixels of the picture given.
#pragma once

#include <QPoint>

namespace cv {
class Mat;
}

struct RemoveObjectPlacement {
    // The offset from the area to the place its texture comes from.
    QPoint offset;
    // The root mean square difference per channel over the ring, with the
    // statistics' term, in levels of 255 (smaller is better).
    double score = 0.0;
    bool found = false;
};

class RemoveObjectPlacer {
public:
    // A place scoring above this many levels is no place to copy from.
    static constexpr double acceptable_score = 22.0;
    // ... plus this many times the spread (standard deviation) of the ring's
    // own pixels.
    static constexpr double texture_allowance = 1.5;

    // Searches the whole of picture for area (the same size as picture);
    // forbidden marks every area being painted out, the area included.
    static RemoveObjectPlacement search(const cv::Mat& picture, const cv::Mat& area, const cv::Mat& forbidden);
    // The offset near coarse (already scaled to picture's pixels), within
    // radius pixels, with the least ring difference; the offset in hand when
    // nothing nearby may be taken.
    static RemoveObjectPlacement refine(const cv::Mat& picture, const cv::Mat& area, const cv::Mat& forbidden,
                                        const RemoveObjectPlacement& coarse, int radius);
    // The width of the ring compared around an area of this many pixels.
    static int ring_width(double area_pixels);
};
