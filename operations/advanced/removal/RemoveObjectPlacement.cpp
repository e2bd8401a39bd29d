/*
 * Scores places in a picture by sliding an area's footprint over it with template matching. Both
 * entry points first build the footprint, a box with masks for the area, its ring and the two
 * together, and give up early if there is none. search fills three score maps of the same size,
 * for ring difference, painted pixels covered and colour statistics, and takes the lowest score
 * among the free places. refine repeats the ring and cover parts in a small window around an
 * offset already found.
 */
#include "operations/advanced/removal/RemoveObjectPlacement.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The colour channels as floats in levels of 255, whatever the depth.
cv::Mat colour_of(const cv::Mat& picture)
{
    cv::Mat colour;
    if (picture.channels() == 4)
        cv::cvtColor(picture, colour, cv::COLOR_BGRA2BGR);
    else
        colour = picture;
    cv::Mat out;
    // 16-bit values are scaled by 255 / 65535, so 65535 becomes 255 and 257 becomes 1. Scores and
    // limits then mean the same at both depths.
    colour.convertTo(out, CV_32F, picture.depth() == CV_16U ? 255.0 / 65535.0 : 1.0);
    return out;
}

cv::Mat ones_of(const cv::Mat& mask)
{
    cv::Mat out;
    // The comparison gives 255 where the mask is set, which the scale turns into 1.0, so sums over
    // the result count pixels.
    cv::Mat(mask != 0).convertTo(out, CV_32F, 1.0 / 255.0);
    return out;
}

struct Footprint {
    cv::Rect box;     // the area's box with its ring, in the picture
    cv::Mat inside;   // CV_32F 0/1 over box
    cv::Mat ring;     // CV_32F 0/1 over box: around the area, off every painted area
    cv::Mat reach;    // CV_32F 0/1 over box: the area with its ring
    double n_inside = 0.0;
    double n_ring = 0.0;
};

bool make_footprint(const cv::Mat& area, const cv::Mat& forbidden, Footprint* f)
{
    const cv::Mat inside8 = area != 0;
    const double n = cv::countNonZero(inside8);
    if (n < 1.0)
        return false;
    const int rw = RemoveObjectPlacer::ring_width(n);
    cv::Rect box = cv::boundingRect(inside8);
    box.x -= rw;
    box.y -= rw;
    box.width += 2 * rw;
    box.height += 2 * rw;
    // Near the picture's edge the box is cut, so the ring may be missing on one side; the masks
    // are made for the cut box.
    box &= cv::Rect(0, 0, area.cols, area.rows);
    const cv::Mat in = inside8(box);
    cv::Mat reach8;
    cv::dilate(in, reach8, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * rw + 1, 2 * rw + 1)));
    cv::Mat ring8 = reach8 & ~in;
    // Pixels of other painted areas are taken out of the ring, since what they show is to be
    // replaced and says nothing about the surroundings.
    ring8 &= ~(forbidden(box) != 0);
    f->box = box;
    f->inside = ones_of(in);
    f->ring = ones_of(ring8);
    f->reach = ones_of(reach8);
    f->n_inside = n;
    f->n_ring = cv::countNonZero(ring8);
    // A ring without pixels fails here, which keeps the later divisions by n_ring away from zero.
    return f->n_ring >= 1.0;
}

} // namespace

int RemoveObjectPlacer::ring_width(double area_pixels)
{
    // A sixth of the side of a square of equal area, held to 2 to 12: 3600 pixels give 60 / 6 =
    // 10, 100 pixels give 2, and 10000 pixels would give 17 but are held at 12.
    return std::clamp(static_cast<int>(std::lround(std::sqrt(std::max(area_pixels, 0.0)) / 6.0)), 2, 12);
}

RemoveObjectPlacement RemoveObjectPlacer::search(const cv::Mat& picture, const cv::Mat& area, const cv::Mat& forbidden)
{
    RemoveObjectPlacement result;
    if (picture.empty() || area.size() != picture.size() || forbidden.size() != picture.size())
        return result;
    Footprint f;
    if (!make_footprint(area, forbidden, &f))
        return result;
    const cv::Mat colour = colour_of(picture);
    if (f.box.width > colour.cols || f.box.height > colour.rows)
        return result;
    const cv::Mat templ = colour(f.box);

    // The ring's pixel distance at every place.
    cv::Mat ring_ssd;
    // The mask limits the squared difference to the ring, so the object itself does not influence
    // the match.
    cv::matchTemplate(colour, templ, ring_ssd, cv::TM_SQDIFF, f.ring);
    // What the copy and its ring would cover of the painted areas.
    cv::Mat overlap;
    cv::matchTemplate(ones_of(forbidden), f.reach, overlap, cv::TM_CCORR);

    // The surroundings' statistics and those of each place's copy.
    cv::Mat channels[3];
    cv::split(colour, channels);
    cv::Scalar ring_mean, ring_sd;
    {
        cv::Mat ring8;
        f.ring.convertTo(ring8, CV_8U, 255.0);
        cv::meanStdDev(templ, ring_mean, ring_sd, ring8);
    }
    // Correlating with the 0/1 mask sums the pixels under it at each place. With the same sum over
    // the squares this gives mean and variance for the whole picture without visiting each place's
    // pixels in turn.
    cv::Mat stats_term = cv::Mat::zeros(ring_ssd.size(), CV_32F);
    for (int c = 0; c < 3; ++c) {
        cv::Mat sum, sum_sq;
        cv::matchTemplate(channels[c], f.inside, sum, cv::TM_CCORR);
        cv::matchTemplate(channels[c].mul(channels[c]), f.inside, sum_sq, cv::TM_CCORR);
        cv::Mat mean = sum / f.n_inside;
        cv::Mat variance = sum_sq / f.n_inside - mean.mul(mean);
        cv::Mat sd;
        // Rounding can push the variance of a flat place slightly below zero, where the square
        // root would give NaN.
        cv::sqrt(cv::max(variance, 0.0), sd);
        cv::Mat dm = mean - ring_mean[c];
        cv::Mat ds = sd - ring_sd[c];
        stats_term += dm.mul(dm) + ds.mul(ds);
    }

    double best = std::numeric_limits<double>::infinity();
    cv::Point best_at(-1, -1);
    const double per_ring = 1.0 / (3.0 * f.n_ring);
    for (int y = 0; y < ring_ssd.rows; ++y) {
        const float* ssd = ring_ssd.ptr<float>(y);
        const float* covered = overlap.ptr<float>(y);
        const float* stats = stats_term.ptr<float>(y);
        for (int x = 0; x < ring_ssd.cols; ++x) {
            // The cover is a count of whole pixels computed in floating point, so half a pixel
            // separates a true zero with some noise from a single covered pixel.
            if (covered[x] > 0.5f)
                continue;
            // Both terms become mean squares per channel before they are added; a ring difference
            // pushed below zero by rounding counts as zero.
            const double score = std::max(0.0, ssd[x] * per_ring) + stats[x] / 3.0;
            if (score < best) {
                best = score;
                best_at = cv::Point(x, y);
            }
        }
    }
    // Each place covered some painted pixel, or had no score below infinity, so the result stays
    // not found.
    if (best_at.x < 0)
        return result;
    // Matches are positions of the box corner: a best place at (140, 60) for a box at (100, 80)
    // gives the offset (40, -20).
    result.offset = QPoint(best_at.x - f.box.x, best_at.y - f.box.y);
    result.score = std::sqrt(best);
    // Two samples of one texture differ by about its spread even where they
    // match: a textured ring is allowed that much more.
    const double spread = (ring_sd[0] + ring_sd[1] + ring_sd[2]) / 3.0;
    // With a mean spread of 4 levels the limit is 22 + 1.5 * 4 = 28. The offset and score are
    // filled in even when the place is refused, so callers must test found.
    result.found = result.score <= acceptable_score + texture_allowance * spread;
    return result;
}

RemoveObjectPlacement RemoveObjectPlacer::refine(const cv::Mat& picture, const cv::Mat& area, const cv::Mat& forbidden,
                                                 const RemoveObjectPlacement& coarse, int radius)
{
    // Starts from the coarse result and replaces just the offset; score and found remain those of
    // the coarse search.
    RemoveObjectPlacement result = coarse;
    if (!coarse.found || picture.empty() || area.size() != picture.size() || forbidden.size() != picture.size())
        return result;
    Footprint f;
    if (!make_footprint(area, forbidden, &f))
        return result;
    // The window is the box moved by the coarse offset and widened by the radius on each side,
    // which allows 2 * radius + 1 positions in each direction before it is clipped to the picture.
    cv::Rect around(f.box.x + coarse.offset.x() - radius, f.box.y + coarse.offset.y() - radius,
                    f.box.width + 2 * radius, f.box.height + 2 * radius);
    around &= cv::Rect(0, 0, picture.cols, picture.rows);
    if (around.width < f.box.width || around.height < f.box.height)
        return result;
    const cv::Mat colour = colour_of(picture);
    cv::Mat ring_ssd, overlap;
    cv::matchTemplate(colour(around), colour(f.box), ring_ssd, cv::TM_SQDIFF, f.ring);
    cv::matchTemplate(ones_of(forbidden(around)), f.reach, overlap, cv::TM_CCORR);
    double best = std::numeric_limits<double>::infinity();
    for (int y = 0; y < ring_ssd.rows; ++y)
        for (int x = 0; x < ring_ssd.cols; ++x) {
            if (overlap.at<float>(y, x) > 0.5f)
                continue;
            if (ring_ssd.at<float>(y, x) < best) {
                best = ring_ssd.at<float>(y, x);
                // Match positions count from the window's corner, so its origin is added before
                // the box corner is taken off.
                result.offset = QPoint(around.x + x - f.box.x, around.y + y - f.box.y);
            }
        }
    return result;
}
