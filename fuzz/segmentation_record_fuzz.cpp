// libFuzzer target for the segmentation's state record: the input is read
// into a label and scribble engine without trained data (as a net opened
// while the data are missing holds it). Whatever the bytes, a crash,
// sanitizer report, allocation beyond the limits or timeout is a fault. An
// accepted record writes back to bytes that read again and write back the
// same; the engine then takes a 12 x 8 picture (small: its refiner
// filters every pixel on start-up whatever the record holds), writes its record and
// renders a class mask. A refused record leaves a fresh segmentation.
#include "FuzzCheck.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/segmentation/SimpleSegmentation.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

QByteArray written(const SimpleSegmentation& engine)
{
    ZData data;
    ZWMemory out(data);
    check(engine.write_state(out));
    return data.to_qbytearray();
}

bool read_into(SimpleSegmentation& engine, const QByteArray& bytes)
{
    ZData data(bytes);
    ZRMemory in(data);
    return engine.read_state(in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(&quiet);
    fuzz_support::one_worker();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    SimpleSegmentation engine;
    const bool accepted = read_into(engine, bytes);
    if (accepted) {
        const QByteArray once = written(engine);
        SimpleSegmentation again;
        check(read_into(again, once));
        check(written(again) == once);
    }

    ZGeneralPixelMap picture(12, 8, bgra8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12 * 4; ++x)
            picture.inq_row(y)[x] = uint8_t(x * 19 + y * 11);
    engine.set_image(picture);
    if (!accepted)
        check(engine.inq_n_labels() == 1 && engine.inq_n_classes() == 1);
    written(engine);
    ZGeneralPixelMap mask(6, 4, grey8);
    for (int c = 0; c < engine.inq_n_classes() && c < 4; ++c)
        engine.render_class_mask(c, 1, mask, ZIntRect(0, 0, 6, 4));
    return 0;
}
