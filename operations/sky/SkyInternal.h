#pragma once
// SkyInternal: the pixel kernel of the Sky operation. It owns the sky model,
// fits it to the photo's own sky once per input (estimate, on the editor
// thread), turns the sliders into an adjusted sky (set_adjustments), and
// draws region by region on the worker pool:
// - output 0 with clouds separated: the adjusted sky drawn into the photo's
//   sky, the rest of the picture following it by the copy strength;
// - output 0 without: the photo scaled towards the target sky colour;
// - output 1: the photo split into the atmosphere and a clouds layer (an
//   opaque layer over the photo itself when separation is off).
// Every output pixel keeps the photo's fourth channel.
//
// A missing or damaged model file does not stop the kernel: the model stays
// as constructed (a plain blue mean, no prior, no library skies), the photo's
// own sky is fitted and drawn, and inq_model_error says what went wrong.

#include "foundation/colour/ZPixel.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/sky/SkiesModel.h"

#include <QString>
#include <QStringList>

class SkyInternal : public PMOInternal {
public:
    // The model from Sky/sm.sm of the data directory.
    SkyInternal();
    // The model from the given file.
    explicit SkyInternal(const ZFilePath& model_path);
    ~SkyInternal() override;

    // The model file's usual place.
    static ZFilePath inq_model_path();

    int inq_n_skies() const { return model.inq_n_skies(); }
    QStringList inq_sky_names() const { return model.sky_names; }
    // Empty when the model was read; else the reason it was not.
    const QString& inq_model_error() const { return model_error; }

    // Fits the photo's sky at the fitting level: image and its sky mask
    // (optional) at that level.
    void estimate(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, int level);
    // The adjusted sky: the fitted one mixed with the library skies by the
    // weights, then scaled for exposure (stops), temperature and tint
    // (-1..1). Auto correct is kept for the operation's sake and unused.
    void set_adjustments(const ZVector& weights, float exposure, float temperature, float tint, float auto_correct,
                         float copy_strength, int level);
    void set_precision(float value);
    void set_cloud_density(float value);
    void set_separate(bool separate);

    bool needs_refit = true;
    // The operation computes its output 1 (clouds) rather than output 0.
    bool computes_clouds = false;
    // Input 1 is the sky mask.
    bool has_sky_mask = false;
    // "Target Sky Color", 0..1 per channel.
    ZF_Pixel target_colour;

    const SkyParams& inq_fitted() const { return fitted; }
    const SkyParams& inq_adjusted() const { return adjusted; }
    const ZF_Pixel& inq_mean_sky_colour() const { return mean_sky_colour; }
    int inq_sky_row() const { return sky_row; }
    int inq_full_width() const { return full_width; }
    int inq_full_height() const { return full_height; }

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    // Output 0 is drawn pixel by pixel from the pixel's place in the frame,
    // and the cloud separation reads a background laid from the frame's
    // corner over each band's surroundings (which the photo's map holds, see
    // inq_input_margin): finer bands claimed by free threads even out the
    // costly sky rows and the cheap ground.
    bool is_cut_independent() const override { return true; }

    // The pixels of the level around a band that the cloud separation reads
    // of the photo, from the fitted frame (so after a fit).
    int inq_cloud_margin(int level) const;
    // What the run now set up reads of the photo around a band: the cloud
    // separation's margin when it computes clouds, else 0.
    int inq_input_margin(int level) const;

private:
    void read_model(const ZFilePath& path);

    SkiesModel model;
    QString model_error;
    bool separate = true;
    SkyParams fitted, adjusted;
    float copy_strength = 0.0f;
    int sky_row = 0;
    int render_level = 0;
    int full_width = 0, full_height = 0;
    ZF_Pixel mean_sky_colour;
};
