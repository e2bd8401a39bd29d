// Dropped files and the QML settings store.
#include "app/services/FileDropArea.h"
#include "app/services/PersistanceManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

TEST(FileDropAreaTest, AcceptsPhotoAndNetFileEndingsInAnyCase)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    // The ending is compared without regard to case, for URLs and plain paths alike. Several
    // dropped files come as one text with a line break between them. The last row shows that .jpg
    // must be the final ending, not merely occur in the name.
    for (const Case c : {Case{"file:///a/B.JPG", true}, Case{"file:///a/b.TiFf", true}, Case{"/x/y.jpeg", true},
                         Case{"/x/y.kx", true}, Case{"/x/y.tif", true}, Case{"/x/y.png", false},
                         Case{"file:///a.jpg\nfile:///b.jpg", true}, Case{"/x/y.jpg.txt", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FileDropArea::is_accepted_name(QString::fromLatin1(c.text)), c.accepted);
    }
}

TEST(FileDropAreaTest, SettingTheSameValueSignalsNothing)
{
    FileDropArea area;
    EXPECT_TRUE(area.isAcceptingDrops());
    EXPECT_TRUE(area.flags() & QQuickItem::ItemAcceptsDrops);
    QSignalSpy spy(&area, &FileDropArea::acceptingDropsChanged);
    // Dropping is on from construction, so setting true again is no change and must stay silent.
    area.setAcceptingDrops(true);
    EXPECT_EQ(spy.count(), 0);
    area.setAcceptingDrops(false);
    EXPECT_EQ(spy.count(), 1);
    // The item flag has to follow the property, since Qt Quick delivers drops by that flag.
    EXPECT_FALSE(area.flags() & QQuickItem::ItemAcceptsDrops);
}

TEST(PersistanceManagerTest, TypedReadsConvertWhatIsStored)
{
    PersistanceManager store;
    EXPECT_EQ(store.inq_int(QStringLiteral("absent"), 7), 7);
    store.set_string(QStringLiteral("word"), QStringLiteral("not a number"));
    // The default of 7 stands in only for an absent key. A stored word that is no number converts
    // to 0 instead.
    EXPECT_EQ(store.inq_int(QStringLiteral("word"), 7), 0);
    store.set_real(QStringLiteral("real"), 2.5);
    // Values may be read as another type than they were written: 2.5 comes back as text here, and
    // the integer -3 as a real below.
    EXPECT_EQ(store.inq_string(QStringLiteral("real"), QString()), QStringLiteral("2.5"));
    store.set_bool(QStringLiteral("flag"), true);
    EXPECT_TRUE(store.inq_bool(QStringLiteral("flag"), false));
    store.set_int(QStringLiteral("n"), -3);
    EXPECT_DOUBLE_EQ(store.inq_real(QStringLiteral("n"), 0.0), -3.0);
    // Both calls must return the same object, so everything that asks the provider shares one
    // store.
    EXPECT_EQ(persistance_manager_provider(nullptr, nullptr), persistance_manager_provider(nullptr, nullptr));
}

} // namespace
