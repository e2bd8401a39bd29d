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
// Why the file at path could not be written, for a message that names the
// file already: a folder that is missing or takes no files is said to be
// so ("The folder ... cannot be written to"), any other failure is
// failure_reason's words.
QString write_failure_reason(const ZException& e, const QString& path);
// Writes the full description (class, codes) to the log, after what (what
// the program was doing).
void log_failure(const QString& what, const ZException& e);
