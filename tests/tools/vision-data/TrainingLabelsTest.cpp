// The label file reader and the one rasteriser of its regions.
#include "tools/vision-data/TrainingLabels.h"

#include "tests/support/SourceFolder.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Checks that label files are read into LabelledPhoto records and that their polygons are painted
// into a map of class numbers. The first two tests share one small photo, which two_regions writes
// to a temporary file and reads back, so the reader runs before anything is drawn. The last test
// writes a file for each label name and checks that the reader either takes it or refuses it with
// an error.
const QString source_directory = inq_source_path("");

// Tree covers the right half of Sky, so a point such as (15, 2) shows which of them was drawn
// last. If nothing could be read, a default LabelledPhoto is returned, because front() on an empty
// vector is undefined; the callers' checks then fail instead.
LabelledPhoto two_regions()
{
    QTemporaryDir folder;
    QFile file(folder.filePath("labels.json"));
    file.open(QIODevice::WriteOnly);
    file.write(R"({"photos": [{"photo": "a.jpg", "package": "p", "original": "/o.jpg", "split": "eval",
        "size": [20, 10], "regions": [
        {"label": "Sky", "polygon": [[0, 0], [20, 0], [20, 5], [0, 5]]},
        {"label": "Tree", "polygon": [[10, 0], [20, 0], [20, 10], [10, 10]]},
        {"label": "void", "polygon": [[0, 8], [5, 8], [5, 10], [0, 10]]}]}]})");
    // Closing flushes the buffered text, so the reader, which opens the file by name, sees all of
    // it.
    file.close();
    const std::vector<LabelledPhoto> photos = read_label_file(file.fileName());
    return photos.empty() ? LabelledPhoto() : photos.front();
}

}  // namespace

TEST(TrainingLabels, ReadsThePhotosOfTheFile)
{
    const LabelledPhoto photo = two_regions();
    EXPECT_EQ(photo.photo, "a.jpg");
    EXPECT_EQ(photo.original, "/o.jpg");
    EXPECT_EQ(photo.split, "eval");
    EXPECT_EQ(photo.width, 20);
    EXPECT_EQ(photo.height, 10);
    EXPECT_EQ(photo.regions.size(), 3);

    QString error;
    EXPECT_TRUE(read_label_file("/nonexistent/labels.json", &error).empty());
    EXPECT_FALSE(error.isEmpty());
    const std::vector<LabelledPhoto> committed =
        read_label_file(source_directory + "/data/training/labels/outdoor.json", &error);
    // Tied to the committed file: adding or removing a photo there means changing this count.
    EXPECT_EQ(committed.size(), 24u);
}

TEST(TrainingLabels, DrawsLaterRegionsOnTopAtAnySize)
{
    const LabelledPhoto photo = two_regions();
    struct Case {
        int width, height;
        int x, y;  // in the committed photo's pixels, scaled below
        int type;
    };
    // At 1.6 the map is 32 by 16 and the point (5, 6.5) falls in column 8, row 10: below Sky,
    // which ends at 8, and above the void region, which starts at 12.8.
    for (double scale : {1.0, 0.5, 1.6}) {
        const int w = int(20 * scale), h = int(10 * scale);
        const std::vector<unsigned char> map = draw_label_regions(photo, w, h);
        ASSERT_EQ(map.size(), size_t(w) * size_t(h));
        auto at = [&](double x, double y) { return int(map[size_t(int(y * scale)) * size_t(w) + size_t(x * scale)]); };
        EXPECT_EQ(at(2, 2), LT_SKY) << scale;
        EXPECT_EQ(at(15, 2), LT_TREE) << scale;
        EXPECT_EQ(at(15, 8), LT_TREE) << scale;
        EXPECT_EQ(at(5, 6.5), label_void_class) << scale;  // no region
        EXPECT_EQ(at(1, 9), label_void_class) << scale;    // a void region
    }
    // Scales of their own per axis.
    const std::vector<unsigned char> wide = draw_label_regions(photo, 40, 10, 2.0, 1.0);
    // Tree starts at x = 10, which is column 20 at two map pixels per photo pixel, so columns 19
    // and 21 lie on either side of the border.
    EXPECT_EQ(wide[2 * 40 + 19], LT_SKY);
    EXPECT_EQ(wide[2 * 40 + 21], LT_TREE);
}

TEST(TrainingLabels, RefusesAFileWithARegionNamingNoClass)
{
    // A name the segmentation does not know would otherwise be drawn as
    // Object; class names are matched exactly.
    struct Case {
        const char* label;
        bool read;
    };
    const Case cases[] = {{"Rock", true}, {"Sand", true}, {"Animal", true}, {"void", true},
                          {"Snow", false}, {"sky", false}, {"", false},    {"Unlabelled", false}};
    for (const Case& c : cases) {
        QTemporaryDir folder;
        QFile file(folder.filePath("labels.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(R"({"photos": [{"photo": "a.jpg", "size": [20, 10], "regions": [
            {"label": "Sky", "polygon": [[0, 0], [20, 0], [20, 5], [0, 5]]},
            {"label": "%1", "polygon": [[0, 5], [20, 5], [20, 10], [0, 10]]}]}]})")
                       .arg(c.label)
                       .toUtf8());
        file.close();
        QString error;
        const std::vector<LabelledPhoto> photos = read_label_file(file.fileName(), &error);
        // One unknown name refuses the whole file, even though the Sky region before it is good.
        EXPECT_EQ(photos.size(), c.read ? 1u : 0u) << c.label;
        EXPECT_EQ(error.isEmpty(), c.read) << c.label;
        if (!c.read)
            EXPECT_TRUE(error.contains(QString("\"%1\"").arg(c.label))) << error.toStdString();
    }
}
