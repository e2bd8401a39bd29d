// Report functions and log file of the vision library.
#include "vision/core/diagnostics/VError.h"

#include "vision/core/text/VString.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMessageLogger>
#include <QMetaObject>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace TavikVisionLib {

namespace {

// Reports come from worker threads too; the lock keeps a text whole in the
// file and keeps opening and closing apart from writing.
std::mutex log_lock;
// Owned here and guarded by log_lock; null while no log is open.
QFile* log_file = nullptr;

std::mutex box_lock;
// Guarded by box_lock; empty means the Qt boxes are used.
VMessageBoxHandler box_handler;

// Formats into the caller's buffer; a longer text is cut at the buffer's end.
void format_into(char (&buffer)[v_report_buffer_size], const char* format, va_list args)
{
    // The buffer starts as an empty text, so a null format or a failed conversion still leaves
    // something that can be printed.
    buffer[0] = 0;
    if (format == nullptr)
        return;
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
        buffer[0] = 0;
}

void to_debug_output(const char* text)
{
    // The text goes in as an argument, so a percent sign in a file name is not read as a format.
    QMessageLogger(nullptr, 0, nullptr).debug("%s", text);
}

// Writes to the log file if one is open; the number of bytes written.
int to_log(const char* text, int length, bool line_end)
{
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file == nullptr)
        return 0;
    // The count returned covers the text alone, not the added line end; a failed write counts as
    // 0.
    qint64 written = log_file->write(text, length);
    if (line_end)
        log_file->write("\n", 1);
    // Flushing after each text hands it to the system at once, so the last reports before a crash
    // are in the file.
    log_file->flush();
    return written < 0 ? 0 : int(written);
}

int report(const char* text, bool line_end)
{
    // The debug output comes first and does not depend on a log being open; the result speaks for
    // the log file alone.
    to_debug_output(text);
    return to_log(text, int(std::strlen(text)), line_end);
}

void open_log(const QString& name, QIODevice::OpenMode mode)
{
    std::lock_guard<std::mutex> hold(log_lock);
    // Deleting the QFile closes the previous log. It is gone even if the new file then fails to
    // open, in which case no log is open.
    delete log_file;
    log_file = new QFile(name);
    if (!log_file->open(mode | QIODevice::WriteOnly)) {
        delete log_file;
        log_file = nullptr;
        return;
    }
    // The banner is written directly, not through to_log, which would wait for ever on the lock
    // this function already holds.
    QByteArray banner("========================\n");
    banner += VTimeString().to_q_string().toUtf8();
    banner += "========================\n\n";
    log_file->write(banner);
    log_file->flush();
}

bool show_box(const QString& text, bool ok_cancel)
{
    // The handler is copied under the lock and called after its release, so it may itself report,
    // open a box or replace the handler without a deadlock.
    VMessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> hold(box_lock);
        handler = box_handler;
    }
    if (handler)
        return handler(text, ok_cancel);
    QCoreApplication* app = QCoreApplication::instance();
    // A box needs a QApplication and its thread. With no application, a plain QCoreApplication or
    // a worker thread, the text goes to the debug output, not to the log, and the answer is
    // Cancel.
    if (app == nullptr || QThread::currentThread() != app->thread()
        || qobject_cast<QApplication*>(app) == nullptr) {
        to_debug_output(text.toUtf8().constData());
        return false;
    }
    QMessageBox box;
    box.setText(text);
    if (ok_cancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        // Both Enter and Escape answer Cancel, so a stray key press does not confirm anything.
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

int VError(const char* format, ...)
{
    char buffer[v_report_buffer_size];
    va_list args;
    va_start(args, format);
    format_into(buffer, format, args);
    va_end(args);
    return report(buffer, false);
}

void VError(const VString& text)
{
    report(text.to_std_string().c_str(), false);
}

int VPrint(const char* format, ...)
{
    char buffer[v_report_buffer_size];
    va_list args;
    va_start(args, format);
    format_into(buffer, format, args);
    va_end(args);
    return report(buffer, false);
}

void VPrint(const VString& text)
{
    report(text.to_std_string().c_str(), false);
}

void VPrintLine(const char* format, ...)
{
    char buffer[v_report_buffer_size];
    va_list args;
    va_start(args, format);
    format_into(buffer, format, args);
    va_end(args);
    report(buffer, true);
}

void VPrintLine(const VString& text)
{
    report(text.to_std_string().c_str(), true);
}

void VPrintLines(const std::vector<VString>& texts)
{
    // The line end is part of the text here, so the debug output gets it too. The log lock is
    // taken per line, so another thread's report may fall between two lines.
    for (const VString& text : texts) {
        std::string line = text.to_std_string();
        line += '\n';
        report(line.c_str(), false);
    }
}

void VPrintRaw(const char* text)
{
    // A null text is reported as an empty one, because report measures its length.
    report(text == nullptr ? "" : text, false);
}

void VMessageBox(const char* format, ...)
{
    char buffer[v_report_buffer_size];
    va_list args;
    va_start(args, format);
    format_into(buffer, format, args);
    va_end(args);
    show_box(QString::fromUtf8(buffer), false);
}

void VMessageBox(const VString& text)
{
    show_box(text.to_q_string(), false);
}

bool VMessageBoxOkCancel(const VString& text)
{
    return show_box(text.to_q_string(), true);
}

void VSetMessageBoxHandler(VMessageBoxHandler handler)
{
    std::lock_guard<std::mutex> hold(box_lock);
    box_handler = std::move(handler);
}

void VOpenLogFile(const VString& file_name)
{
    open_log(file_name.to_q_string(), QIODevice::Truncate);
}

void VOpenLogFile()
{
    // The name changes once a second: a second call within the same second truncates the log just
    // opened.
    long long now = (long long)std::time(nullptr);
    VOpenLogFile(VString(QString("Log_%1.txt").arg(int(uint32_t(now)))));
}

void VAppendLogFile(const VString& file_name)
{
    // Earlier contents stay, and the banner marks where this session begins.
    open_log(file_name.to_q_string(), QIODevice::Append);
}

void VAppendLogFile()
{
    VAppendLogFile(VString("log.txt"));
}

void VCloseLogFile()
{
    // Taking the lock lets a text being written on another thread finish before the file goes
    // away.
    std::lock_guard<std::mutex> hold(log_lock);
    delete log_file;
    log_file = nullptr;
}

}  // namespace TavikVisionLib
