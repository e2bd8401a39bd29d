// The window of Orvenna: the open photo in a zoomable, pannable view, a tool
// bar to open a photo (or drop one on the window), zoom, undo and redo and
// compare with the original, a busy indicator while the editor works, a
// dialog for errors and messages, and a bar along the bottom for hints
// (with an animation or a slider when the hint asks for one).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import org.quillion.orvenna 1.0

Item {
    id: root
    width: 1280
    height: 800

    property real zoom: 1.0
    property bool fitted: true
    property bool has_photo: vistel_item.source_size.width > 0 && vistel_item.source_size.height > 0
    property int busy_count: 0

    function fit_zoom() {
        if (!has_photo)
            return 1.0
        return Math.min(flick.width / vistel_item.source_size.width,
                        flick.height / vistel_item.source_size.height)
    }
    function set_zoom(z, cx, cy) {
        if (!has_photo)
            return
        var fit = fit_zoom()
        z = Math.max(Math.min(z, 8.0), Math.min(fit, 1.0) * 0.5)
        // Keep the picture point under (cx, cy) in place.
        var px = (flick.contentX + cx) / zoom
        var py = (flick.contentY + cy) / zoom
        zoom = z
        fitted = false
        flick.contentX = Math.max(0, Math.min(px * zoom - cx, flick.contentWidth - flick.width))
        flick.contentY = Math.max(0, Math.min(py * zoom - cy, flick.contentHeight - flick.height))
        report_view()
    }
    function fit() {
        zoom = fit_zoom()
        fitted = true
        flick.contentX = 0
        flick.contentY = 0
        report_view()
    }
    function report_view() {
        if (has_photo)
            vistel_item.viewrect_changed(flick.contentX - picture.x, flick.contentY - picture.y,
                                         picture.width, picture.height, flick.width, flick.height)
    }
    function show_message(text, rich) {
        message_text.textFormat = rich ? Text.RichText : Text.PlainText
        message_text.text = text
        message_dialog.open()
    }
    function show_hint(text, rich, movie, has_slider, slider_value) {
        hint_text.textFormat = rich ? Text.RichText : Text.PlainText
        hint_text.text = text
        hint_movie.source = movie
        hint_slider.visible = has_slider
        hint_slider.value = slider_value
        hint_bar.visible = true
        hint_timer.restart()
    }
    function open_file(text) {
        var name = String(text).trim().split(/\r?\n/)[0]
        if (name.length > 0)
            vistel_item.load_image(name)
    }

    Rectangle {
        anchors.fill: parent
        color: BACKGROUND_COLOUR
    }

    ToolBar {
        id: toolbar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        background: Rectangle { color: SECTION_COLOUR }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            spacing: 6
            ToolButton {
                text: qsTr("Open…")
                onClicked: file_dialog.open()
            }
            ToolSeparator {}
            ToolButton {
                text: qsTr("Undo")
                enabled: has_photo
                onClicked: vistel_item.undo()
            }
            ToolButton {
                text: qsTr("Redo")
                enabled: has_photo
                onClicked: vistel_item.redo()
            }
            ToolSeparator {}
            ToolButton {
                text: qsTr("Zoom out")
                enabled: has_photo
                onClicked: set_zoom(zoom / 1.25, flick.width / 2, flick.height / 2)
            }
            ToolButton {
                text: qsTr("Fit")
                enabled: has_photo
                onClicked: fit()
            }
            ToolButton {
                text: qsTr("100%")
                enabled: has_photo
                onClicked: set_zoom(1.0, flick.width / 2, flick.height / 2)
            }
            ToolButton {
                text: qsTr("Zoom in")
                enabled: has_photo
                onClicked: set_zoom(zoom * 1.25, flick.width / 2, flick.height / 2)
            }
            ToolSeparator {}
            ToolButton {
                id: before_after
                objectName: "before_after"
                text: checked ? qsTr("Showing original") : qsTr("Before / after")
                checkable: true
                enabled: has_photo
                onToggled: vistel_item.update_image_shown(checked)
            }
            Item { Layout.fillWidth: true }
            Label {
                text: has_photo ? vistel_item.source_size.width + " × " + vistel_item.source_size.height
                                  + "   " + Math.round(zoom * 100) + "%" : ""
                color: TEXT_COLOUR
            }
            BusyIndicator {
                id: busy
                objectName: "busy_indicator"
                running: busy_count > 0
                implicitHeight: toolbar.height - 8
                implicitWidth: implicitHeight
            }
        }
    }

    Flickable {
        id: flick
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, picture.width)
        contentHeight: Math.max(height, picture.height)
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}

        onContentXChanged: report_view()
        onContentYChanged: report_view()
        onWidthChanged: if (fitted) fit(); else report_view()
        onHeightChanged: if (fitted) fit(); else report_view()

        Item {
            id: picture
            width: has_photo ? vistel_item.source_size.width * zoom : 0
            height: has_photo ? vistel_item.source_size.height * zoom : 0
            // Centred while smaller than the window.
            x: Math.max(0, (flick.width - width) / 2)
            y: Math.max(0, (flick.height - height) / 2)
            onWidthChanged: report_view()
            onHeightChanged: report_view()

            VistelItem {
                id: vistel_item
                objectName: "vistel_item"
                anchors.fill: parent

                // The size arrives with source_size_changed, right before
                // image_loaded: fit once both have been handled.
                onImage_loaded: {
                    before_after.checked = false
                    Qt.callLater(function() { fit(); vistel_item.show_result() })
                }
                onSource_size_changed: Qt.callLater(function() { if (fitted) fit() })
                onStart_busy: busy_count += 1
                onEnd_busy: busy_count = Math.max(0, busy_count - 1)
                onError: show_message(error_string, false)
                onUser_message: show_message(text, rich)
                onHint: show_hint(text, rich, movie, has_slider, slider_value)
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: {
                var factor = wheel.angleDelta.y > 0 ? 1.15 : 1 / 1.15
                set_zoom(zoom * factor, wheel.x - flick.contentX, wheel.y - flick.contentY)
            }
        }

        Label {
            anchors.centerIn: parent
            visible: !has_photo
            color: TEXT_COLOUR
            opacity: 0.6
            text: qsTr("Open a photo, or drop one here.")
            font.pixelSize: 22
        }
    }

    Rectangle {
        id: hint_bar
        objectName: "hint_bar"
        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: hint_row.implicitHeight + 16
        color: TRANSLUCENT_BACKGROUND_COLOUR
        z: 10

        RowLayout {
            id: hint_row
            anchors.fill: parent
            anchors.margins: 8
            spacing: 10
            AnimatedImage {
                id: hint_movie
                visible: status === Image.Ready
                playing: visible
                Layout.preferredHeight: 64
                Layout.preferredWidth: visible ? 64 * sourceSize.width / Math.max(1, sourceSize.height) : 0
                fillMode: Image.PreserveAspectFit
            }
            Label {
                id: hint_text
                objectName: "hint_text"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: TEXT_COLOUR
            }
            Slider {
                id: hint_slider
                objectName: "hint_slider"
                visible: false
                from: 0
                to: 100
                stepSize: 1
                Layout.preferredWidth: 200
                onMoved: { hint_timer.restart(); vistel_item.hint_slider_moved(Math.round(value)) }
                onPressedChanged: if (!pressed) vistel_item.hint_slider_released(Math.round(value))
            }
            ToolButton {
                text: "✕"
                onClicked: hint_bar.visible = false
            }
        }
        Timer {
            id: hint_timer
            interval: 12000
            onTriggered: if (!hint_slider.visible) hint_bar.visible = false
        }
    }

    FileDropArea {
        anchors.fill: parent
        onDropped: open_file(filename)
    }

    Dialogs.FileDialog {
        id: file_dialog
        title: qsTr("Open a photo")
        selectMultiple: false
        nameFilters: [qsTr("Photos (*.jpg *.jpeg *.tif *.tiff *.JPG *.JPEG *.TIF *.TIFF)"),
                      qsTr("Edited photos (*.kx)"), qsTr("All files (*)")]
        onAccepted: vistel_item.load_image(String(fileUrl))
    }

    Dialog {
        id: message_dialog
        objectName: "message_dialog"
        modal: true
        anchors.centerIn: parent
        width: Math.min(root.width * 0.8, 560)
        title: qsTr("Orvenna")
        standardButtons: Dialog.Ok
        Label {
            id: message_text
            objectName: "message_text"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
