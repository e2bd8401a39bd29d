/*
 * Holds one text for a parameter: edits and assignments go through set_value, which notifies only
 * when the text differs, while reading from a stream stores the text directly.
 */
#include "operations/core/parameters/ParameterString.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

ParameterString::ParameterString(int n_readers, const MetaParameterString* meta, ParameterOwner* operation)
    : Parameter(meta, operation, n_readers), value(meta->default_text), string_meta(meta)
{
}

ParameterString::~ParameterString() = default;

QString ParameterString::read_value(int reader)
{
    clear_change_flag(reader);
    return value;
}

bool ParameterString::set_value(const QString& text)
{
    if (text == value)
        return false;
    value = text;
    notify_changed();
    return true;
}

void ParameterString::assign(const Parameter* other)
{
    // The cast gives null for another kind of parameter, which then leaves this text as it was.
    if (const auto* text = dynamic_cast<const ParameterString*>(other))
        set_value(text->value);
}

void ParameterString::write(ZWStream& stream) const
{
    stream.write_qstring_utf16(value);
}

void ParameterString::read(ZRStream& stream)
{
    QString text;
    if (stream.read_qstring_utf16(text))
        value = text;
}

bool ParameterString::is_similar(const Parameter*) const
{
    return true;
}
