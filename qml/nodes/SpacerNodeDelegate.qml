// A spacer node: an empty gap.
import QtQuick 2.15

NodeFrame {
    property var vistel_item: null
    Item {
        objectName: "node_spacer"
        width: 1
        height: 12
    }
}
