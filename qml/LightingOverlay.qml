// Over the picture while the Lighting section is chosen: the light's
// direction as a handle (dragging it sets the section's hidden Horizontal
// and Vertical sliders, one undo step per drag), shown while Strength is
// not 0; a stroke mode in which a drag over the picture draws a stroke and
// the pointer then pushes or pulls the surface under it (the image item's
// lighting-scribble requests, one undo step per stroke); and "Estimate
// heights". Positions handed to the item
// are picture pixels: the pointer divided by the zoom, origin top-left.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: lighting
    objectName: "lighting_overlay"
    // The section's overlay object, the image item and the view's zoom.
    property var overlay: null
    property var vistel_item: null
    property var editor: null
    property real zoom: 1.0
    property var x_node: overlay !== null ? overlay.inq_lighting_x() : null
    property var y_node: overlay !== null ? overlay.inq_lighting_y() : null
    property var amount_node: overlay !== null ? overlay.inq_lighting_amount() : null
    property real light_x: 0
    property real light_y: 0
    property real amount: 0
    property bool stroke_mode: false
    // The handle's reach from the centre: the Horizontal range (-2 to 2)
    // spans the picture's width, Vertical (-1 to 1) its height.
    readonly property real reach_x: width / 4
    readonly property real reach_y: height / 2

    function refresh() {
        light_x = x_node !== null ? x_node.inq_slider_value() : 0
        light_y = y_node !== null ? y_node.inq_slider_value() : 0
        amount = amount_node !== null ? amount_node.inq_slider_value() : 0
    }
    onOverlayChanged: Qt.callLater(refresh)

    // Undo, redo and presets move the sliders too. During a drag the
    // handle keeps its own place until the release.
    Connections {
        target: lighting.x_node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { if (!handle_area.dragging) lighting.refresh() }
        function onSlider_value_set() { if (!handle_area.dragging) lighting.refresh() }
    }
    Connections {
        target: lighting.y_node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { if (!handle_area.dragging) lighting.refresh() }
        function onSlider_value_set() { if (!handle_area.dragging) lighting.refresh() }
    }
    Connections {
        target: lighting.amount_node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { lighting.refresh() }
        function onSlider_value_set() { lighting.refresh() }
        function onNonzero_changed() { lighting.refresh() }
    }

    // A stroke is drawn with the button held; after the release the
    // pointer tilts the surface under it (towards the pointer from the
    // stroke's end, the farther the steeper; onto another stroke it takes
    // that stroke's tilt) until a click sets it. Leaving the picture or the
    // stroke mode sets it where it is. Drawing and tilting are one undo step.
    MouseArea {
        id: strokes
        objectName: "lighting_stroke_area"
        anchors.fill: parent
        enabled: lighting.stroke_mode && lighting.vistel_item !== null
        hoverEnabled: enabled
        acceptedButtons: Qt.LeftButton
        // The picture's flickable must not take the stroke for a pan.
        preventStealing: true
        property bool drawing: false
        property bool aiming: false
        // The press that set a tilt is not a new stroke, nor is its release.
        property bool setting: false
        function finish() {
            if (!drawing && !aiming)
                return
            drawing = false
            aiming = false
            if (lighting.vistel_item !== null)
                lighting.vistel_item.end_lighting_scribble()
        }
        onPressed: {
            if (aiming) {
                setting = true
                finish()
                return
            }
            drawing = true
            lighting.vistel_item.start_lighting_scribble(mouse.x / lighting.zoom, mouse.y / lighting.zoom)
        }
        onPositionChanged: {
            if (drawing)
                lighting.vistel_item.continue_lighting_scribble(mouse.x / lighting.zoom, mouse.y / lighting.zoom)
            else if (aiming)
                lighting.vistel_item.aim_lighting_stroke(mouse.x / lighting.zoom, mouse.y / lighting.zoom)
        }
        onReleased: {
            if (setting) {
                setting = false
                return
            }
            if (drawing) {
                drawing = false
                aiming = true
            }
        }
        onExited: if (aiming) finish()
        onCanceled: finish()
        onEnabledChanged: if (!enabled) finish()
    }

    Rectangle {
        id: handle
        objectName: "lighting_handle"
        visible: lighting.amount !== 0 && !lighting.stroke_mode
        width: 28
        height: 28
        radius: 14
        color: "#ffd84a"
        border.color: "black"
        border.width: 2
        x: lighting.width / 2 + lighting.light_x * lighting.reach_x - width / 2
        y: lighting.height / 2 - lighting.light_y * lighting.reach_y - height / 2

        MouseArea {
            id: handle_area
            objectName: "lighting_handle_area"
            anchors.fill: parent
            preventStealing: true
            property bool dragging: false
            property point grab
            function follow(mouse) {
                var p = mapToItem(lighting, mouse.x, mouse.y)
                var hx = Math.max(-2, Math.min(2, (p.x - grab.x - lighting.width / 2) / lighting.reach_x))
                var vy = Math.max(-1, Math.min(1, (lighting.height / 2 - (p.y - grab.y)) / lighting.reach_y))
                lighting.light_x = hx
                lighting.light_y = vy
                lighting.x_node.set_slider_value(hx)
                lighting.y_node.set_slider_value(vy)
            }
            onPressed: {
                grab = Qt.point(mouse.x - handle.width / 2, mouse.y - handle.height / 2)
                dragging = true
                lighting.vistel_item.begin_undo_group()
            }
            onPositionChanged: if (dragging) follow(mouse)
            onReleased: {
                if (!dragging)
                    return
                follow(mouse)
                dragging = false
                lighting.vistel_item.end_undo_group()
            }
            onCanceled: {
                if (dragging) {
                    dragging = false
                    lighting.vistel_item.end_undo_group()
                }
            }
        }
    }

    Row {
        objectName: "lighting_tools"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 8
        spacing: 6
        visible: lighting.amount !== 0
        Button {
            objectName: "lighting_stroke_button"
            text: qsTr("Push/pull strokes")
            checkable: true
            checked: lighting.stroke_mode
            onToggled: lighting.stroke_mode = checked
        }
        Label {
            objectName: "lighting_aim_hint"
            visible: strokes.aiming
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Move the pointer to tilt the surface under the stroke, then click")
            color: "white"
            style: Text.Outline
            styleColor: "black"
        }
        Button {
            objectName: "lighting_estimate_button"
            text: qsTr("Estimate heights")
            onClicked: if (lighting.vistel_item !== null) lighting.vistel_item.estimate_object_heights()
        }
    }
}
