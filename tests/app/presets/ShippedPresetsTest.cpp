// The presets that ship in data/Presets: every file reads whole as a preset
// stream, holds records of the section its folder names (a Global preset:
// of several sections), and the seeds the window offers are there.
#include "app/presets/CategoryList.h"
#include "app/presets/PresetDataReader.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRFile.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

const QString shipped = inq_source_path("/data/Presets");

// Walks the preset files of all subfolders, then the seeds by name, then the category files of the
// folders directly below.
TEST(ShippedPresets, EveryFileReadsAndNamesItsFoldersSection)
{
    QDirIterator files(shipped, {QStringLiteral("*.preset")}, QDir::Files, QDirIterator::Subdirectories);
    int n = 0;
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        const QString folder = file.dir().dirName();
        SCOPED_TRACE(file.filePath().toStdString());
        QList<PresetObjectData*> entries;
        ZRFile in;
        ASSERT_TRUE(in.open(ZFilePath(file.filePath())));
        PresetDataReader reader(&entries);
        EXPECT_EQ(reader.read_stream(in, true), 0);
        // The first entry is used below, so an empty result has to end the test here.
        ASSERT_FALSE(entries.isEmpty());
        if (folder == QLatin1String("Global Presets")) {
            EXPECT_GE(entries.size(), 4);
        } else {
            EXPECT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0]->name, folder);
            EXPECT_FALSE(entries[0]->blobs.isEmpty());
        }
        // The reader fills the list with allocated entries, which the caller deletes.
        qDeleteAll(entries);
        ++n;
    }
    for (const char* seed : {"Global Presets/Reset To Original", "Sky/Deep Blue", "Sky/Sunset", "Style/B&W",
                             "Style/Sepia", "Style/Vignette", "Lighting/Morning", "Depth/Blue Haze"})
        EXPECT_TRUE(QFileInfo::exists(shipped + QLatin1Char('/') + QLatin1String(seed) + QStringLiteral(".preset")))
            << seed;
    // With a wrong or empty folder the loop would run zero times and its checks would pass. Eight
    // is the number of seeds above, each a file of its own.
    EXPECT_GE(n, 8);
    // Two folders file their presets under categories; each names only
    // presets that are there.
    int with_categories = 0;
    for (const QString& folder : QDir(shipped).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = shipped + QLatin1Char('/') + folder + QStringLiteral("/categories.txt");
        if (!QFileInfo::exists(path))
            continue;
        ++with_categories;
        CategoryList list(path);
        EXPECT_TRUE(list.is_read_whole());
        EXPECT_TRUE(list.inq_has_categories()) << folder.toStdString();
        // Category files list presets without the extension, so it is taken off here:
        // "Sunset.preset" becomes "Sunset".
        const QStringList names = QDir(shipped + QLatin1Char('/') + folder)
                                      .entryList({QStringLiteral("*.preset")}, QDir::Files)
                                      .replaceInStrings(QStringLiteral(".preset"), QString());
        // "All" is among the categories and lets each name through, so a folder with a category
        // file but no presets fails as well.
        for (const QString& category : list.inq_categories())
            EXPECT_FALSE(list.filter_list(names, category).isEmpty()) << category.toStdString();
    }
    EXPECT_EQ(with_categories, 2);
}

} // namespace
