// Separate drags of one slider in the window: each press, drag and release
// is an undo step of its own, and undoing takes back one drag at a time.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/SliderNodes.h"
#include "operations/core/net/OperationNet.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUndoStack>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

// The meta object is static so that it outlasts the test body, since the operation made from it
// stays in the window's net.
MetaNetTestAdjustOp& adjust_meta()
{
    static MetaNetTestAdjustOp meta;
    return meta;
}

// One slider delegate laid over the window.
const char* const slider_qml = R"(
import QtQuick 2.15
import "nodes"
Rectangle {
    property var node: null
    property var vistel_item: null
    x: 20; y: 70; z: 50
    width: 320
    height: delegate.implicitHeight + 16
    color: TRANSLUCENT_BACKGROUND_COLOUR
    NodeDelegate {
        id: delegate
        objectName: "drag_node"
        x: 8; y: 8
        width: parent.width - 16
        node: parent.node
        vistel_item: parent.vistel_item
    }
}
)";

// The count is read under the editor's mutex, because the editor may be changing the net on
// another thread.
int undo_count(VistelEditor* editor)
{
    QMutexLocker hold(&editor->editor_mutex);
    return editor->inq_main_net()->inq_undo_stack()->count();
}

// Sends mouse events to a real slider delegate and follows the outcome in two places: the
// operation's gain and the length of the undo stack.
TEST_F(WindowTest, SeparateDragsOfOneSliderAreSeparateUndoSteps)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    ASSERT_TRUE(open_example_photo());
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    NetTestAdjustOp* op = nullptr;
    {
        QMutexLocker hold(&editor->editor_mutex);
        OperationNet* net = editor->inq_main_net();
        // The operation is left unwired, as only its gain matters here and not the picture.
        op = static_cast<NetTestAdjustOp*>(net->add_operation(&adjust_meta(), 0, 0, nullptr));
    }
    auto section = std::make_unique<QObject>();
    auto* slider = new RVESliderNode(section.get(), item, op->gain(), 0, 0, QString(), QStringLiteral("Gain"));
    QQmlComponent component(view->engine());
    // The URL names no real file. It is the base against which the relative import "nodes" is
    // resolved, giving qrc:/qml/nodes.
    component.setData(slider_qml, QUrl(QStringLiteral("qrc:/qml/TestSlider.qml")));
    std::unique_ptr<QObject> frame(component.create(view->rootContext()));
    ASSERT_NE(frame, nullptr) << qPrintable(component.errorString());
    auto* frame_item = qobject_cast<QQuickItem*>(frame.get());
    // An item made by a component has no visual parent, and without one it is neither drawn nor
    // reached by the mouse.
    frame_item->setParentItem(view->rootObject());
    // Set before the node, so that the delegate already has the item when the node arrives.
    frame->setProperty("vistel_item", QVariant::fromValue<QObject*>(item));
    frame->setProperty("node", QVariant::fromValue<QObject*>(slider));
    QQuickItem* bar = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            bar = find_visual(frame_item, QStringLiteral("node_slider"));
            // Waits for the layout too: on a bar over 100 pixels wide each drag step of 0.04 moves
            // at least 4 pixels.
            return bar && bar->width() > 100;
        },
        5000));
    settle();

    // Three drags, each pressed, moved in steps and released, each ending
    // further right; after each the editor has carried out the release.
    const double y = bar->height() / 2;
    auto at = [&](double fraction) { return bar->mapToScene(QPointF(bar->width() * fraction, y)).toPoint(); };
    const int steps_before = undo_count(editor);
    const float gain_before = op->gain()->inq_value();
    std::vector<float> ends;
    for (int drag = 0; drag < 3; ++drag) {
        // The drags run from 0.1 to 0.3, 0.35 to 0.55 and 0.6 to 0.8 of the bar, so no two
        // overlap.
        const double from = 0.1 + 0.25 * drag;
        QTest::mouseMove(view.get(), at(from));
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, at(from));
        for (int i = 1; i <= 5; ++i) {
            const QPointF p = at(from + 0.04 * i);
            // A move during a drag changes no button, hence NoButton, but reports the left one as
            // held.
            QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p.toPoint()), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(view.get(), &move);
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, at(from + 0.2));
        // The gain is a float and is compared exactly, so the slider's double is narrowed first.
        const float released = static_cast<float>(bar->property("value").toDouble());
        ASSERT_TRUE(wait_until([&] { return op->gain()->inq_value() == released; }, 10000)) << "drag " << drag;
        settle();
        ends.push_back(released);
        // Five moves and a release have to add one step in all: after the second drag the count is
        // steps_before + 2.
        EXPECT_EQ(undo_count(editor), steps_before + drag + 1) << "drag " << drag;
    }
    // The undo checks below need distinct values, or a wait could succeed before the undo had been
    // carried out.
    ASSERT_LT(ends[0], ends[1]);
    ASSERT_LT(ends[1], ends[2]);

    // Each undo takes one drag back.
    for (int k = 1; k >= -1; --k) {
        item->undo();
        // k of 1 and 0 expect the ends of the second and first drags; k of -1 expects the gain
        // from before any drag.
        const float expected = k >= 0 ? ends[size_t(k)] : gain_before;
        EXPECT_TRUE(wait_until([&] { return op->gain()->inq_value() == expected; }, 10000))
            << "after undoing back to drag " << k << ": " << op->gain()->inq_value();
    }
    // The delegate goes before the section, because its node property still points at the slider
    // made for that section.
    frame.reset();
    section.reset();
}

}  // namespace
