/*
 * Holds the chosen index, starting at the metadata's default. Only read checks the index against
 * the item list; set_value and assign store what they get.
 */
#include "operations/core/parameters/ParameterEnum.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

// The metadata must not be null: its default index is read here.
ParameterEnum::ParameterEnum(int n_readers, const MetaParameterEnum* meta, ParameterOwner* operation)
    : Parameter(meta, operation, n_readers), value(meta->default_index), enum_meta(meta)
{
}

ParameterEnum::~ParameterEnum() = default;

int ParameterEnum::read_value(int reader)
{
    clear_change_flag(reader);
    return value;
}

bool ParameterEnum::set_value(int index)
{
    if (index == value)
        return false;
    // Stored first, so callbacks of notify_changed see the new index.
    value = index;
    notify_changed();
    return true;
}

void ParameterEnum::assign(const Parameter* other)
{
    if (const auto* choice = dynamic_cast<const ParameterEnum*>(other))
        set_value(choice->value);
}

void ParameterEnum::write(ZWStream& stream) const
{
    stream.write_int32(value);
}

void ParameterEnum::read(ZRStream& stream)
{
    int32_t index = 0;
    if (!stream.read_int32(index))
        return;
    // With three items, 2 is accepted and 3 or -1 is dropped; with an empty list every index
    // passes.
    if (enum_meta->inq_n_items() > 0 && !enum_meta->is_valid_index(index))
        return;
    value = index;
}

bool ParameterEnum::is_similar(const Parameter* other) const
{
    const auto* choice = dynamic_cast<const ParameterEnum*>(other);
    return choice && choice->value == value;
}
