#pragma once
// The global reporter of internal program errors. Checks inside the library
// do not throw: they report a message with the source file and line of the
// check and carry on with a fallback. A true result of a report asks the
// caller to stop in the debugger before it carries on.
//
// The installed reporter starts as the console reporter (standard output);
// the application installs the message-box variant at start-up. A check that
// fails on every pass of a loop (a render redrawn a thousand times a second)
// reports the same text each time: the message-box variant shows and logs
// each text once.

#include <atomic>
#include <mutex>
#include <set>
#include <string>

class QString;
class ZWideString;

class ZProgramErrorOutput {
public:
    constexpr ZProgramErrorOutput() noexcept = default;
    virtual ~ZProgramErrorOutput() = default;

    virtual bool report_error(const ZWideString& message, const char* source_file, int line);
    virtual bool report_error_verbose(const ZWideString& message, const char* source_file, int line);
    virtual bool show_error_text(const ZWideString& text);
    virtual void write_error_text(const ZWideString& text);
};

class ZProgramErrorOutputQMsgBox : public ZProgramErrorOutput {
public:
    ZProgramErrorOutputQMsgBox() = default;
    // Hands reporting back to the console when this reporter is installed.
    ~ZProgramErrorOutputQMsgBox() override;

    bool report_error(const ZWideString& message, const char* source_file, int line) override;
    bool show_error_text(const ZWideString& text) override;

    // True on the thread of the QApplication object; false without one.
    static bool is_gui_thread();
    // How many reports repeated a text already shown, and were dropped.
    long inq_n_repeats() const;

protected:
    // The modal "Program Error" box; only ever called on the GUI thread.
    virtual void show_message_box(const QString& text);
    // Off the GUI thread the text goes to the Qt debug output instead.
    virtual void write_debug_output(const QString& text);

private:
    // True when the text was shown before; otherwise remembers it.
    bool is_repeat(const QString& text);

    std::mutex shown_mutex;
    std::set<std::string> shown_texts;
    std::atomic<long> n_repeats{0};
};

bool report_program_error(const ZWideString& message, const char* source_file, int line);
bool report_program_error_verbose(const ZWideString& message, const char* source_file, int line);
void write_error_line(const ZWideString& text);
// How many program errors were reported since the program started, from
// every thread; a caller compares two readings to learn whether its work
// reported one.
long inq_n_program_errors();

// Installs a reporter (not owned); null reinstalls the console reporter.
void set_program_error_output(ZProgramErrorOutput* reporter);
// The reporter installed now (never null).
ZProgramErrorOutput* inq_program_error_output();
// Creates the static message-box reporter on the first call and installs it.
void install_message_box_error_output();

// Stops in an attached debugger (SIGTRAP); what the report sites do when the
// reporter asks for a break.
void program_error_break();

// The reporting pattern of every check: report with this file and line, stop
// in the debugger when asked, then continue with the caller's fallback.
#define Z_PROGRAM_ERROR(message)                                          \
    do {                                                                  \
        if (report_program_error((message), __FILE__, __LINE__))          \
            program_error_break();                                        \
    } while (0)
