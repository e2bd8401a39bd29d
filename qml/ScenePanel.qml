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
    // What the chosen tool does, shown beside the pointer; empty for the
    // label tool, whose words the editor gives.
    property string scribble_hint: ""
    property real scribble_radius: radius_slider.value
    property var class_names: []
    property real softness: 0
    // Raised whenever the labels change, so that the class colours are read again.
    property int label_revision: 0

    // The colour the photo's labels of that class are drawn in (their
    // markers, the segmentation view); transparent while the class has
    // no label.
    function class_colour(name) {
        for (var i = 0; editor !== null && label_revision >= 0 && i < editor.inq_n_labels(); ++i)
            if (editor.inq_label_type(i) === name) {
                var c = editor.inq_label_colour(i)
                if (c.valid)
                    return c
            }
        return "transparent"
    }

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
        function onLabels_changed() {
            panel.refresh()
            panel.label_revision += 1
        }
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
            PanelRadioButton {
                objectName: "scene_mode_label"
                text: qsTr("Place labels")
                checked: panel.mode === "label"
                ButtonGroup.group: mode_group
                onClicked: panel.mode = "label"
            }
            // Each class beside the colour its labels have on the photo.
            ComboBox {
                id: class_box
                objectName: "scene_class"
                model: panel.class_names
                Layout.preferredWidth: 180
                contentItem: Row {
                    leftPadding: 8
                    spacing: 8
                    Rectangle {
                        objectName: "scene_class_colour"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                        radius: 7
                        color: panel.class_colour(class_box.currentText)
                        border.color: "black"
                        border.width: 1
                        opacity: color.a > 0 ? 1 : 0.3
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: class_box.displayText
                        font: class_box.font
                        color: class_box.palette.buttonText
                    }
                }
                delegate: ItemDelegate {
                    width: class_box.width
                    highlighted: class_box.highlightedIndex === index
                    contentItem: Row {
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            radius: 7
                            color: panel.class_colour(modelData)
                            border.color: "black"
                            border.width: 1
                            opacity: color.a > 0 ? 1 : 0.3
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            font: class_box.font
                        }
                    }
                }
            }
            PanelRadioButton {
                objectName: "scene_mode_scribble"
                text: qsTr("Scribble")
                checked: panel.mode === "scribble"
                ButtonGroup.group: mode_group
                onClicked: panel.mode = "scribble"
            }
            ComboBox {
                id: tool_box
                objectName: "scene_tool"
                textRole: "text"
                valueRole: "name"
                // hint: the words beside the pointer while the tool is
                // chosen; the label tool's come from the editor, naming the
                // class under the pointer.
                model: [
                    { text: qsTr("Extend a label"), name: "Scribble", hint: "" },
                    { text: qsTr("Soften edge"), name: "SoftenEdge",
                      hint: qsTr("Paint along an edge\nto soften it") },
                    { text: qsTr("Sharpen edge"), name: "UnsoftenEdge",
                      hint: qsTr("Paint along an edge\nto sharpen it") },
                    { text: qsTr("Sky through trees"), name: "TreeSky",
                      hint: qsTr("Paint over branches\nto let the sky show through") },
                    { text: qsTr("Sky behind silhouettes"), name: "SilhouetteSky",
                      hint: qsTr("Paint over a silhouette\nto find the sky behind it") },
                    { text: qsTr("Small objects"), name: "SmallObjects",
                      hint: qsTr("Paint over small objects\nto keep them out of the sky") }
                ]
                Layout.preferredWidth: 180
                // The list wide enough for the longest tool name.
                popup.width: Math.max(width, 240)
                onActivated: {
                    panel.scribble_tool = currentValue
                    panel.scribble_hint = model[currentIndex].hint
                    panel.mode = "scribble"
                }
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
