// ParameterComponent: the named selection of the net that limits an
// operation, by component id; 0 means none. Bytes: the id as int32.
#pragma once

#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/Parameter.h"

#include <cstdint>

class ParameterComponent : public Parameter {
public:
    ParameterComponent(int n_readers, const MetaParameterComponent* meta, ParameterOwner* operation);
    ~ParameterComponent() override;

    int inq_value() const { return value; }
    int read_value(int reader);
    bool set_value(int id);

    void assign(const Parameter* other) override;
    void write(ZWStream& stream) const override;
    // Stores the id read without notifying; the operation checks ids
    // against its inputs when they change.
    void read(ZRStream& stream) override;
    // Which selection does not matter, only whether there is one.
    bool is_similar(const Parameter* other) const override;
    const MetaParameterComponent* inq_meta() const override { return component_meta; }

private:
    int32_t value = 0;
    const MetaParameterComponent* component_meta;
};
