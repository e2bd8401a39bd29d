// The program-error reporters: the console default, the message-box variant
// of the application, and the global functions every check calls.
#include "foundation/errors/ZProgramErrorOutput.h"

#include "foundation/text/ZWideString.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Constant-initialised, so reports work from the first line of any static
// initialiser on.
ZProgramErrorOutput console_reporter;
std::atomic<ZProgramErrorOutput*> installed_reporter{&console_reporter};
std::atomic<long> n_program_errors{0};

// The distinct texts the message-box reporter remembers; past that many it
// shows every report again rather than grow without end.
constexpr size_t max_remembered_texts = 4096;

// Set by the message-box reporter's report_error for the show_error_text
// call it makes: that text is rich text, anything else is shown as plain.
thread_local bool next_text_is_rich = false;

void write_stdout(const ZWideString& text, bool line_feed)
{
    std::string bytes = text.to_utf8();
    if (line_feed)
        bytes.push_back('\n');
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

bool debugger_attached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

} // namespace

bool ZProgramErrorOutput::report_error(const ZWideString& message, const char* source_file, int line)
{
    ZWideString text(u"Warning: Internal program error at ");
    text += source_file;
    text += u":";
    text += line;
    if (!message.is_empty()) {
        text += u"\n";
        text += message;
    }
    return show_error_text(text);
}

bool ZProgramErrorOutput::report_error_verbose(const ZWideString& message, const char* source_file, int line)
{
    ZWideString text(u"Warning: Internal program error.  ");
    text += u"The program may crash or become unstable, so you are advised to quit and restart.  ";
    text += u"Press Retry or Ignore to attempt to continue.\n";
    text += u"(Error at line ";
    text += line;
    text += u" in '";
    text += source_file;
    text += u"'";
    if (!message.is_empty()) {
        text += u", ";
        text += message;
    }
    text += u").";
    return show_error_text(text);
}

bool ZProgramErrorOutput::show_error_text(const ZWideString& text)
{
    write_stdout(text, true);
    return false;
}

void ZProgramErrorOutput::write_error_text(const ZWideString& text)
{
    write_stdout(text, false);
}

ZProgramErrorOutputQMsgBox::~ZProgramErrorOutputQMsgBox()
{
    // Only when it is still the installed one: another reporter installed
    // since then stays.
    ZProgramErrorOutput* expected = this;
    installed_reporter.compare_exchange_strong(expected, &console_reporter);
}

bool ZProgramErrorOutputQMsgBox::is_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QApplication") && QThread::currentThread() == app->thread();
}

bool ZProgramErrorOutputQMsgBox::report_error(const ZWideString& message, const char* source_file, int line)
{
    if (is_gui_thread()) {
        // The message and the file name may hold '<' or '&': escape them so
        // they show as written and cannot inject markup.
        const QString file = QString::fromLatin1(source_file ? source_file : "").toHtmlEscaped();
        const QString rich = QStringLiteral("<p><b>Warning: Internal program error</b></p>") +
                             QStringLiteral("<p>Please contact support for assistance.</p>") +
                             QStringLiteral("<hr>") + QStringLiteral("<p>") + file + QStringLiteral(":") +
                             QString::number(line) + QStringLiteral(": ") +
                             message.to_qstring().toHtmlEscaped() + QStringLiteral("</p>");
        next_text_is_rich = true;
        const bool result = show_error_text(ZWideString(rich));
        next_text_is_rich = false;
        return result;
    }
    ZWideString text(u"Internal program error at ");
    text += source_file;
    text += u":";
    text += line;
    text += u", ";
    text += message;
    return show_error_text(text);
}

long ZProgramErrorOutputQMsgBox::inq_n_repeats() const
{
    return n_repeats.load();
}

bool ZProgramErrorOutputQMsgBox::is_repeat(const QString& text)
{
    std::lock_guard<std::mutex> lock(shown_mutex);
    const std::string key = text.toStdString();
    if (shown_texts.count(key)) {
        ++n_repeats;
        return true;
    }
    if (shown_texts.size() < max_remembered_texts)
        shown_texts.insert(key);
    return false;
}

bool ZProgramErrorOutputQMsgBox::show_error_text(const ZWideString& text)
{
    const bool rich = next_text_is_rich;
    next_text_is_rich = false;
    const QString qtext = text.to_qstring();
    // A box for every pass of a loop would stop the user; a line for every
    // pass would bury the log.
    if (is_repeat(qtext))
        return false;
    if (is_gui_thread()) {
        if (rich)
            show_message_box(qtext);
        else
            show_message_box(qtext.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    } else {
        write_debug_output(qtext);
    }
    return false;
}

void ZProgramErrorOutputQMsgBox::show_message_box(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Program Error"), text, QMessageBox::Ok, nullptr);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::NoButton);
    box.exec();
}

void ZProgramErrorOutputQMsgBox::write_debug_output(const QString& text)
{
    qDebug().noquote() << text;
}

bool report_program_error(const ZWideString& message, const char* source_file, int line)
{
    ++n_program_errors;
    return installed_reporter.load(std::memory_order_acquire)->report_error(message, source_file, line);
}

bool report_program_error_verbose(const ZWideString& message, const char* source_file, int line)
{
    ++n_program_errors;
    return installed_reporter.load(std::memory_order_acquire)->report_error_verbose(message, source_file, line);
}

void write_error_line(const ZWideString& text)
{
    installed_reporter.load(std::memory_order_acquire)->write_error_text(text);
}

long inq_n_program_errors()
{
    return n_program_errors.load();
}

void set_program_error_output(ZProgramErrorOutput* reporter)
{
    installed_reporter.store(reporter ? reporter : &console_reporter, std::memory_order_release);
}

ZProgramErrorOutput* inq_program_error_output()
{
    return installed_reporter.load(std::memory_order_acquire);
}

void install_message_box_error_output()
{
    // Destroyed at exit, which hands reporting back to the console.
    static ZProgramErrorOutputQMsgBox message_box_reporter;
    set_program_error_output(&message_box_reporter);
}

void program_error_break()
{
    // Without a debugger a trap would end the program; the report has been
    // shown, so carry on with the fallback instead.
    if (debugger_attached())
        std::raise(SIGTRAP);
}
