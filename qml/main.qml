// The window of Orvenna: the open photo in a zoomable, pannable view, a tool
// bar to open a photo or a project (or drop one on the window), save the
// project, export the picture, zoom, undo and redo and compare with the
// original, a busy indicator while the editor works, a progress bar with
// Cancel while a save runs, a dialog for errors and messages, the question
// before unsaved changes would be dropped, and a bar along the bottom for
// hints (with an animation or a slider when the hint asks for one), and the
// object-removal tool and the drawn selections (lasso, smart brush,
// polygon), each with its panel, over a canvas laid on the picture, and the
// Scene step, where labels and scribbles teach the segmentation, and the
// Edit step with the task sections' controls and the chosen section's
// overlay over the picture. The title names the open file, marked while it
// has unsaved changes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import org.quillion.orvenna 1.0

Item {
    id: root
    width: 1280
    height: 800

    property real zoom: 1.0
    property bool fitted: true
    // The picture size the zoom was last fitted to.
    property size fitted_size: Qt.size(0, 0)
    property bool has_photo: vistel_item.source_size.width > 0 && vistel_item.source_size.height > 0
    property int busy_count: 0
    // A save or export under way, how far it got, and what follows a save
    // that succeeds (opening a file, closing the window).
    property bool working: false
    property real work_fraction: 0
    property var after_save: null
    property var pending_action: null
    property bool closing_confirmed: false
    // The open photo's editor, once a file has opened, and whether the
    // Scene step is open.
    property var editor: null
    property bool scene_open: false
    // The Edit step is open (its panel and the chosen section's overlay).
    property bool edit_open: false
    // While the Lighting section is chosen its scene's strokes show on the canvas.
    readonly property bool lighting_chosen: edit_open && edit_panel.overlay !== null
                                            && edit_panel.overlay.inq_qml_file() === "LightingOverlay.qml"
    onLighting_chosenChanged: canvas.show_lighting_strokes(lighting_chosen)
    // The Selections panel is shown (its button in the tool bar).
    property bool selections_shown: false
    readonly property bool removal_open: canvas.tool_open && !canvas.selection_tool_open && !canvas.operation_open
    property string title_text: (vistel_item.file_path.length > 0
                                 ? file_name_of(vistel_item.file_path) + (vistel_item.modified ? " *" : "") + " - "
                                 : "") + "Orvenna"

    function file_name_of(path) {
        var text = String(path)
        return text.substring(text.lastIndexOf("/") + 1)
    }
    function is_project(path) {
        return /\.kx$/i.test(String(path))
    }
    // Runs action now, or after asking when the open edit has unsaved
    // changes: Save (then the action once the save succeeded), Discard (the
    // action) or Cancel (nothing).
    function ask_before(action) {
        if (!vistel_item.modified) {
            action()
            return
        }
        pending_action = action
        unsaved_dialog.open()
    }
    function answer_unsaved(answer) {
        var action = pending_action
        pending_action = null
        unsaved_dialog.close()
        if (answer === "save")
            save_then(action)
        else if (answer === "discard")
            action()
    }
    // Saves the project under its own name, or asks for one first.
    function save_then(action) {
        after_save = action
        if (is_project(vistel_item.file_path))
            save_project_to(vistel_item.file_path)
        else
            save_as_dialog.open()
    }
    function save_project_to(path) {
        working = true
        work_fraction = 0
        vistel_item.save_project(String(path))
    }
    function export_to(path) {
        var tiff = export_format.currentIndex === 1
        working = true
        work_fraction = 0
        vistel_item.export_image(String(path), export_quality.value,
                                 tiff && export_bits.currentIndex === 1 ? 16 : 8)
    }
    function work_finished(ok, message) {
        working = false
        var action = ok ? after_save : null
        after_save = null
        if (message.length > 0)
            show_message(message, false)
        if (action)
            action()
    }

    // The width a panel at the window's right side takes from the picture
    // (with its margins): a fitted photo lies beside it, not under it.
    readonly property real panel_reserve: scene_open ? scene_panel.width + 24
                                          : edit_open ? edit_panel.width + 24 : 0
    // Fitted again when the call comes, unless a zoom was chosen meanwhile.
    onPanel_reserveChanged: Qt.callLater(refit)
    function fit_zoom() {
        if (!has_photo)
            return 1.0
        return Math.min(Math.max(1, flick.width - panel_reserve) / vistel_item.source_size.width,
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
        fitted_size = vistel_item.source_size
        zoom = fit_zoom()
        fitted = true
        flick.contentX = 0
        flick.contentY = 0
        report_view()
    }
    // Fits again unless a zoom was chosen meanwhile.
    function refit() {
        if (fitted)
            fit()
    }
    function report_view() {
        if (!has_photo)
            return
        // A fitted view of a picture of another size than the one fitted
        // holds a zoom from before this picture's size was known: the fit
        // follows, and only it is reported, so that a newly opened file is
        // never drawn at a zoom meant for another.
        if (fitted && (vistel_item.source_size.width !== fitted_size.width ||
                       vistel_item.source_size.height !== fitted_size.height)) {
            Qt.callLater(refit)
            return
        }
        vistel_item.viewrect_changed(flick.contentX - picture.x, flick.contentY - picture.y,
                                     picture.width, picture.height, flick.width, flick.height)
    }
    // Pictures in a rich text name the program's resources as ":/…", which
    // a QML text would look for beside this file.
    function resource_urls(text, rich) {
        return rich ? String(text).replace(/src=":\//g, 'src="qrc:/') : text
    }
    function show_message(text, rich) {
        message_text.textFormat = rich ? Text.RichText : Text.PlainText
        message_text.text = resource_urls(text, rich)
        message_dialog.open()
    }
    function show_hint(text, rich, movie, has_slider, slider_value) {
        hint_text.textFormat = rich ? Text.RichText : Text.PlainText
        hint_text.text = resource_urls(text, rich)
        hint_movie.source = movie
        hint_slider.visible = has_slider
        hint_slider.value = slider_value
        hint_bar.visible = true
        hint_timer.restart()
    }
    function open_file(text) {
        var name = String(text).trim().split(/\r?\n/)[0]
        if (name.length > 0)
            ask_before(function() { vistel_item.load_image(name) })
    }

    Binding {
        target: root.Window.window
        property: "title"
        value: root.title_text
        when: root.Window.window !== null
    }
    Connections {
        target: root.Window.window
        function onClosing(close) {
            if (closing_confirmed || !vistel_item.modified)
                return
            close.accepted = false
            ask_before(function() {
                closing_confirmed = true
                root.Window.window.close()
            })
        }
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

        // The buttons wrap onto a second row in a narrow window rather than
        // running past its edge.
        Flow {
            id: toolbar_flow
            objectName: "toolbar_flow"
            width: parent.width
            leftPadding: 8
            spacing: 6
            ToolButton {
                text: qsTr("Open…")
                enabled: !working
                onClicked: {
                    // Asked as the dialog opens: the RAW converter lists its kinds.
                    file_dialog.nameFilters = vistel_item.inq_open_name_filters()
                    file_dialog.open()
                }
            }
            ToolButton {
                objectName: "save_project_button"
                text: qsTr("Save project")
                enabled: has_photo && !working
                onClicked: save_then(null)
            }
            ToolButton {
                objectName: "save_project_as_button"
                text: qsTr("Save project as…")
                enabled: has_photo && !working
                onClicked: { after_save = null; save_as_dialog.open() }
            }
            ToolButton {
                objectName: "export_button"
                text: qsTr("Export…")
                enabled: has_photo && !working
                onClicked: export_dialog.open()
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
                objectName: "remove_objects_button"
                text: qsTr("Remove objects")
                enabled: has_photo && !working
                checked: removal_open
                onClicked: removal_open ? canvas.done() : canvas.open_removal_tool()
            }
            ToolButton {
                objectName: "selections_button"
                text: qsTr("Selections")
                enabled: has_photo && !working
                highlighted: selections_shown
                onClicked: {
                    selections_shown = !selections_shown
                    if (!selections_shown && canvas.selection_tool_open)
                        canvas.done()
                }
            }
            ToolButton {
                objectName: "scene_button"
                text: qsTr("Scene")
                checkable: true
                checked: scene_open
                enabled: has_photo && !working && !canvas.tool_open
                onToggled: {
                    scene_open = checked
                    if (checked)
                        edit_open = false
                }
            }
            ToolButton {
                objectName: "edit_button"
                text: qsTr("Edit")
                checkable: true
                checked: edit_open
                enabled: has_photo && !working && !canvas.tool_open
                onToggled: {
                    edit_open = checked
                    if (checked) {
                        scene_open = false
                        // The sections follow the labels as they stand now.
                        vistel_item.pre_update_section_list()
                        vistel_item.update_section_list()
                    }
                }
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
            Label {
                objectName: "size_label"
                text: has_photo ? vistel_item.source_size.width + " × " + vistel_item.source_size.height
                                  + "   " + Math.round(zoom * 100) + "%" : ""
                color: TEXT_COLOUR
                height: before_after.height
                leftPadding: 8
                verticalAlignment: Text.AlignVCenter
            }
            BusyIndicator {
                id: busy
                objectName: "busy_indicator"
                running: busy_count > 0
                implicitHeight: before_after.height - 4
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
            // Centred while smaller than the window, in the part of it
            // beside a panel when the picture fits there.
            x: Math.max(0, width <= flick.width - root.panel_reserve ? (flick.width - root.panel_reserve - width) / 2
                                                                      : (flick.width - width) / 2)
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
                    root.editor = vistel_item.inq_vistel_editor()
                    before_after.checked = false
                    Qt.callLater(function() { fit(); vistel_item.show_result() })
                }
                onKx_loaded: root.editor = vistel_item.inq_vistel_editor()
                onSource_size_changed: Qt.callLater(function() { if (fitted) fit() })
                onStart_busy: busy_count += 1
                onEnd_busy: busy_count = Math.max(0, busy_count - 1)
                onError: show_message(error_string, false)
                onUser_message: show_message(text, rich)
                onHint: show_hint(text, rich, movie, has_slider, slider_value)
                onWork_progress: work_fraction = fraction
                onWork_done: work_finished(ok, message)
            }
            // The on-canvas items of the open tool, over the picture.
            CanvasItem {
                id: canvas
                objectName: "canvas_item"
                anchors.fill: parent
                vistel_item: vistel_item
                viewport: Qt.rect(flick.contentX - picture.x, flick.contentY - picture.y, flick.width, flick.height)
            }
            // The chosen section's own drawing over the picture, from the
            // QML file its overlay names.
            Loader {
                id: section_overlay
                objectName: "section_overlay"
                anchors.fill: parent
                readonly property var overlay: edit_open ? edit_panel.overlay : null
                active: overlay !== null
                source: active ? overlay.inq_qml_file() : ""
                onLoaded: {
                    item.overlay = Qt.binding(function() { return section_overlay.overlay })
                    item.editor = Qt.binding(function() { return root.editor })
                    item.vistel_item = vistel_item
                    item.zoom = Qt.binding(function() { return root.zoom })
                }
            }
            SceneOverlay {
                id: scene_overlay
                anchors.fill: parent
                panel: scene_panel
                zoom: root.zoom
                visible: scene_open && scene_panel.ready
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: {
                // A section overlay that zooms what it places takes the
                // wheel over the picture (the Sky section's clouds).
                var over = section_overlay.item
                if (over && over.take_wheel) {
                    var p = mapToItem(over, wheel.x, wheel.y)
                    if (over.take_wheel(p.x, p.y, wheel.angleDelta.y))
                        return
                }
                var factor = wheel.angleDelta.y > 0 ? 1.15 : 1 / 1.15
                set_zoom(zoom * factor, wheel.x - flick.contentX, wheel.y - flick.contentY)
            }
        }

        Label {
            objectName: "empty_window_label"
            anchors.centerIn: parent
            visible: !has_photo
            color: TEXT_COLOUR
            opacity: 0.6
            text: vistel_item.loading_file.length > 0 ? qsTr("Opening %1…").arg(file_name_of(vistel_item.loading_file))
                                                      : qsTr("Open a photo, or drop one here.")
            font.pixelSize: 22
        }
    }

    RemoveObjectsPanel {
        canvas: canvas
        anchors.left: parent.left
        anchors.top: toolbar.bottom
        anchors.margins: 12
        z: 9
    }
    ScenePanel {
        id: scene_panel
        editor: root.editor
        vistel_item: vistel_item
        visible: scene_open
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.margins: 12
        z: 9
    }
    EditPanel {
        id: edit_panel
        editor: root.editor
        vistel_item: vistel_item
        visible: edit_open
        max_height: root.height - toolbar.height - 24
        showing_original: before_after.checked
        onCompare: {
            before_after.checked = original
            vistel_item.update_image_shown(original)
        }
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.margins: 12
        z: 9
    }
    // An operation the photo brought, opened by a click on its place in the
    // picture: its name and Done; its handles are on the canvas.
    Rectangle {
        objectName: "operation_panel"
        visible: canvas.operation_open
        anchors.left: parent.left
        anchors.top: toolbar.bottom
        anchors.margins: 12
        z: 9
        width: operation_row.implicitWidth + 20
        height: operation_row.implicitHeight + 20
        radius: 4
        color: TRANSLUCENT_BACKGROUND_COLOUR
        RowLayout {
            id: operation_row
            anchors.centerIn: parent
            spacing: 10
            Label {
                objectName: "operation_name"
                text: canvas.operation_name
                color: TEXT_COLOUR
                font.bold: true
            }
            Button {
                objectName: "operation_done"
                text: qsTr("Done")
                onClicked: canvas.done()
            }
        }
    }
    SelectionsPanel {
        canvas: canvas
        has_photo: root.has_photo
        visible: selections_shown && !removal_open && !canvas.operation_open
        // It ends above the bar along the bottom, and scrolls when that
        // leaves too little room.
        max_height: root.height - toolbar.height - 24 - (hint_bar.visible ? hint_bar.height : 0)
        anchors.left: parent.left
        anchors.top: toolbar.bottom
        anchors.margins: 12
        z: 9
    }
    Shortcut {
        sequence: "Esc"
        enabled: canvas.tool_open
        onActivated: canvas.done()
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

    Rectangle {
        id: work_bar
        objectName: "work_bar"
        visible: working || busy_count > 0
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        width: work_row.implicitWidth + 24
        height: work_row.implicitHeight + 16
        radius: 4
        color: TRANSLUCENT_BACKGROUND_COLOUR
        z: 11

        RowLayout {
            id: work_row
            anchors.centerIn: parent
            spacing: 10
            // While a file opens: its name, and a bar that shows the work
            // goes on (how long a file takes is not known beforehand).
            Label {
                objectName: "loading_label"
                visible: vistel_item.loading_file.length > 0
                text: qsTr("Opening %1…").arg(file_name_of(vistel_item.loading_file))
                color: TEXT_COLOUR
            }
            ProgressBar {
                objectName: "loading_progress_bar"
                visible: vistel_item.loading_file.length > 0 && !working
                indeterminate: true
                Layout.preferredWidth: 160
            }
            ProgressBar {
                objectName: "work_progress_bar"
                visible: working
                from: 0
                to: 1
                value: work_fraction
                Layout.preferredWidth: 240
            }
            Button {
                objectName: "work_cancel"
                text: qsTr("Cancel")
                onClicked: vistel_item.cancel_work()
            }
        }
    }

    FileDropArea {
        anchors.fill: parent
        onDropped: open_file(filename)
    }

    Dialogs.FileDialog {
        id: file_dialog
        title: qsTr("Open a photo or a project")
        selectMultiple: false
        onAccepted: open_file(String(fileUrl))
    }

    Dialogs.FileDialog {
        id: save_as_dialog
        title: qsTr("Save the project as")
        selectExisting: false
        selectMultiple: false
        defaultSuffix: "kx"
        nameFilters: [qsTr("Projects (*.kx)")]
        onAccepted: save_project_to(String(fileUrl))
        onRejected: after_save = null
    }

    Dialogs.FileDialog {
        id: export_file_dialog
        title: qsTr("Export the picture as")
        selectExisting: false
        selectMultiple: false
        defaultSuffix: export_format.currentIndex === 1 ? "tif" : "jpg"
        nameFilters: export_format.currentIndex === 1 ? [qsTr("TIFF pictures (*.tif *.tiff)")]
                                                      : [qsTr("JPEG pictures (*.jpg *.jpeg)")]
        onAccepted: export_to(String(fileUrl))
    }

    Dialog {
        id: export_dialog
        objectName: "export_dialog"
        modal: true
        anchors.centerIn: parent
        title: qsTr("Export the picture")
        standardButtons: Dialog.Ok | Dialog.Cancel
        onAccepted: export_file_dialog.open()

        GridLayout {
            columns: 2
            rowSpacing: 8
            columnSpacing: 12
            Label { text: qsTr("Format") }
            ComboBox {
                id: export_format
                objectName: "export_format"
                model: [qsTr("JPEG"), qsTr("TIFF")]
            }
            Label {
                text: qsTr("Quality")
                visible: export_format.currentIndex === 0
            }
            SpinBox {
                id: export_quality
                objectName: "export_quality"
                visible: export_format.currentIndex === 0
                from: 1
                to: 100
                value: 95
                editable: true
            }
            Label {
                text: qsTr("Bits per channel")
                visible: export_format.currentIndex === 1
            }
            ComboBox {
                id: export_bits
                objectName: "export_bits"
                visible: export_format.currentIndex === 1
                model: ["8", "16"]
                currentIndex: 1
            }
        }
    }

    Dialog {
        id: unsaved_dialog
        objectName: "unsaved_dialog"
        modal: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: parent
        width: Math.min(root.width * 0.8, 520)
        title: qsTr("Unsaved changes")
        onRejected: answer_unsaved("cancel")
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("The changes to %1 have not been saved. Save them first?")
                      .arg(file_name_of(vistel_item.file_path))
        }
        footer: DialogButtonBox {
            Button {
                objectName: "unsaved_save"
                text: qsTr("Save")
                onClicked: answer_unsaved("save")
            }
            Button {
                objectName: "unsaved_discard"
                text: qsTr("Discard")
                onClicked: answer_unsaved("discard")
            }
            Button {
                objectName: "unsaved_cancel"
                text: qsTr("Cancel")
                onClicked: answer_unsaved("cancel")
            }
        }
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
