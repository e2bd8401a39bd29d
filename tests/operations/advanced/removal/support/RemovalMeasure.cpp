/*
 * Builds photo-and-hole test cases, fills a hole in one of three ways, and scores a fill against
 * the true pixels. Masks are single-channel and the size of their photo, non-zero where pixels are
 * to be replaced, and they are what ties the case lists, the fills and the scoring together. The
 * removal fill runs a real operation inside a net the caller supplies, so the operation kinds must
 * be registered before it is called, while the two inpainting fills need only the photo and the
 * mask. Photos or masks that do not read are left out of the case lists, and a removal that cannot
 * run or render returns an empty picture.
 */
#include "tests/operations/advanced/removal/support/RemovalMeasure.h"

#include "operations/advanced/AdvancedOpsRegistration.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectSourceArea.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto.hpp>

#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace {

QString photos_dir()
{
    return inq_source_path("/tests/data/photos/");
}

cv::Mat blank_like(const cv::Mat& photo)
{
    return cv::Mat::zeros(photo.size(), CV_8U);
}

cv::Mat disc(const cv::Mat& photo, cv::Point c, int r)
{
    cv::Mat m = blank_like(photo);
    cv::circle(m, c, r, cv::Scalar(255), cv::FILLED);
    return m;
}

cv::Mat stroke(const cv::Mat& photo, cv::Point a, cv::Point b, int width)
{
    cv::Mat m = blank_like(photo);
    cv::line(m, a, b, cv::Scalar(255), width);
    return m;
}

// A standing figure about 44 pixels tall at scale 1, its middle at c.
cv::Mat figure(const cv::Mat& photo, cv::Point c, double scale)
{
    // At scale 1 the head's top lies at -17 - 5 = -22 and the feet at 21, hence 44 rows. The arms
    // start in the column next to the body, while the legs leave column 0 open between them, so
    // the hole has a narrow strip of kept pixels in it.
    cv::Mat m = blank_like(photo);
    auto at = [&](double x, double y) { return cv::Point(cvRound(c.x + x * scale), cvRound(c.y + y * scale)); };
    cv::circle(m, at(0, -17), std::max(2, cvRound(5 * scale)), cv::Scalar(255), cv::FILLED);
    cv::rectangle(m, at(-7, -12), at(7, 6), cv::Scalar(255), cv::FILLED);
    cv::rectangle(m, at(-11, -11), at(-8, 3), cv::Scalar(255), cv::FILLED);
    cv::rectangle(m, at(8, -11), at(11, 3), cv::Scalar(255), cv::FILLED);
    cv::rectangle(m, at(-6, 6), at(-1, 21), cv::Scalar(255), cv::FILLED);
    cv::rectangle(m, at(1, 6), at(6, 21), cv::Scalar(255), cv::FILLED);
    return m;
}

} // namespace

void register_removal_kinds()
{
    // The static local runs its initialiser on the first call only, and the lookup skips
    // registration when other set-up code has already registered the kinds.
    static const bool registered = [] {
        if (!OpRegistry::instance().find(OpTypeIds::remove_object))
            register_advanced_ops();
        return true;
    }();
    (void)registered;
}

// IMREAD_COLOR gives three channels even for a grey photo, which the division by 3 in score_fill
// relies on.
cv::Mat read_case_photo(const QString& name)
{
    return cv::imread((photos_dir() + name).toStdString(), cv::IMREAD_COLOR);
}

QVector<RemovalCase> ground_truth_cases()
{
    struct Spot {
        const char* photo;
        const char* background;
        cv::Point disc_at;
        cv::Point stroke_from, stroke_to;
        cv::Point figure_at;
        double figure_scale;
    };
    // Places of plain background, found by eye on each photo.
    static const Spot spots[] = {
        {"wall_bythe_water.jpg", "water", {120, 102}, {30, 100}, {150, 106}, {200, 101}, 0.75},
        {"wall_cold_ripple.jpg", "fog", {90, 70}, {40, 40}, {160, 52}, {420, 80}, 1.0},
        {"wall_darkest_hour.jpg", "sky", {100, 80}, {200, 50}, {330, 62}, {380, 110}, 1.0},
        {"wall_fallen_leaf.jpg", "blurred_ground", {60, 30}, {280, 22}, {400, 30}, {440, 36}, 0.7},
        {"wall_kite.jpg", "sky", {180, 200}, {200, 250}, {330, 238}, {380, 200}, 1.0},
        {"wall_one_stands_out.jpg", "moss", {100, 100}, {150, 250}, {270, 256}, {390, 100}, 1.0},
        {"wall_path.jpg", "grass", {330, 265}, {250, 285}, {370, 278}, {430, 262}, 0.8},
        {"wall_summer_1am.jpg", "sky", {240, 60}, {60, 100}, {180, 110}, {400, 70}, 1.0},
    };
    // Up to 24 cases, three for each of the eight spots; a photo that does not read drops its
    // three, so positions in the list are not fixed.
    QVector<RemovalCase> cases;
    for (const Spot& s : spots) {
        const cv::Mat photo = read_case_photo(QString::fromLatin1(s.photo));
        if (photo.empty())
            continue;
        // The photo's name up to its first dot, then the background: wall_kite.jpg with sky gives
        // wall_kite_sky_disc for the disc.
        const QString stem = QString::fromLatin1(s.photo).section(QLatin1Char('.'), 0, 0) + QLatin1Char('_') +
                             QString::fromLatin1(s.background) + QLatin1Char('_');
        const QString kind = QString::fromLatin1(s.background);
        const bool plain = kind == QStringLiteral("water") || kind == QStringLiteral("fog") || kind == QStringLiteral("sky");
        cases.append({stem + QStringLiteral("disc"), QString::fromLatin1(s.photo), disc(photo, s.disc_at, 12), plain});
        cases.append({stem + QStringLiteral("stroke"), QString::fromLatin1(s.photo),
                      stroke(photo, s.stroke_from, s.stroke_to, 5), plain});
        cases.append({stem + QStringLiteral("figure"), QString::fromLatin1(s.photo),
                      figure(photo, s.figure_at, s.figure_scale), plain});
    }
    return cases;
}

QVector<RemovalCase> object_cases()
{
    QVector<RemovalCase> cases;
    const QString masks = photos_dir() + QStringLiteral("masks/");
    static const char* const objects[][2] = {
        {"kite_in_sky", "wall_kite.jpg"},         {"posts_in_lake", "wall_evening_glow.jpg"},
        {"tall_trunk", "wall_path.jpg"},          {"jetty_ladder", "wall_cold_ripple.jpg"},
        {"red_leaf", "wall_fallen_leaf.jpg"},     {"orange_star", "wall_one_stands_out.jpg"},
        {"reeds", "wall_summer_1am.jpg"},         {"tree_in_fog", "wall_darkest_hour.jpg"},
    };
    for (const auto& o : objects) {
        cv::Mat mask = cv::imread((masks + QString::fromLatin1(o[0]) + QStringLiteral(".png")).toStdString(),
                                  cv::IMREAD_GRAYSCALE);
        if (mask.empty())
            continue;
        // The threshold turns soft grey edges in a drawn mask into a strict 0 or 255. The photo is
        // not read here, so a caller must still check that it loads.
        cases.append({QString::fromLatin1(o[0]), QString::fromLatin1(o[1]), mask > 127, false});
    }
    return cases;
}

cv::Mat luminance_of(const cv::Mat& bgr)
{
    cv::Mat f;
    bgr.convertTo(f, CV_32F);
    cv::Mat out;
    // The weights stand in OpenCV's channel order, blue first; the one-row matrix folds three
    // channels into one, and floats keep the fractions.
    cv::transform(f, out, cv::Matx13f(0.114f, 0.587f, 0.299f));
    return out;
}

// All three pictures must have the same size, and truth and filled must be 8-bit BGR. A hole with
// no pixels returns the default scores, all zero.
RemovalScores score_fill(const cv::Mat& truth, const cv::Mat& filled, const cv::Mat& hole)
{
    RemovalScores s;
    const cv::Mat inside = hole != 0;
    const double n = cv::countNonZero(inside);
    if (n < 1.0)
        return s;
    cv::Mat diff;
    cv::absdiff(truth, filled, diff);
    diff.convertTo(diff, CV_32F);
    diff = diff.mul(diff);
    // Differences outside the hole are zeroed before summing, so the mean runs over the hole's n
    // pixels and three channels. A fill off by 5 everywhere has a mean square of 25, about 34.2
    // dB; an exact one would divide by zero and gets 99.
    const cv::Scalar sums = cv::sum(diff.setTo(cv::Scalar::all(0), ~inside));
    const double mse = (sums[0] + sums[1] + sums[2]) / (3.0 * n);
    s.psnr = mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;

    cv::Mat grown;
    // A 21-wide ellipse reaches 10 pixels from its centre, which sets the ring's width.
    cv::dilate(inside, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(21, 21)));
    const cv::Mat ring = grown & ~inside;
    const cv::Mat lf = luminance_of(filled);
    s.ring_difference = std::abs(cv::mean(lf, inside)[0] - cv::mean(lf, ring)[0]);

    cv::Mat bf, bt;
    // Averaging keeps single noisy pixels from counting as a seam, but it also softens real ones:
    // a straight edge of 90 levels becomes 30 and 60 on its two sides, a step of 30.
    cv::blur(lf, bf, cv::Size(3, 3));
    cv::blur(luminance_of(truth), bt, cv::Size(3, 3));
    double worst = 0.0;
    for (int y = 0; y < inside.rows; ++y)
        for (int x = 0; x < inside.cols; ++x) {
            if (!inside.at<uchar>(y, x))
                continue;
            static const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : nb) {
                const int u = x + d[0], v = y + d[1];
                // Only pairs with one pixel in the hole and the other outside it, within the
                // picture, are measured; each is met once, from its inner pixel.
                if (u < 0 || v < 0 || u >= inside.cols || v >= inside.rows || inside.at<uchar>(v, u))
                    continue;
                // A fill stepping 12 levels where the photo itself steps 5 scores 7. With worst
                // starting at 0, a border smoother than the true one scores 0, not less.
                const double step = std::abs(bf.at<float>(y, x) - bf.at<float>(v, u)) -
                                    std::abs(bt.at<float>(y, x) - bt.at<float>(v, u));
                worst = std::max(worst, step);
            }
        }
    s.border_step = worst;
    return s;
}

// Gathers each row's runs of set pixels as one-pixel-high rectangles, then simplified() merges
// them into outlines without the inner edges between rows.
QPainterPath mask_path(const cv::Mat& hole)
{
    QRegion region;
    for (int y = 0; y < hole.rows; ++y) {
        const uchar* row = hole.ptr<uchar>(y);
        for (int x = 0; x < hole.cols;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            int e = x;
            while (e < hole.cols && row[e])
                ++e;
            // e is one past the run's end: for a row 0 0 1 1 1 0, x is 2 and e is 5, giving a
            // rectangle 3 wide.
            region += QRect(x, y, e - x, 1);
            x = e;
        }
    }
    QPainterPath path;
    path.addRegion(region);
    return path.simplified();
}

// The operation is added to net and left there, so every call leaves one more behind. If it cannot
// be created, *placed and *offset stay untouched; *offset also stays as it was when the area has
// no source.
cv::Mat fill_by_removal(OperationNet& net, PixelMapOperation* source, const cv::Mat& hole, bool* placed,
                        QPoint* offset, const RemovalSettings* settings)
{
    auto* op = dynamic_cast<RemoveObjectOp*>(net.add_operation(OpTypeIds::remove_object, 1, 0, nullptr));
    if (!op)
        return cv::Mat();
    op->set_input(source, 0, 0);
    // As the brush does it: one stroke over the hole with a small margin all
    // round (the membrane takes its colours from the area's own edge),
    // placed when it ends.
    cv::Mat painted;
    // With a margin of 3 the ellipse is 7 wide, so the painted area reaches 3 pixels past the
    // hole.
    cv::dilate(hole != 0, painted,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * brush_margin + 1, 2 * brush_margin + 1)));
    op->begin_paint_stroke();
    op->paint_dab(mask_path(painted));
    op->end_paint_stroke();
    // The area can be reached only after the stroke, and its settings must be in place before the
    // render below. Recolor goes to set_unrelight and margin to set_edges, despite the differing
    // names.
    if (settings && op->inq_n_areas()) {
        RemoveObjectDestArea* area = op->inq_area(0);
        area->set_unrelight(settings->recolor);
        area->set_contrast(settings->contrast);
        area->set_edges(settings->margin);
    }
    const RemoveObjectSourceArea* first = op->inq_n_areas() ? op->inq_area(0)->inq_source(0) : nullptr;
    // A source still at the identity transform would copy the area onto itself, so it counts as
    // not placed.
    if (placed)
        *placed = first && !first->inq_transform().isIdentity();
    if (offset && first)
        *offset = QPoint(qRound(first->inq_transform().dx()), qRound(first->inq_transform().dy()));
    LockedPixelMap locked = net.render_to_pixel_map(0, op, 0);
    cv::Mat out;
    if (locked) {
        const ZGeneralPixelMap* map = locked.inq_map();
        // This header only wraps the locked map's memory; the conversion writes into out's own
        // buffer, so the result stays valid after the lock is gone.
        const cv::Mat bgra(map->inq_height(), map->inq_width(), CV_8UC4, const_cast<uint8_t*>(map->inq_data()),
                           map->inq_row_stride());
        cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
    }
    return out;
}

cv::Mat fill_by_telea(const cv::Mat& photo, const cv::Mat& hole)
{
    cv::Mat out;
    // The comparison makes a 0 or 255 mask from whatever non-zero values mark the hole; 3.0 is the
    // radius in pixels of the neighbourhood each filled pixel draws on.
    cv::inpaint(photo, hole != 0, out, 3.0, cv::INPAINT_TELEA);
    return out;
}

cv::Mat fill_by_fsr_fast(const cv::Mat& photo, const cv::Mat& hole)
{
    // Its mask marks the pixels to keep.
    cv::Mat out;
    cv::Mat keep = hole == 0;
    cv::xphoto::inpaint(photo, keep, out, cv::xphoto::INPAINT_FSR_FAST);
    return out;
}
