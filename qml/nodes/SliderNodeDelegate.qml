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
    readonly property string min_tip: node ? node.minimum_value_tip : ""
    readonly property string max_tip: node ? node.maximum_value_tip : ""

    // The value last set from here while the editor has not caught up
    // with it (NaN: none): the slider stays there rather than going back
    // through the values of the drag as they are carried out.
    property real awaited: NaN

    function refresh() {
        if (!node || slider.pressed)
            return
        var value = node.inq_slider_value()
        if (!isNaN(awaited) && Math.abs(value - awaited) > 1e-6 * Math.max(1, Math.abs(awaited)))
            return
        awaited = NaN
        slider.from = node.inq_slider_min()
        slider.to = node.inq_slider_max()
        shown_value = value
        slider.value = value
    }
    function set_value(value) {
        awaited = value
        shown_value = value
        catch_up.restart()
        node.set_slider_value(value)
    }
    Component.onCompleted: refresh()
    onNodeChanged: refresh()
    Connections {
        target: delegate.node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { delegate.refresh() }
        function onSlider_value_set(value) { if (!slider.pressed) delegate.refresh() }
    }
    // A value the parameter did not take (held to its range, say) is given
    // up after a while, and the node's shown.
    Timer {
        id: catch_up
        interval: 700
        onTriggered: {
            delegate.awaited = NaN
            delegate.refresh()
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "node_name"
                text: delegate.node ? delegate.node.objectName : ""
                color: TEXT_COLOUR
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Text {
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
                    delegate.set_value(value)
                    if (delegate.vistel_item)
                        delegate.vistel_item.end_undo_group()
                }
            }
            onMoved: if (delegate.node) delegate.set_value(value)
        }
        // The tips of the two ends, made only for a slider that has them.
        Loader {
            Layout.fillWidth: true
            active: delegate.min_tip.length > 0 || delegate.max_tip.length > 0
            visible: active
            sourceComponent: RowLayout {
                Text {
                    text: delegate.min_tip
                    color: TEXT_COLOUR
                    font.pointSize: 8
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
                Text {
                    text: delegate.max_tip
                    color: TEXT_COLOUR
                    font.pointSize: 8
                    horizontalAlignment: Text.AlignRight
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
