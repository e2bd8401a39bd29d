/*
 * Finds labelled photos by index and hands out their picture, their mask and a reduced copy of
 * both for the sky fit, along with the sky model read from disk. Each lookup goes through one
 * list, read from the label file on first use and kept until the program ends. The reduced pairs
 * and the model are likewise made on first request and then reused, so callers get pointers and
 * references they must not delete.
 */
#include "bench/operations/SkyBenchPhotos.h"

#include "foundation/files/ZFilePath.h"
#include "operations/sky/SkiesModel.h"
#include "operations/sky/SkyOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/support/SourceFolder.h"
#include "tools/scene-data/SkyModelMaker.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace bench {

namespace {

// Matched against the stems in the label file; the position here is the index that callers pass.
const char* const names[n_sky_photos] = {"summer_1am", "hfs_001", "Kite"};

const std::vector<scene_data::SkyPhoto>& labelled_photos()
{
    // A failed read leaves an empty list that is kept too, so every later lookup gives null
    // without another try.
    static const std::vector<scene_data::SkyPhoto> all = [] {
        std::vector<scene_data::SkyPhoto> read;
        QString error;
        if (!scene_data::read_sky_photos(inq_source_path("/data/training/labels/outdoor.json"), inq_source_path(""),
                                         read, error))
            read.clear();
        return read;
    }();
    return all;
}

const scene_data::SkyPhoto* labelled(int index)
{
    if (index < 0 || index >= n_sky_photos)
        return nullptr;
    for (const scene_data::SkyPhoto& p : labelled_photos())
        if (p.stem == QLatin1String(names[index]))
            return &p;
    return nullptr;
}

// The map's level (a copy), widened x 257 when wide.
std::unique_ptr<ZGeneralPixelMap> at_level(const ZGeneralPixelMap& map, int level, bool wide)
{
    // The pyramid lives only until this function returns, hence the clone of its level.
    MipPyramid levels(const_cast<ZGeneralPixelMap*>(&map), true, false);
    std::unique_ptr<ZGeneralPixelMap> out(levels.inq_level(level)->clone());
    if (wide)
        out->convert_to_16bit();
    return out;
}

}  // namespace

const char* sky_photo_name(int index)
{
    return index >= 0 && index < n_sky_photos ? names[index] : "";
}

const ZGeneralPixelMap* sky_photo(int index)
{
    const scene_data::SkyPhoto* p = labelled(index);
    return p ? p->image : nullptr;
}

const ZGeneralPixelMap* sky_photo_mask(int index)
{
    const scene_data::SkyPhoto* p = labelled(index);
    return p ? p->mask : nullptr;
}

const SkyFitInput* sky_fit_input(int index, bool wide)
{
    static std::unique_ptr<SkyFitInput> inputs[n_sky_photos][2];
    const scene_data::SkyPhoto* p = labelled(index);
    if (!p)
        return nullptr;
    // Reached only with an index labelled() accepted: -1 or 3 has already returned null, so the
    // array access stays in range.
    std::unique_ptr<SkyFitInput>& in = inputs[index][wide ? 1 : 0];
    if (!in) {
        // One level, taken from the photo's size, serves both maps.
        const int level = SkyOp::calc_estimation_level(p->image->inq_width(), p->image->inq_height());
        in = std::make_unique<SkyFitInput>();
        in->image = at_level(*p->image, level, wide);
        in->mask = at_level(*p->mask, level, wide);
    }
    return in.get();
}

const SkiesModel& committed_sky_model()
{
    static SkiesModel model;
    static const bool read = [] {
        model.read(ZFilePath(inq_source_path("/data/Sky/sm.sm"), false));
        // Set after the read, so that loading the file cannot replace it.
        model.sky_from_row_0 = true;
        return true;
    }();
    (void)read;
    return model;
}

}  // namespace bench
