// Net files whose stored colours were changed after writing: a net written
// without compression, every stored white (three fractions at the top of
// their ranges) replaced by three copies of another fraction, read into
// another net. Lets the kinds' tests feed values past a colour's range
// through the file reader, as a damaged or hostile file would.
#pragma once

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"

#include <QByteArray>

#include <cstdint>

namespace stored_colour_test {

inline QByteArray three_fractions(uint32_t fraction)
{
    QByteArray one;
    for (int shift = 24; shift >= 0; shift -= 8)
        one.append(static_cast<char>((fraction >> shift) & 0xFF));
    return one + one + one;
}

// The reader's result; n_replaced counts the whites replaced.
inline int reread_with_white_replaced(OperationNet& from, OperationNet& into, uint32_t fraction, int& n_replaced)
{
    ZData written;
    ZWMemory out(written);
    OpNetWriter writer(&from, false);
    writer.write_stream(out);
    QByteArray bytes(reinterpret_cast<const char*>(written.inq_data()), written.inq_size());
    const QByteArray white = three_fractions(0x10000000u);
    n_replaced = bytes.count(white);
    bytes.replace(white, three_fractions(fraction));
    const ZData patched(bytes);
    ZRMemory in(patched);
    OpNetReader reader(&into, false);
    return reader.read_stream(in, true);
}

} // namespace stored_colour_test
