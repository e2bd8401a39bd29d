// The Open dialog's filters: the first takes every kind that opens (the
// pictures, the converter's RAW kinds, projects) in either case and nothing
// else; the RAW kinds are the converter's own answer.
#include "app/services/OpenFileKinds.h"
#include "imagefiles/raw/ZRawImport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Whether a dialog showing filter lists name: a pattern inside the
// brackets matches the whole name.
bool filter_takes(const QString& filter, const QString& name)
{
    const int open = filter.lastIndexOf(QLatin1Char('('));
    const QString inside = filter.mid(open + 1, filter.lastIndexOf(QLatin1Char(')')) - open - 1);
    for (const QString& pattern : inside.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
            return true;
    return false;
}

} // namespace

TEST(OpenFileKindsTest, TheFirstFilterTakesEveryKindThatOpens)
{
    const QStringList filters = open_name_filters({QStringLiteral("cr2"), QStringLiteral("NEF"), QStringLiteral("dng")});
    ASSERT_GE(filters.size(), 4);
    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {
        {"lake.jpg", true},   {"LAKE.JPEG", true},  {"old.jpe", true},    {"scan.TIFF", true},
        {"scan.tif", true},   {"sunset.png", true}, {"SUNSET.PNG", true}, {"IMG_0042.CR2", true},
        {"dsc.nef", true},    {"raw.DNG", true},    {"edit.kx", true},    {"EDIT.KX", true},
        {"notes.txt", false}, {"phone.heic", false}, {"png", false},      {"lake.jpg.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_takes(filters[0], QString::fromLatin1(c.name)), c.opens) << c.name;
    EXPECT_TRUE(filters.filter(QStringLiteral("RAW")).size() == 1 &&
                filter_takes(filters.filter(QStringLiteral("RAW"))[0], QStringLiteral("dsc.NEF")));
    EXPECT_EQ(filters.last(), QStringLiteral("All files (*)"));

    // Without a converter no RAW file opens: none is listed.
    const QStringList plain = open_name_filters({});
    EXPECT_FALSE(filter_takes(plain[0], QStringLiteral("IMG_0042.CR2")));
    EXPECT_TRUE(filter_takes(plain[0], QStringLiteral("sunset.png")));
    EXPECT_TRUE(plain.filter(QStringLiteral("RAW")).isEmpty());
}

TEST(OpenFileKindsTest, RawKindsAreTheConvertersAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString converter = dir.filePath(QStringLiteral("Korvid"));
    {
        QFile script(converter);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nif [ \"$1\" = -e ]; then printf 'cr2\\nnef\\n\\nrw2\\n'; fi\n");
    }
    QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ZRawImport::set_loader_path_override(converter);
    EXPECT_EQ(readable_raw_extensions(), (QStringList{QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("rw2")}));
    ZRawImport::set_loader_path_override(dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(readable_raw_extensions().isEmpty());
    ZRawImport::set_loader_path_override(QString());
}
