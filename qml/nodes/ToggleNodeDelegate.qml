// A toggle node: a switch for the whole section where it turns the section
// on and off, else a check box.
import QtQuick 2.15
import QtQuick.Controls 2.15

NodeFrame {
    id: delegate
    property var vistel_item: null
    readonly property bool section_switch: node ? node.inq_can_turn_section_on_off() : false

    Switch {
        objectName: "node_section_switch"
        visible: delegate.section_switch
        text: delegate.node ? delegate.node.objectName : ""
        palette.windowText: TEXT_COLOUR
        checked: delegate.node ? delegate.node.toggle_value : false
        onToggled: if (delegate.node) delegate.node.set_toggle_value(checked)
    }
    // A long name wraps within the panel rather than being cut.
    CheckBox {
        id: check
        objectName: "node_toggle"
        visible: !delegate.section_switch
        width: parent.width
        text: delegate.node ? delegate.node.objectName : ""
        palette.windowText: TEXT_COLOUR
        contentItem: Text {
            objectName: "node_name"
            leftPadding: check.indicator && !check.mirrored ? check.indicator.width + check.spacing : 0
            rightPadding: check.indicator && check.mirrored ? check.indicator.width + check.spacing : 0
            text: check.text
            font: check.font
            color: TEXT_COLOUR
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
        checked: delegate.node ? delegate.node.toggle_value : false
        onToggled: if (delegate.node) delegate.node.set_toggle_value(checked)
    }
}
