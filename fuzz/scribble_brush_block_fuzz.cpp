// libFuzzer target for the scribble brush's stored block: the input is read
// as a block for a 12 x 8 working image, and the brush it gives (the stored
// one, or a fresh one when the block is refused) then runs a scribble, is
// written into the class map and turns the scribble into seeds. Whatever
// the bytes, a crash, sanitizer report, allocation beyond the limits or
// timeout is a fault. An accepted block writes back to exactly the bytes it
// came from; a refused one leaves a brush over the working image with no
// seeds.
#include "FuzzCheck.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/brush/ScribbleBrush.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

// Small: every step of a scribble cuts a graph over the working image.
constexpr int width = 12, height = 8;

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
    ZGeneralPixelMap working(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            working.inq_row(y)[x] = uint8_t(x * 27 + y * 15);

    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    ZData block(bytes);
    ZRMemory in(block);
    bool accepted = false;
    int64_t now = 0;
    std::unique_ptr<ScribbleBrush> brush = ScribbleBrush::read(in, working, &accepted, [&now] { return now; });
    check(brush != nullptr);
    ZData again;
    ZWMemory out(again);
    brush->write(out);
    const QByteArray written = again.to_qbytearray();
    if (accepted) {
        check(bytes.left(written.size()) == written);
    } else {
        for (int y = 0; y < height; ++y) {
            check(std::memcmp(brush->inq_image().inq_row(y), working.inq_row(y), size_t(width) * 4) == 0);
            for (int x = 0; x < width; ++x)
                check(brush->inq_seed_map().inq_row(y)[x] == 0);
        }
    }

    // A scribble of class 1 over a class map of two halves.
    ZGeneralPixelMap classes(width, height, grey8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            classes.inq_row(y)[x] = uint8_t(x < width / 2 ? 1 : 2);
    brush->start_scribble(classes, 1, 1, 1, false);
    const int path[][2] = {{4, 2}, {10, 6}, {11, 7}, {0, 7}, {6, 0}};
    std::set<int> replaced;
    for (const auto& p : path) {
        now += 3;
        brush->continue_scribble(p[0], p[1], p[0] > 10);
        brush->apply_scribble(classes, 1, replaced);
    }
    const ZIntRect r = brush->inq_stroke_rect();
    if (!r.is_empty()) {
        ZGeneralPixelMap crop(r.inq_width(), r.inq_height(), grey8);
        crop.copy_from(ZGeneralPixelMap(*brush->inq_brush_mask(), r));
        const std::vector<ZIntPoint> seeded = brush->add_scribble_seeds(crop, r, 4);
        check(brush->set_seeds(seeded, -1));
    }
    brush->clear_label_seeds(0);
    return 0;
}
