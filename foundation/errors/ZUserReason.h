#pragma once
// format_user_reason: why an operation failed, in the words a photographer
// reads in a message ("Permission denied", "The file is damaged"), without
// the exception's class name, error codes or hex numbers, which the log keeps
// (ZException::inq_description).

#include "foundation/text/ZWideString.h"

#include <QString>

class ZException;

// A failed system call gives the system's words for its error; a file
// exception says what went wrong with the file, naming it unless it is
// named_file (which the message around the reason names already: "the
// file"); a plain exception gives its text. Other kinds word their own
// descriptions.
ZWideString format_user_reason(const ZException& e, const QString& named_file = QString());
