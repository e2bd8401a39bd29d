// Hand-made net streams of one operation record, for tests that read
// records as older versions of the program wrote them.
#pragma once

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/parameters/Parameter.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace operation_record_test {

// A net stream holding one unnamed operation record of kind type_id with
// the given stored parameters (index and value), in the given order.
inline ZData single_record_stream(uint32_t type_id, const std::vector<std::pair<int, Parameter*>>& parameters)
{
    ZData payload;
    ZWMemory out(payload);
    out.write_packed_int(type_id);
    out.write_packed_int(0);
    out.write_packed_int(0);
    out.write_qstring_utf16(QString());
    for (const auto& [index, parameter] : parameters) {
        out.write_int32(index);
        parameter->write(out);
    }
    out.write_int32(-1);
    ZData stream;
    ZWMemory s(stream);
    s.write_data(OpWriter::inq_op_net_magic());
    s.write_uint16(0);
    s.write_uint16(op_net_record::operation);
    s.write_packed_int(static_cast<uint32_t>(payload.inq_size()));
    s.write_data(payload);
    s.write_uint16(0);
    s.write_packed_int(0);
    return stream;
}

} // namespace operation_record_test
