// The object-removal tool's panel: the five tools (Paint, Restore, Split,
// Line, Pin), the brush size in screen pixels, Finish line and Done. It
// shows while the canvas has the tool open.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: panel
    // The canvas item whose tool the panel drives.
    property var canvas: null
    objectName: "remove_objects_panel"
    visible: canvas !== null && canvas.tool_open && !canvas.selection_tool_open && !canvas.operation_open
    width: panel_column.implicitWidth + 20
    height: panel_column.implicitHeight + 20
    radius: 4
    color: TRANSLUCENT_BACKGROUND_COLOUR

    ButtonGroup { id: tool_group }

    ColumnLayout {
        id: panel_column
        anchors.centerIn: parent
        spacing: 6
        Label {
            text: qsTr("Remove objects")
            color: TEXT_COLOUR
            font.bold: true
        }
        Repeater {
            model: [qsTr("Paint"), qsTr("Restore"), qsTr("Split"), qsTr("Line"), qsTr("Pin")]
            PanelRadioButton {
                objectName: "remove_tool_" + index
                text: modelData
                ButtonGroup.group: tool_group
                checked: canvas !== null && canvas.tool === index
                onClicked: canvas.set_tool(index)
            }
        }
        Label {
            text: qsTr("Brush size")
            color: TEXT_COLOUR
        }
        Slider {
            id: brush_slider
            objectName: "remove_brush_size"
            from: 2
            to: 200
            value: 20
            stepSize: 1
            Layout.preferredWidth: 160
            onMoved: canvas.set_brush_size(value)
        }
        Button {
            objectName: "remove_finish_line"
            text: qsTr("Finish line")
            enabled: canvas !== null && canvas.tool === 3
            onClicked: canvas.finish_line()
        }
        Button {
            objectName: "remove_done"
            text: qsTr("Done")
            onClicked: canvas.done()
        }
    }
}
