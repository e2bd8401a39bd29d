// SwatchModel: the learned style model behind the Recolor operation. A style
// file (".zd" in the data folder "Zds") holds one or more styles, each a
// linear model of a palette of n sample colours (a mean palette and a basis
// of palette variations), and a list of named sliders that move a palette
// inside a style. The model samples a palette from a photo, picks the style
// the palette fits best, expresses the palette in that style's coordinates,
// applies the sliders and turns the coordinates back into a target palette.
//
// A palette is a ZShortVector of 3 n values: n colours, each blue, green,
// red on the 0-255 scale.
//
// The file, big-endian, names as UTF-16LE units ending in a zero unit:
//   int32 style count S
//   per style: raw palette (short vector, 3n values 0-255), mean (short
//     vector, 3n values, times 128), basis (short matrix 3n x k, times 512)
//   int8 luminance flag
//   int32 slider count; per slider: int32 type (1 target, 2 average), name,
//     the slider's own data (SwatchModelSlider.h)
//   anything further: the extension, ignored here.
// A reader refuses a file whose dimensions disagree (every style n colours
// and k coordinates, slider data of k coordinates) or that names an unknown
// slider type, and then leaves the model as it was.
#pragma once

#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/math/ZVector.h"
#include "foundation/text/ZWideString.h"
#include "operations/recolour/SwatchModelSlider.h"

#include <QString>

#include <memory>
#include <vector>

class ZFilePath;
class ZGeneralPixelMap;
class ZRStream;
class ZWStream;

// Reorders palette x (n colours) to follow palette reference: the pairing of
// least total distance (match_colour_sets8_least), colour i of the result
// being x's partner of the reference's colour i. A photo changed in a small
// part keeps its pairing, so its style's palette moves only where it did.
void reorder_palette(ZShortVector& x, const ZShortVector& reference);

class SwatchModel {
public:
    struct Style {
        ZShortVector raw;     // the palette the photo's palette is ordered by
        ZVector mean;         // 3n
        ZMatrix basis;        // 3n x k
        ZMatrix inverse;      // k x 3n, the normalised transpose of the basis
        ZVector norms;        // k column norms
    };

    SwatchModel() = default;
    SwatchModel(const SwatchModel&) = delete;
    SwatchModel& operator=(const SwatchModel&) = delete;
    virtual ~SwatchModel();

    // Replaces the model by the file's contents; false with a message (the
    // model unchanged) when the file cannot be read or is damaged.
    bool read(const ZFilePath& path, QString* error = nullptr);
    bool read(ZRStream& stream, QString* error = nullptr);
    // Writes the file beside the target and puts it in place on success.
    bool write(const ZFilePath& path, bool with_extension, QString* error = nullptr) const;
    void write(ZWStream& stream, bool with_extension) const;

    // Building a model (the data tool): a style from its raw palette, mean and
    // basis; a slider (owned from now on).
    void add_style(const ZShortVector& raw, const ZVector& mean, const ZMatrix& basis);
    void add_slider(std::unique_ptr<SwatchModelSlider> slider);
    void set_luminance(bool flag) { luminance = flag; }
    bool is_luminance() const { return luminance; }

    int inq_n_styles() const { return static_cast<int>(styles.size()); }
    const Style& inq_style(int s) const { return styles[s]; }
    // Colours per palette: the first style's mean / 3, else 128.
    int inq_n_colours() const;
    int inq_n_coordinates() const;
    const ZVector& inq_column_norms(int s) const;
    int inq_n_sliders() const { return static_cast<int>(sliders.size()); }
    const SwatchModelSlider& inq_slider(int i) const { return *sliders[i]; }
    std::vector<ZWideString> inq_slider_names() const;

    // The palette of inq_n_colours() colours of image (bgra or grey, 8 or 16
    // bit) where mask (one channel, the image's size and depth, or null) is
    // above threshold x full scale.
    void sample_palette(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZShortVector& palette,
                        double threshold) const;
    // The same for a palette of n colours (the data tool's).
    static void sample_palette(int n, const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                               ZShortVector& palette, double threshold);
    // The style the palette fits best; the palette is reordered for it.
    // -1 (the palette unchanged) without styles.
    int choose_style(ZShortVector& palette) const;
    ZVector inq_coordinates(const ZShortVector& palette, int s) const;
    ZShortVector reconstruct(const ZVector& c, int s) const;
    // The target palette: the sliders with weights w applied to c in style s,
    // the brightness of source blended back by 1 - style contrast.
    ZShortVector apply_sliders(const ZVector& c, const ZVector& w, int s, const ZShortVector& source,
                               double style_contrast) const;

protected:
    virtual void read_extension(ZRStream&) {}
    virtual void write_extension(ZWStream&) const {}

private:
    static void complete_style(Style& style);
    ZShortVector restore_brightness(const ZShortVector& styled, const ZShortVector& source, double contrast) const;

    std::vector<Style> styles;
    std::vector<std::unique_ptr<SwatchModelSlider>> sliders;
    bool luminance = true;
};
