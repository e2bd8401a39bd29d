#pragma once
// Keeps the program errors reported while it is installed (as "file:line
// message"), so a test can fail when its path reports one.
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"

#include <QString>
#include <QStringList>

#include <string>

class ProgramErrorCapture : public ZProgramErrorOutput {
public:
    ProgramErrorCapture() : previous(inq_program_error_output()) { set_program_error_output(this); }
    ~ProgramErrorCapture() override { set_program_error_output(previous); }
    ProgramErrorCapture(const ProgramErrorCapture&) = delete;
    ProgramErrorCapture& operator=(const ProgramErrorCapture&) = delete;

    bool report_error(const ZWideString& message, const char* file, int line) override
    {
        messages << QStringLiteral("%1:%2 %3").arg(QString::fromLatin1(file ? file : "")).arg(line).arg(message.to_qstring());
        return false;
    }
    bool report_error_verbose(const ZWideString& message, const char* file, int line) override
    {
        return report_error(message, file, line);
    }
    // The reports, one a line.
    std::string text() const { return messages.join(QLatin1Char('\n')).toStdString(); }

    QStringList messages;

private:
    ZProgramErrorOutput* previous;
};
