/*
 * Makes cloud pictures from two sky photos and checks whether two folders of such pictures agree.
 * make_cloud_pictures cuts the largest all-sky rectangle out of each photo, then has the model
 * separate the clouds of the Kite one; the textures are cut from that opacity map, and the shadows
 * are made from the Medium texture. The helpers that return a map pointer hand over a new map,
 * which the caller must own. same_cloud_pictures goes through the same three folders and compares
 * the pictures byte by byte within a tolerance.
 */
#include "tools/scene-data/CloudPictures.h"

#include "foundation/errors/ZException.h"
#include "imagefiles/writers/ZJpgImageWriter.h"
#include "operations/sky/SkiesModel.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cstring>

namespace scene_data {

namespace {

// Both public functions use this list, and the paths written in make_cloud_pictures must begin
// with one of these names, since only these folders are created.
const char* const folders[] = {"CloudReplacements", "CloudTextures", "CloudShadows"};

// The largest rectangle under a histogram of column heights ending at row y.
ZIntRect largest_on_heights(const std::vector<int>& heights, int y, int64_t& best_area)
{
    ZIntRect best;
    // Holds column indexes whose heights rise strictly from bottom to top. A column is popped when
    // a column no higher arrives, because its rectangle cannot reach further right.
    std::vector<int> stack;
    const int n = int(heights.size());
    for (int x = 0; x <= n; ++x) {
        // One extra column of height 0 past the end pops everything still on the stack.
        const int h = x < n ? heights[size_t(x)] : 0;
        while (!stack.empty() && heights[size_t(stack.back())] >= h) {
            const int top = heights[size_t(stack.back())];
            stack.pop_back();
            // The rectangle begins just after the next lower column left on the stack. With
            // heights 2, 3, 1, column 2 pops the 3 (left 1, area 3) and then the 2 (left 0, area 2
            // x 2 = 4), which stays the best. At y = 5 that is columns 0 to 2 and rows 4 to 6,
            // ends excluded.
            const int left = stack.empty() ? 0 : stack.back() + 1;
            const int64_t area = int64_t(top) * (x - left);
            // best_area carries over from earlier rows, so the result stays empty unless this row
            // beats them; on a tie the earlier rectangle is kept.
            if (area > best_area) {
                best_area = area;
                best = ZIntRect(left, y + 1 - top, x, y + 1);
            }
        }
        stack.push_back(x);
    }
    return best;
}

// A grey8 copy of a rectangle of a grey8 map.
ZGeneralPixelMap* cut(const ZGeneralPixelMap& map, const ZIntRect& r)
{
    return ZGeneralPixelMap(map, r).clone();
}

// The result is always square, so a map that is not square would be stretched; the callers here
// pass square ones.
ZGeneralPixelMap* scaled(const ZGeneralPixelMap& map, int size)
{
    auto* out = new ZGeneralPixelMap(size, size, map.inq_pixel_type());
    out->scale_from(map);
    return out;
}

// The map halved and laid 2 x 2: itself, mirrored left to right, top to
// bottom, and both, so that the result tiles without seams.
ZGeneralPixelMap* mirrored_quad(const ZGeneralPixelMap& map)
{
    // An odd width loses a pixel: 1024 gives 512 and again 1024, while 1001 gives 500 and then
    // 1000.
    const int n = map.inq_width() / 2;
    std::unique_ptr<ZGeneralPixelMap> half(scaled(map, n));
    auto* out = new ZGeneralPixelMap(2 * n, 2 * n, grey8);
    for (int y = 0; y < n; ++y) {
        const uint8_t* s = half->inq_row(y);
        uint8_t* top = out->inq_row(y);
        // Row y and its mirror are filled together; with n = 512, row 0 pairs with row 1023 and
        // row 511 with row 512.
        uint8_t* bottom = out->inq_row(2 * n - 1 - y);
        for (int x = 0; x < n; ++x) {
            top[x] = top[2 * n - 1 - x] = s[x];
            bottom[x] = bottom[2 * n - 1 - x] = s[x];
        }
    }
    return out;
}

// Written in file row order, as every picture file is.
void write_jpeg(const ZGeneralPixelMap& map, const QString& path)
{
    ZGeneralPixelMap flipped(map);
    flipped.flip_vertical();
    ZJpgImageWriter(90).write(ZFilePath(path), flipped);
}

}  // namespace

// For each row, heights counts the unbroken run of 255 pixels that ends there in each column. Any
// other value, even 254, sets the count back to 0, so the rectangle holds full mask pixels only. A
// mask without any gives an empty rectangle.
ZIntRect largest_inside_rectangle(const ZGeneralPixelMap& mask)
{
    std::vector<int> heights(size_t(mask.inq_width()), 0);
    ZIntRect best;
    int64_t best_area = 0;
    for (int y = 0; y < mask.inq_height(); ++y) {
        const uint8_t* m = mask.inq_row(y);
        for (int x = 0; x < mask.inq_width(); ++x)
            heights[size_t(x)] = m[x] == 255 ? heights[size_t(x)] + 1 : 0;
        const ZIntRect r = largest_on_heights(heights, y, best_area);
        if (!r.is_empty())
            best = r;
    }
    return best;
}

bool make_cloud_pictures(const std::vector<SkyPhoto>& photos, SkiesModel& model, const QString& output,
                         QString& error)
{
    const QDir root(output);
    for (const char* folder : folders)
        if (!root.mkpath(folder)) {
            error = QString("cannot make %1").arg(root.filePath(folder));
            return false;
        }
    std::unique_ptr<ZGeneralPixelMap> kite_sky;
    try {
        for (const char* stem : {"Kite", "EveningGlow"}) {
            const SkyPhoto* photo = nullptr;
            // The search does not stop at a match, so of two photos with the same stem the last is
            // used.
            for (const SkyPhoto& p : photos)
                if (p.stem == QLatin1String(stem))
                    photo = &p;
            if (!photo) {
                error = QString("the label file has no photo %1").arg(stem);
                return false;
            }
            const ZIntRect r = largest_inside_rectangle(*photo->mask);
            if (r.is_empty()) {
                error = QString("%1 has no sky").arg(stem);
                return false;
            }
            std::unique_ptr<ZGeneralPixelMap> sky(ZGeneralPixelMap(*photo->image, r).clone());
            write_jpeg(*sky, root.filePath(QString("CloudReplacements/%1.jpg").arg(stem)));
            // Moved only after the picture is written, as sky is empty from here on. A missing
            // photo returns above, so kite_sky is set once the loop ends.
            if (photo->stem == "Kite")
                kite_sky = std::move(sky);
        }

        // The clouds of Kite's sky: the separation of the whole rectangle.
        ZGeneralPixelMap full(kite_sky->inq_width(), kite_sky->inq_height(), grey8);
        // The rectangle was cut from inside the mask, so each of its pixels is sky and the model
        // gets a mask of 255 throughout.
        full.fill_grey_all(255);
        ZGeneralPixelMap layer0, layer1, opacity;
        // Set on the caller's model and not put back afterwards.
        model.sky_from_row_0 = true;
        model.estimate_layers(*kite_sky, &full, layer0, layer1, opacity);
        const int w = opacity.inq_width(), h = opacity.inq_height();
        // The side must not exceed w or h, which the callers ensure with std::min. For 1500 x 1100
        // and side 1000 this gives (250, 50) to (1250, 1050).
        auto centred = [&](int side) {
            return ZIntRect((w - side) / 2, (h - side) / 2, (w - side) / 2 + side, (h - side) / 2 + side);
        };
        std::unique_ptr<ZGeneralPixelMap> square(cut(opacity, centred(std::min(1000, std::min(w, h)))));
        std::unique_ptr<ZGeneralPixelMap> medium(scaled(*square, 1024));
        // Half the side of square but scaled to the same 1024 pixels, so clouds in Coarse look
        // twice as large as in Medium. If the map is 500 or less on its shorter side, both cuts
        // are the same.
        std::unique_ptr<ZGeneralPixelMap> close(cut(opacity, centred(std::min(500, std::min(w, h)))));
        std::unique_ptr<ZGeneralPixelMap> coarse(scaled(*close, 1024));
        std::unique_ptr<ZGeneralPixelMap> fine(mirrored_quad(*medium));
        write_jpeg(*medium, root.filePath("CloudTextures/Medium.jpg"));
        write_jpeg(*coarse, root.filePath("CloudTextures/Coarse.jpg"));
        write_jpeg(*fine, root.filePath("CloudTextures/Fine.jpg"));

        // Cloud shadows: Medium cut at its median, then softened.
        std::vector<int> counts(256, 0);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                ++counts[size_t(medium->inq_row(y)[x])];
        int median = 0;
        // Stops at the first value where the count up to and including it reaches half of all
        // pixels, 524288. With 300000 pixels at 0 and 300000 at 10 it stops at 10. The bound of
        // 255 keeps the index inside counts.
        for (int seen = 0; median < 255 && seen + counts[size_t(median)] < 1024 * 1024 / 2; ++median)
            seen += counts[size_t(median)];
        for (const auto& [name, radius] : {std::pair<const char*, double>{"Rough", 4.0}, {"Soft", 32.0}}) {
            ZGeneralPixelMap shadow(1024, 1024, grey8);
            for (int y = 0; y < 1024; ++y)
                for (int x = 0; x < 1024; ++x)
                    shadow.inq_row(y)[x] = medium->inq_row(y)[x] > median ? 255 : 0;
            // Has to come before mirrored_quad, so that the Small picture is made from the
            // softened shadow.
            NeighbourhoodFilter(&shadow).gaussian_blur(radius);
            std::unique_ptr<ZGeneralPixelMap> small(mirrored_quad(shadow));
            write_jpeg(shadow, root.filePath(QString("CloudShadows/%1 Big.jpg").arg(name)));
            write_jpeg(*small, root.filePath(QString("CloudShadows/%1 Small.jpg").arg(name)));
        }
    } catch (const ZException& e) {
        // Pictures written before the failure stay in the output folder.
        error = e.inq_description().to_qstring();
        return false;
    }
    return true;
}

bool same_cloud_pictures(const QString& a, const QString& b, int tolerance, QString& error)
{
    int compared = 0;
    for (const char* folder : folders) {
        const QDir mine(QDir(a).filePath(folder)), theirs(QDir(b).filePath(folder));
        const QStringList names = theirs.entryList({"*.jpg"}, QDir::Files, QDir::Name);
        // Both lists are sorted by name, so a missing, extra or renamed picture in either folder
        // ends the comparison here.
        if (names != mine.entryList({"*.jpg"}, QDir::Files, QDir::Name)) {
            error = QString("%1 holds other pictures").arg(folder);
            return false;
        }
        for (const QString& name : names) {
            // One common format of four bytes per pixel makes the bytes comparable, however the
            // files store their colours.
            const QImage x = QImage(mine.filePath(name)).convertToFormat(QImage::Format_ARGB32);
            const QImage y = QImage(theirs.filePath(name)).convertToFormat(QImage::Format_ARGB32);
            // A picture that cannot be read is a null image and is reported here as well, under
            // the same words.
            if (x.isNull() || x.size() != y.size()) {
                error = QString("%1/%2 differs in size").arg(folder, name);
                return false;
            }
            for (int row = 0; row < x.height(); ++row) {
                const uchar* p = x.constScanLine(row);
                const uchar* q = y.constScanLine(row);
                // Each channel is compared by itself, and a difference equal to tolerance still
                // passes. Byte 10 belongs to pixel 10 / 4 = 2.
                for (int i = 0; i < 4 * x.width(); ++i)
                    if (std::abs(int(p[i]) - int(q[i])) > tolerance) {
                        error = QString("%1/%2 differs at (%3, %4)").arg(folder, name).arg(i / 4).arg(row);
                        return false;
                    }
            }
            ++compared;
        }
    }
    // Two empty or absent sets of folders have equal name lists and would otherwise pass as the
    // same.
    if (compared == 0) {
        error = "no cloud pictures";
        return false;
    }
    return true;
}

}  // namespace scene_data
