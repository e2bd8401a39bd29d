// The preset grid in the real window: below the Sky section's controls, a
// name and Save add a cell; the previews fill once the renderer is done;
// a click on a cell applies its preset as one undo step.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/PresetEntry.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickItem>
#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>
#include <QUndoStack>
#include <QtTest/QTest>

#include <atomic>

namespace {

// The Qt messages (QML's included) given while it lives.
class QtMessageLog {
public:
    QtMessageLog()
    {
        QMutexLocker hold(&mutex());
        lines().clear();
        hold.unlock();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) {
                QMutexLocker hold(&mutex());
                lines() << text;
            }
        });
    }
    ~QtMessageLog() { qInstallMessageHandler(previous); }
    QStringList texts() const
    {
        QMutexLocker hold(&mutex());
        return lines();
    }

private:
    static QMutex& mutex()
    {
        static QMutex kept;
        return kept;
    }
    static QStringList& lines()
    {
        static QStringList kept;
        return kept;
    }
    QtMessageHandler previous;
};

class WindowPresetsTest : public WindowTest {
protected:
    void SetUp() override
    {
        presets = QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) +
                  QStringLiteral("/Presets");
        QDir(presets).removeRecursively();
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QDir(presets).removeRecursively();
    }
    int undo_index()
    {
        QMutexLocker hold(&editor->editor_mutex);
        return editor->inq_main_net()->inq_undo_stack()->index();
    }
    // Types a name into the grid's field and presses Save.
    void save_as(const QString& name)
    {
        QQuickItem* field = visual(QStringLiteral("preset_name"));
        QQuickItem* save = visual(QStringLiteral("preset_save"));
        ASSERT_TRUE(field && save);
        field->setProperty("text", name);
        QMetaObject::invokeMethod(save, "clicked");
    }
    void click(QQuickItem* target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QString presets;
    VistelEditor* editor = nullptr;
};

} // namespace

TEST_F(WindowPresetsTest, SavedPresetsShowPreviewsAndAClickIsOneUndoStep)
{
    open_wallpaper_in_edit_step(editor);
    if (!editor)
        return;
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("section_button_7")) != nullptr; }, 10000));
    close_message();

    // The Sky section chosen: no presets yet; each Save adds a cell.
    auto* sky = editor->find_section(QStringLiteral("Sky"), false);
    ASSERT_NE(sky, nullptr);
    const int sky_index = editor->inq_sections(false).indexOf(sky);
    QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, sky_index));
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("preset_save")) != nullptr; }, 10000));
    EXPECT_EQ(visual(QStringLiteral("preset_cell_0")), nullptr);
    BaseSliderNode* slider = nullptr;
    for (BaseWidgetNode* node : sky->inq_main_nodes()) {
        auto* candidate = qobject_cast<BaseSliderNode*>(node);
        if (!slider && candidate && candidate->is_saved_in_presets() &&
            candidate->inq_widget_node_type() == BaseWidgetNode::WT_SLIDER)
            slider = candidate;
    }
    ASSERT_NE(slider, nullptr);
    const double low = slider->inq_slider_min() + 0.2 * (slider->inq_slider_max() - slider->inq_slider_min());
    const double high = slider->inq_slider_min() + 0.9 * (slider->inq_slider_max() - slider->inq_slider_min());
    slider->set_slider_value(low);
    settle();
    save_as(QStringLiteral("Low"));
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("preset_cell_0")) != nullptr; }, 30000));
    slider->set_slider_value(high);
    settle();
    save_as(QStringLiteral("High"));
    ASSERT_TRUE(wait_until([&] { return visual(QStringLiteral("preset_cell_1")) != nullptr; }, 30000));
    EXPECT_EQ(sky->inq_n_presets(), 2);

    // The renderer fills the grid: every cell's picture is a real preview.
    const auto grid_state = [&] {
        QString state;
        for (int i = 0; i < 2; ++i) {
            QQuickItem* picture = visual(QStringLiteral("preset_picture_%1").arg(i));
            PresetEntry* entry = sky->inq_preset(i);
            state += QStringLiteral("cell %1: picture %2, source %3, stored preview %4; ")
                         .arg(i)
                         .arg(picture ? picture->property("sourceSize").toSize().width() : -1)
                         .arg(picture ? picture->property("source").toString() : QString())
                         .arg(entry && entry->has_preview() ? 1 : 0);
        }
        QQuickItem* rendering = visual(QStringLiteral("preset_rendering"));
        return state + QStringLiteral("rendering shown %1; view renders %2, queued %3")
                           .arg(rendering && rendering->isVisible() ? 1 : 0)
                           .arg(item->inq_render_passes())
                           .arg(item->inq_queue_length());
    };
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 2; ++i) {
                QQuickItem* picture = visual(QStringLiteral("preset_picture_%1").arg(i));
                if (!picture || picture->property("sourceSize").toSize().width() < 8)
                    return false;
            }
            return !visual(QStringLiteral("preset_rendering"))->isVisible();
        },
        60000))
        << grid_state().toStdString();
    EXPECT_TRUE(sky->inq_preset(0)->has_preview());
    EXPECT_TRUE(sky->inq_preset(1)->has_preview());

    // A click on "Low" sets the slider back, as one undo step. A message the
    // renders gave (the test data lacks the cloud pictures, named once a run)
    // may have come after the last one was closed: its modal dialog would
    // take the click, so it is closed first.
    settle();
    close_message();
    const int before = undo_index();
    QQuickItem* low_cell = visual(QStringLiteral("preset_cell_0"));
    ASSERT_NE(low_cell, nullptr);
    click(low_cell);
    ASSERT_TRUE(wait_until([&] { return std::abs(slider->inq_slider_value() - low) < 1e-4; }, 30000))
        << "slider at " << slider->inq_slider_value() << "; " << open_message().toStdString();
    settle();
    EXPECT_EQ(undo_index(), before + 1);

    // Once the previews stand for the net again, choosing another section
    // and the Sky section again must not leave the rendering mark on: when
    // the renderer has nothing to do, no signal would take it away. (The
    // overlays of the sections chosen may change the net, and the previews
    // are then drawn again: the mark may show until they are.)
    ASSERT_TRUE(wait_until(
        [&] { return editor->is_previews_complete() && !visual(QStringLiteral("preset_rendering"))->isVisible(); },
        60000))
        << grid_state().toStdString();
    // The cells of the section left behind never ask the next section for
    // previews it does not have.
    QtMessageLog log;
    // Previews drawn again and completed between the two looks (a section's
    // overlay changed the net) may leave the mark on until their signal
    // arrives: the strict look holds only when no drawing completed.
    std::atomic<int> completed{0};
    QObject counter;
    QObject::connect(editor, &VistelEditor::all_presets_rendered, &counter, [&] { ++completed; },
                     Qt::DirectConnection);
    QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, sky_index == 0 ? 1 : 0));
    const bool complete_before = editor->is_previews_complete();
    const int completed_before = completed;
    QMetaObject::invokeMethod(find("edit_panel"), "choose", Q_ARG(QVariant, sky_index));
    ASSERT_NE(visual(QStringLiteral("preset_cell_1")), nullptr);
    settle();
    EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
    const bool shown = visual(QStringLiteral("preset_rendering"))->isVisible();
    if (complete_before && editor->is_previews_complete() && completed == completed_before) {
        EXPECT_FALSE(shown) << grid_state().toStdString();
    }
    EXPECT_TRUE(wait_until([&] { return !visual(QStringLiteral("preset_rendering"))->isVisible(); }, 30000))
        << grid_state().toStdString();
}
