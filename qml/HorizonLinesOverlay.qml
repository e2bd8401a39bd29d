// Over the picture while the Fixes section is chosen: six handles -- the
// horizon's left and right ends, the bottom and top of the left vertical
// and of the right vertical -- joined by the horizon line and the two
// verticals that Straighten levels and stands upright. Each drag is one
// undo step; a drag while Straighten is off turns it on within that step.
// Positions are picture pixels: the pointer divided by the zoom.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: horizon
    objectName: "horizon_overlay"
    // The section's overlay object (inq_straighten_toggle_node), the editor
    // (inq_horizon_point), the image item (undo groups) and the view's zoom.
    property var overlay: null
    property var editor: null
    property var vistel_item: null
    property real zoom: 1.0
    readonly property var toggle: overlay !== null ? overlay.inq_straighten_toggle_node() : null
    readonly property bool active: toggle !== null && toggle.toggle_value
    property var points: []

    function take_points() {
        var list = []
        for (var i = 0; editor !== null && i < 6; ++i)
            list.push(editor.inq_horizon_point(i))
        points = list
    }
    onEditorChanged: take_points()
    Component.onCompleted: take_points()

    Repeater {
        id: lines
        model: 3
        delegate: Rectangle {
            readonly property var a: handles.count === 6 ? handles.itemAt(2 * index) : null
            readonly property var b: handles.count === 6 ? handles.itemAt(2 * index + 1) : null
            readonly property real dx: a && b ? b.cx - a.cx : 0
            readonly property real dy: a && b ? b.cy - a.cy : 0
            objectName: "horizon_line_" + index
            visible: a !== null && b !== null
            x: a ? a.cx : 0
            y: a ? a.cy - height / 2 : 0
            width: Math.sqrt(dx * dx + dy * dy)
            height: 2
            color: index === 0 ? "#ffd54f" : "#4fc3f7"
            opacity: horizon.active ? 0.95 : 0.5
            transformOrigin: Item.Left
            rotation: Math.atan2(dy, dx) * 180 / Math.PI
            antialiasing: true
        }
    }

    Repeater {
        id: handles
        model: horizon.points.length
        delegate: Rectangle {
            id: handle
            readonly property var point: horizon.points[index]
            // The picture point shown: the point's position, or the drag's
            // own while the user holds the handle.
            property point at: point !== null ? point.position : Qt.point(0, 0)
            readonly property real cx: at.x * horizon.zoom
            readonly property real cy: at.y * horizon.zoom
            objectName: "horizon_handle_" + index
            width: 16
            height: 16
            radius: 8
            x: cx - width / 2
            y: cy - height / 2
            color: drag_area.pressed ? "white" : (index < 2 ? "#ffd54f" : "#4fc3f7")
            border.color: "black"
            border.width: 1
            opacity: horizon.active || drag_area.containsMouse ? 1.0 : 0.7

            function follow() {
                if (!drag_area.pressed && handle.point !== null)
                    handle.at = handle.point.position
            }
            Connections {
                target: handle.point
                function onPosition_changed(which) { handle.follow() }
            }
            // Straighten keeps the verticals in step with the horizon, and
            // gives its points their picture's size, without telling each
            // point: every redraw reads them again.
            Connections {
                target: horizon.vistel_item
                function onImage_updated() { handle.follow() }
            }

            MouseArea {
                id: drag_area
                anchors.fill: parent
                anchors.margins: -6
                hoverEnabled: true
                cursorShape: Qt.SizeAllCursor
                property point grab: Qt.point(0, 0)
                onPressed: {
                    grab = mapToItem(horizon, mouse.x, mouse.y)
                    grab = Qt.point(grab.x - handle.cx, grab.y - handle.cy)
                    horizon.vistel_item.begin_undo_group()
                    if (horizon.toggle !== null && !horizon.toggle.toggle_value)
                        horizon.toggle.set_toggle_value(true)
                }
                onPositionChanged: {
                    if (!pressed)
                        return
                    var p = mapToItem(horizon, mouse.x, mouse.y)
                    var at = Qt.point((p.x - grab.x) / horizon.zoom, (p.y - grab.y) / horizon.zoom)
                    handle.at = at
                    handle.point.set_position(at)
                }
                onReleased: horizon.vistel_item.end_undo_group()
                onCanceled: horizon.vistel_item.end_undo_group()
            }
        }
    }
}
