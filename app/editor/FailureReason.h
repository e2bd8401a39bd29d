// FailureReason: what a failure tells the user, in a photographer's words.
// The exceptions of the libraries describe themselves for the log, with
// their class and codes ("ZFileException: Corrupt data in file: ..."); the
// window shows the reason alone, and the full description goes to the log.
#pragma once

#include <QString>

class ZException;

// The reason, without class names or codes: format_user_reason's words,
// with the file named for a system failure and the image libraries' own
// words for a picture that could not be read or written.
// named_file: the file the message around the reason names already.
QString failure_reason(const ZException& e, const QString& named_file = QString());
// Writes the full description (class, codes) to the log, after what (what
// the program was doing).
void log_failure(const QString& what, const ZException& e);
