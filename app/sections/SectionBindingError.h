// SectionBindingError: a loaded net that lacks a section's operations where
// the section expects them (a damaged project, or one of another program).
// The binding constructors throw it so that the project is refused and the
// open photo stays, instead of sections being built over missing operations.
#pragma once

#include "foundation/errors/ZException.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"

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

// The operation right after op in its net's list, which must be a T: a
// SectionBindingError naming what otherwise.
template <typename T>
T* required_next_op(const QString& section, PixelMapOperation* op, const char* what)
{
    OperationNet* net = op ? op->inq_net() : nullptr;
    T* found = net ? net->find_following_op<T>(op) : nullptr;
    if (!found)
        throw SectionBindingError(section, QLatin1String(what));
    return found;
}
