// The item in the window: the program's QML loaded on the offscreen platform
// (software Qt Quick), a photo opened through the running editor thread, and
// the display compared with OpenCV's area reduction of the same photo.
#include "app/item/DisplayImage.h"
#include "app/item/QmlVistelItem.h"
#include "app/shell/ApplicationShell.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <memory>

namespace {

TEST(DisplayImageTest, CopyIsOpaqueAndLeavesTheMapAlone)
{
    ZGeneralPixelMap map(3, 2, bgra8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = map.inq_row(y) + 4 * x;
            p[0] = 10;   // blue
            p[1] = 20;   // green
            p[2] = 30;   // red
            p[3] = 0;    // transparent
        }
    const QImage image = display_copy(map);
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(2, 1), qRgb(30, 20, 10));
    EXPECT_EQ(map.inq_row(1)[4 * 2 + 3], 0) << "the display wrote into the picture";

    ZGeneralPixelMap wide(1, 1, bgra16);
    auto* w = reinterpret_cast<uint16_t*>(wide.inq_row(0));
    w[0] = 0x1000;
    w[1] = 0x8000;
    w[2] = 0xff00;
    w[3] = 0;
    EXPECT_EQ(display_copy(wide).pixel(0, 0), qRgb(0xff, 0x80, 0x10));
}

TEST(OverlayRectTest, PlacesTheViewOverThePicture)
{
    // The whole picture on an item of half its size.
    const QRectF whole = QmlVistelItem::overlay_rect(ZIntRect(0, 0, 1600, 1000), 800, 500, 1600, 1000);
    EXPECT_EQ(whole, QRectF(0, 0, 801, 501));
    const QRectF part = QmlVistelItem::overlay_rect(ZIntRect(400, 200, 800, 600), 800, 500, 1600, 1000);
    EXPECT_EQ(part, QRectF(200, 100, 201, 201));
    // No picture: no rectangle, and no division by zero.
    EXPECT_TRUE(QmlVistelItem::overlay_rect(ZIntRect(0, 0, 10, 10), 800, 500, 0, 0).isEmpty());
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The offscreen platform has no OpenGL: software Qt Quick.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        view = std::make_unique<QQuickView>();
        static bool registered = false;
        if (!registered) {
            ApplicationShell::register_qml_types();
            registered = true;
        }
        ApplicationShell::set_context_properties(view->rootContext());
        ApplicationShell::init_resources();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(900, 700);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << qPrintable(view->errors().value(0).toString());
        view->show();
        item = view->rootObject()->findChild<QmlVistelItem*>(QStringLiteral("vistel_item"));
        ASSERT_NE(item, nullptr);
        item->start_editor_thread();
    }
    void TearDown() override
    {
        if (item)
            EXPECT_TRUE(item->stop_editor_thread(10000));
        view.reset();
    }

    std::unique_ptr<QQuickView> view;
    QmlVistelItem* item = nullptr;
};

TEST_F(WindowTest, PhotoIsShownAtTheZoomsLevel)
{
    const QString photo = find_wallpaper_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    bool loaded = false;
    int painted = 0;
    QObject::connect(item, &QmlVistelItem::image_loaded, [&] { loaded = true; });
    QObject::connect(item, &QmlVistelItem::image_updated, [&] { painted += loaded ? 1 : 0; });
    item->load_image(QUrl::fromLocalFile(photo).toString());
    ASSERT_TRUE(wait_until([&] { return loaded; }, 30000));
    // The window fits the picture (1920 x 1080 or larger in a 900 x 700
    // window), so the zoom lies between one quarter and one half: the view is
    // drawn at level 1 (after a coarser pass when the estimate asks for it).
    int level = -1;
    ZIntRect rect;
    ASSERT_TRUE(wait_until(
        [&] {
            QMutexLocker lock(item->inq_display_mutex());
            level = item->inq_last_level();
            rect = item->inq_last_view_rect();
            return level == 1 && !item->is_showing_original();
        },
        30000))
        << "last level " << level;
    const QSize size = item->inq_source_size();
    EXPECT_EQ(rect, ZIntRect(0, 0, size.width(), size.height()));
    const int w = (size.width() + 1) / 2;
    const int h = (size.height() + 1) / 2;

#ifdef ORVENNA_HAVE_OPENCV
    const cv::Mat original = cv::imread(photo.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(original.empty());
    cv::Mat reduced;
    ASSERT_EQ(original.cols, size.width());
    cv::resize(original, reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    QMutexLocker lock(item->inq_display_mutex());  // the editor thread may still refine
    const ZGeneralPixelMap* shown = item->inq_view_map();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->inq_width(), w);
    ASSERT_EQ(shown->inq_height(), h);
    double total = 0.0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* ours = shown->inq_row(y);
        const uint8_t* theirs = reduced.ptr<uint8_t>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(ours[4 * x + c]) - int(theirs[3 * x + c]));
    }
    const double mean = total / (double(w) * h * 3.0);
    EXPECT_LE(mean, 2.0) << "mean difference per sample " << mean;
    lock.unlock();
#endif
    // The scene graph has painted the item with the picture.
    EXPECT_TRUE(wait_until([&] { return painted > 0; }, 5000));
}

TEST_F(WindowTest, BrokenFileShowsTheMessage)
{
    QTemporaryDir dir;
    const QString broken = dir.path() + QStringLiteral("/damaged.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no JPEG at all");
    f.close();
    item->load_image(broken);
    QObject* text = view->rootObject()->findChild<QObject*>(QStringLiteral("message_text"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(wait_until([&] { return !text->property("text").toString().isEmpty(); }, 20000));
    EXPECT_TRUE(text->property("text").toString().contains(QStringLiteral("damaged.jpg")));
}

} // namespace
