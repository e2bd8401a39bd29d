// The node delegates in the real window: a test section with one node of
// each type, bound to operations put into the open photo's net, drawn by
// qml/nodes; a slider drag there is one undo step that leaves the
// parameter at the released value.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SelectionMediator.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "operations/core/net/OperationNet.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"
#include "tests/operations/core/support/NetTestKinds.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

namespace {

MetaNetTestAdjustOp& adjust_meta()
{
    static MetaNetTestAdjustOp meta;
    return meta;
}

// A column of node delegates laid over the window.
const char* const section_qml = R"(
import QtQuick 2.15
import "nodes"
Rectangle {
    objectName: "test_section"
    property var nodes: []
    property var vistel_item: null
    x: 20; y: 70; z: 50
    width: 320
    height: column.implicitHeight + 16
    color: TRANSLUCENT_BACKGROUND_COLOUR
    Column {
        id: column
        x: 8; y: 8
        width: parent.width - 16
        spacing: 6
        Repeater {
            model: nodes
            NodeDelegate {
                objectName: "node_" + modelData.inq_unique_section_id()
                node: modelData
                vistel_item: column.parent.vistel_item
            }
        }
    }
}
)";

int undo_count(VistelEditor* editor)
{
    QMutexLocker hold(&editor->editor_mutex);
    return editor->inq_main_net()->inq_undo_stack()->count();
}

TEST_F(WindowTest, NodeDelegatesShowEachNodeAndASliderDragIsOneUndoStep)
{
    if (!QFile::exists(example_photo()))
        GTEST_SKIP() << "the example photo is missing";
    // A message about the photo (the scene labels' data is not beside the
    // tests) would hold the pointer: opening closes it.
    ASSERT_TRUE(open_example_photo());
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);

    // The section's operations: one in the chain, two beside it.
    NetTestAdjustOp* ops[3] = {};
    {
        QMutexLocker hold(&editor->editor_mutex);
        OperationNet* net = editor->inq_main_net();
        for (auto*& op : ops)
            op = static_cast<NetTestAdjustOp*>(net->add_operation(&adjust_meta(), 0, 0, nullptr));
        PixelMapOperation* end = editor->inq_main_chain_end();
        net->set_input(ops[0], end->inq_input_source(0), 0, 0);
        net->set_input(end, ops[0], 0, 0);
        net->set_parameter(ops[1]->gain(), 0.0f);
        net->set_parameter(ops[2]->gain(), 0.5f);
    }
    QTemporaryDir folder;
    for (const char* name : {"Clouds.jpg", "Haze.jpg"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    auto section = std::make_unique<QObject>();
    QObject* s = section.get();
    SelectionMediator mediator(item, QStringLiteral("Nothing"));
    mediator.set_parameter(ops[0]->area());
    auto* slider = new RVESliderNode(s, item, ops[0]->gain(), 2, 0, QString(), QStringLiteral("How strong"));
    slider->set_minimum_value_tip(QStringLiteral("weaker"));
    slider->set_maximum_value_tip(QStringLiteral("stronger"));
    auto* label = new LabelNode(s, QStringLiteral("Test section"), 1, 0);
    auto* toggle = new RVEToggleNode(s, item, ops[0]->apply(), 0, 0, QString());
    const QList<QObject*> nodes{
        toggle,
        label,
        slider,
        new SliderNode(s, QStringLiteral("Own value"), -1.0, 1.0, 0.25, 3, 1),
        new RVEComboSliderNode(s, item, {ops[1]->gain(), ops[2]->gain()}, 4, 0),
        new RVEToggleNode(slider, item, ops[0]->invert(), 5, 1, QStringLiteral("Invert")),
        new RVEComboNode(s, item, ops[0]->mode(), 6, 0),
        new FileListComboNode(s, item, QStringLiteral("Clouds"), 7, 0, ops[0]->label(),
                              ZFilePath(folder.path() + QStringLiteral("/*.jpg")), true),
        new MediatedComboNode(s, item, QStringLiteral("Area"), 8, 0, &mediator),
        new SpacerNode(s, 9, 0),
        new RVEColourNode(s, item, ops[0]->tint(), QStringLiteral("Tint"), 10, 0),
        new BaseColourNode(s, QStringLiteral("Own colour"), 11, 0),
    };
    static_cast<BaseColourNode*>(nodes.last())->add_default_colour(QColor(40, 90, 200));
    static_cast<BaseColourNode*>(nodes.last())->add_default_colour(QColor(230, 120, 30));
    static_cast<RVEToggleNode*>(nodes[5])->set_can_turn_section_on_off(false);

    QQmlComponent component(view->engine());
    component.setData(section_qml, QUrl(QStringLiteral("qrc:/qml/TestSection.qml")));
    std::unique_ptr<QObject> column(component.create(view->rootContext()));
    ASSERT_NE(column, nullptr) << qPrintable(component.errorString());
    auto* column_item = qobject_cast<QQuickItem*>(column.get());
    column_item->setParentItem(view->rootObject());
    column->setProperty("vistel_item", QVariant::fromValue<QObject*>(item));
    column->setProperty("nodes", QVariant::fromValue(nodes));

    // Every node has its control.
    const char* controls[] = {"node_section_switch", "node_label", "node_slider", "node_slider",
                              "node_combo_slider_choice", "node_toggle", "node_combo", "node_combo",
                              "node_combo", "node_spacer", "node_colour_current", "node_colour_current"};
    for (int i = 0; i < nodes.size(); ++i) {
        auto* node = static_cast<BaseWidgetNode*>(nodes[i]);
        const QString name = QStringLiteral("node_%1").arg(node->inq_unique_section_id());
        QQuickItem* delegate = nullptr;
        ASSERT_TRUE(wait_until(
            [&] {
                delegate = find_visual(column_item, name);
                return delegate && find_visual(delegate, QString::fromLatin1(controls[i]));
            },
            10000))
            << name.toStdString() << " " << controls[i];
        EXPECT_TRUE(delegate->isVisible()) << name.toStdString();
    }
    // The file combo lists "None" and the two files; the mediated one its label.
    auto combo_count = [&](int id) {
        QObject* box = find_visual(find_visual(column_item, QStringLiteral("node_%1").arg(id)),
                                 QStringLiteral("node_combo"));
        return box->property("count").toInt();
    };
    EXPECT_EQ(combo_count(7), 3);
    EXPECT_EQ(combo_count(6), 2);
    EXPECT_EQ(combo_count(8), 1);

    // The section switch shows its parameter, and a change of the parameter
    // made on the editor thread reaches it.
    QQuickItem* section_switch = find_visual(find_visual(column_item, QStringLiteral("node_0")),
                                           QStringLiteral("node_section_switch"));
    EXPECT_EQ(section_switch->property("checked").toBool(), ops[0]->apply()->inq_value());
    const bool was_on = ops[0]->apply()->inq_value();
    toggle->set_toggle_value(!was_on);
    EXPECT_TRUE(wait_until([&] { return section_switch->property("checked").toBool() == !was_on; }, 10000));
    EXPECT_EQ(ops[0]->apply()->inq_value(), !was_on);
    toggle->set_toggle_value(was_on);
    EXPECT_TRUE(wait_until([&] { return section_switch->property("checked").toBool() == was_on; }, 10000));

    // A node whose visible turns false is hidden.
    label->set_visible(false);
    QQuickItem* label_delegate = find_visual(column_item, QStringLiteral("node_1"));
    EXPECT_TRUE(wait_until([&] { return !label_delegate->isVisible(); }, 5000));
    label->set_visible(true);
    EXPECT_TRUE(wait_until([&] { return label_delegate->isVisible(); }, 5000));

    // A drag of the bound slider.
    QQuickItem* bar =
        find_visual(find_visual(column_item, QStringLiteral("node_2")), QStringLiteral("node_slider"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_until([&] { return bar->width() > 100; }, 5000));
    // Nothing over the window.
    EXPECT_FALSE(find("message_dialog")->property("visible").toBool());
    const int steps_before = undo_count(editor);
    const float gain_before = ops[0]->gain()->inq_value();
    const double y = bar->height() / 2;
    auto at = [&](double fraction) { return bar->mapToScene(QPointF(bar->width() * fraction, y)).toPoint(); };
    QTest::mouseMove(view.get(), at(0.2));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, at(0.2));
    EXPECT_TRUE(bar->property("pressed").toBool());
    for (int i = 1; i <= 10; ++i) {
        // A move with the button held, as a drag sends it.
        const QPointF p = at(0.2 + 0.05 * i);
        QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p.toPoint()), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        QTest::qWait(15);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, at(0.7), 15);
    const float released = static_cast<float>(bar->property("value").toDouble());
    EXPECT_NEAR(released, 0.7f * 4.0f, 0.2f);
    // It holds there while the editor catches up, never going back through
    // the drag's values.
    bool held = true;
    wait_until(
        [&] {
            held = held && static_cast<float>(bar->property("value").toDouble()) == released;
            return ops[0]->gain()->inq_value() == released;
        },
        10000);
    EXPECT_TRUE(held);
    EXPECT_TRUE(wait_until([&] { return ops[0]->gain()->inq_value() == released; }, 10000))
        << ops[0]->gain()->inq_value() << " " << released;
    EXPECT_TRUE(wait_until([&] { return slider->inq_slider_value() == static_cast<double>(released); }, 10000));
    // The group is pushed when the drag's end is carried out.
    EXPECT_TRUE(wait_until([&] { return undo_count(editor) == steps_before + 1; }, 10000));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(undo_count(editor), steps_before + 1);
    // One undo takes the whole drag back.
    item->undo();
    EXPECT_TRUE(wait_until([&] { return ops[0]->gain()->inq_value() == gain_before; }, 10000));

    // The delegates' picture beside the window's.
    const QString artefacts = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
    if (!artefacts.isEmpty()) {
        QDir().mkpath(artefacts);
        QCoreApplication::processEvents();
        const QRectF area = column_item->mapRectToScene(QRectF(0, 0, column_item->width(), column_item->height()));
        const QImage shot = view->grabWindow().copy(area.toAlignedRect());
        EXPECT_TRUE(shot.save(artefacts + QStringLiteral("/node_delegates.png")));
    }
    // The delegates go before their nodes.
    column.reset();
    section.reset();
}

} // namespace
