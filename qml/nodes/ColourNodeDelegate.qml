// A colour node: its name, then a swatch of every default colour and one
// of the current colour. A click on a default swatch picks that colour.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

NodeFrame {
    id: delegate
    property var vistel_item: null
    property var defaults: []
    property color current: "black"

    function refresh() {
        if (!node)
            return
        var list = []
        for (var i = 0; i < node.inq_n_default_colours(); ++i)
            list.push(Qt.hsla(Math.max(0, node.inq_default_colour_h(i)), node.inq_default_colour_s(i),
                              node.inq_default_colour_l(i), 1))
        defaults = list
        current = Qt.hsla(Math.max(0, node.inq_colour_h()), node.inq_colour_s(), node.inq_colour_l(), 1)
    }
    Component.onCompleted: refresh()
    onNodeChanged: refresh()
    Connections {
        target: delegate.node
        ignoreUnknownSignals: true
        function onColour_changed() { delegate.refresh() }
        function onColour_set(h, s, l) { delegate.refresh() }
    }

    // The swatches wrap onto further lines rather than run past the panel.
    Column {
        width: parent.width
        spacing: 2
        Text {
            objectName: "node_name"
            width: parent.width
            text: delegate.node ? delegate.node.objectName : ""
            color: TEXT_COLOUR
            wrapMode: Text.Wrap
        }
        Flow {
            objectName: "node_colour_swatches"
            width: parent.width
            spacing: 4
            Repeater {
                model: delegate.defaults
                Rectangle {
                    objectName: "node_colour_swatch"
                    width: 22
                    height: 22
                    radius: 3
                    color: modelData
                    border.color: TEXT_COLOUR
                    MouseArea {
                        anchors.fill: parent
                        onClicked: delegate.node.set_colour(delegate.node.inq_default_colour_h(index),
                                                            delegate.node.inq_default_colour_s(index),
                                                            delegate.node.inq_default_colour_l(index))
                    }
                }
            }
            Rectangle {
                objectName: "node_colour_current"
                width: 30
                height: 22
                radius: 3
                color: delegate.current
                border.color: TEXT_COLOUR
                border.width: 2
            }
        }
    }
}
