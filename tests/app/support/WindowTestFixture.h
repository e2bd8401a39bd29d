// The program's window for tests: the real main.qml in a QQuickView with the
// image item's editor thread running. Software Qt Quick, on the offscreen
// platform or on xcb under a virtual X server. When ORVENNA_WINDOW_ARTEFACTS
// names a folder, every test saves its window there as it ends.
#pragma once

class QQuickItem;
class QQuickWindow;

#include <gtest/gtest.h>

#include <QQuickView>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <vector>

class QtWarningLog;
class RecordingErrorOutput;

class QmlVistelItem;
class VistelEditor;
class ZFilePath;
class ZGeneralPixelMap;
struct ZIntRect;

// A copy of the view the item shows once it stands refined (not the
// original, no refinement pending), with its mip level and its rectangle
// in picture pixels; false while there is none.
bool take_refined_view(QmlVistelItem* item, std::unique_ptr<ZGeneralPixelMap>& shown, int& level, ZIntRect& rect);
// The mean colourfulness of a view (largest minus smallest channel of each
// pixel), -1 for an empty one: a photo in colour, a greyed one near 0.
double view_colourfulness(const ZGeneralPixelMap& view);

// The relit photo of a project (its Outdoor Render's output), rendered from
// the file by the net itself at a level, with the cloud shadows scaled by
// shadow_scale when it is 0 or more; null when it cannot be.
std::unique_ptr<ZGeneralPixelMap> render_relit_project(const QString& project, int level,
                                                       float shadow_scale = -1.0f);

// Compares a view taken at level over rect (level-0 pixels) with the whole
// picture expected at that level, blue, green and red: false when the view
// does not lie inside it; else true, with the samples that differ and the
// largest difference.
bool compare_view(const ZGeneralPixelMap& shown, const ZIntRect& rect, int level, const ZGeneralPixelMap& expected,
                  int& different, int& largest);

// The item of that name under root, through the visual children; null when
// there is none.
QQuickItem* find_visual(QQuickItem* root, const QString& name);
// The item a left press at a window point goes to first, as the window
// picks it: the topmost shown and enabled item there that takes the left
// button, children over their parent and in the order they are drawn, none
// outside a clipping parent; the popups' layer included. Null when no item
// takes it. An item that refuses the press only when it comes (a mouse area
// whose own enabled property is false) is named all the same.
QQuickItem* item_pressed_at(QQuickWindow* window, const QPointF& point);
// Whether item is inner or lies inside it.
bool lies_within(const QQuickItem* item, const QQuickItem* outer);

// Every test of the window fails when the program-error reporter or Qt
// (QML included) reports an error or a warning while it runs, unless the test
// allowed that message because it provokes it on purpose.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;
    void SetUp() override;
    void TearDown() override;

    // Lets program errors and Qt warnings matching pattern pass.
    void allow_message(const QString& pattern);

    // A function of main.qml's root, called as the window's own controls
    // call it.
    QVariant call(const char* function, const QVariant& argument = QVariant());
    QObject* find(const char* object_name) const;
    // The visual item of that name under the window's root; null when none.
    QQuickItem* visual(const QString& name) const;
    // What an item must be for a test to use it.
    enum class Ready { shown, enabled, shown_and_enabled };
    // Waits (at most timeout_ms) until the visual item of that name is
    // ready; null when it never is.
    QQuickItem* wait_for_visual(const QString& name, Ready ready, int timeout_ms = 10000) const;
    // Opens the example photo and waits until a refined frame of it was
    // drawn; the message the photo brings (the scene labels' data is not
    // beside the tests) is closed, as it would hold the pointer. False when
    // the photo is missing or did not open.
    bool open_example_photo();
    // A copy of the view once it shows the result refined, with its level
    // and its rectangle (level-0 pixels); null while it does not.
    std::unique_ptr<ZGeneralPixelMap> refined_view(int& level, ZIntRect& rect) const;
    // Opens a photo or a project as the window does and waits (at most
    // timeout_ms) until the item has loaded that file.
    bool open_and_wait(const QString& path, int timeout_ms = 30000);
    // Returns once the editor thread has carried out what was asked before
    // (at most 30 seconds).
    void settle();
    // The undo steps of the open photo's main net.
    int main_net_undo_steps() const;
    // Closes the window's message, if one shows (it would hold the pointer).
    void close_message();
    // The text of the message the window shows, or a note that none shows.
    QString open_message() const;
    // The reduced wallpaper opened over the trained data (the data folder
    // is set back as the test ends), a Sky and a Water label placed and the
    // Edit step opened with its eight sections: opened is that photo's
    // editor, or null (the test skipped or failed) when that cannot be.
    void open_wallpaper_in_edit_step(VistelEditor*& opened);

    std::unique_ptr<QQuickView> view;
    QmlVistelItem* item = nullptr;

private:
    // Set back by TearDown when a test changed it.
    std::unique_ptr<ZFilePath> previous_data;
    std::unique_ptr<RecordingErrorOutput> program_errors;
    std::unique_ptr<QtWarningLog> qt_warnings;
    std::vector<QRegularExpression> allowed;
    // The editor thread's cycles that ended with its queue empty.
    std::atomic<int> queue_emptied{0};
    QObject settle_receiver;
};
