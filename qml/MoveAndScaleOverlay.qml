// Over the picture while the Sky section is chosen and a replacement sky is
// in use: the prompt, a drag that moves the replacement clouds (one undo
// step per drag) and the wheel that zooms them about the pointer (one undo
// step per wheel step). The overlay keeps the clouds covering the sky; it
// acts only while its last enabled_changed said true. Positions handed to
// the overlay are picture pixels: the pointer divided by the zoom.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: move_and_scale
    objectName: "move_and_scale_overlay"
    property var overlay: null
    property var vistel_item: null
    property var editor: null
    property real zoom: 1.0
    property bool active: false

    onOverlayChanged: active = overlay !== null && overlay.is_enabled()

    // A wheel step at (x, y) in this item: the clouds zoom by 1.1 a step
    // about the pointer. The window's wheel handler asks first; false
    // leaves the wheel to the view's zoom.
    function take_wheel(x, y, angle_y) {
        if (!active || overlay === null || x < 0 || y < 0 || x > width || y > height)
            return false
        var steps = angle_y / 120
        if (steps === 0)
            return false
        // About the pointer: its place from the clouds' top-left.
        var offset = overlay.inq_offset()
        overlay.scale(Qt.point(x / zoom - offset.x, y / zoom - offset.y), Math.pow(1.1, steps))
        return true
    }

    Connections {
        target: move_and_scale.overlay
        ignoreUnknownSignals: true
        function onEnabled_changed(enabled) { move_and_scale.active = enabled }
    }

    MouseArea {
        id: drag_area
        objectName: "move_and_scale_area"
        anchors.fill: parent
        enabled: move_and_scale.active && move_and_scale.overlay !== null
        acceptedButtons: Qt.LeftButton
        // The picture's flickable must not take the drag for a pan.
        preventStealing: true
        property bool dragging: false
        property point press
        onPressed: {
            press = Qt.point(mouse.x, mouse.y)
            dragging = true
            move_and_scale.overlay.start_pan()
        }
        onPositionChanged: {
            if (dragging)
                move_and_scale.overlay.pan((mouse.x - press.x) / move_and_scale.zoom,
                                           (mouse.y - press.y) / move_and_scale.zoom)
        }
        onReleased: {
            if (!dragging)
                return
            move_and_scale.overlay.pan((mouse.x - press.x) / move_and_scale.zoom,
                                       (mouse.y - press.y) / move_and_scale.zoom)
            dragging = false
            move_and_scale.overlay.end_pan()
        }
        onCanceled: {
            if (dragging) {
                dragging = false
                move_and_scale.overlay.end_pan()
            }
        }
    }

    Rectangle {
        objectName: "move_and_scale_prompt"
        visible: move_and_scale.active && move_and_scale.overlay !== null
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 12
        width: prompt_text.implicitWidth + 24
        height: prompt_text.implicitHeight + 12
        radius: 6
        color: "#a0000000"
        Label {
            id: prompt_text
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            text: move_and_scale.overlay !== null ? move_and_scale.overlay.inq_prompt() : ""
        }
    }
}
