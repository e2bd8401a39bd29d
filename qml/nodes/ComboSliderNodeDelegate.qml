// A combo slider: a combo box choosing which parameter the slider moves,
// then the slider itself.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Item {
    id: delegate
    property var node: null
    property var vistel_item: null
    visible: node ? node.visible : false
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight
    height: visible ? implicitHeight : 0

    function refresh() {
        if (!node)
            return
        var names = []
        for (var i = 0; i < node.inq_n_sliders(); ++i)
            names.push(node.inq_slider_name(i))
        chooser.model = names
        chooser.currentIndex = node.inq_cur_slider()
    }
    Component.onCompleted: refresh()
    onNodeChanged: refresh()
    Connections {
        target: delegate.node
        ignoreUnknownSignals: true
        function onSlider_value_changed() { chooser.currentIndex = delegate.node.inq_cur_slider() }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 2
        ComboBox {
            id: chooser
            objectName: "node_combo_slider_choice"
            Layout.fillWidth: true
            Layout.leftMargin: delegate.node ? delegate.node.inq_indentation() * 14 : 0
            onActivated: if (delegate.node) delegate.node.set_cur_slider(index)
        }
        SliderNodeDelegate {
            node: delegate.node
            vistel_item: delegate.vistel_item
            Layout.fillWidth: true
        }
    }
}
