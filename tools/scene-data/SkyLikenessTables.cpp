#include "tools/scene-data/SkyLikenessTables.h"

#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace scene_data {

namespace {

// Rows of sixteen cells (red 0..15) fixed by hand, by blue and green.
struct FixedRow {
    int blue;
    int green;
    uint8_t values[16];
};

constexpr FixedRow fixed_rows[] = {
    {0, 0, {0, 0, 4, 21, 63, 102, 102, 127, 127, 127, 127, 127, 127, 127, 127, 127}},
    {8, 4, {249, 244, 246, 241, 223, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127}},
    {12, 8, {248, 236, 234, 252, 253, 253, 252, 240, 198, 198, 170, 127, 127, 127, 127, 127}},
    {15, 12, {127, 127, 127, 127, 223, 242, 248, 247, 252, 252, 250, 240, 170, 127, 127, 127}},
    {15, 15, {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 218, 245, 247, 243, 247, 241}},
    {4, 4, {102, 80, 81, 32, 26, 24, 71, 75, 56, 85, 102, 127, 127, 127, 127, 127}},
};

}  // namespace

bool is_fixed_cell(int cell)
{
    for (const FixedRow& row : fixed_rows)
        if (cell >> 4 == row.blue * 16 + row.green)
            return true;
    return false;
}

bool count_sky_cells(const QString& labels_file, const QString& root, SkyCellCounts& counts, QString& error)
{
    using namespace TavikVisionLib;
    counts = SkyCellCounts();
    const std::vector<LabelledPhoto> photos = read_label_file(labels_file, &error);
    if (photos.empty()) {
        if (error.isEmpty())
            error = QString("%1 names no photos").arg(labels_file);
        return false;
    }
    const QDir base(root);
    for (const LabelledPhoto& photo : photos) {
        const QString path = base.filePath(photo.photo);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            error = QString("cannot read the photo %1").arg(path);
            return false;
        }
        if (image.width() != photo.width || image.height() != photo.height) {
            error = QString("%1 is %2 x %3, the label file says %4 x %5")
                        .arg(path)
                        .arg(image.width())
                        .arg(image.height())
                        .arg(photo.width)
                        .arg(photo.height);
            return false;
        }
        const std::vector<unsigned char> classes = draw_label_regions(photo, image.width(), image.height());
        for (int y = 0; y < image.height(); ++y) {
            // ARGB32 in memory: blue, green, red, alpha.
            const uchar* row = image.constScanLine(y);
            const unsigned char* cls = classes.data() + size_t(y) * size_t(image.width());
            for (int x = 0; x < image.width(); ++x) {
                if (cls[x] == label_void_class || cls[x] == LT_UNLABELLED)
                    continue;
                const uchar* p = row + size_t(x) * 4;
                const int cell = (p[0] >> 4) * 256 + (p[1] >> 4) * 16 + (p[2] >> 4);
                if (cls[x] == LT_SKY)
                    ++counts.sky[size_t(cell)];
                else
                    ++counts.other[size_t(cell)];
            }
        }
        ++counts.photos;
    }
    return true;
}

SkyLikenessTable make_sky_likeness_table(const SkyCellCounts& counts)
{
    uint64_t n_sky = 0, n_other = 0;
    for (int c = 0; c < 4096; ++c) {
        n_sky += counts.sky[size_t(c)];
        n_other += counts.other[size_t(c)];
    }
    // Log-odds of Sky against the rest from each side's share of its own
    // pixels; a share of about one pixel is added to both, so that a colour
    // nobody labelled sits at exactly 0 and rare colours stay near it.
    std::vector<std::pair<double, int>> ranked;
    const double one_pixel = 1.0 / std::max<double>(double(n_sky + n_other), 1.0);
    for (int c = 0; c < 4096; ++c) {
        const double sky = double(counts.sky[size_t(c)]) / std::max<double>(double(n_sky), 1.0) + one_pixel;
        const double other = double(counts.other[size_t(c)]) / std::max<double>(double(n_other), 1.0) + one_pixel;
        // Colours with equal evidence (above all the unseen ones) rank by how
        // much bluer than red they are: skies are blue, foliage and earth are not.
        const double bluer = double((c >> 8) - (c & 15)) * 1e-9;
        if (!is_fixed_cell(c))
            ranked.emplace_back(std::log(sky / other) + bluer, c);
    }
    // Most sky-like first; equal keys in cell order, so the table is the same
    // on every machine.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });

    SkyLikenessTable table;
    table.fill(127);
    int fixed_above = 0, fixed_below = 0;
    for (const FixedRow& row : fixed_rows)
        for (uint8_t v : row.values) {
            fixed_above += v > 127;
            fixed_below += v < 127;
        }
    const size_t above = size_t(sky_like_cells - fixed_above);
    const size_t below = size_t(not_sky_like_cells - fixed_below);
    // 24 steps per unit of log-odds keep the usual range (about -5..5)
    // inside the byte without crowding the ends.
    for (size_t i = 0; i < above && i < ranked.size(); ++i) {
        const long step = std::max(1L, std::lround(24.0 * ranked[i].first));
        table[size_t(ranked[i].second)] = uint8_t(std::min(127L + step, 255L));
    }
    for (size_t i = 0; i < below && i < ranked.size(); ++i) {
        const auto& entry = ranked[ranked.size() - 1 - i];
        const long step = std::max(1L, std::lround(-24.0 * entry.first));
        table[size_t(entry.second)] = uint8_t(std::max(127L - step, 0L));
    }
    for (const FixedRow& row : fixed_rows)
        for (int red = 0; red < 16; ++red)
            table[size_t(row.blue * 256 + row.green * 16 + red)] = row.values[red];
    return table;
}

QByteArray colour_cell_table_source(const std::array<uint8_t, 4096>& table, const char* header, const char* name)
{
    QByteArray out;
    out += "// Generated by SceneDataMaker TABLES (tools/scene-data) from the labelled\n"
           "// training photos of data/training/labels/outdoor.json; do not edit.\n"
           "// One line per blue and green level, red 0..15 along the line.\n";
    out += QByteArray("#include \"") + header + "\"\n\nconst uint8_t " + name + "[4096] = {\n";
    for (int line = 0; line < 256; ++line) {
        out += "    ";
        for (int red = 0; red < 16; ++red) {
            out += QByteArray::number(table[size_t(line * 16 + red)]);
            out += red < 15 ? ", " : ",";
        }
        out += QString("  // blue %1, green %2\n").arg(line / 16).arg(line % 16).toUtf8();
    }
    out += "};\n";
    return out;
}

QByteArray sky_likeness_source(const SkyLikenessTable& table)
{
    return colour_cell_table_source(table, "scene/refine/SkyLikenessTable.h", "sky_likeness_table");
}

}  // namespace scene_data
