// A slider node: its name and value, the slider, and the tips of its two
// ends. A drag is one undo group of the image item; while it lasts the
// slider keeps the position under the pointer, and the node's later
// changes move it again.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

NodeFrame {
    id: delegate
    property var vistel_item: null
    property real shown_value: 0

    function refresh() {
        if (!node || slider.pressed)
            return
        slider.from = node.inq_slider_min()
        slider.to = node.inq_slider_max()
        shown_value = node.inq_slider_value()
        slider.value = shown_value
    }
    Component.onCompleted: refresh()
    onNodeChanged: refresh()
    Connections {
        target: delegate.node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { delegate.refresh() }
        function onSlider_value_set(value) { if (!slider.pressed) delegate.refresh() }
    }

    ColumnLayout {
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: delegate.node ? delegate.node.objectName : ""
                color: TEXT_COLOUR
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                objectName: "node_slider_value"
                text: (slider.pressed ? slider.value : delegate.shown_value).toFixed(2)
                color: TEXT_COLOUR
            }
        }
        Slider {
            id: slider
            objectName: "node_slider"
            Layout.fillWidth: true
            onPressedChanged: {
                if (!delegate.node)
                    return
                if (pressed) {
                    if (delegate.vistel_item)
                        delegate.vistel_item.begin_undo_group()
                } else {
                    delegate.node.set_slider_value(value)
                    if (delegate.vistel_item)
                        delegate.vistel_item.end_undo_group()
                }
            }
            onMoved: if (delegate.node) delegate.node.set_slider_value(value)
        }
        RowLayout {
            Layout.fillWidth: true
            visible: min_tip.text.length > 0 || max_tip.text.length > 0
            Label {
                id: min_tip
                text: delegate.node ? delegate.node.minimum_value_tip : ""
                color: TEXT_COLOUR
                font.pointSize: 8
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Label {
                id: max_tip
                text: delegate.node ? delegate.node.maximum_value_tip : ""
                color: TEXT_COLOUR
                font.pointSize: 8
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
    }
}
