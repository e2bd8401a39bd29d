// The Selections panel: the open photo's drawn selections (pick one to go
// on with it), New, the open selection's name, the three ways of drawing
// (Lasso, Smart brush, Polygon), Add or Subtract, the brush's five settings,
// the polygon's radius, Invert, Delete and Done. Disabled without a picture.
// No taller than max_height: beyond it the panel scrolls.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: panel
    // The canvas item whose selection tools the panel drives.
    property var canvas: null
    property bool has_photo: false
    // The height the panel may take in the window.
    property real max_height: 100000
    // The name the net holds for the open selection ("" with none open).
    readonly property string open_name: canvas !== null && canvas.selection_index >= 0
                                        && canvas.selection_index < canvas.selection_names.length
                                        ? canvas.selection_names[canvas.selection_index] : ""
    readonly property bool tool_open: canvas !== null && canvas.selection_tool_open
    readonly property int method: canvas !== null ? canvas.selection_method : 0
    objectName: "selections_panel"
    enabled: has_photo
    width: 236
    // Fitted after the column has been laid out, not bound to it: the
    // column's height read inside the panel's own would lay the column out
    // again while the panel is being sized.
    height: 20
    function fit_height() {
        height = Math.min(panel_column.implicitHeight + 20, max_height)
        // A taller panel shows from the top again what it can.
        panel_scroll.contentY = Math.max(0, Math.min(panel_scroll.contentY,
                                                     panel_scroll.contentHeight - panel_scroll.height))
    }
    onMax_heightChanged: Qt.callLater(fit_height)
    Component.onCompleted: fit_height()
    radius: 4
    color: TRANSLUCENT_BACKGROUND_COLOUR

    function send_brush() {
        canvas.set_brush_settings(brush_size.value, brush_inner.value / 100, brush_strength.value / 100,
                                  brush_smart.checked, brush_graph_cut.checked)
    }

    ButtonGroup { id: method_group }
    ButtonGroup { id: mode_group }

    Flickable {
        id: panel_scroll
        objectName: "selections_scroll"
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: width
        contentHeight: panel_column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            // Shown while there is more than a pixel to scroll.
            policy: panel_scroll.contentHeight > panel_scroll.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: panel_column
            onImplicitHeightChanged: Qt.callLater(panel.fit_height)
            // A strip on the right is kept for the scroll bar.
            width: panel_scroll.width - 12
            spacing: 4
            Label {
                text: qsTr("Selections")
                color: TEXT_COLOUR
                font.bold: true
            }
            Repeater {
                model: canvas !== null ? canvas.selection_names : []
                // Flat rows draw their words in the window text colour, the open
                // one in the bright text colour: both white on the dark panel.
                Button {
                    objectName: "selection_row_" + index
                    text: modelData
                    flat: true
                    highlighted: canvas.selection_index === index
                    palette.buttonText: TEXT_COLOUR
                    palette.windowText: TEXT_COLOUR
                    palette.brightText: TEXT_COLOUR
                    Layout.fillWidth: true
                    onClicked: canvas.open_selection(index)
                }
            }
            Button {
                objectName: "selection_new"
                text: qsTr("New")
                Layout.fillWidth: true
                onClicked: canvas.new_selection()
            }
            TextField {
                id: name_field
                objectName: "selection_name"
                Layout.fillWidth: true
                enabled: panel.tool_open
                placeholderText: qsTr("Name")
                text: panel.open_name
                // An empty name is refused: the field keeps the last good one.
                onEditingFinished: {
                    if (text.trim().length === 0 || !canvas.rename_selection(canvas.selection_index, text))
                        text = Qt.binding(function() { return panel.open_name })
                }
            }
            Repeater {
                model: [qsTr("Lasso"), qsTr("Smart brush"), qsTr("Polygon")]
                PanelRadioButton {
                    objectName: "selection_method_" + index
                    text: modelData
                    ButtonGroup.group: method_group
                    checked: panel.method === index
                    onClicked: canvas.set_selection_method(index)
                }
            }
            // What the chosen way of drawing does, in a line or two. The lines
            // are broken by hand: a text wrapped by the column's width would
            // feed the panel's height back into itself.
            Label {
                objectName: "selection_method_hint"
                text: [qsTr("Draw around an area freehand;\nthe outline closes where you let go."),
                       qsTr("Paint over an area; the inner\ncircle finds its colors and edges."),
                       qsTr("Click corner by corner; a click\non the first corner closes the shape.")][panel.method] || ""
                color: TEXT_COLOUR
                opacity: 0.8
                font.pointSize: 8
            }
            RowLayout {
                PanelRadioButton {
                    objectName: "selection_add"
                    text: qsTr("Add")
                    ButtonGroup.group: mode_group
                    checked: canvas !== null && canvas.selection_add
                    onClicked: canvas.set_selection_add(true)
                }
                PanelRadioButton {
                    objectName: "selection_subtract"
                    text: qsTr("Subtract")
                    ButtonGroup.group: mode_group
                    checked: canvas !== null && !canvas.selection_add
                    onClicked: canvas.set_selection_add(false)
                }
            }
            ColumnLayout {
                visible: panel.method === 1
                spacing: 2
                Label { text: qsTr("Size"); color: TEXT_COLOUR }
                Slider {
                    id: brush_size
                    objectName: "selection_brush_size"
                    from: 2; to: 300; value: 30; stepSize: 1
                    Layout.preferredWidth: 180
                    onMoved: panel.send_brush()
                }
                Label { text: qsTr("Inner circle"); color: TEXT_COLOUR }
                Slider {
                    id: brush_inner
                    objectName: "selection_brush_inner"
                    from: 0; to: 100; value: 50; stepSize: 1
                    Layout.preferredWidth: 180
                    onMoved: panel.send_brush()
                }
                Label { text: qsTr("Strength"); color: TEXT_COLOUR }
                Slider {
                    id: brush_strength
                    objectName: "selection_brush_strength"
                    from: 0; to: 100; value: 100; stepSize: 1
                    Layout.preferredWidth: 180
                    onMoved: panel.send_brush()
                }
                CheckBox {
                    id: brush_smart
                    objectName: "selection_brush_smart"
                    text: qsTr("Smart")
                    palette.windowText: TEXT_COLOUR
                    checked: true
                    onToggled: panel.send_brush()
                }
                CheckBox {
                    id: brush_graph_cut
                    objectName: "selection_brush_graph_cut"
                    text: qsTr("Graph cut")
                    palette.windowText: TEXT_COLOUR
                    checked: false
                    onToggled: panel.send_brush()
                }
            }
            ColumnLayout {
                visible: panel.method === 2
                spacing: 2
                Label { text: qsTr("Radius"); color: TEXT_COLOUR }
                Slider {
                    objectName: "selection_polygon_radius"
                    from: 1; to: 60; value: 8; stepSize: 1
                    Layout.preferredWidth: 180
                    onMoved: canvas.set_polygon_radius(value)
                }
            }
            // Two rows: three buttons side by side would be wider than the panel.
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "selection_invert"
                    text: qsTr("Invert")
                    enabled: panel.tool_open
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: canvas.invert_selection()
                }
                Button {
                    objectName: "selection_delete"
                    text: qsTr("Delete")
                    enabled: panel.tool_open
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: canvas.delete_selection(canvas.selection_index)
                }
            }
            Button {
                objectName: "selection_done"
                text: qsTr("Done")
                enabled: panel.tool_open
                Layout.fillWidth: true
                onClicked: canvas.done()
            }
        }
    }
}
