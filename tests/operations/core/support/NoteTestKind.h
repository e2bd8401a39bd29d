// A test kind that keeps non-parameter data: the adjust kind of the net
// tests plus a note text and a small stamp map (a pixel-map block) in its
// data, so that files and snapshots can be checked to carry data and to
// refuse a damaged block. It can also be told to throw while it writes,
// as a failing write would.
#pragma once

#include "tests/operations/core/support/NetTestKinds.h"

#include "foundation/errors/ZException.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/files/PixelMapStream.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>

namespace NoteTestIds {
constexpr OpTypeId note = 9150;
} // namespace NoteTestIds

class MetaNoteTestOp : public MetaNetTestAdjustOp {
    Q_OBJECT

public:
    OpTypeId inq_type_id() const override { return NoteTestIds::note; }
    QString inq_name() const override { return QStringLiteral("Test note"); }
    PixelMapOperation* create_operation() override;
};

class NoteTestOp : public NetTestAdjustOp {
    Q_OBJECT

public:
    explicit NoteTestOp(MetaNoteTestOp* meta) : NetTestAdjustOp(meta) {}

    bool write_data(ZWStream& stream) override
    {
        if (throw_on_write)
            throw ZException("Test note refuses to be written", 7);
        stream.write_qstring_utf16(note);
        write_pixel_map(stamp.get(), stream);
        return true;
    }

    bool read_data(ZRStream& stream) override
    {
        QString text;
        if (!stream.read_qstring_utf16(text))
            return false;
        std::unique_ptr<ZGeneralPixelMap> map;
        if (!read_pixel_map(stream, map))
            return false;
        note = text;
        stamp = std::move(map);
        return true;
    }

    // A grey stamp whose bytes follow from the seed.
    void set_stamp(int width, int height, int seed)
    {
        stamp = std::make_unique<ZGeneralPixelMap>(width, height, static_cast<int>(grey8));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                stamp->inq_row(y)[x] = static_cast<uint8_t>(seed + 7 * x + 13 * y);
    }

    QByteArray stamp_bytes() const
    {
        if (!stamp)
            return {};
        QByteArray bytes;
        for (int y = 0; y < stamp->inq_height(); ++y)
            bytes.append(reinterpret_cast<const char*>(stamp->inq_row(y)),
                         stamp->inq_width() * stamp->inq_bytes_per_pixel());
        return bytes;
    }

    QString note;
    std::unique_ptr<ZGeneralPixelMap> stamp;
    bool throw_on_write = false;
};

inline PixelMapOperation* MetaNoteTestOp::create_operation()
{
    return new NoteTestOp(this);
}

// The net test kinds plus the note kind.
inline void register_note_test_kinds()
{
    register_net_test_kinds();
    static MetaNoteTestOp* note_kind = new MetaNoteTestOp();
    OpRegistry::instance().register_op(note_kind);
}
