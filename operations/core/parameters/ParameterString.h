// ParameterString: a text parameter. Bytes: the text as UTF-16 code units,
// least significant byte first, and one zero unit.
#pragma once

#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/Parameter.h"

class ParameterString : public Parameter {
public:
    ParameterString(int n_readers, const MetaParameterString* meta, ParameterOwner* operation);
    ~ParameterString() override;

    QString inq_value() const { return value; }
    QString read_value(int reader);
    bool set_value(const QString& text);

    void assign(const Parameter* other) override;
    void write(ZWStream& stream) const override;
    // Stores the text read without notifying; a text without its zero unit
    // (the stream ended) leaves the value as it was.
    void read(ZRStream& stream) override;
    // Texts never make two operations dissimilar.
    bool is_similar(const Parameter* other) const override;
    const MetaParameterString* inq_meta() const override { return string_meta; }

private:
    QString value;
    const MetaParameterString* string_meta;
};
