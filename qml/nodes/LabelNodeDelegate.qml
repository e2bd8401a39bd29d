// A label node: its text, which may change while the section lives.
import QtQuick 2.15
import QtQuick.Controls 2.15

NodeFrame {
    id: delegate
    property var vistel_item: null
    Text {
        objectName: "node_label"
        width: parent.width
        text: delegate.node ? (delegate.node.text !== undefined ? delegate.node.text : delegate.node.objectName) : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: TEXT_COLOUR
        font.bold: delegate.node ? delegate.node.inq_indentation() === 0 : false
    }
}
