#include "tests/app/support/WindowTestFixture.h"

#include "tests/app/support/AppTestSupport.h"

#include "app/item/QmlVistelItem.h"
#include "app/shell/ApplicationShell.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/math/ZIntRect.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cstdlib>

double view_colourfulness(const ZGeneralPixelMap& view)
{
    if (view.inq_width() == 0 || view.inq_height() == 0)
        return -1.0;
    double total = 0.0;
    for (int y = 0; y < view.inq_height(); ++y)
        for (int x = 0; x < view.inq_width(); ++x) {
            const uint8_t* p = view.inq_row(y) + 4 * x;
            total += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return total / (double(view.inq_width()) * view.inq_height());
}

bool take_refined_view(QmlVistelItem* item, std::unique_ptr<ZGeneralPixelMap>& shown, int& level, ZIntRect& rect)
{
    QMutexLocker lock(item->inq_display_mutex());
    if (item->is_showing_original() || item->is_refine_pending() || !item->inq_view_map())
        return false;
    level = item->inq_last_level();
    rect = item->inq_last_view_rect();
    if (level < 0 || rect.is_empty())
        return false;
    shown.reset(item->inq_view_map()->clone());
    return true;
}

std::unique_ptr<ZGeneralPixelMap> render_relit_project(const QString& project, int level, float shadow_scale)
{
    OperationNetSet nets = load_operation_net(ZFilePath(project));
    if (!nets.main)
        return nullptr;
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (auto* relight = qobject_cast<OutdoorRenderOp*>(op)) {
            if (shadow_scale >= 0.0f)
                nets.main->set_parameter(&relight->shadow_scale_parameter(), shadow_scale);
            LockedPixelMap map = nets.main->render_to_pixel_map(level, relight, 0);
            return map ? std::unique_ptr<ZGeneralPixelMap>(map.inq_map()->clone()) : nullptr;
        }
    return nullptr;
}

bool compare_view(const ZGeneralPixelMap& shown, const ZIntRect& rect, int level, const ZGeneralPixelMap& expected,
                  int& different, int& largest)
{
    const int x0 = rect.x0 >> level;
    const int y0 = rect.y0 >> level;
    if (x0 + shown.inq_width() > expected.inq_width() || y0 + shown.inq_height() > expected.inq_height())
        return false;
    different = 0;
    largest = 0;
    for (int y = 0; y < shown.inq_height(); ++y)
        for (int x = 0; x < shown.inq_width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(shown.inq_row(y)[4 * x + c] - expected.inq_row(y0 + y)[4 * (x0 + x) + c]);
                different += d != 0;
                largest = std::max(largest, d);
            }
    return true;
}

void WindowTest::SetUp()
{
    // Software Qt Quick: the offscreen platform has no OpenGL, and a
    // virtual X server has no device.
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

void WindowTest::TearDown()
{
    const QString artefacts = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
    if (!artefacts.isEmpty() && view) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QDir().mkpath(artefacts);
        const QString name = QStringLiteral("%1/%2.%3.png")
                                 .arg(artefacts, QString::fromLatin1(info->test_suite_name()),
                                      QString::fromLatin1(info->name()));
        const QImage shot = view->grabWindow();
        EXPECT_TRUE(!shot.isNull() && shot.save(name)) << "the window was not saved to " << name.toStdString();
    }
    if (item) {
        EXPECT_TRUE(item->stop_editor_thread(10000));
    }
    view.reset();
}

QVariant WindowTest::call(const char* function, const QVariant& argument)
{
    QVariant result;
    if (argument.isValid())
        QMetaObject::invokeMethod(view->rootObject(), function, Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(view->rootObject(), function, Q_RETURN_ARG(QVariant, result));
    return result;
}

QObject* WindowTest::find(const char* object_name) const
{
    return view->rootObject()->findChild<QObject*>(QString::fromLatin1(object_name));
}

std::unique_ptr<ZGeneralPixelMap> WindowTest::refined_view(int& level, ZIntRect& rect) const
{
    std::unique_ptr<ZGeneralPixelMap> shown;
    if (!take_refined_view(item, shown, level, rect))
        return nullptr;
    return shown;
}

bool WindowTest::open_example_photo()
{
    if (!QFile::exists(example_photo()))
        return false;
    bool loaded = false;
    int fine_frames = 0;
    QObject guard;
    QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
    QObject::connect(item, &QmlVistelItem::frame_delivered, &guard,
                     [&](int, bool coarse) { fine_frames += coarse ? 0 : 1; });
    item->load_image(example_photo());
    if (!wait_until([&] { return loaded && fine_frames > 0; }, 30000))
        return false;
    QObject* message = find("message_dialog");
    QMetaObject::invokeMethod(message, "close");
    return wait_until([&] { return !message->property("visible").toBool(); }, 5000);
}

QQuickItem* find_visual(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_visual(child, name))
            return found;
    return nullptr;
}
