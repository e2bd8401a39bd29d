// What a new user reads in the Edit panel: every section's sliders have a
// name, no name is cut off or runs past the panel, colour swatches wrap
// inside the panel, and no tip speaks of the program's insides ("the second
// image"); none of it prints a QML warning or a program error. In a window
// 1280 pixels wide the whole tool bar shows, and a fitted photo lies beside
// the Scene and the Edit panel.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/BaseWidgetNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/QtWarningLog.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>

#include <algorithm>
#include <functional>

namespace {

// Every visible item of that name under root.
QList<QQuickItem*> visible_items(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (!at->isVisible())
            return;
        if (at->objectName() == name)
            found << at;
        for (QQuickItem* child : at->childItems())
            walk(child);
    };
    if (root)
        walk(root);
    return found;
}

// Every visible text under root (the items with a truncated property: Text
// and Label, the controls' own labels among them).
QList<QQuickItem*> visible_texts(QQuickItem* root)
{
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (!at->isVisible())
            return;
        if (at->metaObject()->indexOfProperty("truncated") >= 0 && !at->property("text").toString().isEmpty())
            found << at;
        for (QQuickItem* child : at->childItems())
            walk(child);
    };
    if (root)
        walk(root);
    return found;
}

// The item's left and right edges in the window.
std::pair<double, double> horizontal_extent(QQuickItem* at)
{
    const QPointF left = at->mapToScene(QPointF(0, 0));
    return {left.x(), left.x() + at->width()};
}

class WindowPanelWordsTest : public WindowTest {
protected:
    VistelEditor* editor = nullptr;
};

} // namespace

TEST_F(WindowPanelWordsTest, EverySectionsNodesAreNamedAndStayInsideThePanel)
{
    // The narrow window a user gets without a window manager.
    view->resize(1280, 800);
    open_wallpaper_in_edit_step(editor);
    if (!editor)
        return;
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_7")) != nullptr; }, 10000));
    close_message();
    const RecordingErrorOutput program_errors;
    const QtWarningLog warnings;
    QQuickItem* panel = visual(QStringLiteral("edit_panel"));
    ASSERT_NE(panel, nullptr);
    const auto panel_extent = horizontal_extent(panel);

    int named_sliders = 0;
    for (int i = 0; i < editor->inq_n_sections(); ++i) {
        auto* section = static_cast<EditorSection*>(editor->inq_section(i));
        SCOPED_TRACE(section->inq_name().toStdString());
        QMetaObject::invokeMethod(panel, "choose", Q_ARG(QVariant, i));
        // Every node of the section has its delegate before it is looked at.
        ASSERT_TRUE(wait_until(
            [&] {
                const int n = section->inq_total_n_widget_nodes();
                return panel->property("node_count").toInt() == n &&
                       (n == 0 || visual(QStringLiteral("section_node_%1").arg(n - 1)) != nullptr);
            },
            10000));
        // Nodes shown only while a slider is up show too: each top slider
        // at zero goes halfway.
        for (int n = 0; n < section->inq_total_n_widget_nodes(); ++n) {
            auto* slider = qobject_cast<BaseSliderNode*>(section->inq_widget_node(n));
            if (slider && slider->inq_slider_value() == 0.0)
                slider->set_slider_value(0.5 * (slider->inq_slider_min() + slider->inq_slider_max()));
        }
        settle();
        QCoreApplication::processEvents();

        for (QQuickItem* slider : visible_items(panel, QStringLiteral("node_slider"))) {
            // The name sits in the row above the slider, in the same delegate.
            QQuickItem* delegate = slider->parentItem();
            const QList<QQuickItem*> names = visible_items(delegate, QStringLiteral("node_name"));
            ASSERT_EQ(names.size(), 1);
            EXPECT_FALSE(names[0]->property("text").toString().trimmed().isEmpty())
                << "a slider without a name in " << section->inq_name().toStdString();
            ++named_sliders;
        }
        // Every text of the nodes, the controls' own labels too.
        for (QQuickItem* text_item : visible_texts(visual(QStringLiteral("section_nodes")))) {
            const QString text = text_item->property("text").toString();
            EXPECT_FALSE(text_item->property("truncated").toBool()) << "cut off: " << text.toStdString();
            EXPECT_LE(horizontal_extent(text_item).first + text_item->property("contentWidth").toDouble(),
                      panel_extent.second + 0.5)
                << "past the panel: " << text.toStdString();
        }
        for (QQuickItem* swatch : visible_items(panel, QStringLiteral("node_colour_swatch")))
            EXPECT_LE(horizontal_extent(swatch).second, panel_extent.second + 0.5) << "a swatch past the panel";
        for (QQuickItem* swatch : visible_items(panel, QStringLiteral("node_colour_current")))
            EXPECT_LE(horizontal_extent(swatch).second, panel_extent.second + 0.5) << "a swatch past the panel";
        for (int n = 0; n < section->inq_total_n_widget_nodes(); ++n)
            if (auto* node = qobject_cast<BaseWidgetNode*>(section->inq_widget_node(n)))
                EXPECT_FALSE(node->inq_tip().contains(QLatin1String("second image")))
                    << node->objectName().toStdString() << ": " << node->inq_tip().toStdString();
    }
    // Depth, Style and the class sections all have sliders.
    EXPECT_GE(named_sliders, 6);
    // The preset grid asks for each preview before it is drawn, and Qt
    // tells of the empty answer: a known matter of the grid, apart from
    // what this test looks at; every other warning fails it.
    QStringList other_warnings = warnings.texts();
    other_warnings.erase(std::remove_if(other_warnings.begin(), other_warnings.end(),
                                        [](const QString& text) {
                                            return text.contains(QLatin1String(
                                                "Failed to get image from provider: image://presetpreview/"));
                                        }),
                         other_warnings.end());
    EXPECT_TRUE(other_warnings.isEmpty()) << other_warnings.join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}

TEST_F(WindowPanelWordsTest, ANarrowWindowShowsTheWholeToolBarAndFitsThePhotoBesideThePanel)
{
    const RecordingErrorOutput program_errors;
    const QtWarningLog warnings;
    view->resize(1280, 800);
    ASSERT_TRUE(open_example_photo());
    QQuickItem* bar = visual(QStringLiteral("toolbar_flow"));
    ASSERT_NE(bar, nullptr);
    QCoreApplication::processEvents();
    for (QQuickItem* control : bar->childItems()) {
        if (!control->isVisible() || control->width() <= 0)
            continue;
        EXPECT_LE(horizontal_extent(control).second, 1280.5)
            << "past the window: " << control->property("text").toString().toStdString();
    }
    QQuickItem* size = visual(QStringLiteral("size_label"));
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(size->property("text").toString().contains(QStringLiteral("%")));
    EXPECT_LE(horizontal_extent(size).first + size->property("contentWidth").toDouble(), 1280.5);

    // The photo (wider than the space left) fits beside each panel.
    for (const char* step : {"scene_open", "edit_open"}) {
        SCOPED_TRACE(step);
        view->rootObject()->setProperty(step, true);
        QQuickItem* panel = visual(QString::fromLatin1(step) == QLatin1String("scene_open") ? QStringLiteral("scene_panel")
                                                                                            : QStringLiteral("edit_panel"));
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(wait_until(
            [&] { return panel->isVisible() && horizontal_extent(item).second <= horizontal_extent(panel).first + 0.5; },
            5000))
            << "photo to " << horizontal_extent(item).second << ", panel from " << horizontal_extent(panel).first;
        EXPECT_GT(item->width(), 400.0) << "the photo is fitted, not hidden";
        EXPECT_GE(horizontal_extent(item).first, -0.5);
        view->rootObject()->setProperty(step, false);
    }
    // Without a panel the photo takes the window's width again.
    ASSERT_TRUE(wait_until([&] { return item->width() > 1000.0; }, 5000)) << item->width();
    // A zoom chosen before the window has turned to the opened panel stays:
    // the fit the panel asks for comes later and gives way to it.
    QQuickItem* root = view->rootObject();
    root->setProperty("scene_open", true);
    QMetaObject::invokeMethod(root, "set_zoom", Q_ARG(QVariant, 0.5), Q_ARG(QVariant, 300.0), Q_ARG(QVariant, 250.0));
    ASSERT_DOUBLE_EQ(root->property("zoom").toDouble(), 0.5);
    QTest::qWait(200);
    EXPECT_DOUBLE_EQ(root->property("zoom").toDouble(), 0.5) << "the zoom was fitted again";
    root->setProperty("scene_open", false);
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}

TEST_F(WindowPanelWordsTest, WhileAFileOpensTheWindowNamesItAndShowsTheWorkGoesOn)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    const RecordingErrorOutput program_errors;
    const QtWarningLog warnings;
    // What the window showed each time the file being opened changed.
    struct Seen {
        QString loading;
        QString centre;
        bool bar_shown;
    };
    QList<Seen> seen;
    QObject guard;
    QObject::connect(item, &QmlVistelItem::loading_file_changed, &guard, [&] {
        QQuickItem* centre = visual(QStringLiteral("empty_window_label"));
        QQuickItem* bar = visual(QStringLiteral("loading_progress_bar"));
        seen.append({item->inq_loading_file(), centre && centre->isVisible() ? centre->property("text").toString() : QString(),
                     bar && bar->isVisible()});
    });
    ASSERT_TRUE(open_example_photo());
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty() && seen.last().loading.isEmpty(); }, 10000));
    ASSERT_GE(seen.size(), 2);
    // Opening from an empty window: the middle names the file, the bar runs.
    const QString name = QFileInfo(example_photo()).fileName();
    EXPECT_EQ(seen.first().loading, example_photo());
    EXPECT_TRUE(seen.first().centre.contains(name)) << seen.first().centre.toStdString();
    EXPECT_FALSE(seen.first().centre.contains(QStringLiteral("Open a photo"))) << seen.first().centre.toStdString();
    EXPECT_TRUE(seen.first().bar_shown);
    // Once open, neither stays.
    EXPECT_FALSE(seen.last().bar_shown);
    EXPECT_FALSE(visual(QStringLiteral("loading_label"))->isVisible());
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join('\n').toStdString();
    EXPECT_EQ(program_errors.count(), 0);
}
