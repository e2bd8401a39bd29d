// ParameterEnum: a choice from the fixed item list of its metadata; the
// value is the index of the chosen item. Bytes: the index as int32.
#pragma once

#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/Parameter.h"

#include <cstdint>

class ParameterEnum : public Parameter {
public:
    ParameterEnum(int n_readers, const MetaParameterEnum* meta, ParameterOwner* operation);
    ~ParameterEnum() override;

    int inq_value() const { return value; }
    int read_value(int reader);
    // Exact equality: the same index is no change.
    bool set_value(int index);

    void assign(const Parameter* other) override;
    void write(ZWStream& stream) const override;
    // Stores the index read without notifying; an index outside the item
    // list (of a metadata that has items) is damage and leaves the value as
    // it was.
    void read(ZRStream& stream) override;
    bool is_similar(const Parameter* other) const override;
    const MetaParameterEnum* inq_meta() const override { return enum_meta; }

private:
    int32_t value;
    const MetaParameterEnum* enum_meta;
};
