// The sky-likeness table maker: counting labelled colours, ranking them into
// the table, and the generated source.
#include "tools/scene-data/SkyLikenessTables.h"

#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

using namespace scene_data;

namespace {

// A label file of one 40 x 20 photo: sky above row 10 (with a void strip at
// rows 8 and 9), grass below; the photo blue above, green below.
bool write_scene(const QString& folder, int photo_width = 40)
{
    QImage photo(photo_width, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < photo_width; ++x)
            photo.setPixel(x, y, y < 10 ? qRgb(0x90, 0xB0, 0xF0) : qRgb(0x30, 0x80, 0x20));
    // PNG keeps the colours exact, which the cell numbers expected by the tests depend on.
    if (!photo.save(QDir(folder).filePath("scene.png")))
        return false;
    QFile labels(QDir(folder).filePath("labels.json"));
    if (!labels.open(QIODevice::WriteOnly))
        return false;
    // The size stays 40 x 20 whatever photo_width is, so a width of 41 makes a mismatch. The void
    // region overlaps the lower two rows of Sky and comes after it in the list.
    labels.write(R"({"photos": [{"photo": "scene.png", "size": [40, 20], "regions": [
        {"label": "Sky", "polygon": [[0, 0], [40, 0], [40, 10], [0, 10]]},
        {"label": "Grass", "polygon": [[0, 10], [40, 10], [40, 20], [0, 20]]},
        {"label": "void", "polygon": [[0, 8], [40, 8], [40, 10], [0, 10]]}]}]})");
    return true;
}

}  // namespace

TEST(SkyLikenessTables, CountsSkyAgainstTheOtherLabelledClasses)
{
    QTemporaryDir folder;
    ASSERT_TRUE(write_scene(folder.path()));
    SkyCellCounts counts;
    QString error;
    ASSERT_TRUE(count_sky_cells(folder.filePath("labels.json"), folder.path(), counts, error)) << qPrintable(error);
    // A cell number is made of the top four bits of blue, green and red, blue highest. The sky
    // colour 90 B0 F0 gives F, B, 9, which is cell 4025; the grass colour 30 80 20 gives 2, 8, 3,
    // which is cell 643.
    const int sky_cell = 0xF * 256 + 0xB * 16 + 0x9, grass_cell = 0x2 * 256 + 0x8 * 16 + 0x3;
    EXPECT_EQ(counts.sky[sky_cell], 8u * 40u);
    EXPECT_EQ(counts.other[grass_cell], 10u * 40u);
    // The sums over all cells show that nothing was counted elsewhere: 320 sky and 400 other
    // pixels out of 800. The 80 void pixels are in neither.
    EXPECT_EQ(std::accumulate(counts.sky.begin(), counts.sky.end(), uint64_t(0)), 320u);
    EXPECT_EQ(std::accumulate(counts.other.begin(), counts.other.end(), uint64_t(0)), 400u);
    EXPECT_EQ(counts.photos, 1);
}

TEST(SkyLikenessTables, RefusesMissingOrMismatchedPhotos)
{
    QTemporaryDir folder;
    // The photo is one column wider than its labels say. The message must give the size found, 41
    // x 20.
    ASSERT_TRUE(write_scene(folder.path(), 41));
    SkyCellCounts counts;
    QString error;
    EXPECT_FALSE(count_sky_cells(folder.filePath("labels.json"), folder.path(), counts, error));
    EXPECT_TRUE(error.contains("41 x 20")) << qPrintable(error);
    // The label file stays, so this time the photo itself is what cannot be read.
    QFile::remove(folder.filePath("scene.png"));
    EXPECT_FALSE(count_sky_cells(folder.filePath("labels.json"), folder.path(), counts, error));
    EXPECT_TRUE(error.contains("cannot read the photo")) << qPrintable(error);
    EXPECT_FALSE(count_sky_cells(folder.filePath("none.json"), folder.path(), counts, error));
}

TEST(SkyLikenessTables, RanksCellsByOddsAroundTheFixedRows)
{
    SkyCellCounts counts;
    // Cells 100..199 only seen in sky, 300..399 only elsewhere, 500 both.
    for (int c = 100; c < 200; ++c)
        counts.sky[size_t(c)] = uint64_t(1000 + c);
    for (int c = 300; c < 400; ++c)
        counts.other[size_t(c)] = 1000;
    // Equal counts on both sides, so this cell leans neither way.
    counts.sky[500] = counts.other[500] = 1000;
    // A fixed cell whose counts say otherwise keeps its value.
    counts.other[8 * 256 + 4 * 16] = 100000;
    const SkyLikenessTable table = make_sky_likeness_table(counts);
    // 127 is the neutral value, counted on neither side. Only 202 of the 4096 cells have counts
    // here, yet the numbers above and below must match the two constants exactly.
    int above = 0, below = 0;
    for (int c = 0; c < 4096; ++c) {
        above += table[size_t(c)] > 127;
        below += table[size_t(c)] < 127;
    }
    EXPECT_EQ(above, sky_like_cells);
    EXPECT_EQ(below, not_sky_like_cells);
    EXPECT_EQ(table[8 * 256 + 4 * 16], 249);
    EXPECT_EQ(table[0], 0);
    for (int c = 100; c < 200; ++c)
        EXPECT_GT(table[size_t(c)], 127) << c;
    for (int c = 300; c < 400; ++c)
        EXPECT_LT(table[size_t(c)], 127) << c;
    // More sky counts, more sky-like.
    EXPECT_GE(table[199], table[100]);
    // Cell 500 is blue 1, green 15, red 4 and is ranked by its counts.
    EXPECT_FALSE(is_fixed_cell(500));
    EXPECT_TRUE(is_fixed_cell(15 * 256 + 15 * 16 + 3));
}

TEST(SkyLikenessTables, TheSourceHoldsTheTableInCellOrder)
{
    SkyLikenessTable table;
    // Neighbouring cells differ by 37 modulo 256, so a swapped or shifted entry shows: cells 6 and
    // 7 hold 222 and 3.
    for (int c = 0; c < 4096; ++c)
        table[size_t(c)] = uint8_t((c * 37) % 256);
    const QString source = QString::fromUtf8(sky_likeness_source(table));
    EXPECT_TRUE(source.contains("#include \"scene/refine/SkyLikenessTable.h\""));
    const int open = source.indexOf('{'), close = source.lastIndexOf('}');
    ASSERT_GT(open, 0);
    QString body = source.mid(open + 1, close - open - 1);
    // Comments go first, as any number in them would be taken for a table entry. Skipping empty
    // parts then allows for a comma after the last number.
    body.remove(QRegularExpression("//[^\n]*"));
    const QStringList numbers = body.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
    ASSERT_EQ(numbers.size(), 4096);
    for (int c = 0; c < 4096; ++c)
        ASSERT_EQ(numbers[c].toInt(), table[size_t(c)]) << c;
}
