// Names of shipped data files: a path inside the data folder becomes its
// name there and back; a project's path of another install is found again
// by its file name.
#include "foundation/files/ZDataFileName.h"

#include "foundation/files/ZFilePath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class ZDataFileNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = inq_data_directory();
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("Clouds")));
        QFile kite(data.path() + QStringLiteral("/Clouds/Kite.jpg"));
        ASSERT_TRUE(kite.open(QIODevice::WriteOnly));
        set_data_directory(ZFilePath(data.path(), true));
    }
    void TearDown() override { set_data_directory(saved); }

    ZFilePath saved;
    QTemporaryDir data;
};

} // namespace

TEST_F(ZDataFileNameTest, PathsInsideTheFolderBecomeNamesThereAndBack)
{
    const QString root = data.path();
    const struct {
        QString path;
        QString name;
    } cases[] = {
        {root + QStringLiteral("/Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        {root + QStringLiteral("/Clouds/../Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        // Outside the folder, beside it under a longer name, or the folder
        // itself: unchanged.
        {QStringLiteral("/elsewhere/Clouds/Kite.jpg"), QStringLiteral("/elsewhere/Clouds/Kite.jpg")},
        {root + QStringLiteral("x/Clouds/Kite.jpg"), root + QStringLiteral("x/Clouds/Kite.jpg")},
        {root, root},
        {QString(), QString()},
        // A name is a name already.
        {QStringLiteral("Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(inq_data_file_name(c.path), c.name);
    }
    EXPECT_EQ(inq_data_file_path(QStringLiteral("Clouds/Kite.jpg")),
              QDir::toNativeSeparators(root + QStringLiteral("/Clouds/Kite.jpg")));
    EXPECT_EQ(inq_data_file_path(QStringLiteral("/elsewhere/a.jpg")), QStringLiteral("/elsewhere/a.jpg"));
    EXPECT_EQ(inq_data_file_path(QString()), QString());
    // A name from a damaged project never leads out of the folder.
    EXPECT_EQ(inq_data_file_path(QStringLiteral("Clouds/../../secret.jpg")), QString());
}

TEST_F(ZDataFileNameTest, AGonePathOfAnotherInstallIsFoundByItsFileName)
{
    const struct {
        QString stored;
        QString name;
    } cases[] = {
        {QStringLiteral("/old/build/app/Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        {QStringLiteral("C:\\Program Files\\Orvenna\\Clouds\\Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        {data.path() + QStringLiteral("/Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        {QStringLiteral("Clouds/Kite.jpg"), QStringLiteral("Clouds/Kite.jpg")},
        // Not in the data folder: kept, so the loader names what is missing.
        {QStringLiteral("/old/build/app/Clouds/Gone.jpg"), QStringLiteral("/old/build/app/Clouds/Gone.jpg")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(inq_shipped_file_name(c.stored, QStringLiteral("Clouds")), c.name);
    }
    // A file of the user's that is still there stays where it is.
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QString mine = own.path() + QStringLiteral("/Kite.jpg");
    QFile file(mine);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(inq_shipped_file_name(mine, QStringLiteral("Clouds")), mine);
}
