// libFuzzer target for the segmentation refiner's stored painted maps: the
// input is read as two stored maps (edge softness, then small objects) and
// handed to a refiner of a 12 x 8 photo, which then refines and paints
// (the refiner's start-up filters every pixel of the photo whatever the
// maps hold, so the photo is kept small).
// Whatever the bytes, a crash, sanitizer report, allocation beyond the
// limits or timeout is a fault. A map that reads writes back to exactly the
// bytes it came from; one of another size than the working level is
// replaced by the neutral map.
#include "FuzzCheck.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/refine/SegmentationRefiner.h"
#include "scene/refine/TiledLayer.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

constexpr int width = 12, height = 8;

QByteArray written(const ZGeneralPixelMap& map)
{
    ZData data;
    ZWMemory out(data);
    out.write_int32(map.inq_width());
    out.write_int32(map.inq_height());
    for (int y = 0; y < map.inq_height(); ++y)
        out.write(map.inq_row(y), map.inq_width());
    return data.to_qbytearray();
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
    ZData block(bytes);
    ZRMemory in(block);
    std::unique_ptr<ZGeneralPixelMap> maps[2];
    int consumed = 0;
    for (auto& map : maps) {
        map = read_refine_map(in);
        if (!map)
            break;
        const QByteArray again = written(*map);
        check(bytes.mid(consumed, again.size()) == again);
        consumed += again.size();
    }

    ZGeneralPixelMap photo(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            photo.inq_row(y)[x] = uint8_t(x * 23 + y * 11);
    SegmentationRefiner refiner(photo, 0, std::move(maps[0]), std::move(maps[1]));
    check(refiner.inq_edge_softness().inq_width() == width && refiner.inq_small_objects().inq_height() == height);

    ZGeneralPixelMap class_map(width, height, grey8);
    TiledLayer l0(width, height, 0), l1(width, height, 0), a0(width, height, 255), a1(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            class_map.inq_row(y)[x] = uint8_t(x < width / 2 ? 1 : 2);
    std::vector<RefineClassRecord> classes = {{0, true}, {TavikVisionLib::LT_SKY, true}, {TavikVisionLib::LT_WATER, true}};
    RefineLabelsByClass labels;
    for (int c = 0; c < 3; ++c)
        labels.emplace(c, TavikVisionLib::SegmentationLabel());
    refiner.refine(class_map, l0, l1, a0, a1, 2, class_map.inq_rect(), classes, labels, 0, ZDoublePoint(0, 4),
                   ZDoublePoint(11, 5), true, 2.0, 0.5, false);
    refiner.set_brush_radius(2.0);
    ZIntRect dirty;
    refiner.start_small_objects_scribble(2, 2);
    refiner.continue_small_objects_scribble(10, 6, dirty);
    refiner.start_edge_scribble();
    refiner.continue_edge_scribble(15, 20, false, dirty);
    return 0;
}
