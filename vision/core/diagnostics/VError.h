#pragma once
// The vision library's report functions and its optional log file.
//
// The library never throws for a refused input: it reports one text here
// ("Class::method -- reason\n") and returns a neutral result. Every text goes
// to the Qt debug output and, while a log file is open, to that file. Each
// formatted text is cut at 16,383 bytes. The texts given as VString are
// finished texts: they are written as they stand, never read as a format,
// since they carry file names and titles.

#include <functional>
#include <vector>

class QString;

namespace TavikVisionLib {

class VString;

// The size of one formatting buffer, the terminating zero included.
constexpr int v_report_buffer_size = 16384;

// The number of bytes written to the log file (0 when none is open).
int VError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VError(const VString& text);
int VPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrint(const VString& text);
// As VPrint; in the log file a line end follows the text.
void VPrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrintLine(const VString& text);
// Each text followed by a line end.
void VPrintLines(const std::vector<VString>& texts);
void VPrintRaw(const char* text);

// Modal boxes. On the GUI thread they are Qt message boxes; on any other
// thread the text goes to the debug output and an OK/Cancel box answers
// Cancel, since widgets belong to the GUI thread.
void VMessageBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VMessageBox(const VString& text);
bool VMessageBoxOkCancel(const VString& text);

// Replaces the boxes (tests answer them this way). The handler gets the text
// and whether the box offers OK and Cancel; its answer is the OK/Cancel
// result. An empty handler restores the Qt boxes.
using VMessageBoxHandler = std::function<bool(const QString& text, bool ok_cancel)>;
void VSetMessageBoxHandler(VMessageBoxHandler handler);

// The log file. Opening closes any open one first and writes the banner.
void VOpenLogFile(const VString& file_name);  // truncates
void VOpenLogFile();                          // "Log_<seconds>.txt" in the current folder
void VAppendLogFile(const VString& file_name);
void VAppendLogFile();                        // "log.txt" in the current folder
void VCloseLogFile();

}  // namespace TavikVisionLib
