/*
 * Brings up the real window for a test, drives it, and fails the test if something unexpected was
 * reported. SetUp starts the recorders, loads the QML, finds the picture item and starts its
 * editor thread; TearDown grabs the window, stops the thread, drops the view, restores the data
 * folder and reads the reports, in that order. In between, helpers act on the item or on QML
 * objects and then wait, with a time limit, for a signal or a property. The free functions copy,
 * render and compare views and search the tree of visual items.
 */
#include "tests/app/support/WindowTestFixture.h"

#include "app/editor/PresetPreviewImageProvider.h"

#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/TestMessageWatch.h"
#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/support/QtWarningLog.h"

#include "app/editor/VistelEditor.h"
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
#include <QGuiApplication>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUndoStack>

#include <algorithm>
#include <cstdlib>

double view_colourfulness(const ZGeneralPixelMap& view)
{
    // An empty map would divide by zero below. No real mean is negative, so -1 cannot be mistaken
    // for a grey picture.
    if (view.inq_width() == 0 || view.inq_height() == 0)
        return -1.0;
    double total = 0.0;
    for (int y = 0; y < view.inq_height(); ++y)
        for (int x = 0; x < view.inq_width(); ++x) {
            // Pixels are four bytes apart and the fourth byte is not read. A pixel of 200, 120, 40
            // adds 160; a grey one adds 0.
            const uint8_t* p = view.inq_row(y) + 4 * x;
            total += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return total / (double(view.inq_width()) * view.inq_height());
}

bool take_refined_view(QmlVistelItem* item, std::unique_ptr<ZGeneralPixelMap>& shown, int& level, ZIntRect& rect)
{
    // Held until the return, so the state checks, the level, the rectangle and the clone all come
    // from one hold of the mutex.
    QMutexLocker lock(item->inq_display_mutex());
    if (item->is_showing_original() || item->is_refine_pending() || !item->inq_view_map())
        return false;
    level = item->inq_last_level();
    rect = item->inq_last_view_rect();
    // By now level and rect are already overwritten, so a caller may use them only after true;
    // shown is still as it was.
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
    // Only the first such operation in the net's order is rendered, as the loop returns from
    // inside.
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (auto* relight = qobject_cast<OutdoorRenderOp*>(op)) {
            // 0 is a real scale and is applied; a negative one leaves the value the project was
            // saved with.
            if (shadow_scale >= 0.0f)
                nets.main->set_parameter(&relight->shadow_scale_parameter(), shadow_scale);
            LockedPixelMap map = nets.main->render_to_pixel_map(level, relight, 0);
            // A copy is returned because the locked map and the loaded nets both end with this
            // function.
            return map ? std::unique_ptr<ZGeneralPixelMap>(map.inq_map()->clone()) : nullptr;
        }
    return nullptr;
}

bool compare_view(const ZGeneralPixelMap& shown, const ZIntRect& rect, int level, const ZGeneralPixelMap& expected,
                  int& different, int& largest)
{
    // Each level halves the picture, so the shift turns level-0 pixels into pixels of this level:
    // at level 2, 256 becomes 64, and so does 259, as the remainder is dropped.
    const int x0 = rect.x0 >> level;
    const int y0 = rect.y0 >> level;
    // On this return different and largest are not written.
    if (x0 + shown.inq_width() > expected.inq_width() || y0 + shown.inq_height() > expected.inq_height())
        return false;
    different = 0;
    largest = 0;
    for (int y = 0; y < shown.inq_height(); ++y)
        for (int x = 0; x < shown.inq_width(); ++x)
            for (int c = 0; c < 3; ++c) {
                // Counts samples, not pixels, so one pixel can add up to 3. The bytes are widened
                // to int before the subtraction: 10 against 13 gives -3, hence a difference of 3.
                const int d = std::abs(shown.inq_row(y)[4 * x + c] - expected.inq_row(y0 + y)[4 * (x0 + x) + c]);
                different += d != 0;
                largest = std::max(largest, d);
            }
    return true;
}

// Defined here and not in the header, where the types held by unique_ptr are only declared;
// destroying them needs the full types.
WindowTest::WindowTest() = default;
WindowTest::~WindowTest() = default;

void WindowTest::allow_message(const QString& pattern)
{
    // Patterns are matched only in TearDown, so a test may allow a message before or after
    // provoking it. The list is emptied there.
    allowed.emplace_back(pattern);
}

void WindowTest::SetUp()
{
    // This fixture checks the reports itself, with its own allowed list.
    test_message_watch::checked_by_fixture();
    // The recorders come before the view, so warnings from loading main.qml count as well.
    program_errors = std::make_unique<RecordingErrorOutput>();
    qt_warnings = std::make_unique<QtWarningLog>();
    // The offscreen platform says so of what only a window manager does.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        allow_message(QStringLiteral("^Qt: This plugin does not support (raise|propagateSizeHints)\\(\\)$"));
    // Software Qt Quick: the offscreen platform has no OpenGL, and a
    // virtual X server has no device.
    static bool registered = false;
    // Once per process and ahead of the first view, since Qt Quick settles its rendering backend
    // with the first window.
    if (!registered) {
        use_software_scene_graph();
        ApplicationShell::register_qml_types();
        registered = true;
    }
    view = std::make_unique<QQuickView>();
    // Context properties and the image provider must be in place before setSource, which creates
    // the objects and evaluates their bindings at once.
    ApplicationShell::set_context_properties(view->rootContext());
    install_preset_preview_provider(view->engine());
    ApplicationShell::init_resources();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(900, 700);
    view->setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    // A failed assertion here skips the test body but not TearDown, which therefore checks view
    // and item before using them.
    ASSERT_EQ(view->status(), QQuickView::Ready) << qPrintable(view->errors().value(0).toString());
    view->show();
    item = view->rootObject()->findChild<QmlVistelItem*>(QStringLiteral("vistel_item"));
    ASSERT_NE(item, nullptr);
    // Counted on the editor thread for settle(): one connection for the
    // test's life, gone with the item (a connection per call whose receiver
    // ended while the editor thread emitted was never freed).
    QObject::connect(&item->signaler, &ThreadedOpNetEditorSignaler::process_queue_emptied, &settle_receiver,
                     [this] { ++queue_emptied; }, Qt::DirectConnection);
    // Started after the connection above, so that no emptied queue goes uncounted. The direct
    // connection runs the count on the emitting thread, which is why queue_emptied is atomic.
    item->start_editor_thread();
}

void WindowTest::TearDown()
{
    const QString artefacts = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
    if (!artefacts.isEmpty() && view) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QDir().mkpath(artefacts);
        // A parameterised test's names hold slashes.
        const QString name = QStringLiteral("%1/%2.%3.png")
                                 .arg(artefacts, QString::fromLatin1(info->test_suite_name()).replace('/', '_'),
                                      QString::fromLatin1(info->name()).replace('/', '_'));
        // Grabbed while the view still exists. EXPECT is used instead of ASSERT so that a picture
        // that cannot be saved does not keep the thread from being stopped below.
        const QImage shot = view->grabWindow();
        EXPECT_TRUE(!shot.isNull() && shot.save(name)) << "the window was not saved to " << name.toStdString();
    }
    // The thread must end before the view goes, because the item it works for is destroyed with
    // the view.
    if (item) {
        EXPECT_TRUE(item->stop_editor_thread(10000));
    }
    view.reset();
    if (previous_data)
        set_data_directory(*previous_data);
    previous_data.reset();

    // What was reported while the test ran, the window's end included.
    const QStringList reported = test_message_watch::take_reports(program_errors, qt_warnings);
    for (const QString& text : test_message_watch::unexpected_reports(reported, allowed))
        ADD_FAILURE() << "reported during the test: " << text.toStdString();
    allowed.clear();
}

void WindowTest::settle()
{
    // Read before the request: if the queue emptied between the request and a later reading, the
    // wait would miss it and run to its limit. With 4 counted before, the wait ends at 5. The
    // request gives even an idle editor thread something to finish.
    const int before = queue_emptied.load();
    item->request_render();
    wait_until([&] { return queue_emptied.load() > before; }, 30000);
}

void WindowTest::close_message()
{
    if (QObject* message = find("message_dialog")) {
        QMetaObject::invokeMethod(message, "close");
        wait_until([&] { return !message->property("visible").toBool(); }, 5000);
    }
}

void WindowTest::open_wallpaper_in_edit_step(VistelEditor*& opened)
{
    // Cleared first and set only on the last line, so every early return leaves null. Skipping or
    // failing here returns from this helper alone; the test has to look at opened and return
    // itself.
    opened = nullptr;
    const QString root = trained_data_root();
    const QString photo = small_wallpaper_photo();
    if (root.isEmpty() || photo.isEmpty()) {
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    }
    // Saved only the first time, so a second call in one test does not replace the original folder
    // with the trained one.
    if (!previous_data)
        previous_data = std::make_unique<ZFilePath>(inq_data_directory());
    set_data_directory(ZFilePath(root, true));
    bool loaded = false;
    // The connection ends with guard when the function returns, so a later signal cannot write to
    // the local flag. It is made before load_image so that the signal is not missed.
    QObject guard;
    QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
    item->load_image(photo);
    if (!wait_until([&] { return loaded; }, 60000)) {
        ADD_FAILURE() << "the wallpaper did not open";
        return;
    }
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    if (!editor || !wait_until([&] { return editor->is_segmentation_ready(); }, 60000)) {
        ADD_FAILURE() << "no segmentation";
        return;
    }
    close_message();
    const LabelSnapshot s = editor->inq_label_snapshot();
    // The points scale with the picture: at 800 x 600, Sky goes to (400, 75) and Water to (266,
    // 525). The height is multiplied by 7 before the division, as 7 / 8 alone would be 0 in
    // integers.
    editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky"));
    editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water"));
    if (!wait_until([&] { return editor->inq_n_labels() >= 2; }, 30000)) {
        ADD_FAILURE() << "the labels were not placed";
        return;
    }
    settle();
    // The Edit button asks for the list as the labels stand.
    QObject* edit = find("edit_button");
    if (!edit) {
        ADD_FAILURE() << "no Edit button";
        return;
    }
    QMetaObject::invokeMethod(edit, "toggle");
    // In Qt Quick Controls toggle() changes the checked state, but toggled is emitted only for a
    // user's own action, so it is raised by hand for its handlers to run.
    QMetaObject::invokeMethod(edit, "toggled");
    if (!wait_until([&] { return editor->inq_n_sections() == 8; }, 60000)) {
        ADD_FAILURE() << "sections: " << editor->inq_n_sections();
        return;
    }
    opened = editor;
}

bool WindowTest::open_and_wait(const QString& path, int timeout_ms)
{
    bool loaded = false;
    QObject guard;
    QObject::connect(item, &QmlVistelItem::image_loaded, &guard, [&] { loaded = true; });
    QObject::connect(item, &QmlVistelItem::kx_loaded, &guard, [&] { loaded = true; });
    item->load_image(path);
    // The path is compared too, so a signal from a file asked for earlier does not end the wait
    // for this one.
    return wait_until([&] { return loaded && item->inq_file_path() == path; }, timeout_ms);
}

QVariant WindowTest::call(const char* function, const QVariant& argument)
{
    QVariant result;
    // QML functions take and return QVariant, and the number of arguments must match, hence the
    // two forms. If the call cannot be made, result stays invalid.
    if (argument.isValid())
        QMetaObject::invokeMethod(view->rootObject(), function, Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(view->rootObject(), function, Q_RETURN_ARG(QVariant, result));
    return result;
}

QObject* WindowTest::find(const char* object_name) const
{
    // Searches the QObject tree below the root, so it also finds objects that are not visual
    // items; the root itself is not considered.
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
    // Coarse frames add nothing: coarse, coarse, fine gives 1. Both conditions are needed, as
    // loading alone does not mean that a refined frame was delivered.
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

QString WindowTest::open_message() const
{
    QObject* message = find("message_dialog");
    if (!message || !message->property("visible").toBool())
        return QStringLiteral("no message shows");
    QObject* text = find("message_text");
    return QStringLiteral("the message \"%1\" shows").arg(text ? text->property("text").toString() : QString());
}

QQuickItem* find_visual(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Depth first in the order of the children, so of several items with one name the first met is
    // returned, hidden or not.
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_visual(child, name))
            return found;
    return nullptr;
}

namespace {

QQuickItem* first_taking_press(QQuickItem* item, const QPointF& point)
{
    const QPointF local = item->mapFromScene(point);
    // Tested before the children, so the part of a child that is cut away is never reached.
    // Without clip the children are still tried, since they may extend beyond their parent.
    if (item->clip() && !item->contains(local))
        return nullptr;
    // Drawn later is over: by z, and in the order of the children for one z.
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    // Walks from the topmost child down and stops at the first branch that yields an item. A
    // branch that yields none lets the search go on to the sibling beneath it.
    for (auto child = children.crbegin(); child != children.crend(); ++child)
        if ((*child)->isVisible() && (*child)->isEnabled())
            if (QQuickItem* found = first_taking_press(*child, point))
                return found;
    return (item->acceptedMouseButtons() & Qt::LeftButton) && item->contains(local) ? item : nullptr;
}

} // namespace

QQuickItem* item_pressed_at(QQuickWindow* window, const QPointF& point)
{
    return window ? first_taking_press(window->contentItem(), point) : nullptr;
}

bool lies_within(const QQuickItem* item, const QQuickItem* outer)
{
    for (; item; item = item->parentItem())
        if (item == outer)
            return true;
    return false;
}

QQuickItem* WindowTest::visual(const QString& name) const
{
    return view ? find_visual(view->rootObject(), name) : nullptr;
}

QQuickItem* WindowTest::wait_for_visual(const QString& name, Ready ready, int timeout_ms) const
{
    QQuickItem* found = nullptr;
    const bool done = wait_until(
        [&] {
            // Looked up afresh on each round, as the item may be created or replaced while
            // waiting.
            found = visual(name);
            // Each single state drops the other's test: enabled accepts a hidden item, shown
            // accepts a disabled one, and shown_and_enabled needs both.
            return found && (ready == Ready::enabled || found->isVisible()) &&
                   (ready == Ready::shown || found->isEnabled());
        },
        timeout_ms);
    // After a timeout found may still point at an item that exists but is not ready, so done
    // decides.
    return done ? found : nullptr;
}

int WindowTest::main_net_undo_steps() const
{
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    if (!editor)
        return 0;
    QMutexLocker hold(&editor->editor_mutex);
    // The count includes steps that were undone but can still be redone, so undoing does not lower
    // it.
    return editor->inq_main_net() ? editor->inq_main_net()->inq_undo_stack()->count() : 0;
}
