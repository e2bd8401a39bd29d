// The presets of the chosen section below its controls: a grid of previews
// of the open photo with each preset applied (the editor renders them while
// it is idle and the "PresetPreview" image provider serves them), filtered
// by category; a click applies the preset as one undo step. A name and Save
// keep the section's values as a preset (the editor asks first when the
// name is taken).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ColumnLayout {
    id: grid
    objectName: "preset_grid"
    // The open photo's editor (VistelEditor) and the chosen section.
    property var editor: null
    property var section: null
    readonly property int cell_width: 160
    readonly property int cell_height: 100
    // Indexes into the section's preset list that the category shows, and
    // the section they were taken from: the cells of the section left
    // behind ask the next one for nothing until the list is taken anew.
    property var shown: []
    property var shown_section: null
    property string category: ""
    // One counter per preset: bumped when its preview changed, so that the
    // image is asked for again.
    property var revisions: []
    // Between a request for previews and the renderer's end or stand-down.
    property bool rendering: false
    spacing: 6

    function names() {
        var list = []
        var n = section !== null ? section.n_presets : 0
        for (var i = 0; i < n; ++i)
            list.push(section.inq_preset_name(i))
        return list
    }
    function refresh() {
        var all = names()
        var categories = section !== null ? section.preset_categories : null
        var list = categories !== null && category.length > 0 ? categories.filter_list(all, category) : all
        var indexes = []
        for (var i = 0; i < list.length; ++i)
            indexes.push(all.indexOf(list[i]))
        var counts = []
        for (var j = 0; j < all.length; ++j)
            counts.push(j < revisions.length ? revisions[j] : 0)
        revisions = counts
        shown = indexes
        shown_section = section
        // Previews drawn before (another section chosen and this one again)
        // bring no signal: the mark only shows while some are to come.
        rendering = indexes.length > 0 && editor !== null && !editor.is_previews_complete()
    }
    function bump(index) {
        if (index < 0 || index >= revisions.length)
            return
        var counts = revisions.slice()
        counts[index] = counts[index] + 1
        revisions = counts
    }
    function apply(index) {
        if (editor !== null && section !== null)
            editor.apply_preset(section, index)
    }
    function save(name) {
        if (editor !== null && section !== null && name.length > 0)
            editor.save_preset(section, name)
    }
    function set_preview_size() {
        if (editor !== null) {
            editor.set_preview_width(cell_width)
            editor.set_preview_height(cell_height)
        }
    }

    onSectionChanged: {
        category = ""
        revisions = []
        refresh()
    }
    onEditorChanged: set_preview_size()
    Component.onCompleted: set_preview_size()

    Connections {
        target: grid.section
        ignoreUnknownSignals: true
        function onN_presets_changed() { grid.refresh() }
        function onPreset_categories_changed() { grid.refresh() }
        function onPreset_preview_changed(change_idx) { grid.bump(change_idx) }
    }
    Connections {
        target: grid.editor
        ignoreUnknownSignals: true
        function onAll_presets_rendered() { grid.rendering = false }
        function onStop_preset_animation() { grid.rendering = false }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Label {
            text: qsTr("Presets")
            color: TEXT_COLOUR
            font.bold: true
        }
        ComboBox {
            id: category_box
            objectName: "preset_category"
            Layout.fillWidth: true
            model: grid.section !== null && grid.section.preset_categories !== null
                   ? grid.section.preset_categories.inq_categories() : []
            onActivated: {
                grid.category = index > 0 ? currentText : ""
                grid.refresh()
            }
        }
        Label {
            objectName: "preset_rendering"
            visible: grid.rendering
            text: qsTr("rendering")
            color: TEXT_COLOUR
            opacity: 0.5
        }
    }
    Label {
        visible: grid.shown.length === 0
        text: qsTr("No presets.")
        color: TEXT_COLOUR
        opacity: 0.6
    }
    Flow {
        objectName: "preset_cells"
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            objectName: "preset_repeater"
            model: grid.shown.length
            delegate: Item {
                id: cell
                objectName: "preset_cell_" + index
                readonly property int preset: grid.shown[index]
                // Two a row, in the previews' proportions.
                width: Math.max(40, (grid.width - 4) / 2)
                height: width * grid.cell_height / grid.cell_width + name_label.implicitHeight + 2
                Image {
                    id: picture
                    objectName: "preset_picture_" + index
                    width: parent.width
                    height: parent.width * grid.cell_height / grid.cell_width
                    fillMode: Image.PreserveAspectCrop
                    cache: false
                    source: grid.section !== null && grid.shown_section === grid.section && cell.preset >= 0
                            ? "image://PresetPreview/" + grid.section.inq_name() + "/" + cell.preset + "?"
                              + (cell.preset < grid.revisions.length ? grid.revisions[cell.preset] : 0)
                            : ""
                }
                Label {
                    id: name_label
                    anchors.top: picture.bottom
                    anchors.topMargin: 2
                    width: parent.width
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 10
                    color: TEXT_COLOUR
                    text: grid.section !== null && cell.preset >= 0 ? grid.section.inq_preset_name(cell.preset) : ""
                }
                MouseArea {
                    objectName: "preset_click_" + index
                    anchors.fill: parent
                    onClicked: grid.apply(cell.preset)
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        TextField {
            id: name_field
            objectName: "preset_name"
            Layout.fillWidth: true
            placeholderText: qsTr("Preset name")
        }
        Button {
            objectName: "preset_save"
            text: qsTr("Save")
            enabled: name_field.text.length > 0
            onClicked: grid.save(name_field.text)
        }
    }
}
