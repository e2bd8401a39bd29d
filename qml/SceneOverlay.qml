// Over the picture while the Scene step is open: a click places a label of
// the chosen class, drags scribble with the chosen tool (the hint follows
// the pointer), and each label shows as a marker that can be dragged,
// clicked to lock its area, or removed from its menu. Positions are picture
// pixels: the pointer divided by the zoom, origin top-left, y down.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: overlay
    objectName: "scene_overlay"
    property var panel: null
    property var editor: panel !== null ? panel.editor : null
    property real zoom: 1.0
    property int label_count: 0
    property int revision: 0
    property string hint: ""

    function picture_x(x) { return Math.floor(x / zoom) }
    function picture_y(y) { return Math.floor(y / zoom) }
    function refresh() {
        label_count = editor ? editor.inq_n_labels() : 0
        revision += 1
    }
    // Read once the connections below follow the new editor: a change it
    // told before they did is read here, a later one reaches them. Without
    // an editor (the photo closed while the next one opens) there are no
    // labels at once; the markers still there read nothing meanwhile.
    onEditorChanged: {
        if (!editor)
            label_count = 0
        Qt.callLater(refresh)
    }

    Connections {
        target: overlay.editor
        ignoreUnknownSignals: true
        function onLabels_changed() { overlay.refresh() }
        function onLabel_highlights_changed() { overlay.revision += 1 }
        function onScribble_hint_changed(text) { overlay.hint = text }
    }

    MouseArea {
        id: area
        objectName: "scene_mouse_area"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        property bool scribbling: false
        onPressed: {
            if (overlay.panel.mode === "scribble") {
                scribbling = true
                overlay.editor.start_scribble(picture_x(mouse.x), picture_y(mouse.y), overlay.panel.scribble_tool,
                                              overlay.panel.scribble_radius)
            }
        }
        onPositionChanged: {
            if (scribbling)
                overlay.editor.continue_scribble(picture_x(mouse.x), picture_y(mouse.y))
            else if (overlay.panel.mode === "scribble")
                overlay.hint = overlay.editor.inq_mouse_scribble_hint(picture_x(mouse.x), picture_y(mouse.y))
        }
        onReleased: {
            if (scribbling) {
                scribbling = false
                overlay.editor.end_scribble()
            }
        }
        onClicked: {
            if (overlay.panel.mode === "label" && overlay.panel.label_class.length > 0)
                overlay.editor.add_label(picture_x(mouse.x), picture_y(mouse.y), overlay.panel.label_class)
        }
        onExited: overlay.hint = ""
    }

    Label {
        objectName: "scene_hint"
        readonly property string words: overlay.panel.scribble_hint.length > 0 ? overlay.panel.scribble_hint
                                                                               : overlay.hint
        visible: overlay.panel.mode === "scribble" && words.length > 0 && area.containsMouse
        x: area.mouseX + 16
        y: area.mouseY + 16
        text: words
        textFormat: Text.PlainText
        color: "white"
        style: Text.Outline
        styleColor: "black"
    }

    Repeater {
        model: overlay.label_count
        Rectangle {
            id: marker
            objectName: "scene_label_" + index
            // The editor goes (null) before the marker does when a photo closes.
            property var editor: overlay.editor
            property int label_x: overlay.revision >= 0 && editor ? editor.inq_label_x_pos(index) : -1
            property int label_y: overlay.revision >= 0 && editor ? editor.inq_label_y_pos(index) : -1
            property bool shown: overlay.revision >= 0 && !!editor && label_x >= 0
                                 && editor.inq_label_active(index) && editor.inq_label_type(index).length > 0
            property bool lit: overlay.revision >= 0 && !!editor && editor.inq_label_higlighted(index)
            // The label whose area a click locked: strokes extend it wherever
            // they start until it is clicked again.
            property bool locked: overlay.revision >= 0 && !!editor && editor.inq_selected_label() === index
            property string class_name: overlay.revision >= 0 && editor ? editor.inq_label_type(index) : ""
            visible: shown
            width: 18
            height: 18
            radius: 9
            x: label_x * overlay.zoom - width / 2
            y: label_y * overlay.zoom - height / 2
            color: {
                var c = overlay.revision >= 0 && editor ? editor.inq_label_colour(index) : "white"
                return c.valid ? c : "white"
            }
            border.color: lit || locked ? "yellow" : "black"
            border.width: lit || locked ? 3 : 1.5

            // A padlock on the marker's shoulder while its area is locked.
            Item {
                objectName: "scene_label_lock_" + index
                visible: marker.locked
                x: marker.width - 4
                y: -8
                width: 12
                height: 14
                Rectangle {
                    x: 2
                    width: 8
                    height: 10
                    radius: 4
                    color: "transparent"
                    border.color: "black"
                    border.width: 2.5
                }
                Rectangle {
                    x: 2
                    width: 8
                    height: 10
                    radius: 4
                    color: "transparent"
                    border.color: "yellow"
                    border.width: 1.5
                }
                Rectangle {
                    y: 6
                    width: 12
                    height: 8
                    radius: 1.5
                    color: "yellow"
                    border.color: "black"
                    border.width: 1
                }
            }

            // Beside the pointer on the marker: the class's colour and name,
            // and whether its area is locked. Made the first time the pointer
            // comes onto the marker, and kept: a photo's markers are all made
            // in one frame when its labels arrive, and their boxes would
            // lengthen it for markers the pointer may never visit.
            Loader {
                active: marker_area.hovered_once
                x: marker.width + 8
                y: item ? (marker.height - item.height) / 2 : 0
                z: 1
                sourceComponent: Rectangle {
                    objectName: "scene_label_hover_" + index
                    visible: marker_area.containsMouse && marker.class_name.length > 0
                    width: hover_row.implicitWidth + 12
                    height: hover_row.implicitHeight + 8
                    radius: 3
                    color: "#e0202020"
                    border.color: "#80ffffff"
                    Row {
                        id: hover_row
                        x: 6
                        y: 4
                        spacing: 6
                        Rectangle {
                            objectName: "scene_label_hover_colour_" + index
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            radius: 7
                            color: marker.color
                            border.color: "black"
                        }
                        Label {
                            objectName: "scene_label_hover_text_" + index
                            text: marker.locked ? qsTr("%1 (locked: click to unlock)").arg(marker.class_name)
                                                : marker.class_name
                            textFormat: Text.PlainText
                            color: "white"
                        }
                    }
                }
            }

            MouseArea {
                id: marker_area
                anchors.fill: parent
                hoverEnabled: true
                // While scribbling a stroke may start on a marker: the
                // marker shows its name but leaves the press to the picture.
                acceptedButtons: overlay.panel.mode === "scribble" ? Qt.NoButton : Qt.LeftButton | Qt.RightButton
                drag.target: parent
                drag.threshold: 4
                property bool moved: false
                property bool hovered_once: false
                onContainsMouseChanged: if (containsMouse) hovered_once = true
                onPressed: moved = false
                onPositionChanged: if (drag.active) moved = true
                onReleased: {
                    if (mouse.button === Qt.LeftButton && moved)
                        overlay.editor.move_label(index, picture_x(marker.x + marker.width / 2),
                                                  picture_y(marker.y + marker.height / 2))
                    marker.x = Qt.binding(function() { return marker.label_x * overlay.zoom - marker.width / 2 })
                    marker.y = Qt.binding(function() { return marker.label_y * overlay.zoom - marker.height / 2 })
                }
                onClicked: {
                    if (mouse.button === Qt.RightButton) {
                        label_menu.label_index = index
                        label_menu.popup()
                    }
                    else if (!moved)
                        overlay.editor.select_label(index)
                }
            }
        }
    }

    // The menu of the marker clicked with the right button: one for all
    // the markers, so that a marker is made without a menu of its own.
    Menu {
        id: label_menu
        objectName: "scene_label_menu"
        property int label_index: -1
        MenuItem {
            objectName: "scene_label_remove"
            text: qsTr("Remove label")
            onTriggered: overlay.editor.remove_label(label_menu.label_index)
        }
    }
}
