#pragma once
// A program-error reporter for tests: it records every report instead of
// showing it, installs itself for its lifetime and then puts back whatever
// reporter was installed before. Reports may arrive from any thread.
//
//   RecordingErrorOutput errors;
//   ... code under test ...
//   EXPECT_EQ(errors.count(), 1);
//   EXPECT_TRUE(errors.contains(u"Buffer too small"));

#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <vector>

struct RecordedProgramError {
    ZWideString message;
    std::string source_file;
    int line = 0;
    bool verbose = false;
};

class RecordingErrorOutput : public ZProgramErrorOutput {
public:
    // When break_requested is true, every report asks for a debugger break
    // (only useful to test a caller's handling of the result).
    explicit RecordingErrorOutput(bool break_requested = false)
        : previous(inq_program_error_output()), break_requested(break_requested)
    {
        set_program_error_output(this);
    }
    ~RecordingErrorOutput() override { set_program_error_output(previous); }
    RecordingErrorOutput(const RecordingErrorOutput&) = delete;
    RecordingErrorOutput& operator=(const RecordingErrorOutput&) = delete;

    bool report_error(const ZWideString& message, const char* source_file, int line) override
    {
        return record(message, source_file, line, false);
    }
    bool report_error_verbose(const ZWideString& message, const char* source_file, int line) override
    {
        return record(message, source_file, line, true);
    }
    bool show_error_text(const ZWideString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(text.to_qstring());
        return break_requested;
    }
    void write_error_text(const ZWideString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(text.to_qstring());
    }

    // Reports (report_error and report_error_verbose) so far.
    int count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(records.size());
    }
    std::vector<RecordedProgramError> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
    // The message of the last report; empty when there was none.
    QString last_message() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.empty() ? QString() : records.back().message.to_qstring();
    }
    // True when some report's message contains the text.
    bool contains(const QString& text) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const RecordedProgramError& r : records)
            if (r.message.to_qstring().contains(text))
                return true;
        return false;
    }
    bool contains(const char16_t* text) const { return contains(QString::fromUtf16(text)); }
    // Texts passed to show_error_text and write_error_text directly.
    QStringList shown_texts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    QStringList written_texts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.clear();
        shown.clear();
        written.clear();
    }

private:
    bool record(const ZWideString& message, const char* source_file, int line, bool verbose)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({message, source_file ? source_file : "", line, verbose});
        return break_requested;
    }

    ZProgramErrorOutput* previous;
    bool break_requested;
    mutable std::mutex mutex;
    std::vector<RecordedProgramError> records;
    QStringList shown;
    QStringList written;
};
