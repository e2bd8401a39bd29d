// FailureReason: what a failure tells the user, in a photographer's words.
// The exceptions of the libraries describe themselves for the log, with
// their class and codes ("ZFileException: Corrupt data in file: ..."); the
// window shows the reason alone, and the full description goes to the log.
#pragma once

#include <QString>

class ZException;

// The reason, without class names or codes: the text of a plain failure,
// the file and what went wrong with it for a file or system failure.
QString failure_reason(const ZException& e);
// Writes the full description (class, codes) to the log, after what (what
// the program was doing).
void log_failure(const QString& what, const ZException& e);
