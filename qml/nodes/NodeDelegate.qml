// The control of one widget node, chosen by the node's type.
import QtQuick 2.15
import org.quillion.orvenna 1.0

Loader {
    id: loader
    property var node: null
    property var vistel_item: null
    width: parent ? parent.width : implicitWidth
    visible: node ? node.visible : false

    source: {
        if (!node)
            return ""
        switch (node.inq_widget_node_type()) {
        case BaseWidgetNode.WT_SLIDER: return "SliderNodeDelegate.qml"
        case BaseWidgetNode.WT_COMBO: return "ComboNodeDelegate.qml"
        case BaseWidgetNode.WT_COMBO_SLIDER: return "ComboSliderNodeDelegate.qml"
        case BaseWidgetNode.WT_SPACER: return "SpacerNodeDelegate.qml"
        case BaseWidgetNode.WT_LABEL: return "LabelNodeDelegate.qml"
        case BaseWidgetNode.WT_COLOUR: return "ColourNodeDelegate.qml"
        case BaseWidgetNode.WT_TOGGLE: return "ToggleNodeDelegate.qml"
        }
        return ""
    }
    onLoaded: {
        item.node = Qt.binding(function() { return loader.node })
        item.vistel_item = Qt.binding(function() { return loader.vistel_item })
    }
}
