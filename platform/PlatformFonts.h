#pragma once
// Font families the program names that exist only on Windows, and the
// families that stand in for them here.

#include <QString>

namespace platform {

// The Windows dialog font: the family text boxes and dialogs were laid out
// with.
QString dialog_font_family();
// What stands in for it on this system: a family of similar metrics that
// Debian ships (fonts-dejavu-core).
QString dialog_font_substitute();

// Maps the Windows-only families onto the stand-ins through Qt's font
// substitution table, once per process; later calls do nothing. Safe to
// call before the application object exists.
void install_font_substitutes();

} // namespace platform
