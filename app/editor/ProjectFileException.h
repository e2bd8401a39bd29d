#pragma once
// ProjectFileException: a project (.kx) that cannot be opened. It keeps the
// reason's text (inq_text) and names the file in its description, which is
// what the user is shown; nothing about the program needs a restart.
#include "foundation/errors/ZException.h"

#include <QString>

class ProjectFileException : public ZException {
public:
    // reason: the failure as the reader described it.
    ProjectFileException(const QString& path, const ZException& reason);

    [[noreturn]] void throw_copy() const override;
    // "The project <path> cannot be opened: <reason>."
    ZWideString inq_description() const override;

    const QString& inq_path() const { return path; }

private:
    QString path;
    QString reason;
};
