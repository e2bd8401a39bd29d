// The Scene step: the user labels the photo (a class picked here, a click on
// the picture places it) and corrects the segmentation with scribbles of six
// tools at a chosen radius. The segmentation view, its opacity and the
// horizon's softness are set here too; leaving the step turns the view off.
// The step is disabled until the segmentation is ready, and says why when
// its data cannot be used.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: panel
    objectName: "scene_panel"
    // The open photo's editor (VistelEditor) and the image item.
    property var editor: null
    property var vistel_item: null
    property bool ready: false
    property string problem: ""
    // "label" places labels, "scribble" draws with scribble_tool.
    property string mode: "label"
    property string label_class: class_box.currentText
    property string scribble_tool: "Scribble"
    property real scribble_radius: radius_slider.value
    property var class_names: []
    property real softness: 0

    function refresh() {
        ready = editor !== null && editor.is_segmentation_ready()
        problem = editor !== null ? editor.inq_segmentation_problem() : ""
        class_names = editor !== null ? editor.inq_label_class_names() : []
        softness = editor !== null ? editor.inq_horizon_softness() : 0
    }
    // Read once the connections below follow the new editor: a change it
    // told before they did is read here, a later one reaches them.
    onEditorChanged: Qt.callLater(refresh)
    // The segmentation view belongs to this step: the other steps show the
    // edited photo.
    onVisibleChanged: {
        if (!visible && view_segments.checked) {
            view_segments.checked = false
            if (vistel_item !== null)
                vistel_item.set_viewing(1)
        }
    }

    Connections {
        target: panel.editor
        ignoreUnknownSignals: true
        function onSegmentation_ready() { panel.refresh() }
        function onLabels_changed() { panel.refresh() }
    }

    width: column.implicitWidth + 20
    height: column.implicitHeight + 20
    radius: 4
    color: TRANSLUCENT_BACKGROUND_COLOUR

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 6
        Label {
            text: qsTr("Scene")
            color: TEXT_COLOUR
            font.bold: true
        }
        Label {
            objectName: "scene_problem"
            visible: !panel.ready
            text: panel.problem.length > 0 ? qsTr("The scene labels cannot be used:\n%1").arg(panel.problem)
                                           : qsTr("The segmentation is being prepared…")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Layout.maximumWidth: 220
            color: TEXT_COLOUR
        }
        ColumnLayout {
            objectName: "scene_controls"
            enabled: panel.ready
            spacing: 6
            ButtonGroup { id: mode_group }
            RadioButton {
                objectName: "scene_mode_label"
                text: qsTr("Place labels")
                palette.windowText: TEXT_COLOUR
                checked: panel.mode === "label"
                ButtonGroup.group: mode_group
                onClicked: panel.mode = "label"
            }
            ComboBox {
                id: class_box
                objectName: "scene_class"
                model: panel.class_names
                Layout.preferredWidth: 180
            }
            RadioButton {
                objectName: "scene_mode_scribble"
                text: qsTr("Scribble")
                palette.windowText: TEXT_COLOUR
                checked: panel.mode === "scribble"
                ButtonGroup.group: mode_group
                onClicked: panel.mode = "scribble"
            }
            ComboBox {
                id: tool_box
                objectName: "scene_tool"
                textRole: "text"
                valueRole: "name"
                model: [
                    { text: qsTr("Extend a label"), name: "Scribble" },
                    { text: qsTr("Soften edge"), name: "SoftenEdge" },
                    { text: qsTr("Sharpen edge"), name: "UnsoftenEdge" },
                    { text: qsTr("Sky through trees"), name: "TreeSky" },
                    { text: qsTr("Sky behind silhouettes"), name: "SilhouetteSky" },
                    { text: qsTr("Small objects"), name: "SmallObjects" }
                ]
                Layout.preferredWidth: 180
                onActivated: { panel.scribble_tool = currentValue; panel.mode = "scribble" }
            }
            Label { text: qsTr("Radius"); color: TEXT_COLOUR }
            Slider {
                id: radius_slider
                objectName: "scene_radius"
                from: 2
                to: 100
                value: 15
                Layout.preferredWidth: 180
            }
            CheckBox {
                id: view_segments
                objectName: "scene_view_segments"
                text: qsTr("Show segmentation")
                palette.windowText: TEXT_COLOUR
                onToggled: panel.vistel_item.set_viewing(checked ? 0 : 1)
            }
            Label { text: qsTr("Segmentation opacity"); color: TEXT_COLOUR }
            Slider {
                objectName: "scene_opacity"
                from: 0
                to: 1
                value: panel.editor !== null ? panel.editor.sel_vis_opacity : 0
                Layout.preferredWidth: 180
                onMoved: panel.editor.sel_vis_opacity = value
            }
            Label { text: qsTr("Horizon softness"); color: TEXT_COLOUR }
            Slider {
                objectName: "scene_softness"
                from: 0
                to: 1
                value: panel.softness
                Layout.preferredWidth: 180
                onMoved: panel.editor.set_horizon_softness(value)
            }
            Label {
                text: panel.mode === "label" ? qsTr("Click the picture to place a %1 label; drag a marker to move it, "
                                                    + "click it to lock its area, right-click it to remove it.")
                                                   .arg(panel.label_class)
                                             : qsTr("Drag over the picture to scribble.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.maximumWidth: 180
                color: TEXT_COLOUR
                opacity: 0.8
            }
        }
    }
}
