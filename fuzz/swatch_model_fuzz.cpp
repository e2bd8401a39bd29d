// libFuzzer target for the style files of the Recolor operation ("Zds/*.zd").
// The bytes are read as a style model. A refused file must leave the model
// as it was; a model read must write bytes that read back to the same
// bytes, and a small one is run through the palette steps: the style
// choice, the sliders at full strength, the tone adjustment and the colour
// cube, whose palettes must stay on the 0-255 scale.
//
// With ORVENNA_WRITE_SWATCH_SEEDS set to a folder, the target writes a
// sample style file there (its seed corpus) and exits.
#include "FuzzCheck.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/recolour/SwatchColourCube.h"
#include "operations/recolour/SwatchModel.h"
#include "operations/recolour/SwatchPaletteAdjust.h"

#include <QDir>

#include <cstdlib>
#include <cstring>

namespace {

using fuzz_support::check;

ZData bytes_of(const SwatchModel& model)
{
    ZData data;
    ZWMemory out(data);
    model.write(out, false);
    return data;
}

bool same(const ZData& a, const ZData& b)
{
    return a.inq_size() == b.inq_size() &&
           std::memcmp(a.inq_data(), b.inq_data(), static_cast<size_t>(a.inq_size())) == 0;
}

void check_palette(const ZShortVector& p, int count)
{
    check(p.inq_count() == count);
    for (int i = 0; i < count; ++i)
        check(p[i] >= 0 && p[i] <= 255);
}

void write_seed(const QString& folder)
{
    SwatchModel model;
    const int n = 8;
    ZShortVector raw(3 * n);
    ZVector mean(3 * n);
    ZMatrix basis(3 * n, 2);
    for (int i = 0; i < 3 * n; ++i) {
        raw[i] = static_cast<int16_t>(i * 10);
        mean[i] = i * 9.5;
        basis.inq_element(i, 0) = (i % 3) - 1.0;
        basis.inq_element(i, 1) = (i % 5) * 0.5;
    }
    model.add_style(raw, mean, basis);
    auto target = std::make_unique<SwatchModelSliderTarget>(&model);
    SwatchModelSliderTarget::Target t;
    t.centre = ZVector(2);
    t.projection = ZMatrix(2, 2);
    t.projection.set_identity();
    t.back = t.projection;
    target->targets.push_back(t);
    target->set_name(ZWideString("Target"));
    model.add_slider(std::move(target));
    auto average = std::make_unique<SwatchModelSliderAverage>(&model);
    average->set_name(ZWideString("Average"));
    model.add_slider(std::move(average));
    QDir().mkpath(folder);
    model.write(ZFilePath(QDir(folder).filePath(QStringLiteral("seed.zd"))), false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz_support::quiet);
    if (const char* folder = std::getenv("ORVENNA_WRITE_SWATCH_SEEDS")) {
        write_seed(QString::fromLocal8Bit(folder));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const ZData input(data, static_cast<int>(size));
    SwatchModel model;
    const ZData empty = bytes_of(model);
    ZRMemory in(input);
    if (!model.read(in)) {
        check(same(bytes_of(model), empty));
        return 0;
    }
    const ZData first = bytes_of(model);
    SwatchModel again;
    ZRMemory back(first);
    check(again.read(back));
    check(same(bytes_of(again), first));

    const int n = model.inq_n_colours();
    if (model.inq_n_styles() == 0 || n > 256 || model.inq_n_coordinates() > 64 || model.inq_n_sliders() > 64 ||
        model.inq_n_styles() > 8)
        return 0;
    ZShortVector palette(3 * n);
    for (int i = 0; i < 3 * n; ++i)
        palette[i] = static_cast<int16_t>((i * 37) % 256);
    const int style = model.choose_style(palette);
    check(style >= 0 && style < model.inq_n_styles());
    check_palette(palette, 3 * n);
    ZVector weights(model.inq_n_sliders());
    weights.fill(1.0);
    const ZShortVector target = model.apply_sliders(model.inq_coordinates(palette, style), weights, style, palette, 0.5);
    check_palette(target, 3 * n);
    SwatchToneSettings tone;
    tone.exposure = 1.0;
    tone.contrast = 0.5;
    tone.key = -0.5;
    const ZShortVector final_palette = adjust_palette(target, tone);
    check_palette(final_palette, 3 * n);
    SwatchColourCube cube;
    cube.build(final_palette, palette);
    return 0;
}
