#include "operations/sky/SkyInternal.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZUserReason.h"
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Channel 3 of the region of the photo into the output at p.
template <class T>
void copy_fourth_channel(const ZGeneralPixelMap& photo, const ZIntRect& r, ZGeneralPixelMap& out, const ZIntPoint& p)
{
    for (int y = r.y0; y < r.y1; ++y) {
        const T* s = reinterpret_cast<const T*>(photo.inq_row(y)) + 4 * r.x0;
        T* d = reinterpret_cast<T*>(out.inq_row(p.y + y - r.y0)) + 4 * p.x;
        for (int x = 0; x < r.x1 - r.x0; ++x)
            d[4 * x + 3] = s[4 * x + 3];
    }
}

}  // namespace

SkyInternal::SkyInternal() : SkyInternal(inq_model_path()) {}

SkyInternal::SkyInternal(const ZFilePath& model_path)
{
    model.sky_from_row_0 = true;
    read_model(model_path);
}

SkyInternal::~SkyInternal() = default;

ZFilePath SkyInternal::inq_model_path()
{
    ZFilePath path = inq_data_directory();
    path.add_directory(ZWideString("Sky"));
    path.set_name(ZWideString("sm.sm"));
    return path;
}

void SkyInternal::read_model(const ZFilePath& path)
{
    // The Sky section keeps working on the photo's own sky without the file;
    // the read leaves the model as constructed when it fails.
    try {
        model.read(path);
        model_error.clear();
    } catch (const ZException& e) {
        // The user reads the reason in words; the log keeps the exception.
        qInfo("The sky model could not be read: %s", qUtf8Printable(e.inq_description().to_qstring()));
        model_error = format_user_reason(e).to_qstring();
    }
}

void SkyInternal::estimate(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, int level)
{
    sky_row = model.inq_sky_extent(mask, image.inq_height()) << level;
    full_width = image.inq_width() << level;
    full_height = image.inq_height() << level;
    fitted = model.fit_sky_params(image, mask);
    adjusted = fitted;
    mean_sky_colour = image.calc_average_colour(mask);
    needs_refit = false;
}

void SkyInternal::set_adjustments(const ZVector& weights, float exposure, float temperature, float tint,
                                  float /*auto_correct*/, float copy, int level)
{
    adjusted = fitted;
    if (weights.inq_length_squared() > 0.0) {
        ZVector v = adjusted.inq_vector();
        model.mix_skies(v, weights);
        adjusted.set_from_vector(v);
    }
    // Darkening takes blue down by a fifth of the stops only: a darker sky
    // stays a blue one.
    const double e1 = exposure > 0 ? std::pow(2.0, double(exposure)) : std::pow(2.0, 0.2 * double(exposure));
    const double e2 = std::pow(2.0, double(exposure));
    const double t = float(std::pow(2.0, 0.1 * double(temperature)));
    const double n = float(std::pow(2.0, 0.1 * double(tint)));
    const double factors[3] = {e1 * n / t, e2 / (t * n), e2 * t * n};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < SkyParams::n_terms; ++c)
            adjusted.inq_element(k, c) *= factors[k];
    copy_strength = copy;
    render_level = level;
}

int SkyInternal::inq_cloud_margin(int level) const
{
    return SkiesModel::inq_cloud_margin(std::max(full_width >> level, full_height >> level));
}

int SkyInternal::inq_input_margin(int level) const
{
    return computes_clouds && separate ? inq_cloud_margin(level) : 0;
}

void SkyInternal::set_precision(float value)
{
    model.precision = int(value * 254);
}

void SkyInternal::set_cloud_density(float value)
{
    model.cloud_density = value;
}

void SkyInternal::set_separate(bool value)
{
    separate = value;
}

void SkyInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                  ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                  const ZIntPoint& level_position, int)
{
    const ZGeneralPixelMap& photo = *input_maps[0];
    const ZIntRect& region = input_rects[0];
    const int w = region.x1 - region.x0, h = region.y1 - region.y0;
    if (w <= 0 || h <= 0)
        return;
    // A sky selection the input no longer holds draws as without one.
    const ZGeneralPixelMap* mask = has_sky_mask ? input_maps[1] : nullptr;
    const ZIntPoint mask_origin = mask ? ZIntPoint(input_rects[1].x0, input_rects[1].y0) : ZIntPoint(0, 0);
    const int row = sky_row >> render_level, fw = full_width >> render_level, fh = full_height >> render_level;
    ZGeneralPixelMap& out = *output_maps[0];
    const ZIntRect out_rect(output_position.x, output_position.y, output_position.x + w, output_position.y + h);

    if (computes_clouds) {
        ZGeneralPixelMap& clouds = *output_maps[1];
        if (separate) {
            // The sky's gradient is drawn where the sky without clouds goes:
            // the separation reads each pixel's gradient before it writes
            // that pixel, so no buffer of the region's size is needed.
            ZGeneralPixelMap out_view(out, out_rect), clouds_view(clouds, out_rect);
            model.render_sky(fitted, fitted, 0.0, photo, region.x0, region.y0, out_view, 0, 0, mask, mask_origin.x,
                             mask_origin.y, level_position.x, level_position.y, w, h, row, fw, fh);
            ZGeneralPixelMap mask_view;
            if (mask)
                mask_view.set_view(*mask, ZIntRect(mask_origin.x, mask_origin.y, mask_origin.x + w, mask_origin.y + h));
            // The frame, in the photo map's pixels, lays the background's
            // grid where the whole picture lays it.
            const ZIntRect frame(region.x0 - level_position.x, region.y0 - level_position.y,
                                 region.x0 - level_position.x + fw, region.y0 - level_position.y + fh);
            model.separate_clouds(photo, region, mask ? &mask_view : nullptr, out_view, out_view, clouds_view,
                                  std::max(fw, fh), frame);
        } else {
            out.copy_area(photo, region, output_position);
            if (clouds.inq_pixel_type() == grey16)
                clouds.fill_grey16(65535, out_rect);
            else
                clouds.fill_grey(255, out_rect);
        }
        // The separation writes blue, green and red only.
        if (out.inq_pixel_type() == bgra16)
            copy_fourth_channel<uint16_t>(photo, region, out, output_position);
        else
            copy_fourth_channel<uint8_t>(photo, region, out, output_position);
    } else if (separate) {
        // The photo's alpha goes with the colours, in the same pass.
        model.render_sky(adjusted, fitted, copy_strength, photo, region.x0, region.y0, out, output_position.x,
                         output_position.y, mask, mask_origin.x, mask_origin.y, level_position.x, level_position.y, w,
                         h, row, fw, fh, true);
    } else {
        const double target[3] = {target_colour.blue, target_colour.green, target_colour.red};
        const double mean[3] = {mean_sky_colour.blue, mean_sky_colour.green, mean_sky_colour.red};
        double ratio[3];
        for (int k = 0; k < 3; ++k)
            ratio[k] = mean[k] > 0.0 ? std::clamp(target[k] / mean[k], 0.2, 2.0) : 2.0;
        model.apply_colour_gains(ratio[0], ratio[1], ratio[2], copy_strength, photo, region.x0, region.y0, out,
                                 output_position.x, output_position.y, w, h, true);
    }
}
