// The Edit step: a strip of the photo's task sections, and the chosen
// section's controls -- its main nodes, then its further ones -- each drawn
// by the delegate of its node type; with undo, redo and before/after. The
// chosen section's overlay (overlay, with its QML file) is drawn over the
// picture by the window. The list is read again whenever the item reports
// section_list_updated, and dropped when the photo's editor goes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "nodes"

Rectangle {
    id: panel
    objectName: "edit_panel"
    // The open photo's editor (VistelEditor) and the image item.
    property var editor: null
    property var vistel_item: null
    // Whether the window shows the original (the tool bar's before/after).
    property bool showing_original: false
    signal compare(bool original)
    property var sections: []
    property int chosen: -1
    readonly property var section: chosen >= 0 && chosen < sections.length ? sections[chosen] : null
    readonly property var overlay: section !== null ? section.inq_overlay() : null
    property int node_count: 0
    // The most the panel may take of the window's height.
    property real max_height: 600

    function refresh() {
        var list = []
        var n = editor !== null ? editor.inq_n_sections() : 0
        for (var i = 0; i < n; ++i) {
            var s = editor.inq_section(i)
            if (s !== null)
                list.push(s)
        }
        var old = section
        var keep = old !== null ? list.indexOf(old) : -1
        chosen = -1
        sections = list
        chosen = keep >= 0 ? keep : (list.length > 0 ? 0 : -1)
    }
    function choose(i) {
        chosen = i
    }
    onEditorChanged: Qt.callLater(refresh)
    onSectionChanged: node_count = section !== null ? section.inq_total_n_widget_nodes() : 0

    Connections {
        target: panel.vistel_item
        function onSection_list_updated() { panel.refresh() }
        function onEditor_closing() {
            panel.chosen = -1
            panel.sections = []
        }
    }

    width: 340
    height: Math.min(column.implicitHeight + 20, max_height)
    radius: 4
    color: TRANSLUCENT_BACKGROUND_COLOUR

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Label {
            text: qsTr("Edit")
            color: TEXT_COLOUR
            font.bold: true
        }
        Label {
            objectName: "edit_empty"
            visible: panel.sections.length === 0
            text: qsTr("Label the photo in the Scene step first.")
            color: TEXT_COLOUR
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            objectName: "section_strip"
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: panel.sections.length
                delegate: Button {
                    objectName: "section_button_" + index
                    text: panel.sections[index].inq_name()
                    checkable: true
                    checked: index === panel.chosen
                    onClicked: panel.choose(index)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Button {
                objectName: "edit_undo"
                Layout.fillWidth: true
                text: qsTr("Undo")
                onClicked: panel.vistel_item.undo()
            }
            Button {
                objectName: "edit_redo"
                Layout.fillWidth: true
                text: qsTr("Redo")
                onClicked: panel.vistel_item.redo()
            }
            Button {
                objectName: "edit_before_after"
                Layout.fillWidth: true
                text: qsTr("Before / after")
                checkable: true
                checked: panel.showing_original
                onToggled: panel.compare(checked)
            }
        }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: nodes.implicitHeight
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                id: nodes
                objectName: "section_nodes"
                width: scroll.availableWidth
                spacing: 4
                Repeater {
                    objectName: "section_node_repeater"
                    model: panel.node_count
                    delegate: NodeDelegate {
                        objectName: "section_node_" + index
                        Layout.fillWidth: true
                        node: panel.section !== null ? panel.section.inq_widget_node(index) : null
                        vistel_item: panel.vistel_item
                    }
                }
            }
        }
    }
}
