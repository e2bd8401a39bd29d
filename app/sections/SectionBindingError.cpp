/*
 * Carries the section and the missing operation's name as separate strings, and joins them into a
 * sentence only when the description is asked for.
 */
#include "app/sections/SectionBindingError.h"

SectionBindingError::SectionBindingError(const QString& section, const QString& what)
    : ZException("a section's operations are missing"), section(section), what(what)
{
}

void SectionBindingError::throw_copy() const
{
    throw *this;
}

ZWideString SectionBindingError::inq_description() const
{
    return ZWideString(QStringLiteral("The %1 section's %2 is missing").arg(section, what));
}
