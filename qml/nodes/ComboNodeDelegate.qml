// A combo node: its name and a combo box of its values.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

NodeFrame {
    id: delegate
    property var vistel_item: null

    function refresh() {
        if (!node)
            return
        var values = []
        for (var i = 0; i < node.inq_n_values(); ++i)
            values.push(node.inq_value(i))
        box.model = values
        box.currentIndex = node.inq_cur_value()
    }
    Component.onCompleted: refresh()
    onNodeChanged: refresh()
    Connections {
        target: delegate.node
        ignoreUnknownSignals: true
        function onCur_value_changed() { box.currentIndex = delegate.node.inq_cur_value() }
    }

    RowLayout {
        width: parent.width
        Text {
            text: delegate.node ? delegate.node.objectName : ""
            color: TEXT_COLOUR
            visible: text.length > 0
        }
        ComboBox {
            id: box
            objectName: "node_combo"
            Layout.fillWidth: true
            onActivated: if (delegate.node) delegate.node.set_cur_value(index)
        }
    }
}
