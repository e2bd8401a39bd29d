// libFuzzer target for the saved superpixel state of the interactive
// segmentation: the input is read as a state over one that was restored
// before. Whatever the bytes, the read ends in true or false; a crash,
// sanitizer report, allocation beyond the limits or timeout is a fault. A
// refused state leaves the previous one as it was; a state that reads holds
// one record per superpixel, ids below their count, and writes back to the
// bytes it came from (points aside: they pass through floats).
#include "FuzzCheck.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "vision/segmentation/pipelines/InteractiveSPSegmentation.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

using namespace TavikVisionLib;

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

QByteArray written(const InteractiveSPSegmentation& engine)
{
    ZData data;
    ZWMemory out(data);
    engine.write_state(out);
    return data.to_qbytearray();
}

// Two rows of two superpixels, the second cut from the first.
QByteArray previous_state()
{
    const int32_t words[] = {1, 2, 0, 1, 2, -1, 0, 0, 3, 0, 0};
    QByteArray out;
    for (int32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((uint32_t(w) >> shift) & 0xFF));
    return out;
}

bool has_points(const InteractiveSPSegmentation& engine)
{
    for (const SpState& s : engine.inq_segmentation().inq_sp_states())
        if (!s.points.empty())
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    if (size > size_t(1) << 24)
        return 0;
    InteractiveSPSegmentation engine;
    const ZData before_bytes(previous_state());
    ZRMemory before_in(before_bytes);
    check(engine.read_state(before_in));
    const QByteArray before = written(engine);

    const ZData input(data, int(size));
    ZRMemory in(input);
    if (!engine.read_state(in)) {
        check(written(engine) == before);
        return 0;
    }
    const VScribbledSegmentation& s = engine.inq_segmentation();
    const int n = s.inq_no_segments();
    check(int(s.inq_sp_states().size()) == n);
    const VArrayInt& map = s.inq_segment_map();
    for (int i = 0; i < map.inq_no_elements(); ++i)
        check(map.inq_data_ptr()[i] >= 0 && map.inq_data_ptr()[i] < n);
    for (const SpState& state : s.inq_sp_states())
        check(state.label >= -1 && state.label <= 255 && state.source_sp >= 0 && state.source_sp < n);
    if (!has_points(engine)) {
        const QByteArray back = written(engine);
        check(back == QByteArray(reinterpret_cast<const char*>(data), back.size()));
    }
    return 0;
}
