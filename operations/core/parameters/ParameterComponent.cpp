/*
 * Holds a selection id and reports its changes. Both set_value and assign notify through one path,
 * while read stores silently, so whoever loads a value has to bring dependents up to date.
 */
#include "operations/core/parameters/ParameterComponent.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

ParameterComponent::ParameterComponent(int n_readers, const MetaParameterComponent* meta,
                                       ParameterOwner* operation)
    : Parameter(meta, operation, n_readers), component_meta(meta)
{
}

ParameterComponent::~ParameterComponent() = default;

int ParameterComponent::read_value(int reader)
{
    clear_change_flag(reader);
    return value;
}

bool ParameterComponent::set_value(int id)
{
    if (id == value)
        return false;
    // Stored before notifying, because the callbacks may already ask for the new id.
    value = id;
    notify_changed();
    return true;
}

void ParameterComponent::assign(const Parameter* other)
{
    if (const auto* component = dynamic_cast<const ParameterComponent*>(other))
        set_value(component->value);
}

void ParameterComponent::write(ZWStream& stream) const
{
    stream.write_int32(value);
}

void ParameterComponent::read(ZRStream& stream)
{
    int32_t id = 0;
    // The id goes through a local, so a failed read leaves the value alone.
    if (stream.read_int32(id))
        value = id;
}

bool ParameterComponent::is_similar(const Parameter* other) const
{
    const auto* component = dynamic_cast<const ParameterComponent*>(other);
    // Ids 3 and 7 are similar; 0 and 3 are not.
    return component && (component->value == 0) == (value == 0);
}
