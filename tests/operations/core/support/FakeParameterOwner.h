// A stand-in for the operation that owns parameters: it records what the
// parameters tell it, in order, and answers the questions they ask.
#pragma once

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterOwner.h"

#include <QByteArray>
#include <QObject>

#include <string>
#include <vector>

class FakeParameterOwner : public ParameterOwner {
public:
    PixelMapOperation* inq_owning_operation() override { return nullptr; }
    void parameter_modified(Parameter* parameter) override
    {
        events.push_back("modified");
        modified.push_back(parameter);
    }
    void update_handles(Parameter*) override { events.push_back("handles"); }
    int inq_max_n_parameters() override { return static_cast<int>(parameters.size()); }
    Parameter* inq_parameter(int index) override
    {
        return index >= 0 && index < inq_max_n_parameters() ? parameters[static_cast<size_t>(index)] : nullptr;
    }
    ZVirtualGeneralPixelMap* inq_input(int input) override { return input == 0 ? input_map : nullptr; }

    // Logs the parameter's signal into the same event list.
    void watch(Parameter& parameter)
    {
        QObject::connect(&parameter, &Parameter::parameter_changed, [this] { events.push_back("signal"); });
    }
    int n_notifications() const { return static_cast<int>(modified.size()); }
    void clear()
    {
        events.clear();
        modified.clear();
    }

    std::vector<std::string> events;
    std::vector<Parameter*> modified;
    std::vector<Parameter*> parameters;
    ZVirtualGeneralPixelMap* input_map = nullptr;
};

inline QByteArray parameter_bytes(const Parameter& parameter)
{
    ZData data;
    {
        ZWMemory stream(data);
        parameter.write(stream);
    }
    return data.to_qbytearray();
}

// Reads the parameter from the bytes; returns how many bytes it consumed.
inline int read_parameter_bytes(Parameter& parameter, const QByteArray& bytes)
{
    const ZData data(bytes);
    ZRMemory stream(data);
    parameter.read(stream);
    return stream.inq_consumed();
}
