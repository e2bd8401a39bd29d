// What every node delegate shares: the node's indentation, its visible
// flag, and its tip as a tool tip, with the tip's image when the file
// exists. The control goes inside.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: frame
    property var node: null
    default property alias content: holder.data
    readonly property string tip: node ? node.inq_tip() : ""
    readonly property string tip_image: node ? node.inq_tip_image() : ""

    visible: node ? node.visible : false
    implicitWidth: holder.childrenRect.width + leftPadding
    implicitHeight: holder.childrenRect.height
    width: parent ? parent.width : implicitWidth
    height: visible ? implicitHeight : 0
    readonly property real leftPadding: node ? node.inq_indentation() * 14 : 0

    Item {
        id: holder
        x: frame.leftPadding
        width: frame.width - frame.leftPadding
        height: childrenRect.height
    }
    HoverHandler { id: hover }
    // Made only while the pointer rests on a node that has a tip.
    Loader {
        active: hover.hovered && frame.tip.length > 0
        // Under the node and no wider than it: the panel stands at the
        // window's edge, and a tip above would hide the control before.
        sourceComponent: ToolTip {
            id: tip_popup
            objectName: "node_tip"
            parent: frame
            visible: true
            delay: 600
            x: frame.leftPadding
            y: frame.height + 2
            readonly property real text_width: Math.max(80, frame.width - frame.leftPadding - leftPadding - rightPadding)
            contentItem: Column {
                spacing: 4
                Label {
                    objectName: "node_tip_text"
                    text: frame.tip
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    width: Math.min(implicitWidth, tip_popup.text_width)
                }
                Image {
                    source: frame.tip_image.length > 0 ? frame.tip_image : ""
                    // Only a picture that was found is shown.
                    visible: status === Image.Ready
                    width: visible ? Math.min(sourceSize.width, tip_popup.text_width) : 0
                    fillMode: Image.PreserveAspectFit
                }
            }
        }
    }
}
