// The window tests' lookup of the item a press goes to, held against the
// window itself: at each point of a small scene the item item_pressed_at
// names is the one a real press there reaches.
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest/QTest>

#include <memory>

namespace {

// Every mouse area writes its name into the root's "pressed" when pressed.
const char* const scene_qml = R"(
import QtQuick 2.15
Item {
    id: root
    width: 300; height: 200
    property string pressed: ""
    MouseArea { objectName: "ground"; anchors.fill: parent; onPressed: root.pressed = objectName }
    // Drawn over the ground, but it takes no press.
    Rectangle { x: 0; y: 0; width: 100; height: 100; color: "red" }
    // Declared before the wider area, but raised over it.
    MouseArea {
        objectName: "raised"; z: 1; x: 100; y: 0; width: 100; height: 100
        onPressed: root.pressed = objectName
    }
    MouseArea { objectName: "wide"; x: 100; y: 0; width: 200; height: 100; onPressed: root.pressed = objectName }
    // A clipping item: its child takes presses only inside it.
    Item {
        clip: true; x: 0; y: 100; width: 50; height: 100
        MouseArea { objectName: "clipped"; width: 150; height: 100; onPressed: root.pressed = objectName }
    }
    // A disabled item: its child takes no press either.
    Item {
        enabled: false; x: 200; y: 100; width: 100; height: 100
        MouseArea { objectName: "disabled"; anchors.fill: parent; onPressed: root.pressed = objectName }
    }
}
)";

struct PressCase {
    QPoint at;
    const char* reached;
};

TEST(WindowPressLookupTest, NamesTheItemARealPressReaches)
{
    use_software_scene_graph();
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData(scene_qml, QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    root->setParentItem(view.contentItem());
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const PressCase cases[] = {
        {{50, 50}, "ground"},    // under an item that takes no press
        {{150, 50}, "raised"},   // the higher z wins over the later sibling
        {{250, 50}, "wide"},     // beside the raised one
        {{25, 150}, "clipped"},  // inside its clipping parent
        {{100, 150}, "ground"},  // the clipped child's part that is cut away
        {{250, 150}, "ground"},  // a disabled item lets it through
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.reached);
        const QQuickItem* named = item_pressed_at(&view, c.at);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->objectName().toStdString(), c.reached);
        root->setProperty("pressed", QString());
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, c.at);
        EXPECT_EQ(root->property("pressed").toString().toStdString(), c.reached);
    }
    EXPECT_EQ(item_pressed_at(&view, QPoint(400, 50)), nullptr) << "outside the window";
}

} // namespace
