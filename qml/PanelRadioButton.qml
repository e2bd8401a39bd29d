// A radio button on the window's dark panels: white words, and the style's
// indicator in colours for a dark ground, so that the chosen one is the
// filled one (a white dot in a ring) and the others empty rings.
import QtQuick 2.15
import QtQuick.Controls 2.15

RadioButton {
    palette.windowText: TEXT_COLOUR
    palette.base: SECTION_COLOUR
    palette.light: HIGHLIGHT_COLOUR
    palette.mid: WIDGET_COLOUR
    palette.text: TEXT_COLOUR
}
