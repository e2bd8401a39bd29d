// libFuzzer target for the Make 3D operation's stroke block: the input is
// read as a stroke block. Whatever the bytes, a crash, sanitizer report,
// allocation beyond the limits or timeout is a fault; a block that is
// refused leaves the strokes held as they were; strokes that read are
// written and read again to the same strokes and bytes, and every path can
// be walked as the kernel walks it.
#include "FuzzCheck.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "scene/make3d/LightingStroke.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

QByteArray written(const std::vector<LightingStroke>& strokes)
{
    ZData data;
    ZWMemory out(data);
    write_lighting_strokes(out, strokes);
    return data.to_qbytearray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    if (size > 1 << 20)
        return 0;
    const ZData block(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    ZRMemory in(block);
    std::vector<LightingStroke> strokes(1);
    strokes[0].path.moveTo(1, 2);
    strokes[0].path.lineTo(3, 4);
    const std::vector<LightingStroke> held = strokes;
    if (!read_lighting_strokes(in, strokes)) {
        check(strokes == held);
        return 0;
    }
    const QByteArray once = written(strokes);
    const ZData again_block(once);
    ZRMemory again_in(again_block);
    std::vector<LightingStroke> again;
    check(read_lighting_strokes(again_in, again));
    check(again == strokes);
    check(written(again) == once);
    for (const LightingStroke& s : strokes)
        for (int t = 0; t < 100; t += 33)
            (void)s.path.pointAtPercent(t / 100.0);
    return 0;
}
