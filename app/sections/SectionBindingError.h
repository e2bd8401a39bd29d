// SectionBindingError: a loaded net that lacks a section's operations where
// the section expects them (a damaged project, or one of another program).
// The binding constructors throw it so that the project is refused and the
// open photo stays, instead of sections being built over missing operations.
#pragma once

#include "foundation/errors/ZException.h"

#include <QString>

class SectionBindingError : public ZException {
public:
    // section: the section's display name; what: the operation missing.
    SectionBindingError(const QString& section, const QString& what);

    [[noreturn]] void throw_copy() const override;
    // "The <section> section's <what> is missing."
    ZWideString inq_description() const override;

private:
    QString section;
    QString what;
};
