// libFuzzer target for the sky model file "sm.sm": the input is read as a
// model file. A file that reads leaves a model of 30 mean values, a basis and
// a library of 30 rows and one name per library sky, which then fits, draws
// and separates the clouds of a small picture; one that does not leaves the
// model as it was constructed. Whatever the bytes, a crash, sanitizer
// report, allocation beyond the limits or timeout is a fault.
#include "FuzzCheck.h"

#include "foundation/errors/ZException.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "operations/sky/SkiesModel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    ZData block(bytes);
    ZRMemory in(block);
    SkiesModel model;
    try {
        model.read(in, int64_t(size));
    } catch (const ZException&) {
        check(model.mean.inq_count() == 30 && model.mean[0] == 255.0 && model.inq_n_skies() == 0 &&
              model.basis.inq_n_columns() == 0 && model.sky_names.isEmpty());
        return 0;
    }
    check(model.mean.inq_count() == 30 && model.basis.inq_n_rows() == 30 && model.library_params.inq_n_rows() == 30);
    check(model.sky_names.size() == model.inq_n_skies());
    check(model.projector.inq_n_rows() == model.basis.inq_n_columns());

    ZGeneralPixelMap picture(24, 16, bgra8), mask(24, 16, grey8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            uint8_t* p = picture.inq_row(y) + 4 * x;
            p[0] = uint8_t(200 + x), p[1] = uint8_t(140 + y), p[2] = uint8_t(90 + x + y), p[3] = 255;
            mask.inq_row(y)[x] = y < 10 ? 255 : (y < 12 ? 128 : 0);
        }
    model.sky_from_row_0 = true;
    model.precision = 100;
    ZGeneralPixelMap layers[2], masks[2];
    model.estimate(picture, &mask, layers, masks);
    ZVector weights(model.inq_n_skies());
    if (weights.inq_count() > 0)
        weights[0] = 1.0;
    model.render_with_sky_weights(weights, picture, &mask);
    return 0;
}
